// Menus: the menu window, built from a module's resource as a frame's
// action bar (wrapping onto more lines) or as a popup menu.
#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include <string.h>

#include <vector>

#include "pmwin_p.h"

namespace pm {

// The items of all submenus lie in the one list, so an id is found at any depth and the first
// match wins. Separators are passed over. The pointer goes into the vector and is valid only until
// an item is added.
static MenuItem *findItem(Win *w, USHORT id) {
  for (MenuItem &it : w->items)
    if (it.id == id && !(it.style & MIS_SEPARATOR)) return &it;
  return nullptr;
}

static void applyAttr(MenuItem *it) {
  QAction *a = it->action;
  if (!a) return;
  a->setEnabled(!(it->attr & MIA_DISABLED));
  // An action becomes checkable when it is first checked and stays so. Items never checked are
  // left plain, and unchecking later goes through the line below.
  if (it->attr & MIA_CHECKED) a->setCheckable(true);
  if (a->isCheckable()) a->setChecked((it->attr & MIA_CHECKED) != 0);
}

MRESULT menuProc(HWND h, ULONG msg, MPARAM mp1, MPARAM mp2) {
  Win *w = win(h);
  if (!w) return (MRESULT)0;
  switch (msg) {
  case MM_SETITEMATTR: {
    MenuItem *it = findItem(w, SHORT1FROMMP(mp1));
    if (!it) return (MRESULT)FALSE;
    USHORT mask = SHORT1FROMMP(mp2), data = SHORT2FROMMP(mp2);
    // Only the bits in mask change: with attr 5, mask 4 and data 0 the result is 1.
    it->attr = (USHORT)((it->attr & ~mask) | (data & mask));
    applyAttr(it);
    return (MRESULT)TRUE;
  }
  case MM_QUERYITEMATTR: {
    MenuItem *it = findItem(w, SHORT1FROMMP(mp1));
    if (!it) return (MRESULT)0;
    return MRFROMLONG(it->attr & SHORT1FROMMP(mp2));
  }
  // Counts every item the menu was built with, separators and the entries of submenus included.
  case MM_QUERYITEMCOUNT: return MRFROMLONG((LONG)w->items.size());
  case MM_SETITEMTEXT: {
    MenuItem *it = findItem(w, SHORT1FROMMP(mp1));
    if (!it || !mp2) return (MRESULT)FALSE;
    it->text = (const char *)mp2;
    if (it->action) {
      QString t = QString::fromUtf8(it->text.c_str());
      // The order matters: real ampersands are doubled first, and only then does the tilde become
      // Qt's mnemonic mark, which would otherwise be doubled too. "Cut & ~Paste" turns into "Cut
      // && &Paste". The stored text keeps the tilde.
      t.replace("&", "&&").replace("~", "&");
      it->action->setText(t);
    }
    return (MRESULT)TRUE;
  }
  case MM_QUERYITEMTEXT: {
    MenuItem *it = findItem(w, SHORT1FROMMP(mp1));
    SHORT cch = (SHORT)SHORT2FROMMP(mp1);
    if (!it || !mp2 || cch <= 0) return MRFROMLONG(0);
    // Leaves room for the closing zero: with cch = 5, "Open file" comes back as "Open" and the
    // result is 4.
    size_t n = it->text.size() < (size_t)cch - 1 ? it->text.size() : (size_t)cch - 1;
    memcpy(mp2, it->text.data(), n);
    ((char *)mp2)[n] = 0;
    return MRFROMLONG((LONG)n);
  }
  default: return WinDefWindowProc(h, msg, mp1, mp2);
  }
}

// Turns a resource text into a Qt label by the same rule as MM_SETITEMTEXT, treating null as
// empty.
static QString menuText(const char *t) {
  QString s = QString::fromUtf8(t ? t : "");
  s.replace("&", "&&");
  s.replace("~", "&");
  return s;
}

// The action bar of a frame. It wraps its items onto as many lines as the
// frame's width needs, so that every menu stays in reach of the mouse
// however narrow the window is; each line is a menu bar of its own.
class ActionBar : public QWidget {
 public:
  explicit ActionBar(QWidget *parent) : QWidget(parent) {
    // Never shown. It holds all items on one line, so that their widths can be measured without
    // regard to how the visible lines are split at the moment.
    probe_ = new QMenuBar(this);
    probe_->setNativeMenuBar(false);
    probe_->hide();
    first_ = newLine();
  }
  QMenuBar *first() const { return first_; }
  // The items, in order; the bar shows them.
  void addItem(QAction *a) {
    items_.push_back(a);
    probe_->addAction(a);
    // A hidden bar has no width of its own yet: its lines are made when it
    // shows, not a menu bar an item on a guessed width.
    if (isVisible()) arrange(width());
    else pending_ = true;
  }
  bool hasHeightForWidth() const override { return true; }
  // Lets a layout ask for the height at a given width; linesFor only measures, so no line is
  // changed by asking.
  int heightForWidth(int w) const override { return (int)linesFor(w).size() * lineHeight(); }
  QSize sizeHint() const override { return QSize(probe_->sizeHint().width(), lineHeight()); }

