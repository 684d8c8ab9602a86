// The controls of dialogs: static text and images, group boxes, entry
// fields, buttons, drop-down lists, list boxes, spin buttons, sliders and
// multi-line entry fields. Each keeps its state in its window record, so
// that the program's messages give the same answers with or without a
// screen; the Qt widget shows that state and reports the user's actions.
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFocusEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSlider>
#include <QToolButton>
#include <QSpinBox>
#include <QTextCursor>

#include <string.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "pmdlg_p.h"

namespace pm {

int gCtlQuiet = 0;
HMODULE gDlgModule = 0;

namespace {

struct Ctl {
  int check = 0;
  LONG limit = 32;
  bool changed = false;
  std::vector<std::string> items;
  std::vector<char> sel;
  std::vector<std::string> arr;  // spin button texts
  LONG lo = 0, hi = 0, val = 0;
  LONG incr = 0, pos = 0;  // slider
  std::map<int, std::string> scale;
  std::map<int, int> ticks;
  HPOINTER image = 0;
  ULONG res = 0;
};

std::map<HWND, std::vector<HWND>> gChildren;

Ctl *ctlOf(HWND h) {
  Win *w = win(h);
  return w ? (Ctl *)w->ctl : nullptr;
}

QString qs(const std::string &s) { return QString::fromUtf8(s.c_str()); }
std::string us(const QString &s) { return s.toUtf8().toStdString(); }
QString mnemonic(const std::string &t) {
  QString s = qs(t);
  s.replace("&", "&&");
  s.replace("~", "&");
  return s;
}
QString plain(const std::string &t) {
  QString s = qs(t);
  s.remove('~');
  return s;
}

LONG copyOut(const std::string &s, char *buf, LONG cch) {
  if (!buf || cch <= 0) return 0;
  size_t n = std::min(s.size(), (size_t)cch - 1);
  memcpy(buf, s.data(), n);
  buf[n] = 0;
  return (LONG)n;
}

void forget(HWND h) {
  Win *w = win(h);
  if (!w) return;
  auto it = gChildren.find(w->parent);
  if (it != gChildren.end()) it->second.erase(std::remove(it->second.begin(), it->second.end(), h), it->second.end());
  gChildren.erase(h);
  delete (Ctl *)w->ctl;
  w->ctl = nullptr;
}

Win *attach(Win *w) {
  w->kind = KIND_CONTROL;
  Ctl *c = new Ctl;
  w->ctl = c;
  gChildren[w->parent].push_back(w->h);
  return w;
}

// ---- static -----------------------------------------------------------------------------
QWidget *makeStatic(Win *w, QWidget *parent, void *ctlData) {
  attach(w);
  Ctl *c = (Ctl *)w->ctl;
  c->res = ctlData ? (ULONG)(uintptr_t)ctlData : 0;
  ULONG kind = w->style & 0x7F;
  if (kind == SS_GROUPBOX) {
    QGroupBox *g = new QGroupBox(plain(w->text), parent);
    // The frame fills the whole rectangle with the title on its top line, as
    // the templates are laid out; the style's own box starts below the title.
    g->setStyleSheet("QGroupBox { border: 1px solid palette(mid); border-radius: 2px; margin-top: 0.6em; }"
                     "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left;"
                     " left: 6px; padding: 0 2px; }");
    w->textSet = [](HWND h) {
      Win *x = win(h);
      if (x && x->w) ((QGroupBox *)(QWidget *)x->w)->setTitle(plain(x->text));
    };
    return g;
  }
  QLabel *l = new QLabel(parent);
  if (kind == SS_BITMAP || kind == SS_ICON) {
    QImage img = resourceImage(gDlgModule, c->res);
    l->setPixmap(QPixmap::fromImage(img));
    l->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    return l;
  }
  l->setText(plain(w->text));
  Qt::Alignment a = (w->style & DT_CENTER) ? Qt::AlignHCenter : (w->style & DT_RIGHT) ? Qt::AlignRight : Qt::AlignLeft;
  a |= (w->style & DT_VCENTER) ? Qt::AlignVCenter : (w->style & DT_BOTTOM) ? Qt::AlignBottom : Qt::AlignTop;
  l->setAlignment(a);
  l->setWordWrap((w->style & DT_WORDBREAK) != 0);
  w->textSet = [](HWND h) {
    Win *x = win(h);
    if (x && x->w) ((QLabel *)(QWidget *)x->w)->setText(plain(x->text));
  };
  return l;
}

MRESULT staticProc(HWND h, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
  case WM_DESTROY: forget(h); return 0;
  case SM_SETHANDLE: {
    Ctl *c = ctlOf(h);
    Win *w = win(h);
    if (c && w && w->w) {
      c->image = (HPOINTER)LONGFROMMP(mp1);
      QLabel *l = qobject_cast<QLabel *>((QWidget *)w->w);
      if (l) l->setPixmap(QPixmap::fromImage(pointerImage(c->image)));
    }
    return 0;
  }
  case SM_QUERYHANDLE: {
    Ctl *c = ctlOf(h);
    return c ? MRFROMLONG(c->image) : 0;
  }
  default: return WinDefWindowProc(h, msg, mp1, mp2);
  }
}

// ---- entry field --------------------------------------------------------------------------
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

QWidget *makeEntry(Win *w, QWidget *parent, void *) {
  attach(w);
  Entry *e = new Entry(w->h, parent);
  e->setMaxLength(32);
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
  w->textSet = [](HWND h) {
    Win *x = win(h);
    if (!x || !x->w) return;
    Entry *e = (Entry *)(QWidget *)x->w;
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
    if (e) e->setMaxLength(c->limit > 0 ? c->limit : 32767);
    return (MRESULT)TRUE;
  case EM_QUERYCHANGED: {
    bool ch = c->changed;
    c->changed = false;
    return (MRESULT)(intptr_t)ch;
  }
  case EM_SETSEL:
    if (e) e->setSelection(SHORT1FROMMP(mp1), SHORT2FROMMP(mp1) - SHORT1FROMMP(mp1));
    return (MRESULT)TRUE;
  case EM_QUERYSEL:
    if (e && e->hasSelectedText()) return MPFROM2SHORT(e->selectionStart(), e->selectionEnd());
    return e ? MPFROM2SHORT(e->cursorPosition(), e->cursorPosition()) : 0;
  case EM_SETREADONLY:
    if (e) e->setReadOnly(SHORT1FROMMP(mp1) != 0);
    return (MRESULT)TRUE;
  default: return WinDefWindowProc(h, msg, mp1, mp2);
  }
}

// ---- buttons --------------------------------------------------------------------------------
ULONG btnKind(Win *w) { return w->style & BS_PRIMARYSTYLES; }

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
  if (at >= all.size()) return {h};
  size_t first = at;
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
  if (!w || !c || (w->w && !w->w->isEnabled())) return;
  switch (btnKind(w)) {
  case BS_AUTOCHECKBOX: setCheck(h, c->check ? 0 : 1); break;
  case BS_AUTORADIOBUTTON:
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

// ---- list box and the list of a drop-down list -----------------------------------------------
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
  if (isCombo(w)) ((QComboBox *)(QWidget *)w->w)->removeItem((int)pos);
  else delete ((QListWidget *)(QWidget *)w->w)->takeItem((int)pos);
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
    for (size_t i = 0; i < c->sel.size() && (int)i < l->count(); i++) {
      l->item((int)i)->setSelected(c->sel[i] != 0);
      if (c->sel[i]) l->setCurrentRow((int)i, QItemSelectionModel::NoUpdate);
    }
  }
  gCtlQuiet--;
}

