// Scroll bars of a frame: the program sets range, position and thumb; the
// user's actions reach the owner as WM_VSCROLL and WM_HSCROLL.
#include <QEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include "pmwin_p.h"

namespace pm {

// A disabled scroll bar shows nothing to scroll; the range and position the
// program set are kept for when it is enabled again.
static void showScrollState(Win *w) {
  QScrollBar *sb = w->sb;
  // Moving the slider from code can raise a SliderMove action in Qt, which the owner would get as
  // a scroll message for a position the program had just set itself.
  QSignalBlocker quiet(sb);
  if (sb->isEnabled()) {
    // The range comes first because Qt clamps a value to the current range: after the 0..0 of the
    // disabled state, a position of 30 set before it would end as 0.
    sb->setRange(w->sbFirst, w->sbLast);
    sb->setPageStep(w->sbThumb > 0 ? w->sbThumb : 1);
    sb->setValue(w->sbPos);
    sb->setSliderPosition(w->sbPos);
  } else {
    sb->setRange(0, 0);
    sb->setPageStep(1);
  }
}

class PmScrollBar : public QScrollBar {
 public:
  PmScrollBar(HWND h, Qt::Orientation o, QWidget *parent) : QScrollBar(o, parent), h_(h) {}

 protected:
  void changeEvent(QEvent *e) override {
    QScrollBar::changeEvent(e);
    if (e->type() == QEvent::EnabledChange)
      if (Win *w = win(h_)) showScrollState(w);
  }
  // The wheel over a frame's bar scrolls as over its client, by the same
  // amounts in both places.
  void wheelEvent(QWheelEvent *e) override {
    Win *w = win(h_);
    HWND client = w ? childById(w->parent, FID_CLIENT) : 0;
    if (!client) {
      QScrollBar::wheelEvent(e);
      return;
    }
    e->accept();
    sendWheel(client, e);
  }

 private:
  HWND h_;
};

// The Win fields hold the real state and the QScrollBar only shows it, so queries answer from the
// fields and are right while the bar is disabled too.
MRESULT scrollProc(HWND h, ULONG msg, MPARAM mp1, MPARAM mp2) {
  Win *w = win(h);
  if (!w || !w->sb) return (MRESULT)0;
  switch (msg) {
  case SBM_SETSCROLLBAR:
    w->sbFirst = (SHORT)SHORT1FROMMP(mp2);
    w->sbLast = (SHORT)SHORT2FROMMP(mp2);
    // A reversed range collapses to its first value, so the clamping below has valid bounds: 0..-1
    // becomes 0..0, and with 0..50 a position of 80 becomes 50.
    if (w->sbLast < w->sbFirst) w->sbLast = w->sbFirst;
    w->sbPos = (SHORT)SHORT1FROMMP(mp1);
    if (w->sbPos < w->sbFirst) w->sbPos = w->sbFirst;
    if (w->sbPos > w->sbLast) w->sbPos = w->sbLast;
    showScrollState(w);
    return (MRESULT)TRUE;
  case SBM_SETPOS:
    w->sbPos = (SHORT)SHORT1FROMMP(mp1);
    if (w->sbPos < w->sbFirst) w->sbPos = w->sbFirst;
    if (w->sbPos > w->sbLast) w->sbPos = w->sbLast;
    showScrollState(w);
    return (MRESULT)TRUE;
  case SBM_QUERYPOS: return MRFROMLONG(w->sbPos);
  case SBM_QUERYRANGE: return (MRESULT)MPFROM2SHORT(w->sbFirst, w->sbLast);
  case SBM_SETTHUMBSIZE:
    w->sbThumb = SHORT1FROMMP(mp1);
    showScrollState(w);
    return (MRESULT)TRUE;
  default: return WinDefWindowProc(h, msg, mp1, mp2);
  }
}

QScrollBar *makeScrollBar(HWND frame, Qt::Orientation o, ULONG id, QWidget *pw) {
  Win *w = new Win;
  w->h = newHandle();
  w->kind = KIND_SCROLLBAR;
  w->cls = "#8";
  w->proc = scrollProc;
  w->parent = frame;
  w->owner = frame;
  w->id = id;
  w->style = o == Qt::Vertical ? SBS_VERT : SBS_HORZ;
  QScrollBar *sb = new PmScrollBar(w->h, o, pw);
  sb->setFocusPolicy(Qt::NoFocus);
  sb->setRange(0, 0);
  sb->setEnabled(false);
  w->sb = sb;
  w->w = sb;
  HWND h = w->h;
  ULONG scrollMsg = o == Qt::Vertical ? WM_VSCROLL : WM_HSCROLL;
  // The handler keeps the handle, not the Win pointer, because the owner may destroy the window
  // while it handles the message; hence the second lookup after the send.
  QObject::connect(sb, &QAbstractSlider::actionTriggered, [h, scrollMsg, id](int action) {
    Win *s = win(h);
    if (!s) return;
    USHORT cmd = 0;
    switch (action) {
    case QAbstractSlider::SliderSingleStepAdd: cmd = SB_LINEDOWN; break;
    case QAbstractSlider::SliderSingleStepSub: cmd = SB_LINEUP; break;
    case QAbstractSlider::SliderPageStepAdd: cmd = SB_PAGEDOWN; break;
    case QAbstractSlider::SliderPageStepSub: cmd = SB_PAGEUP; break;
    case QAbstractSlider::SliderMove: cmd = SB_SLIDERTRACK; break;
    default: break;
    }
    // Actions without a case above, such as SliderToMinimum, send nothing, and the bar just goes
    // back to sbPos.
    if (cmd) {
      SHORT pos = cmd == SB_SLIDERTRACK ? (SHORT)s->sb->sliderPosition() : s->sbPos;
      WinSendMsg(s->owner, scrollMsg, MPFROM2SHORT(id, 0), MPFROM2SHORT(pos, cmd));
    }
    // Qt takes the slider position as the new value once this signal returns. With sbPos 10 and a
    // page of 5, page down proposes 15; the bar ends at 10 unless the owner set another position
    // meanwhile.
    if ((s = win(h))) s->sb->setSliderPosition(s->sbPos);  // the program decides the position
  });
  // The end of a drag sends two messages: SB_SLIDERPOSITION with the place where the slider was
  // let go, then SB_ENDSCROLL with the position the program settled on.
  QObject::connect(sb, &QAbstractSlider::sliderReleased, [h, scrollMsg, id] {
    Win *s = win(h);
    if (!s) return;
    WinSendMsg(s->owner, scrollMsg, MPFROM2SHORT(id, 0), MPFROM2SHORT(s->sb->sliderPosition(), SB_SLIDERPOSITION));
    if ((s = win(h))) s->sb->setSliderPosition(s->sbPos);
    WinSendMsg(s->owner, scrollMsg, MPFROM2SHORT(id, 0), MPFROM2SHORT(s->sbPos, SB_ENDSCROLL));
  });
  addWin(w);
  return sb;
}

}  // namespace pm
