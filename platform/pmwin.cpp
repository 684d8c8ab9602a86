// Windows: the handle table, classes, the plain window widget, creation and
// destruction, window words and state; and the window backend of vumexos.
#include "pmwin.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QShortcut>
#include <QThread>
#include <QWheelEvent>

#include <string.h>

#include <atomic>
#include <mutex>

#include "pmwin_p.h"

namespace pm {

// ---- window table -------------------------------------------------------------
static std::mutex gWinLock;
// The handle tables live as long as the process (never destroyed at exit):
// windows and bitmaps a program still holds at its end stay reachable, and
// threads that post while the process ends never meet a destroyed table.
static std::map<HWND, Win *> &gWins = *new std::map<HWND, Win *>;
// Handles count up from 0x10000, clear of the small reserved values such as HWND_TOP (3) and of 0,
// which stands for no window. The counter is atomic, so newHandle needs no lock.
static std::atomic<HWND> gNextHwnd{0x10000};

// A null make means WinCreateWindow builds a plain PmWidget. cbData is in bytes. WinCreateWindow
// copies proc and style into the window's own record, so registering a name again changes later
// windows but not existing ones.
struct ClassRec {
  PFNWP proc;
  ULONG style;
  ULONG cbData;
  WidgetFactory make;
};
static std::map<std::string, ClassRec> gClasses;

// The lock covers the lookup only. The record stays until destroyTree deletes it, so work that
// runs later, such as the queued functions below, keeps the handle and looks it up again.
Win *win(HWND h) {
  std::lock_guard<std::mutex> g(gWinLock);
  auto it = gWins.find(h);
  return it == gWins.end() ? nullptr : it->second;
}

HWND newHandle() { return gNextHwnd++; }

void addWin(Win *w) {
  std::lock_guard<std::mutex> g(gWinLock);
  gWins[w->h] = w;
}

// Only unlinks the record; the caller still has to delete it.
static void removeWin(HWND h) {
  std::lock_guard<std::mutex> g(gWinLock);
  gWins.erase(h);
}

void registerBuiltinClass(const char *name, PFNWP proc, WidgetFactory make) {
  gClasses[name] = {proc, 0, 0, make};
}

bool onWindowThread() { return qApp && QThread::currentThread() == qApp->thread(); }

// Pass 0 as the parent for top-level windows. The map is ordered by handle, so if two siblings
// share an id, the one with the lower handle is found.
HWND childById(HWND parent, ULONG id) {
  std::lock_guard<std::mutex> g(gWinLock);
  for (auto &kv : gWins)
    if (kv.second->parent == parent && kv.second->id == id && !kv.second->destroying) return kv.first;
  return 0;
}

// ---- painting ---------------------------------------------------------------------------
static HWND gPaintHwnd = 0;
// Set together with gPaintHwnd, and only while a paintEvent runs, because the painter lives on
// that function's stack.
static QPainter *gPainter = nullptr;

QPainter *currentPainter(HWND h) { return h == gPaintHwnd ? gPainter : nullptr; }

// ---- widgets ----------------------------------------------------------------------------
static USHORT toShort(int v) { return (USHORT)(SHORT)v; }

// Flips y to the lower-left origin: in a window 100 high, Qt's row 0 becomes 99 and row 99 becomes
// 0. A point one row below the window gives -1, which survives as 0xFFFF and reads back correctly
// as a SHORT.
static MPARAM pointParam(QWidget *w, const QPoint &p) {
  return MPFROM2SHORT(toShort(p.x()), toShort(w->height() - 1 - p.y()));
}

// A plain cast would wrap: 40000 would turn into -25536 and reverse the direction of the wheel.
// Here it stays at 32767.
static SHORT clampShort(int v) { return (SHORT)(v > 32767 ? 32767 : v < -32768 ? -32768 : v); }

void sendWheel(HWND h, QWheelEvent *e) {
  QPoint a = e->angleDelta();
  Qt::KeyboardModifiers m = e->modifiers();
  USHORT kc = (USHORT)(((m & Qt::ShiftModifier) ? KC_SHIFT : 0) | ((m & Qt::ControlModifier) ? KC_CTRL : 0) |
                       ((m & Qt::AltModifier) ? KC_ALT : 0));
  int lines = QApplication::wheelScrollLines();
  dispatch(h, WM_MOUSEWHEEL, MPFROM2SHORT((USHORT)clampShort(a.y()), (USHORT)clampShort(a.x())),
           MPFROM2SHORT(kc, (USHORT)(lines > 0 ? lines : 0)));
}

// The parent must already be in the window table, and the window's own id must be FID_CLIENT.
static bool isFrameClient(const Win *w) {
  Win *parent = w ? win(w->parent) : nullptr;
  return parent && parent->kind == KIND_FRAME && w->id == FID_CLIENT;
}

// Turns Qt events into messages for the window's procedure. It keeps the handle, not the record,
// because the widget can outlive the record: destroyTree deletes the record at once and the widget
// later.
class PmWidget : public QWidget {
 public:
  // A frame's client fills all of itself at every paint: the frame need
  // not fill the same area first.
  void paintsItsArea() { setAttribute(Qt::WA_OpaquePaintEvent, true); }
  HWND h;
  PmWidget(HWND hw, QWidget *parent) : QWidget(parent), h(hw) {
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setFocusPolicy(Qt::StrongFocus);
  }

