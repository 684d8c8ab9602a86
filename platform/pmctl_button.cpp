// Buttons: push buttons, check boxes and radio buttons, with automatic
// radio groups.
#include <QCheckBox>
#include <QPushButton>
#include <QRadioButton>

#include <algorithm>
#include <vector>

#include "pmctl_p.h"

namespace pm {

namespace {

// Keeps each button's check state in its Ctl record and makes the Qt widget follow it. A click on
// the widget and BM_CLICK both end in userClick, which changes the state for the automatic kinds
// and then tells the owner: WM_COMMAND from a push button, BN_CLICKED from the others. Radio
// groups come from the WS_GROUP flags in the parent's control list, not from Qt. The record made
// by attach must exist before a message arrives, and WM_DESTROY drops it.
ULONG btnKind(Win *w) { return w->style & BS_PRIMARYSTYLES; }

// Any nonzero state is kept in the record as given, while the widget can only show checked or
// unchecked. The record is set even when no widget exists.
void setCheck(HWND h, int state) {
  Win *w = win(h);
  Ctl *c = ctlOf(h);
  if (!w || !c) return;
  c->check = state;
  QAbstractButton *b = qobject_cast<QAbstractButton *>((QWidget *)w->w);
  if (b && b->isCheckable()) {
    gCtlQuiet++;
    b->setChecked(state != 0);
    gCtlQuiet--;
  }
}

// The group of a radio button: from the last WS_GROUP control before it to
// the next one.
std::vector<HWND> groupOf(HWND h) {
  Win *w = win(h);
  if (!w) return {};
  std::vector<HWND> all = controlsOf(w->parent), grp;
  size_t at = std::find(all.begin(), all.end(), h) - all.begin();
  // A control missing from its parent's list forms a group of its own.
  if (at >= all.size()) return {h};
  size_t first = at;
  // The search begins at the button itself, so one that carries WS_GROUP starts its own group.
  // With A (WS_GROUP), B, C, D (WS_GROUP), asking for C walks back to A and yields A, B, C.
  while (first > 0) {
    Win *x = win(all[first]);
    if (x && (x->style & WS_GROUP)) break;
    first--;
  }
  for (size_t i = first; i < all.size(); i++) {
    Win *x = win(all[i]);
    if (i > first && x && (x->style & WS_GROUP)) break;
    grp.push_back(all[i]);
  }
  return grp;
}

void userClick(HWND h) {
  Win *w = win(h);
  Ctl *c = ctlOf(h);
  // A disabled widget ignores BM_CLICK too; a button without a widget still reacts.
  if (!w || !c || (w->w && !w->w->isEnabled())) return;
  switch (btnKind(w)) {
  case BS_AUTOCHECKBOX: setCheck(h, c->check ? 0 : 1); break;
  case BS_AUTORADIOBUTTON:
    // The group can hold other controls, so only automatic radio buttons are cleared.
    for (HWND o : groupOf(h)) {
      Win *x = win(o);
      if (x && o != h && x->cls == WC_BUTTON && btnKind(x) == BS_AUTORADIOBUTTON) setCheck(o, 0);
    }
    setCheck(h, 1);
    break;
  default: break;
  }
  if (btnKind(w) == BS_PUSHBUTTON) commandOwner(h);
  else notifyOwner(h, BN_CLICKED);
}

}  // namespace

QWidget *makeButton(Win *w, QWidget *parent, void *ctlData) {
  attach(w);
  Ctl *c = (Ctl *)w->ctl;
  QAbstractButton *b;
  switch (btnKind(w)) {
  case BS_CHECKBOX:
  case BS_AUTOCHECKBOX: b = new QCheckBox(mnemonic(w->text), parent); break;
  case BS_RADIOBUTTON:
  case BS_AUTORADIOBUTTON: {
    QRadioButton *r = new QRadioButton(mnemonic(w->text), parent);
    // Qt would otherwise make all radio buttons of one parent exclusive, across WS_GROUP borders,
    // and refuse to uncheck the checked one.
    r->setAutoExclusive(false);
    b = r;
    break;
  }
  default: {
    QPushButton *p = new QPushButton(mnemonic(w->text), parent);
    p->setAutoDefault(false);
    p->setDefault((w->style & BS_DEFAULT) != 0);
    if ((w->style & (BS_ICON | BS_BITMAP)) && ctlData) {
      c->image = ((BTNCDATA *)ctlData)->hImage;
      QImage img = pointerImage(c->image);
      if (!img.isNull()) {
        p->setIcon(QIcon(QPixmap::fromImage(img)));
        p->setIconSize(img.size());
        p->setText(QString());
      }
    }
    b = p;
    break;
  }
  }
  b->setFocusPolicy((w->style & WS_TABSTOP) || btnKind(w) == BS_PUSHBUTTON ? Qt::StrongFocus : Qt::ClickFocus);
  HWND h = w->h;
  // The record decides the check state; the widget only shows it.
  QObject::connect(b, &QAbstractButton::clicked, [h](bool) {
    // Qt has already toggled a checkable widget when this runs. Putting the recorded state back
    // first lets userClick toggle from the right value, and leaves a BS_CHECKBOX unchanged until
    // the program sends BM_SETCHECK.
    if (gCtlQuiet) return;
    Ctl *c = ctlOf(h);
    if (c) setCheck(h, c->check);
    userClick(h);
  });
  w->textSet = [](HWND h) {
    Win *x = win(h);
    if (x && x->w) ((QAbstractButton *)(QWidget *)x->w)->setText(mnemonic(x->text));
  };
  return b;
}

MRESULT buttonProc(HWND h, ULONG msg, MPARAM mp1, MPARAM mp2) {
  Win *w = win(h);
  Ctl *c = ctlOf(h);
  if (!w || !c) return 0;
  switch (msg) {
  case WM_DESTROY: forget(h); return 0;
  case BM_SETCHECK: {
    int old = c->check;
    setCheck(h, SHORT1FROMMP(mp1));
    return MRFROMLONG(old);
  }
  case BM_QUERYCHECK: return MRFROMLONG(c->check);
  // The index counts only the buttons of the group, so a static text between them does not shift
  // it; -1 means that none is checked.
  case BM_QUERYCHECKINDEX: {
    LONG i = 0;
    for (HWND o : groupOf(h)) {
      Win *x = win(o);
      if (!x || x->cls != WC_BUTTON) continue;
      if (ctlOf(o) && ctlOf(o)->check) return MRFROMLONG(i);
      i++;
    }
    return MRFROMLONG(-1);
  }
  case BM_CLICK: userClick(h); return 0;
  case BM_SETDEFAULT: {
    QPushButton *p = qobject_cast<QPushButton *>((QWidget *)w->w);
    if (p) p->setDefault(SHORT1FROMMP(mp1) != 0);
    if (SHORT1FROMMP(mp1)) w->style |= BS_DEFAULT;
    else w->style &= ~(ULONG)BS_DEFAULT;
    return (MRESULT)TRUE;
  }
  default: return WinDefWindowProc(h, msg, mp1, mp2);
  }
}

}  // namespace pm