bool multiSel(Win *w) { return !isCombo(w) && (w->style & (LS_MULTIPLESEL | LS_EXTENDEDSEL)); }

void selectItem(HWND h, LONG i, bool on, bool notify) {
  Win *w = win(h);
  Ctl *c = ctlOf(h);
  if (!w || !c) return;
  if (i == LIT_NONE) {
    std::fill(c->sel.begin(), c->sel.end(), 0);
  } else {
    if (i < 0 || (size_t)i >= c->items.size()) return;
    if (on && !multiSel(w)) std::fill(c->sel.begin(), c->sel.end(), 0);
    c->sel[(size_t)i] = on;
  }
  if (isCombo(w)) {
    w->text.clear();
    for (size_t k = 0; k < c->sel.size(); k++)
      if (c->sel[k]) w->text = c->items[k];
  }
  showSelection(h);
  if (notify) notifyOwner(h, isCombo(w) ? CBN_LBSELECT : LN_SELECT);
}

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
    c->sel.insert(c->sel.begin() + pos, 0);
    showInsert(h, pos);
    return MRFROMLONG(pos);
  }
  case LM_DELETEITEM: {
    LONG i = (SHORT)SHORT1FROMMP(mp1);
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
    LONG i = from == LIT_FIRST ? 0 : from + 1;
    for (; i >= 0 && i < n; i++)
      if (c->sel[(size_t)i]) return MRFROMLONG(i);
    return MRFROMLONG(LIT_NONE);
  }
  case LM_QUERYITEMTEXT: {
    LONG i = (SHORT)SHORT1FROMMP(mp1);
    LONG cch = SHORT2FROMMP(mp1);
    if (i < 0 || i >= n) return copyOut("", (char *)mp2, cch), (MRESULT)0;
    return MRFROMLONG(copyOut(c->items[(size_t)i], (char *)mp2, cch));
  }
  case LM_QUERYITEMTEXTLENGTH: {
    LONG i = (SHORT)SHORT1FROMMP(mp1);
    if (i < 0 || i >= n) return MRFROMLONG(LIT_ERROR);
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
      LONG i = start == LIT_FIRST ? k : (start + 1 + k) % n;
      std::string s = c->items[(size_t)i], a = t;
      if (!(fl & LSS_CASESENSITIVE)) {
        for (auto &ch : s) ch = (char)toupper((unsigned char)ch);
        for (auto &ch : a) ch = (char)toupper((unsigned char)ch);
      }
      bool hit = (fl & LSS_SUBSTRING) ? s.find(a) != std::string::npos
                 : (fl & LSS_PREFIX)  ? s.compare(0, a.size(), a) == 0
                                      : s == a;
      if (hit) return MRFROMLONG(i);
    }
    return MRFROMLONG(LIT_NONE);
  }
  case LM_SETTOPINDEX: {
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

QWidget *makeList(Win *w, QWidget *parent, void *) {
  attach(w);
  List *l = new List(w->h, parent);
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
    for (int i = 0; i < l->count() && (size_t)i < c->sel.size(); i++) c->sel[(size_t)i] = l->item(i)->isSelected();
    notifyOwner(h, LN_SELECT);
  });
  QObject::connect(l, &QListWidget::itemDoubleClicked, [h](QListWidgetItem *) {
    if (!gCtlQuiet && win(h)) notifyOwner(h, LN_ENTER);
  });
  return l;
}