 protected:
  void resizeEvent(QResizeEvent *) override { arrange(width()); }
  void showEvent(QShowEvent *) override {
    if (pending_) arrange(width());
  }

 private:
  QMenuBar *newLine() {
    QMenuBar *b = new QMenuBar(this);
    b->setNativeMenuBar(false);
    b->show();
    lines_.push_back(b);
    return b;
  }
  int lineHeight() const { return probe_->sizeHint().height(); }
  // The first item of each line, filling lines from the left.
  std::vector<size_t> linesFor(int w) const {
    // There is a first line even without items, so the bar always keeps the height of at least
    // one.
    std::vector<size_t> starts{0};
    if (items_.empty()) return starts;
    // Made extremely wide so that no item is pushed out of the row, which would spoil its
    // geometry.
    probe_->resize(QWIDGETSIZE_MAX / 2, lineHeight());
    int margin = probe_->actionGeometry(items_[0]).left();
    int lineLeft = margin;
    for (size_t i = 1; i < items_.size(); i++) {
      QRect r = probe_->actionGeometry(items_[i]);
      QRect s = probe_->actionGeometry(items_[starts.back()]);
      lineLeft = s.left();
      // An item starts a new line when its right edge, counted from the line's first item and with
      // a margin on both sides, passes w. With margin 4, items 50 wide and w = 110, the second
      // needs 108 and fits; the third needs 158 and begins line two. A line's first item isn't
      // tested, so one wider than the window still gets a line.
      if (r.right() + 1 - lineLeft + 2 * margin > w) starts.push_back(i);
    }
    return starts;
  }
  void arrange(int w) {
    pending_ = false;
    std::vector<size_t> starts = linesFor(w);
    while (lines_.size() < starts.size()) newLine();
    int h = lineHeight();
    for (size_t l = 0; l < lines_.size(); l++) {
      QMenuBar *b = lines_[l];
      // Lines beyond those needed get an empty range: with three items and starts 0 and 2, a third
      // line would take items 3 to 3.
      size_t from = l < starts.size() ? starts[l] : items_.size();
      size_t to = l + 1 < starts.size() ? starts[l + 1] : items_.size();
      std::vector<QAction *> want(items_.begin() + (ptrdiff_t)from, items_.begin() + (ptrdiff_t)to);
      QList<QAction *> have = b->actions();
      // Lines whose items are unchanged are left alone, as this runs at every resize and refilling
      // a menu bar makes it lay itself out again.
      if (std::vector<QAction *>(have.begin(), have.end()) != want) {
        for (QAction *a : have) b->removeAction(a);
        for (QAction *a : want) b->addAction(a);
      }
      // Surplus lines are hidden and not deleted, ready for when the window gets narrow again.
      b->setVisible(l < starts.size());
      b->setGeometry(0, (int)l * h, w, h);
    }
  }
  QMenuBar *probe_ = nullptr, *first_ = nullptr;
  std::vector<QMenuBar *> lines_;
  std::vector<QAction *> items_;
  // Set when items were added while the bar was hidden; arrange clears it.
  bool pending_ = false;
};

// Builds a menu window from a resource; bar or popup.
HWND buildMenu(HWND parent, HWND owner, const PmMenuRes *res, bool bar, QWidget *pw) {
  Win *w = new Win;
  w->h = newHandle();
  w->kind = KIND_MENU;
  w->cls = "#4";
  w->proc = menuProc;
  w->parent = parent;
  w->owner = owner;
  w->id = bar ? FID_MENU : res->id;
  HWND mh = w->h;
  QWidget *top;
  ActionBar *actionBar = nullptr;
  if (bar) {
    actionBar = new ActionBar(pw);
    w->bar = actionBar->first();
    top = actionBar;
  } else {
    w->menu = new QMenu(pw);
    top = w->menu;
  }
  w->w = top;
  // Entry n is the menu that takes items of level n. A submenu is pushed when it is met, so the
  // items after it can go one level deeper.
  std::vector<QWidget *> stack{top};
  std::vector<USHORT> subIds{0};
  // Items of the bar must go through ActionBar::addItem, or they would miss the probe and never be
  // given to a line.
  auto addTo = [&](QWidget *container, QAction *a) {
    if (container == actionBar) actionBar->addItem(a);
    else container->addAction(a);
  };
  for (size_t i = 0; i < res->count; i++) {
    const PmMenuItemRes &r = res->items[i];
    MenuItem it;
    it.id = r.id;
    it.level = r.level;
    it.style = r.style;
    it.attr = r.attr;
    it.text = r.text ? r.text : "";
    size_t lvl = r.level;
    if (lvl + 1 > stack.size()) lvl = stack.size() - 1;  // a malformed level joins the deepest menu
    // Returning to a lower level closes the deeper menus: after a submenu at level 0 and its items
    // at level 1, the next item at level 0 cuts the stack back to the top.
    stack.resize(lvl + 1);
    subIds.resize(lvl + 1);
    QWidget *container = stack.back();
    if (r.style & MIS_SEPARATOR) {
      QAction *sep = new QAction(container);
      sep->setSeparator(true);
      addTo(container, sep);
      it.action = sep;
    } else if (r.style & MIS_SUBMENU) {
      QMenu *sub = new QMenu(menuText(r.text), container);
      addTo(container, sub->menuAction());
      it.action = sub->menuAction();
      it.sub = sub;
      USHORT sid = r.id;
      // The handlers hold the handle and not the Win pointer, and look it up each time, so a menu
      // that is gone is ignored. The target is also read then, since WinPopupMenu can change the
      // owner. The message is sent, not posted, so the owner can adjust items before the submenu
      // appears.
      QObject::connect(sub, &QMenu::aboutToShow, [mh, sid] {
        Win *m = win(mh);
        if (!m) return;
        HWND to = m->owner ? m->owner : m->parent;
        if (to) WinSendMsg(to, WM_INITMENU, MPFROM2SHORT(sid, 0), (MPARAM)(uintptr_t)mh);
      });
      stack.push_back(sub);
      subIds.push_back(r.id);
    } else {
      QAction *a = new QAction(menuText(r.text), container);
      addTo(container, a);
      it.action = a;
      USHORT cid = r.id;
      QObject::connect(a, &QAction::triggered, [mh, cid] {
        Win *m = win(mh);
        if (!m) return;
        HWND to = m->owner ? m->owner : m->parent;
        // Posted, so the command runs from the message queue and not inside Qt's handling of the
        // click.
        if (to) WinPostMsg(to, WM_COMMAND, MPFROM2SHORT(cid, 0), MPFROM2SHORT(CMDSRC_MENU, FALSE));
      });
    }
    w->items.push_back(it);
    // Must follow the action's assignment above, as applyAttr does nothing without one.
    applyAttr(&w->items.back());
  }
  // Registered last, when the items are complete; before this the handlers above can't find the
  // menu.
  addWin(w);
  return mh;
}

}  // namespace pm

