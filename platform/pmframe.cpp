// Frame windows: the standard window with its menu bar, scroll bars, icon
// and task-list entry, and what it adds around its client; and the placement
// of top-level windows by their frames, decorations included.
#include <QIcon>
#include <QPixmap>
#include <QWindow>

#include <string.h>

#include "pmframe_p.h"

namespace pm {

// ---- top-level geometry ---------------------------------------------------------------
// The program places top-level windows by their frames, but a window
// manager tells the size of its decorations only once it has framed a
// window. Until then the last decorations seen stand in, and a window
// placed on that guess is moved when the real ones arrive, so that its
// frame corner ends where the program put it.
static QMargins gSeenDecorations;

QMargins decorations(Win *w) {
  QWidget *q = w ? (QWidget *)w->w : nullptr;
  if (q && q->windowHandle()) {
    QMargins fm = q->windowHandle()->frameMargins();
    if (!fm.isNull()) {
      gSeenDecorations = fm;
      return fm;
    }
  }
  if (w && w->asked) return w->askedDecorations;
  return gSeenDecorations;
}

void settle(Win *w) {
  if (!w || !w->settling || !w->w) return;
  QWidget *q = w->w;
  if (!q->isVisible() || !q->windowHandle()) return;
  QMargins fm = q->windowHandle()->frameMargins();
  if (fm.isNull()) return;  // not framed yet, or never will be
  gSeenDecorations = fm;
  w->settling = false;
  if (fm == w->placedWith) return;
  w->placedWith = fm;
  QPoint client = w->wantFrame.topLeft() + QPoint(fm.left(), fm.top());
  if (q->minimumSize() == q->maximumSize()) {
    // A fixed client (a dialog's template) keeps its size: the frame grows.
    q->setGeometry(QRect(client, q->size()));
  } else {
    QSize inner = w->wantFrame.size().shrunkBy(fm);
    q->setGeometry(QRect(client, inner.expandedTo(QSize(1, 1))));
  }
}

static void askBeforeMapping(Win *w);

// Watches a top-level's platform window: just before it is mapped, with its
// flags and size final, the window manager is asked for its decorations;
// once it is framed, the guess is checked.
class FrameWatcher : public QObject {
 public:
  FrameWatcher(HWND h, QObject *parent) : QObject(parent), h_(h) {}
  bool eventFilter(QObject *, QEvent *e) override {
    switch (e->type()) {
    case QEvent::Show: askBeforeMapping(win(h_)); break;
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Expose: settle(win(h_)); break;
    default: break;
    }
    return false;
  }

 private:
  HWND h_;
};

static void askBeforeMapping(Win *w) {
  if (!w || !w->w || w->asked) return;
  w->asked = askFrameExtents(w->w, &w->askedDecorations);
  if (!w->asked || !w->settling || w->askedDecorations == w->placedWith) return;
  // Placed on a guess: placed again on the answer, the frame's corner kept.
  QWidget *q = w->w;
  QMargins m = w->askedDecorations;
  QSize c = q->minimumSize() == q->maximumSize() ? q->size() : w->wantFrame.size().shrunkBy(m).expandedTo(QSize(1, 1));
  w->wantFrame.setSize(c.grownBy(m));
  w->placedWith = m;
  q->setGeometry(QRect(w->wantFrame.topLeft() + QPoint(m.left(), m.top()), c));
}

// The platform window made and watched, and the window manager asked.
static void prepareTopLevel(Win *w) {
  QWidget *q = w->w;
  q->winId();
  QWindow *wh = q->windowHandle();
  if (wh && !wh->findChild<FrameWatcher *>(QString(), Qt::FindDirectChildrenOnly)) {
    FrameWatcher *fw = new FrameWatcher(w->h, wh);
    wh->installEventFilter(fw);
  }
  settle(w);
  // A frame's flags are final when it is made; a dialog's only when shown.
  if (w->kind == KIND_FRAME && !w->asked && !q->isVisible()) w->asked = askFrameExtents(q, &w->askedDecorations);
}

static void placeWith(Win *w, const QPoint &frameTopLeft, const QSize &client, const QMargins &m) {
  QWidget *q = w->w;
  QSize c = client.expandedTo(QSize(1, 1));
  w->wantFrame = QRect(frameTopLeft, c.grownBy(m));
  w->placedWith = m;
  w->settling = true;
  if (q->minimumSize() == q->maximumSize()) q->setFixedSize(c);
  q->setGeometry(QRect(frameTopLeft + QPoint(m.left(), m.top()), c));
  settle(w);
}

void placeTopLevel(Win *w, const QPoint &frameTopLeft, const QSize &client) {
  prepareTopLevel(w);
  placeWith(w, frameTopLeft, client, decorations(w));
}

void placeFrame(Win *w, const QRect &frame) {
  prepareTopLevel(w);
  QMargins m = decorations(w);
  placeWith(w, frame.topLeft(), frame.size().shrunkBy(m), m);
}

// ---- frame windows ------------------------------------------------------------------------
MRESULT frameProc(HWND h, ULONG msg, MPARAM mp1, MPARAM mp2) {
  HWND client = childById(h, FID_CLIENT);
  switch (msg) {
  case WM_COMMAND:
  case WM_INITMENU:
  case WM_MENUSELECT:
  case WM_MENUEND:
  case WM_CONTROL:
  case WM_VSCROLL:
  case WM_HSCROLL:
  case WM_CLOSE:
    if (client) return WinSendMsg(client, msg, mp1, mp2);
    if (msg == WM_CLOSE) WinPostMsg(h, WM_QUIT, MPVOID, MPVOID);
    return (MRESULT)0;
  default:
    // The program addresses its own messages to the frame; the client
    // window is the one that handles them.
    if (msg >= WM_USER && client) return WinSendMsg(client, msg, mp1, mp2);
    return WinDefWindowProc(h, msg, mp1, mp2);
  }
}

}  // namespace pm

