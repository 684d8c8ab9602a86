// Sliders: the arm's position among the increments, ticks, scale texts and
// arrow buttons.
#include <QPainter>
#include <QSlider>
#include <QStyle>
#include <QToolButton>

#include <algorithm>

#include "pmctl_p.h"

namespace pm {

namespace {

// The shaft, the arrow buttons at one end when the style asks for them, the
// ticks of each position at the length set for it, and the scale texts
// centred under their ticks without leaving the shaft's span.
class Slider : public QWidget {
 public:
  // Finds the record at each painting, so ticks and texts are not kept twice.
  HWND h;
  QSlider *s;
  // Both stay null unless the style asks for buttons; resizeEvent tests less alone, since they are
  // made together.
  QToolButton *less = nullptr, *more = nullptr;
  bool buttonsLeft = false;
  Slider(HWND hw, QWidget *p, ULONG style) : QWidget(p), h(hw) {
    s = new QSlider(Qt::Horizontal, this);
    // Qt's own ticks are off because paintEvent draws them, each with its own length.
    s->setTickPosition(QSlider::NoTicks);
    if (style & (SLS_BUTTONSLEFT | SLS_BUTTONSRIGHT)) {
      // If both sides are asked for, the left one wins.
      buttonsLeft = (style & SLS_BUTTONSLEFT) != 0;
      less = arrowButton(Qt::LeftArrow, -1);
      more = arrowButton(Qt::RightArrow, 1);
    }
  }
  // Where a position's tick stands, in the control's own pixels.
  int tickX(int pos) const {
    // The arm's centre travels over the shaft's width less the arm's length, so ticks are placed
    // on that span. With the shaft at 0, 210 wide, an arm of 10 and positions 0 to 10, position 5
    // stands at 0 + 5 + 100 = 105.
    int len = s->style()->pixelMetric(QStyle::PM_SliderLength, nullptr, s);
    int span = std::max(0, s->width() - len);
    return s->x() + len / 2 + QStyle::sliderPositionFromValue(s->minimum(), s->maximum(), pos, span);
  }
  // The shaft takes no more than its natural height, which leaves the rest for ticks and texts.
  int shaftHeight() const { return std::min(height(), s->sizeHint().height()); }

 protected:
  void resizeEvent(QResizeEvent *) override {
    int sh = shaftHeight(), bw = less ? sh : 0;
    // The buttons are squares as high as the shaft, both at the same end. At width 200 and height
    // 20, left buttons stand at 0 and 20 with the shaft from 40 to 199; right buttons stand at 160
    // and 180 with the shaft from 0 to 159.
    int x = buttonsLeft ? 2 * bw : 0, w = std::max(1, width() - 2 * bw);
    s->setGeometry(x, 0, w, sh);
    if (less) {
      int bx = buttonsLeft ? 0 : x + w;
      less->setGeometry(bx, 0, bw, sh);
      more->setGeometry(bx + bw, 0, bw, sh);
    }
  }
  void paintEvent(QPaintEvent *) override {
    Ctl *c = ctlOf(h);
    if (!c || c->incr <= 1) return;
    QPainter p(this);
    p.setPen(palette().color(QPalette::WindowText));
    int top = shaftHeight() + 1, longest = 0;
    for (auto &kv : c->ticks) {
      // Sizes can be stored for positions that do not exist; those, and sizes of zero, are not
      // drawn.
      if (kv.first < 0 || kv.first >= c->incr || kv.second <= 0) continue;
      int x = tickX(kv.first);
      p.drawLine(x, top, x, top + kv.second - 1);
      longest = std::max(longest, kv.second);
    }
    QFontMetrics fm = p.fontMetrics();
    // The baseline lies below the longest tick drawn, so all texts share one line.
    int y = top + longest + 1 + fm.ascent();
    for (auto &kv : c->scale) {
      QString t = qs(kv.second);
      int tw = fm.horizontalAdvance(t);
      int x = tickX(kv.first) - tw / 2;
      // The left edge is applied last, so a text wider than the shaft starts there and runs over
      // on the right.
      x = std::max(s->x(), std::min(x, s->x() + s->width() - tw));
      p.drawText(x, y, t);
    }
  }

