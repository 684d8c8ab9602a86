// List boxes, and drop-down lists, whose list answers the same messages.
#include <QComboBox>
#include <QKeyEvent>
#include <QListWidget>

#include <algorithm>

#include "pmctl_p.h"

namespace pm {

namespace {

// Serves list boxes and drop-down lists from one record: the item texts and, at the same index, a
// selection flag for each. The window procedures pass messages to listMsg, which changes the
// record first and then has one of the show functions bring the widget into line. Those functions
// raise gCtlQuiet, so that the widget's signals are not taken for user actions. User choices go
// the other way, from the Qt signals into the record and on to the owner.
class List : public QListWidget {
 public:
  HWND h;
  List(HWND hw, QWidget *p) : QListWidget(p), h(hw) {}

 protected:
  void keyPressEvent(QKeyEvent *e) override {
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
      notifyOwner(h, LN_ENTER);
      e->accept();
      return;
    }
    QListWidget::keyPressEvent(e);
  }
};

bool isCombo(Win *w) { return w->cls == WC_COMBOBOX; }

// Compares in three ways, giving -1, 0 or 1, not a yes or no. Only a to z are folded; bytes above
// 127 compare as unsigned and sort after ASCII. "abc" against "ABD" gives -1, and "ab" comes
// before "ABC" because it is shorter.
int caseLess(const std::string &a, const std::string &b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; i++) {
    int x = (unsigned char)a[i], y = (unsigned char)b[i];
    if (x >= 'a' && x <= 'z') x -= 32;
    if (y >= 'a' && y <= 'z') y -= 32;
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

// Makes the widget show the record.
void showItems(HWND h) {
  Win *w = win(h);
  Ctl *c = ctlOf(h);
  if (!w || !c || !w->w) return;
  gCtlQuiet++;
  if (isCombo(w)) {
    QComboBox *cb = (QComboBox *)(QWidget *)w->w;
    cb->clear();
    for (auto &s : c->items) cb->addItem(qs(s));
    int cur = -1;
    for (size_t i = 0; i < c->sel.size(); i++)
      if (c->sel[i]) cur = (int)i;
    // An index of -1 leaves the combo box with nothing chosen.
    cb->setCurrentIndex(cur);
  } else {
    QListWidget *l = (QListWidget *)(QWidget *)w->w;
    l->clear();
    for (auto &s : c->items) l->addItem(qs(s));
    for (size_t i = 0; i < c->sel.size(); i++)
      if (c->sel[i]) l->item((int)i)->setSelected(true);
  }
  gCtlQuiet--;
}

void showSelection(HWND h);

// One item more or less: the widget follows without being rebuilt, so that
// a directory of thousands of names fills in linear time.
void showInsert(HWND h, LONG pos) {
  Win *w = win(h);
  Ctl *c = ctlOf(h);
  if (!w || !c || !w->w) return;
  gCtlQuiet++;
  // The text is read from the record, so the item must already be inserted there.
  if (isCombo(w)) ((QComboBox *)(QWidget *)w->w)->insertItem((int)pos, qs(c->items[(size_t)pos]));
  else ((QListWidget *)(QWidget *)w->w)->insertItem((int)pos, qs(c->items[(size_t)pos]));
  gCtlQuiet--;
  // A combo box picks its first item by itself; the record decides.
  if (isCombo(w)) showSelection(h);
}

void showDelete(HWND h, LONG pos) {
  Win *w = win(h);
  if (!w || !w->w) return;
  gCtlQuiet++;
  // takeItem hands the item over to the caller, who has to delete it.
  if (isCombo(w)) ((QComboBox *)(QWidget *)w->w)->removeItem((int)pos);
  else delete ((QListWidget *)(QWidget *)w->w)->takeItem((int)pos);
  // Up to here the selection handler must stay silent: the record has already lost the item, and
  // flags copied by index while the widget still had it would land one place off.
  gCtlQuiet--;
}

void showSelection(HWND h) {
  Win *w = win(h);
  Ctl *c = ctlOf(h);
  if (!w || !c || !w->w) return;
  gCtlQuiet++;
  if (isCombo(w)) {
    int cur = -1;
    for (size_t i = 0; i < c->sel.size(); i++)
      if (c->sel[i]) cur = (int)i;
    ((QComboBox *)(QWidget *)w->w)->setCurrentIndex(cur);
  } else {
    QListWidget *l = (QListWidget *)(QWidget *)w->w;
    // Both lengths bound the loop, because item() returns null past the widget's end.
    for (size_t i = 0; i < c->sel.size() && (int)i < l->count(); i++) {
      l->item((int)i)->setSelected(c->sel[i] != 0);
      // NoUpdate moves the current row without touching the selection just set.
      if (c->sel[i]) l->setCurrentRow((int)i, QItemSelectionModel::NoUpdate);
    }
  }
  gCtlQuiet--;
}

// The combo box is ruled out first because its style holds CBS_ flags, on which the LS_ bits say
// nothing.
bool multiSel(Win *w) { return !isCombo(w) && (w->style & (LS_MULTIPLESEL | LS_EXTENDEDSEL)); }

// Changes the selection in the record, then in the widget, then tells the owner. LIT_NONE clears
// every flag; any other index out of range is ignored without a notification. The widget's own
// signal is silenced meanwhile, so a list box sends one LN_SELECT for each call, not two.
void selectItem(HWND h, LONG i, bool on, bool notify) {
  Win *w = win(h);
  Ctl *c = ctlOf(h);
  if (!w || !c) return;
  if (i == LIT_NONE) {
    std::fill(c->sel.begin(), c->sel.end(), 0);
  } else {
    if (i < 0 || (size_t)i >= c->items.size()) return;
    // With single selection the old choice goes first; switching an item off leaves the others
    // alone.
    if (on && !multiSel(w)) std::fill(c->sel.begin(), c->sel.end(), 0);
    c->sel[(size_t)i] = on;
  }
  if (isCombo(w)) {
    // A combo box's window text is its chosen item, and empty when nothing is chosen.
    w->text.clear();
    for (size_t k = 0; k < c->sel.size(); k++)
      if (c->sel[k]) w->text = c->items[k];
  }
  showSelection(h);
  if (notify) notifyOwner(h, isCombo(w) ? CBN_LBSELECT : LN_SELECT);
}

// Answers the messages common to both controls. Handled becomes false only for an unknown message,
// which the caller then gives to WinDefWindowProc. The items and sel vectors must keep equal
// length, so each insertion or removal touches both.
MRESULT listMsg(HWND h, ULONG msg, MPARAM mp1, MPARAM mp2, bool *handled) {
  Win *w = win(h);
  Ctl *c = ctlOf(h);
  *handled = true;
  if (!w || !c) return 0;
  LONG n = (LONG)c->items.size();
  switch (msg) {
  case LM_QUERYITEMCOUNT: return MRFROMLONG(n);
  case LM_INSERTITEM: {
    SHORT at = (SHORT)SHORT1FROMMP(mp1);
    std::string t = mp2 ? (const char *)mp2 : "";
    LONG pos;
    // The sort codes are tested before the range check, which could take them for a bad position.
    // upper_bound needs a list already in that order and places equals last: "b" put into "A",
    // "B", "C" ascending lands at 2, after "B".
    if (at == LIT_SORTASCENDING)
      pos = (LONG)(std::upper_bound(c->items.begin(), c->items.end(), t,
                                    [](const std::string &a, const std::string &b) { return caseLess(a, b) < 0; }) -
                   c->items.begin());
    else if (at == LIT_SORTDESCENDING)
      pos = (LONG)(std::upper_bound(c->items.begin(), c->items.end(), t,
                                    [](const std::string &a, const std::string &b) { return caseLess(a, b) > 0; }) -
                   c->items.begin());
    else if (at == LIT_END || at < 0 || at > n)
      pos = n;
    else
      pos = at;
    c->items.insert(c->items.begin() + pos, t);
    // The new flag goes in at the same place, so that later items keep their own selection.
    c->sel.insert(c->sel.begin() + pos, 0);
    showInsert(h, pos);
    return MRFROMLONG(pos);
  }
  case LM_DELETEITEM: {
    LONG i = (SHORT)SHORT1FROMMP(mp1);
    // A bad index removes nothing, and the answer is the unchanged count; otherwise it is the
    // count left.
    if (i < 0 || i >= n) return MRFROMLONG(n);
    bool wasSel = c->sel[(size_t)i] != 0;
    c->items.erase(c->items.begin() + i);
    c->sel.erase(c->sel.begin() + i);
    if (wasSel && isCombo(w)) w->text.clear();
    showDelete(h, i);
    return MRFROMLONG(n - 1);
  }
  case LM_DELETEALL:
    c->items.clear();
    c->sel.clear();
    if (isCombo(w)) w->text.clear();
    showItems(h);
    return (MRESULT)TRUE;
  case LM_SELECTITEM: {
    LONG i = (SHORT)SHORT1FROMMP(mp1);
    if (i != LIT_NONE && (i < 0 || i >= n)) return (MRESULT)FALSE;
    selectItem(h, i, SHORT1FROMMP(mp2) != 0, true);
    return (MRESULT)TRUE;
  }
  case LM_QUERYSELECTION: {
    LONG from = (SHORT)SHORT1FROMMP(mp1);
    // The search begins after the given item, so a program can walk a multiple selection. With
    // items 1 and 4 selected, LIT_FIRST gives 1, then 1 gives 4, and 4 gives LIT_NONE.
    LONG i = from == LIT_FIRST ? 0 : from + 1;
    for (; i >= 0 && i < n; i++)
      if (c->sel[(size_t)i]) return MRFROMLONG(i);
    return MRFROMLONG(LIT_NONE);
  }
  case LM_QUERYITEMTEXT: {
    LONG i = (SHORT)SHORT1FROMMP(mp1);
    LONG cch = SHORT2FROMMP(mp1);
    // A bad index still leaves an empty string in the buffer, if there is room for one.
    if (i < 0 || i >= n) return copyOut("", (char *)mp2, cch), (MRESULT)0;
    // The size counts the closing zero: "Hello" into 5 bytes gives "Hell" and the answer 4.
    return MRFROMLONG(copyOut(c->items[(size_t)i], (char *)mp2, cch));
  }
  case LM_QUERYITEMTEXTLENGTH: {
    LONG i = (SHORT)SHORT1FROMMP(mp1);
    if (i < 0 || i >= n) return MRFROMLONG(LIT_ERROR);
    // Counted in bytes without the closing zero, so a buffer for the whole text needs one more.
    return MRFROMLONG((LONG)c->items[(size_t)i].size());
  }
  case LM_SETITEMTEXT: {
    LONG i = (SHORT)SHORT1FROMMP(mp1);
    if (i < 0 || i >= n) return (MRESULT)FALSE;
    c->items[(size_t)i] = mp2 ? (const char *)mp2 : "";
    showItems(h);
    return (MRESULT)TRUE;
  }
  case LM_SEARCHSTRING: {
    USHORT fl = SHORT1FROMMP(mp1);
    LONG start = (SHORT)SHORT2FROMMP(mp1);
    std::string t = mp2 ? (const char *)mp2 : "";
    for (LONG k = 0; k < n; k++) {
      // The search starts after the given item and wraps round, trying that item last: with 5
      // items and start 3 the order is 4, 0, 1, 2, 3.
      LONG i = start == LIT_FIRST ? k : (start + 1 + k) % n;
      // Copies, so that folding to upper case leaves the record alone.
      std::string s = c->items[(size_t)i], a = t;
      if (!(fl & LSS_CASESENSITIVE)) {
        for (auto &ch : s) ch = (char)toupper((unsigned char)ch);
        for (auto &ch : a) ch = (char)toupper((unsigned char)ch);
      }
      // LSS_SUBSTRING wins over LSS_PREFIX; with neither, the whole text has to match.
      bool hit = (fl & LSS_SUBSTRING) ? s.find(a) != std::string::npos
                 : (fl & LSS_PREFIX)  ? s.compare(0, a.size(), a) == 0
                                      : s == a;
      if (hit) return MRFROMLONG(i);
    }
    return MRFROMLONG(LIT_NONE);
  }
  case LM_SETTOPINDEX: {
    // The cast gives null for a combo box, which therefore ignores the request.
    QListWidget *l = qobject_cast<QListWidget *>((QWidget *)w->w);
    LONG i = (SHORT)SHORT1FROMMP(mp1);
    if (l && i >= 0 && i < n) l->scrollToItem(l->item(i), QAbstractItemView::PositionAtTop);
    return (MRESULT)TRUE;
  }
  case LM_QUERYTOPINDEX: {
    QListWidget *l = qobject_cast<QListWidget *>((QWidget *)w->w);
    if (!l || n == 0) return MRFROMLONG(LIT_NONE);
    QListWidgetItem *it = l->itemAt(0, 0);
    return MRFROMLONG(it ? l->row(it) : 0);
  }
  default: *handled = false; return 0;
  }
}

}  // namespace

QWidget *makeList(Win *w, QWidget *parent, void *) {
  attach(w);
  List *l = new List(w->h, parent);
  // If both styles are set, extended selection wins.
  l->setSelectionMode((w->style & LS_EXTENDEDSEL)   ? QAbstractItemView::ExtendedSelection
                      : (w->style & LS_MULTIPLESEL) ? QAbstractItemView::MultiSelection
                                                    : QAbstractItemView::SingleSelection);
  l->setHorizontalScrollBarPolicy((w->style & LS_HORZSCROLL) ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
  l->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  HWND h = w->h;
  QObject::connect(l, &QListWidget::itemSelectionChanged, [h] {
    if (gCtlQuiet) return;
    Win *x = win(h);
    Ctl *c = ctlOf(h);
    if (!x || !c || !x->w) return;
    QListWidget *l = (QListWidget *)(QWidget *)x->w;
    // The whole selection is copied, because one user action can change several items at once.
    for (int i = 0; i < l->count() && (size_t)i < c->sel.size(); i++) c->sel[(size_t)i] = l->item(i)->isSelected();
    notifyOwner(h, LN_SELECT);
  });
  QObject::connect(l, &QListWidget::itemDoubleClicked, [h](QListWidgetItem *) {
    if (!gCtlQuiet && win(h)) notifyOwner(h, LN_ENTER);
  });
  return l;
}

MRESULT listProc(HWND h, ULONG msg, MPARAM mp1, MPARAM mp2) {
  // Taken before listMsg, since forget deletes the record that listMsg works on.
  if (msg == WM_DESTROY) {
    forget(h);
    return 0;
  }
  bool handled;
  MRESULT r = listMsg(h, msg, mp1, mp2, &handled);
  return handled ? r : WinDefWindowProc(h, msg, mp1, mp2);
}

QWidget *makeCombo(Win *w, QWidget *parent, void *) {
  attach(w);
  QComboBox *cb = new QComboBox(parent);
  cb->setEditable((w->style & (CBS_DROPDOWN | CBS_SIMPLE)) != 0);
  HWND h = w->h;
  // A choice made in the list is entered at once.
  QObject::connect(cb, QOverload<int>::of(&QComboBox::activated), [h](int i) {
    if (gCtlQuiet || !win(h)) return;
    // Record and window text are set before the owner hears CBN_LBSELECT and then CBN_ENTER, so it
    // can query the new choice in either.
    selectItem(h, i, true, true);
    notifyOwner(h, CBN_ENTER);
  });
  return cb;
}

MRESULT comboProc(HWND h, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_DESTROY) {
    forget(h);
    return 0;
  }
  if (msg == CBM_SHOWLIST) {
    Win *w = win(h);
    if (w && w->w) {
      if (SHORT1FROMMP(mp1)) ((QComboBox *)(QWidget *)w->w)->showPopup();
      else ((QComboBox *)(QWidget *)w->w)->hidePopup();
    }
    return (MRESULT)TRUE;
  }
  bool handled;
  MRESULT r = listMsg(h, msg, mp1, mp2, &handled);
  return handled ? r : WinDefWindowProc(h, msg, mp1, mp2);
}

}  // namespace pm