 protected:
  void paintEvent(QPaintEvent *) override {
    Win *w = win(h);
    if (!w || w->destroying) return;
    QPainter p(this);
    // Paints can nest, for example when a procedure calls WinUpdateWindow on another window.
    // Saving the outer pair and putting it back lets the outer paint go on with its own painter.
    HWND oldH = gPaintHwnd;
    QPainter *oldP = gPainter;
    gPaintHwnd = h;
    gPainter = &p;
    RECTL r = {0, 0, width(), height()};
    if (isFrameClient(w)) {
      // The frame leaves the client's area to it (see paintsItsArea): a
      // client that does not erase gets the frame's background there.
      if (dispatch(h, WM_ERASEBACKGROUND, MPVOID, MPFROMP(&r)))
        p.fillRect(rect(), palette().color(QPalette::Window));
      else if (parentWidget())
        p.fillRect(rect(), parentWidget()->palette().color(QPalette::Window));
    }
    // Sent after the background is filled, so that what the procedure draws lies on top.
    dispatch(h, WM_PAINT, MPVOID, MPVOID);
    gPaintHwnd = oldH;
    gPainter = oldP;
  }
  void resizeEvent(QResizeEvent *e) override {
    if (!win(h)) return;
    dispatch(h, WM_SIZE, MPFROM2SHORT(toShort(e->oldSize().width()), toShort(e->oldSize().height())),
             MPFROM2SHORT(toShort(e->size().width()), toShort(e->size().height())));
  }
  void mousePressEvent(QMouseEvent *e) override {
    ULONG m = e->button() == Qt::LeftButton ? WM_BUTTON1DOWN : e->button() == Qt::RightButton ? WM_BUTTON2DOWN : 0;
    if (e->button() == Qt::BackButton) m = WM_XBUTTON1DOWN;
    if (e->button() == Qt::ForwardButton) m = WM_XBUTTON2DOWN;
    // Buttons without a message, such as the middle one, leave m at 0 and are dropped.
    if (m) dispatch(h, m, pointParam(this, e->position().toPoint()), MPVOID);
  }
  void mouseReleaseEvent(QMouseEvent *e) override {
    QPoint p = e->position().toPoint();
    if (e->button() == Qt::LeftButton) {
      dispatch(h, WM_BUTTON1UP, pointParam(this, p), MPVOID);
      // Qt reports the release to the widget that got the press, even when the pointer has left
      // it. The up message is sent in both cases, the click only if the pointer is still inside.
      if (rect().contains(p)) dispatch(h, WM_BUTTON1CLICK, pointParam(this, p), MPVOID);
    } else if (e->button() == Qt::RightButton) {
      dispatch(h, WM_BUTTON2UP, pointParam(this, p), MPVOID);
      if (rect().contains(p)) dispatch(h, WM_BUTTON2CLICK, pointParam(this, p), MPVOID);
    }
  }
  // Qt sends this in place of the second press, so a procedure sees down, up, click, double click,
  // up, click.
  void mouseDoubleClickEvent(QMouseEvent *e) override {
    ULONG m = e->button() == Qt::LeftButton ? WM_BUTTON1DBLCLK : e->button() == Qt::RightButton ? WM_BUTTON2DBLCLK : 0;
    if (m) dispatch(h, m, pointParam(this, e->position().toPoint()), MPVOID);
  }
  void mouseMoveEvent(QMouseEvent *e) override { dispatch(h, WM_MOUSEMOVE, pointParam(this, e->position().toPoint()), MPVOID); }
  void wheelEvent(QWheelEvent *e) override {
    // Accepting the event keeps Qt from passing the same turn on to the parent widget.
    e->accept();
    sendWheel(h, e);
  }
  void closeEvent(QCloseEvent *e) override {
    // Ignoring the event keeps Qt from closing the widget. The procedure decides what WM_CLOSE
    // does; the default one posts WM_QUIT.
    e->ignore();
    dispatch(h, WM_CLOSE, MPVOID, MPVOID);
  }
};

}  // namespace pm

