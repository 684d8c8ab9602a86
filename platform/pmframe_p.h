// The frame's widget, shared by the frame's file and the positions' file.
#ifndef PMFRAME_P_H
#define PMFRAME_P_H

#include <QCloseEvent>
#include <QScrollBar>
#include <QWheelEvent>
#include <QWidget>

#include "pmwin_p.h"

namespace pm {

// The frame lays out its menu bar, client and scroll bars itself, so that
// the client gets exactly the size the program computes.
class PmFrame : public QWidget {
 public:
  HWND h;
  PmFrame(HWND hw) : QWidget(nullptr), h(hw) { setMinimumSize(1, 1); }
  QWidget *menuBar = nullptr;
  QScrollBar *vs = nullptr, *hs = nullptr;
  QWidget *client = nullptr;
  bool bare = false;  // full screen: the client alone
  int vsW() const { return vs && !bare ? vs->sizeHint().width() : 0; }
  int hsH() const { return hs && !bare ? hs->sizeHint().height() : 0; }
  int mbH(int width) const {
    if (!menuBar || bare) return 0;
    int hh = menuBar->heightForWidth(width);
    return hh > 0 ? hh : menuBar->sizeHint().height();
  }
  void relayout() {
    int W = width(), H = height();
    int top = mbH(W);
    if (menuBar) menuBar->setVisible(!bare);
    if (vs) vs->setVisible(!bare);
    if (hs) hs->setVisible(!bare);
    if (menuBar) menuBar->setGeometry(0, 0, W, top);
    int cw = W - vsW(), ch = H - top - hsH();
    if (cw < 0) cw = 0;
    if (ch < 0) ch = 0;
    if (vs) vs->setGeometry(cw, top, vsW(), ch);
    if (hs) hs->setGeometry(0, top + ch, cw, hsH());
    if (client) client->setGeometry(0, top, cw, ch);
  }

 protected:
  void resizeEvent(QResizeEvent *) override { relayout(); }
  // Reaches the frame from a disabled scroll bar: the client's all the same.
  void wheelEvent(QWheelEvent *e) override {
    HWND c = childById(h, FID_CLIENT);
    if (!c) return QWidget::wheelEvent(e);
    e->accept();
    sendWheel(c, e);
  }
  void closeEvent(QCloseEvent *e) override {
    e->ignore();
    if (win(h)) dispatch(h, WM_CLOSE, MPVOID, MPVOID);
  }
};

}  // namespace pm

#endif
