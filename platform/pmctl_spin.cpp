// Spin buttons: a value between limits, or one of an array of texts.
#include <QLineEdit>
#include <QSpinBox>

#include <algorithm>

#include "pmctl_p.h"

namespace pm {

namespace {

// Shows a spin button as a Qt spin box whose number is either the value itself or an index into an
// array of texts. The control record found through ctlOf holds the value, the limits and the
// texts, and the widget looks it up by handle at each conversion. Messages change the record first
// and then call showSpin, which copies it to the window text and the widget. User input travels
// the other way: the valueChanged handler updates the record and then notifies the owner.
class Spin : public QSpinBox {
 public:
  HWND h;
  Spin(HWND hw, QWidget *p) : QSpinBox(p), h(hw) {}
  // Read-only: the arrows still turn, the text cannot be typed.
  void textReadOnly() { lineEdit()->setReadOnly(true); }

 protected:
  QString textFromValue(int v) const override {
    Ctl *c = ctlOf(h);
    if (c && !c->arr.empty()) return v >= 0 && (size_t)v < c->arr.size() ? qs(c->arr[(size_t)v]) : QString();
    return QSpinBox::textFromValue(v);
  }
  int valueFromText(const QString &t) const override {
    Ctl *c = ctlOf(h);
    if (c && !c->arr.empty()) {
      for (size_t i = 0; i < c->arr.size(); i++)
        if (qs(c->arr[i]) == t) return (int)i;
      // A text that matches no entry keeps the present value; when two entries are equal, the
      // first one wins.
      return value();
    }
    return QSpinBox::valueFromText(t);
  }
  QValidator::State validate(QString &t, int &pos) const override {
    Ctl *c = ctlOf(h);
    // The base class would judge the text as a number, so array texts have to bypass its check.
    if (c && !c->arr.empty()) return QValidator::Acceptable;
    return QSpinBox::validate(t, pos);
  }
};

std::string spinText(Ctl *c) {
  if (!c->arr.empty()) return c->val >= 0 && (size_t)c->val < c->arr.size() ? c->arr[(size_t)c->val] : "";
  return std::to_string(c->val);
}

void showSpin(HWND h) {
  Win *w = win(h);
  Ctl *c = ctlOf(h);
  if (!w || !c) return;
  // The window text is kept current even while there is no widget to show it.
  w->text = spinText(c);
  if (!w->w) return;
  Spin *s = (Spin *)(QWidget *)w->w;
  // Both setters can emit valueChanged, setRange by clamping the old value; the raised counter
  // makes the handler ignore that.
  gCtlQuiet++;
  s->setRange(c->lo, c->hi);
  s->setValue(c->val);
  gCtlQuiet--;
}

}  // namespace

QWidget *makeSpin(Win *w, QWidget *parent, void *) {
  attach(w);
  Spin *s = new Spin(w->h, parent);
  s->setWrapping(true);
  if (w->style & SPBS_READONLY) s->textReadOnly();
  if (w->style & SPBS_JUSTRIGHT) s->setAlignment(Qt::AlignRight);
  HWND h = w->h;
  QObject::connect(s, QOverload<int>::of(&QSpinBox::valueChanged), [h](int v) {
    Ctl *c = ctlOf(h);
    if (gCtlQuiet || !c) return;
    // The direction compares with the old value, so it must be worked out before c->val is
    // overwritten.
    USHORT dir = v > c->val ? SPBN_UPARROW : SPBN_DOWNARROW;
    c->val = v;
    if (Win *x = win(h)) x->text = spinText(c);
    notifyOwner(h, dir);
    notifyOwner(h, SPBN_CHANGE);
    notifyOwner(h, SPBN_ENDSPIN);
  });
  return s;
}

MRESULT spinProc(HWND h, ULONG msg, MPARAM mp1, MPARAM mp2) {
  Ctl *c = ctlOf(h);
  if (msg == WM_DESTROY) {
    forget(h);
    return 0;
  }
  if (!c) return 0;
  switch (msg) {
  case SPBM_SETARRAY: {
    const char *const *a = (const char *const *)mp1;
    LONG n = LONGFROMMP(mp2);
    c->arr.clear();
    // A null entry becomes an empty text, so later entries keep their indexes.
    for (LONG i = 0; a && i < n; i++) c->arr.push_back(a[i] ? a[i] : "");
    c->lo = 0;
    c->hi = n > 0 ? n - 1 : 0;
    if (c->val > c->hi) c->val = c->hi;
    if (c->val < 0) c->val = 0;
    showSpin(h);
    return (MRESULT)TRUE;
  }
  case SPBM_SETLIMITS:
    c->arr.clear();
    c->hi = LONGFROMMP(mp1);
    c->lo = LONGFROMMP(mp2);
    // std::clamp needs ordered bounds, hence min and max in case the limits arrive reversed.
    c->val = std::clamp(c->val, std::min(c->lo, c->hi), std::max(c->lo, c->hi));
    showSpin(h);
    return (MRESULT)TRUE;
  case SPBM_QUERYLIMITS:
    if (mp1) *(LONG *)mp1 = c->hi;
    if (mp2) *(LONG *)mp2 = c->lo;
    return (MRESULT)TRUE;
  case SPBM_SETCURRENTVALUE: {
    LONG v = LONGFROMMP(mp1);
    if (v < c->lo || v > c->hi) return (MRESULT)FALSE;
    c->val = v;
    showSpin(h);
    return (MRESULT)TRUE;
  }
  case SPBM_SPINUP:
  case SPBM_SPINDOWN: {
    LONG steps = LONGFROMMP(mp1);
    LONG span = c->hi - c->lo + 1;
    if (span <= 0) return (MRESULT)FALSE;
    LONG v = c->val - c->lo + (msg == SPBM_SPINUP ? steps : -steps);
    // The second addition of span lifts a negative remainder. With limits 1 to 5 and value 2,
    // three steps down give offset -2, then 3, so the value becomes 4.
    v = ((v % span) + span) % span;
    c->val = c->lo + v;
    showSpin(h);
    notifyOwner(h, SPBN_CHANGE);
    return (MRESULT)TRUE;
  }
  case SPBM_QUERYVALUE: {
    USHORT cch = SHORT1FROMMP(mp2);
    if (!mp1) return (MRESULT)TRUE;
    if (cch == 0) *(LONG *)mp1 = c->val;
    else copyOut(spinText(c), (char *)mp1, cch);
    return (MRESULT)TRUE;
  }
  case SPBM_SETTEXTLIMIT: c->limit = SHORT1FROMMP(mp1); return (MRESULT)TRUE;
  default: return WinDefWindowProc(h, msg, mp1, mp2);
  }
}

}  // namespace pm
