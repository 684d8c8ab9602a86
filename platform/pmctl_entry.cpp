// Entry fields: one line of text that tells its owner of changes and focus.
#include <QFocusEvent>
#include <QLineEdit>

#include "pmctl_p.h"

namespace pm {

namespace {

// Connects a one-line text widget to its window record, which holds the text and a changed flag.
// Each change of the widget's text, typed or set by the program, passes through the textChanged
// handler, which updates the record and sends EN_CHANGE. Focus changes are reported only while the
// owner is visible and not being destroyed.
class Entry : public QLineEdit {
 public:
  HWND h;
  Entry(HWND hw, QWidget *p) : QLineEdit(p), h(hw) {}

 protected:
  // A dialog that is closing hands its focus around without the user.
  bool ownerLive() const {
    Win *w = win(h);
    Win *o = w ? win(w->owner) : nullptr;
    return o && !o->destroying && o->w && o->w->isVisible();
  }
  void focusInEvent(QFocusEvent *e) override {
    QLineEdit::focusInEvent(e);
    if (ownerLive()) notifyOwner(h, EN_SETFOCUS);
  }
  void focusOutEvent(QFocusEvent *e) override {
    QLineEdit::focusOutEvent(e);
    if (ownerLive()) notifyOwner(h, EN_KILLFOCUS);
  }
};

}  // namespace

QWidget *makeEntry(Win *w, QWidget *parent, void *) {
  attach(w);
  Entry *e = new Entry(w->h, parent);
  e->setMaxLength(32);
  // The first text is set before the handler is connected, so creation neither marks the field
  // changed nor notifies the owner.
  e->setText(qs(w->text));
  e->setReadOnly((w->style & ES_READONLY) != 0);
  HWND h = w->h;
  QObject::connect(e, &QLineEdit::textChanged, [h](const QString &t) {
    Win *x = win(h);
    Ctl *c = ctlOf(h);
    if (!x || !c) return;
    x->text = us(t);
    c->changed = true;
    notifyOwner(h, EN_CHANGE);
  });
  // The widget may cut the text, so the record is read back from it. With a limit of 3 and "abc"
  // shown, setting "abcd" leaves the widget at "abc" without a textChanged, and only the last line
  // brings the record back to "abc".
  w->textSet = [](HWND h) {
    Win *x = win(h);
    if (!x || !x->w) return;
    Entry *e = (Entry *)(QWidget *)x->w;
    // A copy, because setText runs the textChanged handler, which overwrites the record's text.
    std::string t = x->text;
    if (qs(t) != e->text()) e->setText(qs(t).left(e->maxLength()));
    x->text = us(e->text());
  };
  return e;
}

MRESULT entryProc(HWND h, ULONG msg, MPARAM mp1, MPARAM mp2) {
  Win *w = win(h);
  Ctl *c = ctlOf(h);
  if (!w || !c) return 0;
  Entry *e = (Entry *)(QWidget *)w->w;
  switch (msg) {
  case WM_DESTROY: forget(h); return 0;
  case EM_SETTEXTLIMIT:
    c->limit = (SHORT)SHORT1FROMMP(mp1);
    // A limit of zero or less lifts the restriction to 32767 characters.
    if (e) e->setMaxLength(c->limit > 0 ? c->limit : 32767);
    return (MRESULT)TRUE;
  // Reading the flag clears it, so the answer covers the time since the previous query.
  case EM_QUERYCHANGED: {
    bool ch = c->changed;
    c->changed = false;
    return (MRESULT)(intptr_t)ch;
  }
  case EM_SETSEL:
    // The message gives start and end, Qt wants start and length: 2 and 5 become start 2, length
    // 3.
    if (e) e->setSelection(SHORT1FROMMP(mp1), SHORT2FROMMP(mp1) - SHORT1FROMMP(mp1));
    return (MRESULT)TRUE;
  case EM_QUERYSEL:
    if (e && e->hasSelectedText()) return MPFROM2SHORT(e->selectionStart(), e->selectionEnd());
    // Without a selection both halves hold the cursor position.
    return e ? MPFROM2SHORT(e->cursorPosition(), e->cursorPosition()) : 0;
  case EM_SETREADONLY:
    if (e) e->setReadOnly(SHORT1FROMMP(mp1) != 0);
    return (MRESULT)TRUE;
  default: return WinDefWindowProc(h, msg, mp1, mp2);
  }
}

}  // namespace pm