using namespace pm;

// ---- classes and windows --------------------------------------------------------------------
PMAPI BOOL WinRegisterClass(HAB, PCSZ name, PFNWP proc, ULONG style, ULONG cbData) {
  if (!name || !*name || !proc) return FALSE;
  ensureApp();
  gClasses[name] = {proc, style, cbData, nullptr};
  return TRUE;
}

PMAPI MRESULT WinDefWindowProc(HWND h, ULONG msg, MPARAM, MPARAM) {
  switch (msg) {
  case WM_CLOSE: WinPostMsg(h, WM_QUIT, MPVOID, MPVOID); return (MRESULT)0;
  case WM_PAINT: {
    HPS ps = WinBeginPaint(h, 0, nullptr);
    WinEndPaint(ps);
    return (MRESULT)0;
  }
  // FALSE tells paintEvent that the client did not erase, so a frame's client gets the frame's
  // background colour.
  case WM_ERASEBACKGROUND: return (MRESULT)FALSE;
  default: return (MRESULT)0;
  }
}

// Returns the previous procedure, which the new one calls for messages it does not handle itself.
PMAPI PFNWP WinSubclassWindow(HWND h, PFNWP proc) {
  Win *w = win(h);
  if (!w || !proc) return nullptr;
  PFNWP old = w->proc;
  w->proc = proc;
  return old;
}

static QWidget *parentWidget(HWND parent) {
  Win *p = win(parent);
  return p ? (QWidget *)p->w : nullptr;
}

PMAPI HWND WinCreateWindow(HWND parent, PCSZ className, PCSZ text, ULONG style, LONG x, LONG y, LONG cx, LONG cy,
                           HWND owner, HWND, ULONG id, void *ctlData, void *) {
  HWND result = 0;
  runOnWindowThread([&] {
    ensureApp();
    if (!className) return;
    auto it = gClasses.find(className);
    if (it == gClasses.end()) return;
    Win *w = new Win;
    w->h = newHandle();
    w->cls = className;
    w->proc = it->second.proc;
    // The desktop is stored as parent 0; WinQueryWindow turns it back into HWND_DESKTOP.
    w->parent = parent == HWND_DESKTOP ? 0 : parent;
    w->owner = owner;
    w->id = id;
    w->style = style | it->second.style;
    w->text = text ? text : "";
    // One word per 4 bytes, plus four spare ones: cbData 8 gives 6 words, so byte offsets 0 to 23
    // are valid. Classes that ask for none still have room for QWL_USER.
    w->words.assign(it->second.cbData / 4 + 4, 0);
    QWidget *pw = parentWidget(w->parent);
    // The factory runs before addWin, so a lookup of the new handle inside it finds nothing yet;
    // it has to use the record it is given.
    QWidget *widget = it->second.make ? it->second.make(w, pw, ctlData) : new PmWidget(w->h, pw);
    w->w = widget;
    // Must come before WM_CREATE, whose handler may already call functions with the new handle.
    addWin(w);
    // The cast holds only for widgets made here, not for those from a factory.
    if (!it->second.make && isFrameClient(w)) ((PmWidget *)widget)->paintsItsArea();
    if (widget) {
      if (!pw) widget->setWindowTitle(QString::fromUtf8(w->text.c_str()));
      // y is the lower edge, Qt wants the upper one: with a parent 400 high, y 10 and cy 100 put
      // the top at 290.
      QRect r = pw ? QRect(x, pw->height() - (y + cy), cx, cy) : QRect(x, screenHeight() - (y + cy), cx, cy);
      widget->setGeometry(r);
    }
    // A nonzero answer to WM_CREATE refuses the window: everything is undone and the caller gets
    // 0.
    if (dispatch(w->h, WM_CREATE, MPFROMP(ctlData), MPVOID)) {
      removeWin(w->h);
      delete widget;
      delete w;
      return;
    }
    result = w->h;
    if (widget && !pw) {
      // A top-level window is placed by its frame, as WinSetWindowPos does.
      WinSetWindowPos(result, HWND_TOP, x, y, cx, cy, SWP_MOVE | SWP_SIZE | ((style & WS_VISIBLE) ? SWP_SHOW : 0));
    } else if (widget && (style & WS_VISIBLE)) {
      widget->show();
    }
  });
  return result;
}