 private:
  QToolButton *arrowButton(Qt::ArrowType a, int step) {
    QToolButton *b = new QToolButton(this);
    b->setArrowType(a);
    b->setAutoRepeat(true);
    b->setFocusPolicy(Qt::NoFocus);
    // setValue stays within the range, and its valueChanged signal reports the step like any other
    // move of the arm.
    QObject::connect(b, &QToolButton::clicked, [this, step] { s->setValue(s->value() + step); });
    return b;
  }
};

}  // namespace

QWidget *makeSlider(Win *w, QWidget *parent, void *ctlData) {
  attach(w);
  Ctl *c = (Ctl *)w->ctl;
  Slider *sl = new Slider(w->h, parent, w->style);
  // Without control data the count stays 0 and is raised to 1 below. It must be at least 1,
  // because the range and the clamp in sliderProc both use the count less one as their upper end.
  if (ctlData) c->incr = ((SLDCDATA *)ctlData)->usScale1Increments;
  if (c->incr < 1) c->incr = 1;
  sl->s->setRange(0, (int)c->incr - 1);
  sl->s->setTickInterval(1);
  HWND h = w->h;
  QObject::connect(sl->s, &QSlider::valueChanged, [h](int v) {
    Ctl *c = ctlOf(h);
    if (gCtlQuiet || !c) return;
    // The position is recorded before the owner is told, so a query from its handler gets the new
    // value.
    c->pos = v;
    notifyOwnerValue(h, SLN_CHANGE, MPFROMLONG(v));
  });
  QObject::connect(sl->s, &QSlider::sliderMoved, [h](int v) {
    if (!gCtlQuiet && win(h)) notifyOwnerValue(h, SLN_SLIDERTRACK, MPFROMLONG(v));
  });
  return sl;
}

MRESULT sliderProc(HWND h, ULONG msg, MPARAM mp1, MPARAM mp2) {
  Win *w = win(h);
  Ctl *c = ctlOf(h);
  if (msg == WM_DESTROY) {
    forget(h);
    return 0;
  }
  if (!w || !c) return 0;
  Slider *sl = (Slider *)(QWidget *)w->w;
  switch (msg) {
  case SLM_SETSLIDERINFO:
    if (SHORT1FROMMP(mp1) == SMA_SLIDERARMPOSITION) {
      // With 11 increments, 25 becomes 10 and -3 becomes 0. The position is kept even without a
      // widget, and gCtlQuiet spares the owner a notification of its own change.
      LONG v = std::clamp(LONGFROMMP(mp2), (LONG)0, c->incr - 1);
      c->pos = v;
      if (sl) {
        gCtlQuiet++;
        sl->s->setValue((int)v);
        gCtlQuiet--;
      }
      return (MRESULT)TRUE;
    }
    return (MRESULT)FALSE;
  case SLM_QUERYSLIDERINFO:
    if (SHORT1FROMMP(mp1) == SMA_SLIDERARMPOSITION) return MRFROMLONG(c->pos);
    return 0;
  case SLM_SETTICKSIZE: {
    USHORT t = SHORT1FROMMP(mp1);
    // One message can set the size for all positions or for one; a size of 0 hides the tick.
    if (t == SMA_SETALLTICKS)
      for (LONG i = 0; i < c->incr; i++) c->ticks[(int)i] = SHORT2FROMMP(mp1);
    else
      c->ticks[t] = SHORT2FROMMP(mp1);
    if (sl) sl->update();
    return (MRESULT)TRUE;
  }
  case SLM_QUERYTICKPOS: {
    // The tick's foot, in the slider's own coordinates (origin lower left).
    LONG t = SHORT1FROMMP(mp1);
    if (!sl || t < 0 || t >= c->incr) return 0;
    // Qt counts rows from the top, the answer from the bottom: with a height of 40 and a shaft of
    // 20, row 20 becomes 40 - 1 - 20 = 19.
    return (MRESULT)MPFROM2SHORT((SHORT)sl->tickX((int)t), (SHORT)(sl->height() - 1 - sl->shaftHeight()));
  }
  case SLM_SETSCALETEXT:
    c->scale[SHORT1FROMMP(mp1)] = mp2 ? (const char *)mp2 : "";
    if (sl) sl->update();
    return (MRESULT)TRUE;
  case SLM_QUERYSCALETEXT: {
    auto it = c->scale.find(SHORT1FROMMP(mp1));
    // A position without a text gives an empty string and length 0.
    return MRFROMLONG(copyOut(it == c->scale.end() ? "" : it->second, (char *)mp2, SHORT2FROMMP(mp1)));
  }
  default: return WinDefWindowProc(h, msg, mp1, mp2);
  }
}

}  // namespace pm