using namespace pm;

static QIcon iconFrom(HMODULE hmod, ULONG id) {
  size_t n = 0;
  const unsigned char *d = pmBitmapData(hmod, id, &n);
  if (!d || n < sizeof(BITMAPFILEHEADER2)) return QIcon();
  BITMAPFILEHEADER2 fh;
  memcpy(&fh, d, sizeof fh);
  if (fh.usType != 0x4D42 || fh.offBits > n) return QIcon();
  ULONG bpp = fh.bmp2.cBitCount;
  size_t stride = (((size_t)bpp * fh.bmp2.cx + 31) / 32) * 4;
  if ((size_t)fh.offBits + stride * fh.bmp2.cy > n) return QIcon();
  ULONG nPal = bpp <= 8 ? (fh.bmp2.cclrUsed ? fh.bmp2.cclrUsed : (1u << bpp)) : 0;
  if (14 + fh.bmp2.cbFix + 4ull * nPal > fh.offBits) nPal = 0;
  QImage img = imageFromOs2(&fh.bmp2, (const RGB2 *)(d + 14 + fh.bmp2.cbFix), nPal, d + fh.offBits);
  return img.isNull() ? QIcon() : QIcon(QPixmap::fromImage(img));
}

PMAPI HWND WinCreateStdWindow(HWND parent, ULONG style, ULONG *pflCreate, PCSZ clientClass, PCSZ title,
                              ULONG clientStyle, HMODULE hmod, ULONG idRes, HWND *phwndClient) {
  HWND result = 0;
  runOnWindowThread([&] {
    ensureApp();
    ULONG fl = pflCreate ? *pflCreate : 0;
    if (phwndClient) *phwndClient = 0;
    Win *f = new Win;
    f->h = newHandle();
    f->kind = KIND_FRAME;
    f->cls = "#1";
    f->proc = frameProc;
    f->parent = parent == HWND_DESKTOP ? 0 : parent;
    f->style = style;
    f->text = title ? title : "";
    PmFrame *fw = new PmFrame(f->h);
    f->w = fw;
    fw->setWindowTitle(QString::fromUtf8(f->text.c_str()));
    addWin(f);
    if (fl & FCF_MENU) {
      const PmMenuRes *m = pmFindMenu(hmod, idRes);
      if (m) {
        HWND mh = buildMenu(f->h, f->h, m, true, fw);
        fw->menuBar = win(mh)->w;
      }
    }
    if (fl & FCF_VERTSCROLL) fw->vs = makeScrollBar(f->h, Qt::Vertical, FID_VERTSCROLL, fw);
    if (fl & FCF_HORZSCROLL) fw->hs = makeScrollBar(f->h, Qt::Horizontal, FID_HORZSCROLL, fw);
    if (fl & FCF_ICON) {
      QIcon ic = iconFrom(hmod, idRes);
      if (!ic.isNull()) fw->setWindowIcon(ic);
    }
    if (!(fl & (FCF_MINBUTTON | FCF_MAXBUTTON)))
      fw->setWindowFlags(fw->windowFlags() & ~(Qt::WindowMinMaxButtonsHint));
    if (fl & FCF_TASKLIST) f->switchEntry = pmAddSwitchEntry(f->text.c_str());
    if (fl & FCF_ACCELTABLE) WinSetAccelTable(1, WinLoadAccelTable(1, hmod, idRes), f->h);
    QRect scr = screenRect();
    if (fl & FCF_SHELLPOSITION)
      placeTopLevel(f, QPoint(scr.width() / 8, scr.height() / 8), QSize(scr.width() / 2, scr.height() / 2));
    fw->relayout();
    if (clientClass) {
      auto rc = fw->rect();
      HWND c = WinCreateWindow(f->h, clientClass, nullptr, clientStyle, 0, 0, rc.width(), rc.height(), f->h, HWND_TOP,
                               FID_CLIENT, nullptr, nullptr);
      if (!c) {
        WinDestroyWindow(f->h);
        return;
      }
      fw->client = win(c)->w;
      fw->client->show();
      fw->relayout();
      if (phwndClient) *phwndClient = c;
    }
    if (style & WS_VISIBLE) fw->show();
    result = f->h;
  });
  return result;
}