static void destroyTree(HWND h) {
  Win *w = win(h);
  if (!w || w->destroying) return;
  w->destroying = false;
  dispatch(h, WM_DESTROY, MPVOID, MPVOID);
  // Set only after WM_DESTROY, so the handler can still find this window by its id. From here on
  // childById skips it, paintEvent draws nothing and a second destroyTree returns at once.
  w->destroying = true;
  // The children are collected first and destroyed after the lock is released: destroyTree takes
  // the same non-recursive lock and erases from the map being walked.
  std::vector<HWND> kids;
  {
    std::lock_guard<std::mutex> g(gWinLock);
    for (auto &kv : gWins)
      if (kv.second->parent == h) kids.push_back(kv.first);
  }
  for (HWND k : kids) destroyTree(k);
  stopTimers(h);
  if (w->switchEntry) pmRemoveSwitchEntry(w->switchEntry);
  for (QShortcut *s : w->shortcuts) delete s;
  w->shortcuts.clear();
  removeWin(h);
  Win *parent = win(w->parent);
  // Only the top of the destroyed tree removes its widget. Children find their parent marked as
  // destroying and leave their widgets to Qt, which deletes them with the parent widget.
  if (w->w && (!parent || !parent->destroying)) {
    w->w->hide();
    // The call may come from inside one of this widget's own event handlers, so the widget must
    // last until control is back in the event loop.
    w->w->deleteLater();
  }
  if (w->menu && !w->menu->parent()) w->menu->deleteLater();
  delete w;
}

PMAPI BOOL WinDestroyWindow(HWND h) {
  if (!win(h)) return FALSE;
  runOnWindowThread([&] { destroyTree(h); });
  return TRUE;
}

PMAPI BOOL WinIsWindow(HAB, HWND h) { return win(h) ? TRUE : FALSE; }

PMAPI HWND WinWindowFromID(HWND parent, ULONG id) { return childById(parent == HWND_DESKTOP ? 0 : parent, id); }

PMAPI HWND WinQueryWindow(HWND h, LONG cmd) {
  Win *w = win(h);
  if (!w) return 0;
  switch (cmd) {
  case QW_OWNER: return w->owner;
  case QW_PARENT: return w->parent ? w->parent : HWND_DESKTOP;
  default: return 0;
  }
}

PMAPI BOOL WinSetOwner(HWND h, HWND owner) {
  Win *w = win(h);
  if (!w) return FALSE;
  w->owner = owner;
  return TRUE;
}