MRESULT listProc(HWND h, ULONG msg, MPARAM mp1, MPARAM mp2) {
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

// ---- spin button ---------------------------------------------------------------------------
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
      return value();
    }
    return QSpinBox::valueFromText(t);
  }
  QValidator::State validate(QString &t, int &pos) const override {
    Ctl *c = ctlOf(h);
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
  w->text = spinText(c);
  if (!w->w) return;
  Spin *s = (Spin *)(QWidget *)w->w;
  gCtlQuiet++;
  s->setRange(c->lo, c->hi);
  s->setValue(c->val);
  gCtlQuiet--;
}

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

// ---- slider ---------------------------------------------------------------------------------
// The shaft, the arrow buttons at one end when the style asks for them, the
// ticks of each position at the length set for it, and the scale texts
// centred under their ticks without leaving the shaft's span.
class Slider : public QWidget {
 public:
  HWND h;
  QSlider *s;
  QToolButton *less = nullptr, *more = nullptr;
  bool buttonsLeft = false;
  Slider(HWND hw, QWidget *p, ULONG style) : QWidget(p), h(hw) {
    s = new QSlider(Qt::Horizontal, this);
    s->setTickPosition(QSlider::NoTicks);
    if (style & (SLS_BUTTONSLEFT | SLS_BUTTONSRIGHT)) {
      buttonsLeft = (style & SLS_BUTTONSLEFT) != 0;
      less = arrowButton(Qt::LeftArrow, -1);
      more = arrowButton(Qt::RightArrow, 1);
    }
  }
  // Where a position's tick stands, in the control's own pixels.
  int tickX(int pos) const {
    int len = s->style()->pixelMetric(QStyle::PM_SliderLength, nullptr, s);
    int span = std::max(0, s->width() - len);
    return s->x() + len / 2 + QStyle::sliderPositionFromValue(s->minimum(), s->maximum(), pos, span);
  }
  int shaftHeight() const { return std::min(height(), s->sizeHint().height()); }