PMAPI BOOL WinCalcFrameRect(HWND frame, RECTL *prcl, BOOL fClient) {
  if (!prcl) return FALSE;
  BOOL ok = FALSE;
  runOnWindowThread([&] {
    Win *f = win(frame);
    if (f && f->w && f->w->isWindow()) settle(f);
    if (f && f->w && f->kind != KIND_FRAME && f->w->isWindow()) {
      // A dialog: its decorations only.
      QMargins m = decorations(f);
      int s = fClient ? -1 : 1;
      prcl->xLeft += s * m.left();
      prcl->xRight -= s * m.right();
      prcl->yBottom += s * m.bottom();
      prcl->yTop -= s * m.top();
      ok = TRUE;
      return;
    }
    if (!f || f->kind != KIND_FRAME) return;
    PmFrame *fw = (PmFrame *)(QWidget *)f->w;
    QMargins m = decorations(f);
    int vs = fw->vsW(), hs = fw->hsH();
    if (fClient) {
      int innerW = prcl->xRight - prcl->xLeft + vs;
      int mb = fw->mbH(innerW > 1 ? innerW : 1);
      prcl->xLeft -= m.left();
      prcl->xRight += vs + m.right();
      prcl->yBottom -= hs + m.bottom();
      prcl->yTop += mb + m.top();
    } else {
      int innerW = prcl->xRight - prcl->xLeft - m.left() - m.right();
      int mb = fw->mbH(innerW > 1 ? innerW : 1);
      prcl->xLeft += m.left();
      prcl->xRight -= vs + m.right();
      prcl->yBottom += hs + m.bottom();
      prcl->yTop -= mb + m.top();
    }
    ok = TRUE;
  });
  return ok;
}

PMAPI BOOL pmSetFullScreen(HWND frame, BOOL on) {
  BOOL ok = FALSE;
  runOnWindowThread([&] {
    Win *f = win(frame);
    if (!f || f->kind != KIND_FRAME || !f->w) return;
    PmFrame *fw = (PmFrame *)(QWidget *)f->w;
    ok = TRUE;
    if (fw->bare == (on != 0)) return;
    fw->bare = on != 0;
    // The placement on guessed decorations must not move it meanwhile.
    f->settling = false;
    Qt::WindowStates st = fw->windowState();
    fw->setWindowState(on ? (st | Qt::WindowFullScreen) : (st & ~Qt::WindowFullScreen));
    fw->relayout();
  });
  return ok;
}

PMAPI BOOL pmIsFullScreen(HWND frame) {
  Win *f = win(frame);
  return f && f->kind == KIND_FRAME && f->w && ((PmFrame *)(QWidget *)f->w)->bare ? TRUE : FALSE;
}

PMAPI ULONG WinQuerySwitchCount(PCSZ text) { return pmCountSwitchEntries(text); }