PMAPI ULONG WinQueryWindowULong(HWND h, LONG index) {
  Win *w = win(h);
  if (!w) return 0;
  if (index == QWL_STYLE) {
    // Visibility and enabling are read from the widget, not from the stored style. Qt counts a
    // child of a hidden window as not visible.
    ULONG s = w->style & ~(WS_VISIBLE | WS_DISABLED);
    if (w->w && w->w->isVisible()) s |= WS_VISIBLE;
    if (w->w && !w->w->isEnabled()) s |= WS_DISABLED;
    return s;
  }
  if (index == QWS_ID) return w->id;
  // The index is a byte offset: 4 names the second word. Negative values are refused before the
  // cast, which would make them huge.
  if (index < 0 || (size_t)index / 4 >= w->words.size()) return 0;
  return w->words[(size_t)index / 4];
}

PMAPI BOOL WinSetWindowULong(HWND h, LONG index, ULONG value) {
  Win *w = win(h);
  if (!w) return FALSE;
  if (index == QWL_STYLE) {
    // Changes the record only; the widget is neither shown, hidden nor disabled by this.
    w->style = value;
    return TRUE;
  }
  if (index < 0 || (size_t)index / 4 >= w->words.size()) return FALSE;
  w->words[(size_t)index / 4] = value;
  return TRUE;
}

// Kept apart from the window words, so a pointer set at index 0 leaves the ULONG at 0 alone. Any
// index is accepted, and the pointer is stored without taking ownership.
static std::map<std::pair<HWND, LONG>, void *> gPtrs;
PMAPI void *WinQueryWindowPtr(HWND h, LONG index) {
  if (!win(h)) return nullptr;
  auto it = gPtrs.find({h, index});
  return it == gPtrs.end() ? nullptr : it->second;
}
PMAPI BOOL WinSetWindowPtr(HWND h, LONG index, void *p) {
  if (!win(h)) return FALSE;
  gPtrs[{h, index}] = p;
  return TRUE;
}

PMAPI USHORT WinQueryWindowUShort(HWND h, LONG index) {
  if (index == QWS_ID) return (USHORT)WinQueryWindowULong(h, QWS_ID);
  return (USHORT)WinQueryWindowULong(h, index);
}

PMAPI BOOL WinSetWindowBits(HWND h, LONG index, ULONG data, ULONG mask) {
  Win *w = win(h);
  if (!w) return FALSE;
  ULONG v = WinQueryWindowULong(h, index);
  // Only bits in the mask change: 0xF0 with data 0x0F and mask 0x3C becomes 0xCC.
  return WinSetWindowULong(h, index, (v & ~mask) | (data & mask));
}

PMAPI BOOL WinShowWindow(HWND h, BOOL show) {
  Win *w = win(h);
  if (!w || !w->w) return FALSE;
  runOnWindowThread([&] { w->w->setVisible(show != 0); });
  return TRUE;
}

PMAPI BOOL WinIsWindowVisible(HWND h) {
  Win *w = win(h);
  return w && w->w && w->w->isVisible() ? TRUE : FALSE;
}

PMAPI BOOL WinEnableWindow(HWND h, BOOL enable) {
  Win *w = win(h);
  if (!w || !w->w) return FALSE;
  runOnWindowThread([&] { w->w->setEnabled(enable != 0); });
  return TRUE;
}

PMAPI BOOL WinIsWindowEnabled(HWND h) {
  Win *w = win(h);
  return w && w->w && w->w->isEnabled() ? TRUE : FALSE;
}

PMAPI BOOL WinSetActiveWindow(HWND, HWND h) {
  Win *w = win(h);
  if (!w || !w->w) return FALSE;
  runOnWindowThread([&] {
    // window() is the top-level widget around this one, so naming a child activates its whole
    // frame.
    w->w->window()->raise();
    w->w->window()->activateWindow();
  });
  return TRUE;
}

PMAPI BOOL WinSetFocus(HWND, HWND h) {
  Win *w = win(h);
  if (!w || !w->w) return FALSE;
  runOnWindowThread([&] { w->w->setFocus(); });
  return TRUE;
}

PMAPI HWND WinQueryFocus(HWND) {
  QWidget *f = QApplication::focusWidget();
  std::lock_guard<std::mutex> g(gWinLock);
  for (auto &kv : gWins)
    if (kv.second->w == f) return kv.first;
  return 0;
}