 protected:
  void resizeEvent(QResizeEvent *) override {
    int sh = shaftHeight(), bw = less ? sh : 0;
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
      if (kv.first < 0 || kv.first >= c->incr || kv.second <= 0) continue;
      int x = tickX(kv.first);
      p.drawLine(x, top, x, top + kv.second - 1);
      longest = std::max(longest, kv.second);
    }
    QFontMetrics fm = p.fontMetrics();
    int y = top + longest + 1 + fm.ascent();
    for (auto &kv : c->scale) {
      QString t = qs(kv.second);
      int tw = fm.horizontalAdvance(t);
      int x = tickX(kv.first) - tw / 2;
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
    QObject::connect(b, &QToolButton::clicked, [this, step] { s->setValue(s->value() + step); });
    return b;
  }
};

QWidget *makeSlider(Win *w, QWidget *parent, void *ctlData) {
  attach(w);
  Ctl *c = (Ctl *)w->ctl;
  Slider *sl = new Slider(w->h, parent, w->style);
  if (ctlData) c->incr = ((SLDCDATA *)ctlData)->usScale1Increments;
  if (c->incr < 1) c->incr = 1;
  sl->s->setRange(0, (int)c->incr - 1);
  sl->s->setTickInterval(1);
  HWND h = w->h;
  QObject::connect(sl->s, &QSlider::valueChanged, [h](int v) {
    Ctl *c = ctlOf(h);
    if (gCtlQuiet || !c) return;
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
    return (MRESULT)MPFROM2SHORT((SHORT)sl->tickX((int)t), (SHORT)(sl->height() - 1 - sl->shaftHeight()));
  }
  case SLM_SETSCALETEXT:
    c->scale[SHORT1FROMMP(mp1)] = mp2 ? (const char *)mp2 : "";
    if (sl) sl->update();
    return (MRESULT)TRUE;
  case SLM_QUERYSCALETEXT: {
    auto it = c->scale.find(SHORT1FROMMP(mp1));
    return MRFROMLONG(copyOut(it == c->scale.end() ? "" : it->second, (char *)mp2, SHORT2FROMMP(mp1)));
  }
  default: return WinDefWindowProc(h, msg, mp1, mp2);
  }
}