using namespace pm;

// ---- menus ----------------------------------------------------------------------------------
PMAPI HWND WinLoadMenu(HWND owner, HMODULE hmod, ULONG id) {
  HWND r = 0;
  runOnWindowThread([&] {
    ensureApp();
    const PmMenuRes *m = pmFindMenu(hmod, id);
    if (!m) return;
    // The desktop and object handles aren't windows that could receive commands, so the menu
    // starts without an owner.
    HWND o = owner == HWND_OBJECT || owner == HWND_DESKTOP ? 0 : owner;
    r = buildMenu(0, o, m, false, nullptr);
  });
  return r;
}

PMAPI BOOL WinPopupMenu(HWND parent, HWND owner, HWND menu, LONG x, LONG y, LONG idItem, ULONG fs) {
  BOOL ok = FALSE;
  runOnWindowThread([&] {
    Win *m = win(menu);
    // Only menus built as popups have a QMenu; the handle of an action bar yields FALSE.
    if (!m || !m->menu) return;
    m->owner = owner;
    POINTL p = {x, y};
    WinMapWindowPoints(parent, HWND_DESKTOP, &p, 1);
    // From upward to downward y: on a screen 768 high, y = 100 becomes 667. The extra 1 is there
    // because a point names a pixel, not an edge.
    QPoint at(p.x, screenHeight() - 1 - p.y);
    QAction *pre = nullptr;
    if (fs & PU_SELECTITEM) {
      MenuItem *it = findItem(m, (USHORT)idItem);
      if (it) pre = it->action;
    }
    // popup returns at once, so TRUE means the menu was opened, not that something was chosen; the
    // choice arrives later as WM_COMMAND.
    m->menu->popup(at, pre);
    if (pre) m->menu->setActiveAction(pre);
    ok = TRUE;
  });
  return ok;
}

// The length travels in 16 bits and menuProc reads it as signed, so cch must lie between 1 and
// 32767.
PMAPI LONG pmQueryMenuItemText(HWND menu, USHORT id, LONG cch, char *buf) {
  return LONGFROMMR(WinSendMsg(menu, MM_QUERYITEMTEXT, MPFROM2SHORT(id, cch), MPFROMP(buf)));
}

PMAPI BOOL pmActivateMenuItem(HWND menu, USHORT id) {
  BOOL ok = FALSE;
  runOnWindowThread([&] {
    Win *m = win(menu);
    if (!m) return;
    MenuItem *it = findItem(m, id);
    // Refuses what a user couldn't choose either: submenu headings and disabled items.
    if (!it || !it->action || it->sub || !it->action->isEnabled()) return;
    // Runs the same handler as a click, so the owner gets the usual WM_COMMAND through its queue.
    it->action->trigger();
    ok = TRUE;
  });
  return ok;
}