PMAPI BOOL WinInvalidateRect(HWND h, const RECTL *prcl, BOOL) {
  Win *w = win(h);
  if (!w || !w->w) return FALSE;
  RECTL r = prcl ? *prcl : RECTL{0, 0, 0, 0};
  bool whole = !prcl;
  // May run later on the window thread, so it holds a copy of the rectangle and looks the window
  // up again, as it may be gone by then.
  auto inval = [h, r, whole] {
    Win *w = win(h);
    if (!w || !w->w) return;
    if (whole) {
      w->w->update();
      for (QWidget *c : w->w->findChildren<QWidget *>()) c->update();
    } else {
      int H = w->w->height();
      // In a window 100 high, yBottom 10 and yTop 30 become top 70 and height 20.
      w->w->update(QRect(r.xLeft, H - r.yTop, r.xRight - r.xLeft, r.yTop - r.yBottom));
    }
  };
  if (onWindowThread()) inval();
  else QMetaObject::invokeMethod(qApp, inval, Qt::QueuedConnection);
  return TRUE;
}

PMAPI BOOL WinUpdateWindow(HWND h) {
  Win *w = win(h);
  if (!w || !w->w) return FALSE;
  // repaint() paints at once, whereas the update() used by WinInvalidateRect waits for the event
  // loop.
  runOnWindowThread([&] { w->w->repaint(); });
  return TRUE;
}

PMAPI HWND WinQueryDesktopWindow(HAB, HDC) { return HWND_DESKTOP; }
PMAPI HWND WinQueryObjectWindow(HWND) { return HWND_OBJECT; }

// ---- backend ------------------------------------------------------------------------------
static BOOL bSetText(HWND h, PCSZ text) {
  Win *w = win(h);
  if (!w) return FALSE;
  std::string t = text ? text : "";
  {
    // Guards against bQueryText copying the string on another thread while it is replaced.
    std::lock_guard<std::mutex> g(gWinLock);
    w->text = t;
  }
  // The visible part of the change. From another thread it is queued, so bQueryText can return the
  // new text before the title bar shows it.
  auto apply = [h, t] {
    Win *w = win(h);
    if (!w) return;
    if (w->w && w->kind == KIND_FRAME) w->w->setWindowTitle(QString::fromUtf8(t.c_str()));
    else if (w->w) w->w->update();
    if (w->switchEntry) pmChangeSwitchEntry(w->switchEntry, t.c_str());
    if (w->textSet) w->textSet(h);
  };
  if (onWindowThread()) apply();
  else QMetaObject::invokeMethod(qApp, apply, Qt::QueuedConnection);
  return TRUE;
}

static LONG bQueryText(HWND h, LONG cch, char *buf) {
  if (!buf || cch <= 0) return 0;
  std::lock_guard<std::mutex> g(gWinLock);
  auto it = gWins.find(h);
  std::string s = it == gWins.end() ? std::string() : it->second->text;
  // Leaves room for the final zero: with cch 5, "window" is cut to "wind" and 4 is returned. An
  // unknown handle yields an empty string.
  size_t n = s.size() < (size_t)cch - 1 ? s.size() : (size_t)cch - 1;
  memcpy(buf, s.data(), n);
  buf[n] = 0;
  return (LONG)n;
}

static void bModuleFreed(HMODULE) {}

// Filled by position, so the order must match the fields of PmWindowBackend.
static const PmWindowBackend gBackend = {bPost,      bSend,       bSetText,        bQueryText, bStartTimer,
                                          bStopTimer, bAlarm,      bMessageBox,     bIsWindowThread, bPump,
                                          bModuleFreed};

namespace {
// Runs during static initialisation. gInstall must stay below gClasses in this file, since objects
// in one file are constructed in order and the map has to exist before classes are added.
struct Install {
  Install() {
    pmSetWindowBackend(&gBackend);
    registerBuiltinClass("#1", frameProc, nullptr);
    registerBuiltinClass("#4", menuProc, nullptr);
    registerBuiltinClass("#8", scrollProc, nullptr);
  }
} gInstall;
}  // namespace