// ---- multi-line entry field ---------------------------------------------------------------
QWidget *makeMle(Win *w, QWidget *parent, void *) {
  attach(w);
  QPlainTextEdit *e = new QPlainTextEdit(parent);
  e->setReadOnly((w->style & MLS_READONLY) != 0);
  e->setLineWrapMode((w->style & MLS_WORDWRAP) ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
  e->setPlainText(qs(w->text));
  HWND h = w->h;
  QObject::connect(e, &QPlainTextEdit::textChanged, [h] {
    Win *x = win(h);
    if (!x || !x->w) return;
    x->text = us(((QPlainTextEdit *)(QWidget *)x->w)->toPlainText());
    if (!gCtlQuiet) notifyOwner(h, MLN_CHANGE);
  });
  w->textSet = [](HWND h) {
    Win *x = win(h);
    if (!x || !x->w) return;
    gCtlQuiet++;
    ((QPlainTextEdit *)(QWidget *)x->w)->setPlainText(qs(x->text));
    gCtlQuiet--;
  };
  return e;
}

MRESULT mleProc(HWND h, ULONG msg, MPARAM mp1, MPARAM mp2) {
  Win *w = win(h);
  if (msg == WM_DESTROY) {
    forget(h);
    return 0;
  }
  if (!w || !w->w) return 0;
  QPlainTextEdit *e = (QPlainTextEdit *)(QWidget *)w->w;
  switch (msg) {
  case MLM_SETTEXTLIMIT: return (MRESULT)TRUE;
  case MLM_SETREADONLY: {
    bool old = e->isReadOnly();
    e->setReadOnly(SHORT1FROMMP(mp1) != 0);
    return (MRESULT)(intptr_t)old;
  }
  case MLM_QUERYTEXTLENGTH: return MRFROMLONG((LONG)w->text.size());
  case MLM_INSERT:
    e->textCursor().insertText(qs(mp1 ? (const char *)mp1 : ""));
    return MRFROMLONG(mp1 ? (LONG)strlen((const char *)mp1) : 0);
  case MLM_SETSEL: {
    // Lengths are counted in bytes, positions in characters: past the end is the end.
    QTextCursor cur = e->textCursor();
    int end = e->document()->characterCount() - 1;
    cur.setPosition(std::clamp((int)LONGFROMMP(mp1), 0, end));
    cur.setPosition(std::clamp((int)LONGFROMMP(mp2), 0, end), QTextCursor::KeepAnchor);
    e->setTextCursor(cur);
    return (MRESULT)TRUE;
  }
  case MLM_COPY: {
    QString t = e->textCursor().selectedText();
    t.replace(QChar(0x2029), '\n');
    if (!t.isEmpty()) QApplication::clipboard()->setText(t);
    return MRFROMLONG(t.size());
  }
  case MLM_QUERYBACKCOLOR: {
    QColor b = e->palette().color(QPalette::Base);
    return MRFROMLONG((b.red() << 16) | (b.green() << 8) | b.blue());
  }
  case MLM_SETBACKCOLOR: {
    ULONG rgb = (ULONG)LONGFROMMP(mp1);
    QPalette p = e->palette();
    QColor old = p.color(QPalette::Base);
    p.setColor(QPalette::Base, QColor((rgb >> 16) & 255, (rgb >> 8) & 255, rgb & 255));
    e->setPalette(p);
    return MRFROMLONG((old.red() << 16) | (old.green() << 8) | old.blue());
  }
  default: return WinDefWindowProc(h, msg, mp1, mp2);
  }
}

}  // namespace

std::vector<HWND> controlsOf(HWND parent) {
  auto it = gChildren.find(parent);
  return it == gChildren.end() ? std::vector<HWND>() : it->second;
}

void notifyOwnerValue(HWND ctl, USHORT code, MPARAM mp2) {
  Win *w = win(ctl);
  if (!w || !w->owner) return;
  dispatch(w->owner, WM_CONTROL, MPFROM2SHORT(w->id, code), mp2);
}

void notifyOwner(HWND ctl, USHORT code) { notifyOwnerValue(ctl, code, MPFROMLONG(ctl)); }

void commandOwner(HWND ctl) {
  Win *w = win(ctl);
  if (!w || !w->owner) return;
  dispatch(w->owner, WM_COMMAND, MPFROM2SHORT(w->id, 0), MPFROM2SHORT(CMDSRC_PUSHBUTTON, TRUE));
}

void registerControls() {
  static bool done = false;
  if (done) return;
  done = true;
  registerBuiltinClass(WC_STATIC, staticProc, makeStatic);
  registerBuiltinClass(WC_ENTRYFIELD, entryProc, makeEntry);
  registerBuiltinClass(WC_BUTTON, buttonProc, makeButton);
  registerBuiltinClass(WC_LISTBOX, listProc, makeList);
  registerBuiltinClass(WC_COMBOBOX, comboProc, makeCombo);
  registerBuiltinClass(WC_SPINBUTTON, spinProc, makeSpin);
  registerBuiltinClass(WC_SLIDER, sliderProc, makeSlider);
  registerBuiltinClass(WC_MLE, mleProc, makeMle);
}

}  // namespace pm
