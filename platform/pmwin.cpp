// The window layer on Qt 6 Widgets. One thread owns all windows (the one
// that made the application object); other threads post to it, send to it
// and wait for it, and it keeps answering what they send while it waits
// itself (pump, message boxes, nested loops).
#include "pmwin.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QFontMetrics>
#include <QIcon>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <string.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "pmwin_p.h"

namespace pm {

// ---- window table -------------------------------------------------------------
static std::mutex gWinLock;
// The handle tables live as long as the process (never destroyed at exit):
// windows and bitmaps a program still holds at its end stay reachable, and
// threads that post while the process ends never meet a destroyed table.
static std::map<HWND, Win *> &gWins = *new std::map<HWND, Win *>;
static std::atomic<HWND> gNextHwnd{0x10000};

struct ClassRec {
  PFNWP proc;
  ULONG style;
  ULONG cbData;
  WidgetFactory make;
};
static std::map<std::string, ClassRec> gClasses;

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

static void removeWin(HWND h) {
  std::lock_guard<std::mutex> g(gWinLock);
  gWins.erase(h);
}

void registerBuiltinClass(const char *name, PFNWP proc, WidgetFactory make) {
  gClasses[name] = {proc, 0, 0, make};
}

bool onWindowThread() { return qApp && QThread::currentThread() == qApp->thread(); }

// ---- work sent to the window thread ------------------------------------------------
struct Sent {
  std::function<void()> fn;
  bool done = false;
};
static std::mutex gSentLock;
static std::condition_variable gSentCv;
static std::deque<Sent *> gSentQ;

struct QueueMsg {
  QMSG q;
};
static std::mutex gPostLock;
static std::deque<QMSG> gPosted;

static const QEvent::Type kWakeEvent = (QEvent::Type)(QEvent::User + 77);

static int gDispatchDepth = 0;
// Set while WinGetMsg waits at the outer level: posted messages are left
// for it; at any other time (message boxes, nested loops) they are
// dispatched where they arrive.
static int gGetMsgDepth = -1;
static int gGetMsgLoop = -1;

static void deliverSent() {
  for (;;) {
    Sent *s;
    {
      std::lock_guard<std::mutex> g(gSentLock);
      if (gSentQ.empty()) return;
      s = gSentQ.front();
      gSentQ.pop_front();
    }
    s->fn();
    {
      std::lock_guard<std::mutex> g(gSentLock);
      s->done = true;
    }
    gSentCv.notify_all();
  }
}

static bool getMsgOwnsQueue() {
  return gGetMsgDepth >= 0 && gGetMsgDepth == gDispatchDepth && QThread::currentThread()->loopLevel() == gGetMsgLoop;
}

static void drainPosted() {
  for (;;) {
    QMSG m;
    {
      std::lock_guard<std::mutex> g(gPostLock);
      auto it = gPosted.begin();
      while (it != gPosted.end() && it->msg == WM_QUIT) ++it;  // WM_QUIT is for the loop
      if (it == gPosted.end()) return;
      m = *it;
      gPosted.erase(it);
    }
    if (m.hwnd) dispatch(m.hwnd, m.msg, m.mp1, m.mp2);
  }
}

class Dispatcher : public QObject {
 public:
  bool event(QEvent *e) override {
    if (e->type() != kWakeEvent) return QObject::event(e);
    deliverSent();
    if (!getMsgOwnsQueue()) drainPosted();
    return true;
  }
};
static Dispatcher *gDispatcher = nullptr;

static void wake() {
  if (gDispatcher) QCoreApplication::postEvent(gDispatcher, new QEvent(kWakeEvent));
}

void runOnWindowThread(const std::function<void()> &fn) {
  if (!qApp || onWindowThread()) {
    fn();
    return;
  }
  Sent s;
  s.fn = fn;
  {
    std::lock_guard<std::mutex> g(gSentLock);
    gSentQ.push_back(&s);
  }
  wake();
  std::unique_lock<std::mutex> g(gSentLock);
  gSentCv.wait(g, [&] { return s.done; });
}

MRESULT dispatch(HWND h, ULONG msg, MPARAM mp1, MPARAM mp2) {
  Win *w = win(h);
  if (!w || !w->proc) return (MRESULT)0;
  gDispatchDepth++;
  MRESULT r = w->proc(h, msg, mp1, mp2);
  gDispatchDepth--;
  return r;
}

// ---- screen --------------------------------------------------------------------------
static LONG gScrCx = 0, gScrCy = 0;

static QRect screenRect() {
  if (gScrCx > 0) return QRect(0, 0, gScrCx, gScrCy);
  QScreen *s = QGuiApplication::primaryScreen();
  return s ? s->geometry() : QRect(0, 0, 1024, 768);
}

LONG screenHeight() { return screenRect().height(); }

// ---- painting ---------------------------------------------------------------------------
struct PS {
  HWND hwnd = 0;
  QPainter *painter = nullptr;
  HBITMAP bitmap = 0;
  HPAL palette = 0;
  bool cached = false;  // made by WinBeginPaint/WinGetPS without a handle
};
static std::map<HPS, PS> gPS;
static ULONG gNextPS = 1;
static HWND gPaintHwnd = 0;
static QPainter *gPainter = nullptr;

QPainter *currentPainter(HWND h) { return h == gPaintHwnd ? gPainter : nullptr; }

struct Bmp {
  QImage img;
  BITMAPINFOHEADER2 hdr;
  std::vector<BYTE> bits;  // as given, for reading back in the same layout
  std::vector<RGB2> pal;
  int selected = 0;
};
static std::map<HBITMAP, Bmp *> &gBmps = *new std::map<HBITMAP, Bmp *>;  // as the window table
static ULONG gNextBmp = 0x20000;
static std::map<HPAL, std::vector<ULONG>> gPals;
static ULONG gNextPal = 0x30000;
static std::atomic<ULONG> gLastError{0};

// ---- widgets ----------------------------------------------------------------------------
static USHORT toShort(int v) { return (USHORT)(SHORT)v; }

static MPARAM pointParam(QWidget *w, const QPoint &p) {
  return MPFROM2SHORT(toShort(p.x()), toShort(w->height() - 1 - p.y()));
}

class PmWidget : public QWidget {
 public:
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
    HWND oldH = gPaintHwnd;
    QPainter *oldP = gPainter;
    gPaintHwnd = h;
    gPainter = &p;
    RECTL r = {0, 0, width(), height()};
    Win *parent = win(w->parent);
    if (parent && parent->kind == KIND_FRAME && w->id == FID_CLIENT) {
      if (dispatch(h, WM_ERASEBACKGROUND, MPVOID, MPFROMP(&r)))
        p.fillRect(rect(), palette().color(QPalette::Window));
    }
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
    if (m) dispatch(h, m, pointParam(this, e->position().toPoint()), MPVOID);
  }
  void mouseReleaseEvent(QMouseEvent *e) override {
    QPoint p = e->position().toPoint();
    if (e->button() == Qt::LeftButton) {
      dispatch(h, WM_BUTTON1UP, pointParam(this, p), MPVOID);
      if (rect().contains(p)) dispatch(h, WM_BUTTON1CLICK, pointParam(this, p), MPVOID);
    } else if (e->button() == Qt::RightButton) {
      dispatch(h, WM_BUTTON2UP, pointParam(this, p), MPVOID);
      if (rect().contains(p)) dispatch(h, WM_BUTTON2CLICK, pointParam(this, p), MPVOID);
    }
  }
  void mouseDoubleClickEvent(QMouseEvent *e) override {
    ULONG m = e->button() == Qt::LeftButton ? WM_BUTTON1DBLCLK : e->button() == Qt::RightButton ? WM_BUTTON2DBLCLK : 0;
    if (m) dispatch(h, m, pointParam(this, e->position().toPoint()), MPVOID);
  }
  void mouseMoveEvent(QMouseEvent *e) override { dispatch(h, WM_MOUSEMOVE, pointParam(this, e->position().toPoint()), MPVOID); }
  void closeEvent(QCloseEvent *e) override {
    e->ignore();
    dispatch(h, WM_CLOSE, MPVOID, MPVOID);
  }
};

// The frame lays out its menu bar, client and scroll bars itself, so that
// the client gets exactly the size the program computes.
class PmFrame : public QWidget {
 public:
  HWND h;
  PmFrame(HWND hw) : QWidget(nullptr), h(hw) { setMinimumSize(1, 1); }
  QWidget *menuBar = nullptr;
  QScrollBar *vs = nullptr, *hs = nullptr;
  QWidget *client = nullptr;
  int vsW() const { return vs ? vs->sizeHint().width() : 0; }
  int hsH() const { return hs ? hs->sizeHint().height() : 0; }
  int mbH(int width) const {
    if (!menuBar) return 0;
    int hh = menuBar->heightForWidth(width);
    return hh > 0 ? hh : menuBar->sizeHint().height();
  }
  void relayout() {
    int W = width(), H = height();
    int top = mbH(W);
    if (menuBar) menuBar->setGeometry(0, 0, W, top);
    int cw = W - vsW(), ch = H - top - hsH();
    if (cw < 0) cw = 0;
    if (ch < 0) ch = 0;
    if (vs) vs->setGeometry(cw, top, vsW(), ch);
    if (hs) hs->setGeometry(0, top + ch, cw, hsH());
    if (client) client->setGeometry(0, top, cw, ch);
  }

 protected:
  void resizeEvent(QResizeEvent *) override { relayout(); }
  void closeEvent(QCloseEvent *e) override {
    e->ignore();
    if (win(h)) dispatch(h, WM_CLOSE, MPVOID, MPVOID);
  }
};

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

static void settle(Win *w) {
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

static void placeFrame(Win *w, const QRect &frame) {
  prepareTopLevel(w);
  QMargins m = decorations(w);
  placeWith(w, frame.topLeft(), frame.size().shrunkBy(m), m);
}

QRect toQt(HWND parent, LONG x, LONG y, LONG cx, LONG cy) {
  LONG ph = screenHeight();
  Win *p = win(parent);
  if (p && p->w) ph = p->w->height();
  return QRect(x, ph - (y + cy), cx, cy);
}

// ---- images -----------------------------------------------------------------------------
QImage imageFromOs2(const BITMAPINFOHEADER2 *hdr, const RGB2 *pal, ULONG nPal, const BYTE *bits) {
  if (!hdr || !bits) return QImage();
  LONG cx = (LONG)hdr->cx, cy = (LONG)hdr->cy;
  unsigned bpp = hdr->cBitCount;
  unsigned planes = hdr->cPlanes ? hdr->cPlanes : 1;
  if (cx <= 0 || cy <= 0 || cx > 32767 || cy > 32767 || planes != 1) return QImage();
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32) return QImage();
  size_t stride = (((size_t)bpp * (size_t)cx + 31) / 32) * 4;
  QImage img(cx, cy, QImage::Format_RGB32);
  if (img.isNull()) return img;
  QRgb table[256];
  for (unsigned i = 0; i < 256; i++) {
    if (pal && i < nPal) table[i] = qRgb(pal[i].bRed, pal[i].bGreen, pal[i].bBlue);
    else table[i] = qRgb(0, 0, 0);
  }
  for (LONG row = 0; row < cy; row++) {
    const BYTE *s = bits + (size_t)row * stride;
    QRgb *d = (QRgb *)img.scanLine(cy - 1 - row);
    for (LONG x = 0; x < cx; x++) {
      switch (bpp) {
      case 1: d[x] = table[(s[x >> 3] >> (7 - (x & 7))) & 1]; break;
      case 4: d[x] = table[(x & 1) ? (s[x >> 1] & 15) : (s[x >> 1] >> 4)]; break;
      case 8: d[x] = table[s[x]]; break;
      case 24: d[x] = qRgb(s[3 * x + 2], s[3 * x + 1], s[3 * x]); break;
      default: d[x] = qRgb(s[4 * x + 2], s[4 * x + 1], s[4 * x]); break;
      }
    }
  }
  return img;
}

}  // namespace pm

using namespace pm;

// ---- built-in window procedures ------------------------------------------------------------
static HWND childById(HWND parent, ULONG id) {
  std::lock_guard<std::mutex> g(gWinLock);
  for (auto &kv : gWins)
    if (kv.second->parent == parent && kv.second->id == id && !kv.second->destroying) return kv.first;
  return 0;
}

static MRESULT frameProc(HWND h, ULONG msg, MPARAM mp1, MPARAM mp2) {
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

static MenuItem *findItem(Win *w, USHORT id) {
  for (MenuItem &it : w->items)
    if (it.id == id && !(it.style & MIS_SEPARATOR)) return &it;
  return nullptr;
}

static void applyAttr(MenuItem *it) {
  QAction *a = it->action;
  if (!a) return;
  a->setEnabled(!(it->attr & MIA_DISABLED));
  if (it->attr & MIA_CHECKED) a->setCheckable(true);
  if (a->isCheckable()) a->setChecked((it->attr & MIA_CHECKED) != 0);
}

static MRESULT menuProc(HWND h, ULONG msg, MPARAM mp1, MPARAM mp2) {
  Win *w = win(h);
  if (!w) return (MRESULT)0;
  switch (msg) {
  case MM_SETITEMATTR: {
    MenuItem *it = findItem(w, SHORT1FROMMP(mp1));
    if (!it) return (MRESULT)FALSE;
    USHORT mask = SHORT1FROMMP(mp2), data = SHORT2FROMMP(mp2);
    it->attr = (USHORT)((it->attr & ~mask) | (data & mask));
    applyAttr(it);
    return (MRESULT)TRUE;
  }
  case MM_QUERYITEMATTR: {
    MenuItem *it = findItem(w, SHORT1FROMMP(mp1));
    if (!it) return (MRESULT)0;
    return MRFROMLONG(it->attr & SHORT1FROMMP(mp2));
  }
  case MM_QUERYITEMCOUNT: return MRFROMLONG((LONG)w->items.size());
  case MM_SETITEMTEXT: {
    MenuItem *it = findItem(w, SHORT1FROMMP(mp1));
    if (!it || !mp2) return (MRESULT)FALSE;
    it->text = (const char *)mp2;
    if (it->action) {
      QString t = QString::fromUtf8(it->text.c_str());
      t.replace("&", "&&").replace("~", "&");
      it->action->setText(t);
    }
    return (MRESULT)TRUE;
  }
  case MM_QUERYITEMTEXT: {
    MenuItem *it = findItem(w, SHORT1FROMMP(mp1));
    SHORT cch = (SHORT)SHORT2FROMMP(mp1);
    if (!it || !mp2 || cch <= 0) return MRFROMLONG(0);
    size_t n = it->text.size() < (size_t)cch - 1 ? it->text.size() : (size_t)cch - 1;
    memcpy(mp2, it->text.data(), n);
    ((char *)mp2)[n] = 0;
    return MRFROMLONG((LONG)n);
  }
  default: return WinDefWindowProc(h, msg, mp1, mp2);
  }
}

// A disabled scroll bar shows nothing to scroll; the range and position the
// program set are kept for when it is enabled again.
static void showScrollState(Win *w) {
  QScrollBar *sb = w->sb;
  QSignalBlocker quiet(sb);
  if (sb->isEnabled()) {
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

 private:
  HWND h_;
};

static MRESULT scrollProc(HWND h, ULONG msg, MPARAM mp1, MPARAM mp2) {
  Win *w = win(h);
  if (!w || !w->sb) return (MRESULT)0;
  switch (msg) {
  case SBM_SETSCROLLBAR:
    w->sbFirst = (SHORT)SHORT1FROMMP(mp2);
    w->sbLast = (SHORT)SHORT2FROMMP(mp2);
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

// ---- anchor blocks and queues ------------------------------------------------------------
static int gArgc = 1;
static char gArg0[PATH_MAX] = "vumex";
static char *gArgv[] = {gArg0, nullptr};

static void ensureApp() {
  if (qApp) {
    if (!gDispatcher && onWindowThread()) gDispatcher = new Dispatcher;
    return;
  }
  const char *p = pmProgramPath();
  const char *base = strrchr(p, '/');
  if (base && base[1]) {
    strncpy(gArg0, base + 1, sizeof gArg0 - 1);
    gArg0[sizeof gArg0 - 1] = 0;
  }
  new QApplication(gArgc, gArgv);
  QApplication::setQuitOnLastWindowClosed(false);
  gDispatcher = new Dispatcher;
}

PMAPI BOOL WinGetMsg(HAB, QMSG *pq, HWND, ULONG, ULONG) {
  if (!pq) return FALSE;
  ensureApp();
  for (;;) {
    deliverSent();
    {
      std::lock_guard<std::mutex> g(gPostLock);
      if (!gPosted.empty()) {
        *pq = gPosted.front();
        gPosted.pop_front();
        return pq->msg != WM_QUIT;
      }
    }
    int oldDepth = gGetMsgDepth, oldLoop = gGetMsgLoop;
    gGetMsgDepth = gDispatchDepth;
    gGetMsgLoop = QThread::currentThread()->loopLevel();
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    gGetMsgDepth = oldDepth;
    gGetMsgLoop = oldLoop;
    std::lock_guard<std::mutex> g(gPostLock);
    if (gPosted.empty()) {
      // Only Qt's own events were handled: give the caller's loop a turn.
      memset(pq, 0, sizeof *pq);
      return TRUE;
    }
  }
}

PMAPI BOOL WinPeekMsg(HAB, QMSG *pq, HWND, ULONG, ULONG, ULONG fl) {
  if (!pq) return FALSE;
  if (qApp && onWindowThread()) {
    deliverSent();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
  }
  std::lock_guard<std::mutex> g(gPostLock);
  if (gPosted.empty()) return FALSE;
  *pq = gPosted.front();
  if (fl & PM_REMOVE) gPosted.pop_front();
  return TRUE;
}

PMAPI MRESULT WinDispatchMsg(HAB, QMSG *pq) {
  if (!pq || !pq->hwnd) return (MRESULT)0;
  return dispatch(pq->hwnd, pq->msg, pq->mp1, pq->mp2);
}

PMAPI BOOL WinPostQueueMsg(HMQ, ULONG msg, MPARAM mp1, MPARAM mp2) {
  {
    std::lock_guard<std::mutex> g(gPostLock);
    gPosted.push_back(QMSG{0, msg, mp1, mp2, 0, {0, 0}, 0});
  }
  wake();
  return TRUE;
}

PMAPI HAB WinQueryAnchorBlock(HWND) { return 1; }

// ---- backend ------------------------------------------------------------------------------
static BOOL bPost(HWND h, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg != WM_QUIT && !win(h)) return FALSE;
  {
    std::lock_guard<std::mutex> g(gPostLock);
    gPosted.push_back(QMSG{h, msg, mp1, mp2, 0, {0, 0}, 0});
  }
  wake();
  return TRUE;
}

static MRESULT bSend(HWND h, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (!win(h)) return (MRESULT)0;
  if (!qApp || onWindowThread()) return dispatch(h, msg, mp1, mp2);
  MRESULT r = (MRESULT)0;
  runOnWindowThread([&] { r = dispatch(h, msg, mp1, mp2); });
  return r;
}

static BOOL bSetText(HWND h, PCSZ text) {
  Win *w = win(h);
  if (!w) return FALSE;
  std::string t = text ? text : "";
  {
    std::lock_guard<std::mutex> g(gWinLock);
    w->text = t;
  }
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
  size_t n = s.size() < (size_t)cch - 1 ? s.size() : (size_t)cch - 1;
  memcpy(buf, s.data(), n);
  buf[n] = 0;
  return (LONG)n;
}

static std::map<std::pair<HWND, ULONG>, QTimer *> gTimers;

static ULONG bStartTimer(HAB, HWND h, ULONG id, ULONG ms) {
  if (!win(h)) return 0;
  auto start = [h, id, ms] {
    if (!win(h)) return;
    QTimer *&t = gTimers[{h, id}];
    if (!t) {
      t = new QTimer(gDispatcher);
      QObject::connect(t, &QTimer::timeout, [h, id] { dispatch(h, WM_TIMER, MPFROMLONG((LONG)id), MPVOID); });
    }
    t->start((int)ms);
  };
  if (onWindowThread()) start();
  else QMetaObject::invokeMethod(qApp, start, Qt::QueuedConnection);
  return id;
}

static BOOL bStopTimer(HAB, HWND h, ULONG id) {
  auto stop = [h, id] {
    auto it = gTimers.find({h, id});
    if (it == gTimers.end()) return;
    it->second->stop();
    it->second->deleteLater();
    gTimers.erase(it);
  };
  if (onWindowThread()) stop();
  else QMetaObject::invokeMethod(qApp, stop, Qt::QueuedConnection);
  return TRUE;
}

static BOOL bAlarm(HWND, ULONG) {
  if (qApp) QApplication::beep();
  return TRUE;
}

static ULONG runBox(HWND owner, PCSZ text, PCSZ caption, ULONG style) {
  QMessageBox box;
  Win *o = win(owner);
  if (o && o->w) box.setParent(o->w->window(), Qt::Dialog);
  box.setWindowTitle(QString::fromUtf8(caption ? caption : ""));
  box.setText(QString::fromUtf8(text ? text : ""));
  switch (style & 0xF0) {
  case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
  case MB_ICONEXCLAMATION: box.setIcon(QMessageBox::Warning); break;
  case MB_ICONASTERISK: box.setIcon(QMessageBox::Information); break;
  case MB_ICONHAND: box.setIcon(QMessageBox::Critical); break;
  default: break;
  }
  struct B {
    QMessageBox::StandardButton b;
    ULONG id;
  };
  std::vector<B> bs;
  switch (style & 0x0F) {
  case MB_OKCANCEL: bs = {{QMessageBox::Ok, MBID_OK}, {QMessageBox::Cancel, MBID_CANCEL}}; break;
  case MB_RETRYCANCEL: bs = {{QMessageBox::Retry, MBID_RETRY}, {QMessageBox::Cancel, MBID_CANCEL}}; break;
  case MB_ABORTRETRYIGNORE:
    bs = {{QMessageBox::Abort, MBID_ABORT}, {QMessageBox::Retry, MBID_RETRY}, {QMessageBox::Ignore, MBID_IGNORE}};
    break;
  case MB_YESNO: bs = {{QMessageBox::Yes, MBID_YES}, {QMessageBox::No, MBID_NO}}; break;
  case MB_YESNOCANCEL: bs = {{QMessageBox::Yes, MBID_YES}, {QMessageBox::No, MBID_NO}, {QMessageBox::Cancel, MBID_CANCEL}}; break;
  case MB_CANCEL: bs = {{QMessageBox::Cancel, MBID_CANCEL}}; break;
  case MB_ENTER: bs = {{QMessageBox::Ok, MBID_ENTER}}; break;
  case MB_ENTERCANCEL: bs = {{QMessageBox::Ok, MBID_ENTER}, {QMessageBox::Cancel, MBID_CANCEL}}; break;
  default: bs = {{QMessageBox::Ok, MBID_OK}}; break;
  }
  QMessageBox::StandardButtons all;
  for (const B &b : bs) all |= b.b;
  box.setStandardButtons(all);
  box.setWindowModality(Qt::ApplicationModal);
  gDispatchDepth++;  // posted messages are dispatched inside the box's loop
  int r = box.exec();
  gDispatchDepth--;
  for (const B &b : bs)
    if (r == b.b) return b.id;
  return bs.size() > 1 ? bs.back().id : bs[0].id;  // closed: the last (cancel-like) button
}

static ULONG bMessageBox(HWND, HWND owner, PCSZ text, PCSZ caption, USHORT, ULONG style) {
  ensureApp();
  if (onWindowThread()) return runBox(owner, text, caption, style);
  std::string t = text ? text : "", c = caption ? caption : "";
  ULONG r = MBID_ERROR;
  runOnWindowThread([&] { r = runBox(owner, t.c_str(), c.c_str(), style); });
  return r;
}

static BOOL bIsWindowThread(void) { return onWindowThread() ? TRUE : FALSE; }
static void bPump(void) {
  if (onWindowThread()) deliverSent();
}
static void bModuleFreed(HMODULE) {}

static const PmWindowBackend gBackend = {bPost,      bSend,       bSetText,        bQueryText, bStartTimer,
                                          bStopTimer, bAlarm,      bMessageBox,     bIsWindowThread, bPump,
                                          bModuleFreed};

namespace {
struct Install {
  Install() {
    pmSetWindowBackend(&gBackend);
    registerBuiltinClass("#1", frameProc, nullptr);
    registerBuiltinClass("#4", menuProc, nullptr);
    registerBuiltinClass("#8", scrollProc, nullptr);
  }
} gInstall;
}  // namespace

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
  case WM_ERASEBACKGROUND: return (MRESULT)FALSE;
  default: return (MRESULT)0;
  }
}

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
    w->parent = parent == HWND_DESKTOP ? 0 : parent;
    w->owner = owner;
    w->id = id;
    w->style = style | it->second.style;
    w->text = text ? text : "";
    w->words.assign(it->second.cbData / 4 + 4, 0);
    QWidget *pw = parentWidget(w->parent);
    QWidget *widget = it->second.make ? it->second.make(w, pw, ctlData) : new PmWidget(w->h, pw);
    w->w = widget;
    addWin(w);
    if (widget) {
      if (!pw) widget->setWindowTitle(QString::fromUtf8(w->text.c_str()));
      QRect r = pw ? QRect(x, pw->height() - (y + cy), cx, cy) : QRect(x, screenHeight() - (y + cy), cx, cy);
      widget->setGeometry(r);
    }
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
    arrange(width());
  }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int w) const override { return (int)linesFor(w).size() * lineHeight(); }
  QSize sizeHint() const override { return QSize(probe_->sizeHint().width(), lineHeight()); }

 protected:
  void resizeEvent(QResizeEvent *) override { arrange(width()); }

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
    std::vector<size_t> starts{0};
    if (items_.empty()) return starts;
    probe_->resize(QWIDGETSIZE_MAX / 2, lineHeight());
    int margin = probe_->actionGeometry(items_[0]).left();
    int lineLeft = margin;
    for (size_t i = 1; i < items_.size(); i++) {
      QRect r = probe_->actionGeometry(items_[i]);
      QRect s = probe_->actionGeometry(items_[starts.back()]);
      lineLeft = s.left();
      if (r.right() + 1 - lineLeft + 2 * margin > w) starts.push_back(i);
    }
    return starts;
  }
  void arrange(int w) {
    std::vector<size_t> starts = linesFor(w);
    while (lines_.size() < starts.size()) newLine();
    int h = lineHeight();
    for (size_t l = 0; l < lines_.size(); l++) {
      QMenuBar *b = lines_[l];
      size_t from = l < starts.size() ? starts[l] : items_.size();
      size_t to = l + 1 < starts.size() ? starts[l + 1] : items_.size();
      std::vector<QAction *> want(items_.begin() + (ptrdiff_t)from, items_.begin() + (ptrdiff_t)to);
      QList<QAction *> have = b->actions();
      if (std::vector<QAction *>(have.begin(), have.end()) != want) {
        for (QAction *a : have) b->removeAction(a);
        for (QAction *a : want) b->addAction(a);
      }
      b->setVisible(l < starts.size());
      b->setGeometry(0, (int)l * h, w, h);
    }
  }
  QMenuBar *probe_ = nullptr, *first_ = nullptr;
  std::vector<QMenuBar *> lines_;
  std::vector<QAction *> items_;
};

// Builds a menu window from a resource; bar or popup.
static HWND buildMenu(HWND parent, HWND owner, const PmMenuRes *res, bool bar, QWidget *pw) {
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
  std::vector<QWidget *> stack{top};
  std::vector<USHORT> subIds{0};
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
        if (to) WinPostMsg(to, WM_COMMAND, MPFROM2SHORT(cid, 0), MPFROM2SHORT(CMDSRC_MENU, FALSE));
      });
    }
    w->items.push_back(it);
    applyAttr(&w->items.back());
  }
  addWin(w);
  return mh;
}

static QKeySequence accelKey(const PmAccelRes &a) {
  int mods = 0;
  if (a.fs & AF_CONTROL) mods |= Qt::CTRL;
  if (a.fs & AF_SHIFT) mods |= Qt::SHIFT;
  if (a.fs & AF_ALT) mods |= Qt::ALT;
  int key = 0;
  if (a.fs & AF_VIRTUALKEY) {
    switch (a.key) {
    case VK_PAGEUP: key = Qt::Key_PageUp; break;
    case VK_PAGEDOWN: key = Qt::Key_PageDown; break;
    case VK_END: key = Qt::Key_End; break;
    case VK_HOME: key = Qt::Key_Home; break;
    case VK_LEFT: key = Qt::Key_Left; break;
    case VK_UP: key = Qt::Key_Up; break;
    case VK_RIGHT: key = Qt::Key_Right; break;
    case VK_DOWN: key = Qt::Key_Down; break;
    case VK_INSERT: key = Qt::Key_Insert; break;
    case VK_DELETE: key = Qt::Key_Delete; break;
    case VK_SPACE: key = Qt::Key_Space; break;
    case VK_ESC: key = Qt::Key_Escape; break;
    case VK_ENTER: key = Qt::Key_Enter; break;
    case VK_NEWLINE: key = Qt::Key_Return; break;
    case VK_TAB: key = Qt::Key_Tab; break;
    case VK_BACKSPACE: key = Qt::Key_Backspace; break;
    default:
      if (a.key >= VK_F1 && a.key < VK_F1 + 24) key = Qt::Key_F1 + (a.key - VK_F1);
      break;
    }
  } else {
    USHORT c = a.key;
    if (c >= 'a' && c <= 'z') c = (USHORT)(c - 'a' + 'A');
    key = c == ' ' ? (int)Qt::Key_Space : (int)c;
  }
  if (!key) return QKeySequence();
  return QKeySequence(key | mods);
}

static std::map<HACCEL, std::pair<HMODULE, ULONG>> gAccels;
static ULONG gNextAccel = 0x40000;

PMAPI HACCEL WinLoadAccelTable(HAB, HMODULE hmod, ULONG id) {
  if (!pmFindAccel(hmod, id)) return 0;
  HACCEL h = gNextAccel++;
  gAccels[h] = {hmod, id};
  return h;
}

PMAPI BOOL WinSetAccelTable(HAB, HACCEL haccel, HWND frame) {
  BOOL ok = FALSE;
  runOnWindowThread([&] {
    Win *f = win(frame);
    if (!f || !f->w) return;
    for (QShortcut *s : f->shortcuts) delete s;
    f->shortcuts.clear();
    f->accel = haccel;
    auto it = gAccels.find(haccel);
    if (it == gAccels.end()) {
      ok = haccel == 0;
      return;
    }
    const PmAccelTableRes *t = pmFindAccel(it->second.first, it->second.second);
    if (!t) return;
    std::vector<QKeySequence> made;
    for (size_t i = 0; i < t->count; i++) {
      QKeySequence k = accelKey(t->entries[i]);
      if (k.isEmpty()) continue;
      bool dup = false;
      for (auto &m : made) dup = dup || m == k;  // "A" and "a" are one key here
      if (dup) continue;
      made.push_back(k);
      USHORT cmd = t->entries[i].cmd;
      QShortcut *s = new QShortcut(k, f->w);
      s->setContext(Qt::WindowShortcut);
      QObject::connect(s, &QShortcut::activated, [frame, cmd] {
        WinPostMsg(frame, WM_COMMAND, MPFROM2SHORT(cmd, 0), MPFROM2SHORT(CMDSRC_ACCELERATOR, FALSE));
      });
      f->shortcuts.push_back(s);
    }
    ok = TRUE;
  });
  return ok;
}

PMAPI BOOL pmPressAccelerator(HWND frame, USHORT fs, USHORT key) {
  Win *f = win(frame);
  if (!f) return FALSE;
  auto it = gAccels.find(f->accel);
  if (it == gAccels.end()) return FALSE;
  const PmAccelTableRes *t = pmFindAccel(it->second.first, it->second.second);
  if (!t) return FALSE;
  for (size_t i = 0; i < t->count; i++)
    if (t->entries[i].fs == fs && t->entries[i].key == key)
      return WinPostMsg(frame, WM_COMMAND, MPFROM2SHORT(t->entries[i].cmd, 0),
                        MPFROM2SHORT(CMDSRC_ACCELERATOR, FALSE));
  return FALSE;
}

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

static QScrollBar *makeScrollBar(HWND frame, Qt::Orientation o, ULONG id, QWidget *pw) {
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
    if (cmd) {
      SHORT pos = cmd == SB_SLIDERTRACK ? (SHORT)s->sb->sliderPosition() : s->sbPos;
      WinSendMsg(s->owner, scrollMsg, MPFROM2SHORT(id, 0), MPFROM2SHORT(pos, cmd));
    }
    if ((s = win(h))) s->sb->setSliderPosition(s->sbPos);  // the program decides the position
  });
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

static void destroyTree(HWND h) {
  Win *w = win(h);
  if (!w || w->destroying) return;
  w->destroying = false;
  dispatch(h, WM_DESTROY, MPVOID, MPVOID);
  w->destroying = true;
  std::vector<HWND> kids;
  {
    std::lock_guard<std::mutex> g(gWinLock);
    for (auto &kv : gWins)
      if (kv.second->parent == h) kids.push_back(kv.first);
  }
  for (HWND k : kids) destroyTree(k);
  for (auto it = gTimers.begin(); it != gTimers.end();) {
    if (it->first.first == h) {
      it->second->stop();
      it->second->deleteLater();
      it = gTimers.erase(it);
    } else ++it;
  }
  if (w->switchEntry) pmRemoveSwitchEntry(w->switchEntry);
  for (QShortcut *s : w->shortcuts) delete s;
  w->shortcuts.clear();
  removeWin(h);
  Win *parent = win(w->parent);
  if (w->w && (!parent || !parent->destroying)) {
    w->w->hide();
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
    ULONG s = w->style & ~(WS_VISIBLE | WS_DISABLED);
    if (w->w && w->w->isVisible()) s |= WS_VISIBLE;
    if (w->w && !w->w->isEnabled()) s |= WS_DISABLED;
    return s;
  }
  if (index == QWS_ID) return w->id;
  if (index < 0 || (size_t)index / 4 >= w->words.size()) return 0;
  return w->words[(size_t)index / 4];
}

PMAPI BOOL WinSetWindowULong(HWND h, LONG index, ULONG value) {
  Win *w = win(h);
  if (!w) return FALSE;
  if (index == QWL_STYLE) {
    w->style = value;
    return TRUE;
  }
  if (index < 0 || (size_t)index / 4 >= w->words.size()) return FALSE;
  w->words[(size_t)index / 4] = value;
  return TRUE;
}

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
  auto inval = [h, r, whole] {
    Win *w = win(h);
    if (!w || !w->w) return;
    if (whole) {
      w->w->update();
      for (QWidget *c : w->w->findChildren<QWidget *>()) c->update();
    } else {
      int H = w->w->height();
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
  runOnWindowThread([&] { w->w->repaint(); });
  return TRUE;
}

PMAPI HWND WinQueryDesktopWindow(HAB, HDC) { return HWND_DESKTOP; }
PMAPI HWND WinQueryObjectWindow(HWND) { return HWND_OBJECT; }

// ---- positions -----------------------------------------------------------------------------
PMAPI BOOL WinQueryWindowPos(HWND h, SWP *pswp) {
  if (!pswp) return FALSE;
  memset(pswp, 0, sizeof *pswp);
  if (h == HWND_DESKTOP) {
    QRect s = screenRect();
    pswp->cx = s.width();
    pswp->cy = s.height();
    pswp->fl = SWP_SHOW;
    pswp->hwnd = h;
    return TRUE;
  }
  BOOL ok = FALSE;
  runOnWindowThread([&] {
    Win *w = win(h);
    if (!w || !w->w) return;
    QWidget *q = w->w;
    QRect r;
    LONG ph;
    if (q->isWindow()) {
      settle(w);
      r = q->geometry().marginsAdded(decorations(w));
      ph = screenHeight();
    } else {
      r = q->geometry();
      ph = q->parentWidget() ? q->parentWidget()->height() : screenHeight();
    }
    pswp->x = r.x();
    pswp->y = ph - (r.y() + r.height());
    pswp->cx = r.width();
    pswp->cy = r.height();
    pswp->hwnd = h;
    if (q->isVisible()) pswp->fl |= SWP_SHOW;
    if (q->isMinimized()) pswp->fl |= SWP_MINIMIZE;
    if (q->isMaximized()) pswp->fl |= SWP_MAXIMIZE;
    ok = TRUE;
  });
  return ok;
}

PMAPI BOOL WinSetWindowPos(HWND h, HWND, LONG x, LONG y, LONG cx, LONG cy, ULONG fl) {
  BOOL ok = FALSE;
  runOnWindowThread([&] {
    Win *w = win(h);
    if (!w || !w->w) return;
    QWidget *q = w->w;
    if (fl & SWP_RESTORE) q->showNormal();
    if (fl & SWP_MINIMIZE) q->showMinimized();
    if (fl & SWP_MAXIMIZE) q->showMaximized();
    SWP cur;
    WinQueryWindowPos(h, &cur);
    if (!(fl & SWP_MOVE)) {
      x = cur.x;
      y = cur.y;
    }
    if (!(fl & SWP_SIZE)) {
      cx = cur.cx;
      cy = cur.cy;
    }
    if (fl & (SWP_MOVE | SWP_SIZE)) {
      if (q->isWindow()) {
        placeFrame(w, QRect(x, screenHeight() - (y + cy), cx, cy));
        if (w->kind == KIND_FRAME) ((PmFrame *)q)->relayout();
      } else {
        int ph = q->parentWidget() ? q->parentWidget()->height() : screenHeight();
        q->setGeometry(x, ph - (y + cy), cx, cy);
      }
    }
    if (fl & SWP_SHOW) q->show();
    if (fl & SWP_HIDE) q->hide();
    if (fl & SWP_ACTIVATE) {
      q->raise();
      q->activateWindow();
    }
    ok = TRUE;
  });
  return ok;
}

PMAPI BOOL WinQueryWindowRect(HWND h, RECTL *prcl) {
  if (!prcl) return FALSE;
  SWP swp;
  if (!WinQueryWindowPos(h, &swp)) return FALSE;
  *prcl = {0, 0, swp.cx, swp.cy};
  return TRUE;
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

PMAPI void pmSetScreenSize(LONG cx, LONG cy) {
  gScrCx = cx;
  gScrCy = cy;
}

PMAPI LONG WinQuerySysValue(HWND, LONG index) {
  ensureApp();
  switch (index) {
  case SV_CXSCREEN: return screenRect().width();
  case SV_CYSCREEN: return screenRect().height();
  case SV_CXVSCROLL: return QScrollBar(Qt::Vertical).sizeHint().width();
  case SV_CYHSCROLL: return QScrollBar(Qt::Horizontal).sizeHint().height();
  case SV_CYMENU: {
    QMenuBar b;
    b.addMenu("X");
    return b.sizeHint().height();
  }
  case SV_CYTITLEBAR: return decorations(nullptr).top();
  default: return 0;
  }
}

PMAPI BOOL WinQueryPointerPos(HWND, POINTL *p) {
  if (!p) return FALSE;
  QPoint c = QCursor::pos();
  p->x = c.x();
  p->y = screenHeight() - 1 - c.y();
  return TRUE;
}

PMAPI BOOL WinMapDlgPoints(HWND, POINTL *pts, ULONG count, BOOL fCalcWindowCoords) {
  if (!pts) return FALSE;
  ensureApp();
  QFontMetrics fm(QApplication::font());
  // The average over the letters, as dialog fonts were measured: the
  // font's own average runs narrow, and texts then overflow their controls.
  int cw = (fm.horizontalAdvance(QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ")) + 26) / 52,
      chh = fm.height();
  if (cw <= 0) cw = 8;
  if (chh <= 0) chh = 16;
  for (ULONG i = 0; i < count; i++) {
    if (fCalcWindowCoords) {
      pts[i].x = pts[i].x * cw / 4;
      pts[i].y = pts[i].y * chh / 8;
    } else {
      pts[i].x = pts[i].x * 4 / cw;
      pts[i].y = pts[i].y * 8 / chh;
    }
  }
  return TRUE;
}

PMAPI BOOL WinMapWindowPoints(HWND from, HWND to, POINTL *pts, LONG count) {
  if (!pts) return FALSE;
  BOOL ok = FALSE;
  runOnWindowThread([&] {
    auto toGlobal = [](HWND h, POINTL p) -> QPoint {
      Win *w = win(h);
      if (h == HWND_DESKTOP || !w || !w->w) return QPoint(p.x, screenHeight() - 1 - p.y);
      return w->w->mapToGlobal(QPoint(p.x, w->w->height() - 1 - p.y));
    };
    for (LONG i = 0; i < count; i++) {
      QPoint g = toGlobal(from, pts[i]);
      Win *t = win(to);
      if (to == HWND_DESKTOP || !t || !t->w) {
        pts[i].x = g.x();
        pts[i].y = screenHeight() - 1 - g.y();
      } else {
        QPoint l = t->w->mapFromGlobal(g);
        pts[i].x = l.x();
        pts[i].y = t->w->height() - 1 - l.y();
      }
    }
    ok = TRUE;
  });
  return ok;
}

// ---- menus ----------------------------------------------------------------------------------
PMAPI HWND WinLoadMenu(HWND owner, HMODULE hmod, ULONG id) {
  HWND r = 0;
  runOnWindowThread([&] {
    ensureApp();
    const PmMenuRes *m = pmFindMenu(hmod, id);
    if (!m) return;
    HWND o = owner == HWND_OBJECT || owner == HWND_DESKTOP ? 0 : owner;
    r = buildMenu(0, o, m, false, nullptr);
  });
  return r;
}

PMAPI BOOL WinPopupMenu(HWND parent, HWND owner, HWND menu, LONG x, LONG y, LONG idItem, ULONG fs) {
  BOOL ok = FALSE;
  runOnWindowThread([&] {
    Win *m = win(menu);
    if (!m || !m->menu) return;
    m->owner = owner;
    POINTL p = {x, y};
    WinMapWindowPoints(parent, HWND_DESKTOP, &p, 1);
    QPoint at(p.x, screenHeight() - 1 - p.y);
    QAction *pre = nullptr;
    if (fs & PU_SELECTITEM) {
      MenuItem *it = findItem(m, (USHORT)idItem);
      if (it) pre = it->action;
    }
    m->menu->popup(at, pre);
    if (pre) m->menu->setActiveAction(pre);
    ok = TRUE;
  });
  return ok;
}

PMAPI LONG pmQueryMenuItemText(HWND menu, USHORT id, LONG cch, char *buf) {
  return LONGFROMMR(WinSendMsg(menu, MM_QUERYITEMTEXT, MPFROM2SHORT(id, cch), MPFROMP(buf)));
}

PMAPI BOOL pmActivateMenuItem(HWND menu, USHORT id) {
  BOOL ok = FALSE;
  runOnWindowThread([&] {
    Win *m = win(menu);
    if (!m) return;
    MenuItem *it = findItem(m, id);
    if (!it || !it->action || it->sub || !it->action->isEnabled()) return;
    it->action->trigger();
    ok = TRUE;
  });
  return ok;
}

// ---- presentation spaces and bitmaps -------------------------------------------------------
PMAPI HDC WinOpenWindowDC(HWND h) { return win(h) ? (HDC)h : 0; }

PMAPI HPS GpiCreatePS(HAB, HDC hdc, SIZEL *, ULONG) {
  HPS h = gNextPS++;
  PS ps;
  ps.hwnd = (HWND)hdc;
  gPS[h] = ps;
  return h;
}

PMAPI BOOL GpiDestroyPS(HPS hps) {
  auto it = gPS.find(hps);
  if (it == gPS.end()) return FALSE;
  if (it->second.bitmap) {
    auto b = gBmps.find(it->second.bitmap);
    if (b != gBmps.end() && b->second->selected > 0) b->second->selected--;
  }
  gPS.erase(it);
  return TRUE;
}

PMAPI HPS WinGetPS(HWND h) {
  HPS ps = GpiCreatePS(1, (HDC)h, nullptr, 0);
  gPS[ps].cached = true;
  gPS[ps].painter = currentPainter(h);
  return ps;
}

PMAPI BOOL WinReleasePS(HPS hps) { return GpiDestroyPS(hps); }

PMAPI HPS WinBeginPaint(HWND h, HPS hps, RECTL *prcl) {
  if (!hps) hps = WinGetPS(h);
  auto it = gPS.find(hps);
  if (it == gPS.end()) return 0;
  it->second.painter = currentPainter(h);
  if (prcl) {
    Win *w = win(h);
    *prcl = {0, 0, w && w->w ? w->w->width() : 0, w && w->w ? w->w->height() : 0};
  }
  return hps;
}

PMAPI BOOL WinEndPaint(HPS hps) {
  auto it = gPS.find(hps);
  if (it == gPS.end()) return FALSE;
  it->second.painter = nullptr;
  if (it->second.cached) GpiDestroyPS(hps);
  return TRUE;
}

PMAPI BOOL WinFillRect(HPS hps, const RECTL *r, LONG color) {
  auto it = gPS.find(hps);
  if (it == gPS.end() || !r) return FALSE;
  QPainter *p = it->second.painter;
  if (!p) return TRUE;
  int H = p->device()->height();
  QColor c = color == SYSCLR_WINDOW || color < 0 ? QApplication::palette().color(QPalette::Window)
                                                  : QColor((color >> 16) & 255, (color >> 8) & 255, color & 255);
  p->fillRect(QRect(r->xLeft, H - r->yTop, r->xRight - r->xLeft, r->yTop - r->yBottom), c);
  return TRUE;
}

PMAPI HBITMAP GpiCreateBitmap(HPS, const BITMAPINFOHEADER2 *pbmih, ULONG options, const BYTE *bits,
                              const BITMAPINFO2 *pbmi) {
  if (!pbmih) return 0;
  BITMAPINFOHEADER2 hdr;
  memset(&hdr, 0, sizeof hdr);
  size_t fix = pbmih->cbFix < sizeof hdr ? pbmih->cbFix : sizeof hdr;
  if (fix < 16) return 0;
  memcpy(&hdr, pbmih, fix);
  if (hdr.cPlanes == 0) hdr.cPlanes = 1;
  unsigned bpp = hdr.cBitCount;
  if ((LONG)hdr.cx <= 0 || (LONG)hdr.cy <= 0 || hdr.cx > 32767 || hdr.cy > 32767) return 0;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32) return 0;
  Bmp *b = new Bmp;
  b->hdr = hdr;
  size_t stride = (((size_t)bpp * hdr.cx + 31) / 32) * 4;
  std::vector<RGB2> pal;
  if (bpp <= 8) {
    ULONG n = 1u << bpp;
    if (pbmi) {
      ULONG used = pbmi->hdr.cbFix >= 44 && pbmi->hdr.cclrUsed ? pbmi->hdr.cclrUsed : n;
      if (used > n) used = n;
      const RGB2 *src = (const RGB2 *)((const BYTE *)pbmi + (pbmi->hdr.cbFix ? pbmi->hdr.cbFix : 64));
      pal.assign(src, src + used);
    }
    pal.resize(n, RGB2{0, 0, 0, 0});
  }
  b->pal = pal;
  if ((options & CBM_INIT) && bits) {
    b->bits.assign(bits, bits + stride * hdr.cy);
    b->img = imageFromOs2(&hdr, pal.data(), (ULONG)pal.size(), bits);
  } else {
    b->bits.assign(stride * hdr.cy, 0);
    b->img = imageFromOs2(&hdr, pal.data(), (ULONG)pal.size(), b->bits.data());
  }
  if (b->img.isNull()) {
    delete b;
    return 0;
  }
  HBITMAP h = gNextBmp++;
  gBmps[h] = b;
  return h;
}

PMAPI BOOL GpiDeleteBitmap(HBITMAP hbm) {
  auto it = gBmps.find(hbm);
  if (it == gBmps.end()) return FALSE;
  if (it->second->selected > 0) {
    gLastError = PMERR_BITMAP_IS_SELECTED;
    return FALSE;
  }
  delete it->second;
  gBmps.erase(it);
  return TRUE;
}

PMAPI HBITMAP GpiSetBitmap(HPS hps, HBITMAP hbm) {
  auto it = gPS.find(hps);
  if (it == gPS.end()) return HBM_ERROR;
  HBITMAP old = it->second.bitmap;
  if (old) {
    auto b = gBmps.find(old);
    if (b != gBmps.end() && b->second->selected > 0) b->second->selected--;
  }
  it->second.bitmap = 0;
  if (hbm) {
    auto b = gBmps.find(hbm);
    if (b == gBmps.end()) return HBM_ERROR;
    b->second->selected++;
    it->second.bitmap = hbm;
  }
  return old;
}

PMAPI HBITMAP GpiLoadBitmap(HPS hps, HMODULE hmod, ULONG id, LONG, LONG) {
  size_t n = 0;
  const unsigned char *d = pmBitmapData(hmod, id, &n);
  if (!d || n < sizeof(BITMAPFILEHEADER2)) return 0;
  BITMAPFILEHEADER2 fh;
  memcpy(&fh, d, sizeof fh);
  if (fh.usType != 0x4D42 || fh.offBits > n || fh.bmp2.cbFix < 16 || fh.bmp2.cbFix > 64) return 0;
  size_t stride = (((size_t)fh.bmp2.cBitCount * fh.bmp2.cx + 31) / 32) * 4;
  if ((size_t)fh.offBits + stride * fh.bmp2.cy > n) return 0;
  return GpiCreateBitmap(hps, &fh.bmp2, CBM_INIT, d + fh.offBits, (const BITMAPINFO2 *)(d + 14));
}

PMAPI BOOL GpiQueryBitmapInfoHeader(HBITMAP hbm, BITMAPINFOHEADER2 *p) {
  auto it = gBmps.find(hbm);
  if (it == gBmps.end() || !p) return FALSE;
  size_t fix = p->cbFix && p->cbFix < sizeof *p ? p->cbFix : sizeof *p;
  memcpy(p, &it->second->hdr, fix);
  p->cbFix = (ULONG)fix;
  return TRUE;
}

PMAPI LONG GpiQueryBitmapBits(HPS hps, LONG start, LONG scans, BYTE *buffer, BITMAPINFO2 *pbmi) {
  auto ps = gPS.find(hps);
  if (ps == gPS.end() || !buffer || !pbmi) return -1;
  auto it = gBmps.find(ps->second.bitmap);
  if (it == gBmps.end()) return -1;
  Bmp *b = it->second;
  LONG cy = (LONG)b->hdr.cy, cx = (LONG)b->hdr.cx;
  if (start < 0 || start >= cy) return 0;
  if (scans > cy - start) scans = cy - start;
  unsigned bpp = pbmi->hdr.cBitCount;
  size_t stride = (((size_t)bpp * cx + 31) / 32) * 4;
  RGB2 *pal = (RGB2 *)((BYTE *)pbmi + (pbmi->hdr.cbFix ? pbmi->hdr.cbFix : 64));
  if (bpp == b->hdr.cBitCount && bpp <= 8) {
    memcpy(buffer, b->bits.data() + stride * start, stride * scans);
    memcpy(pal, b->pal.data(), b->pal.size() * sizeof(RGB2));
    return scans;
  }
  if (bpp != 24) return -1;
  for (LONG r = 0; r < scans; r++) {
    const QRgb *s = (const QRgb *)b->img.constScanLine(cy - 1 - (start + r));
    BYTE *d = buffer + stride * r;
    memset(d, 0, stride);
    for (LONG x = 0; x < cx; x++) {
      d[3 * x] = (BYTE)qBlue(s[x]);
      d[3 * x + 1] = (BYTE)qGreen(s[x]);
      d[3 * x + 2] = (BYTE)qRed(s[x]);
    }
  }
  return scans;
}

PMAPI BOOL WinDrawBitmap(HPS hps, HBITMAP hbm, const RECTL *src, const POINTL *dst, LONG, LONG, ULONG) {
  auto ps = gPS.find(hps);
  auto it = gBmps.find(hbm);
  if (ps == gPS.end() || it == gBmps.end()) return FALSE;
  QPainter *p = ps->second.painter;
  if (!p) return TRUE;  // nothing to draw on outside a paint
  const QImage &img = it->second->img;
  RECTL s = src ? *src : RECTL{0, 0, img.width(), img.height()};
  if (s.xLeft < 0) s.xLeft = 0;
  if (s.yBottom < 0) s.yBottom = 0;
  if (s.xRight > img.width()) s.xRight = img.width();
  if (s.yTop > img.height()) s.yTop = img.height();
  if (s.xRight <= s.xLeft || s.yTop <= s.yBottom) return TRUE;
  int w = s.xRight - s.xLeft, h = s.yTop - s.yBottom;
  QRect from(s.xLeft, img.height() - s.yTop, w, h);
  int H = p->device()->height();
  POINTL d = dst ? *dst : POINTL{0, 0};
  p->drawImage(QPoint(d.x, H - (d.y + h)), img, from);
  return TRUE;
}

PMAPI HPAL GpiCreatePalette(HAB, ULONG, ULONG, ULONG count, const ULONG *table) {
  if (count > 4096) return 0;
  HPAL h = gNextPal++;
  gPals[h] = table ? std::vector<ULONG>(table, table + count) : std::vector<ULONG>(count, 0);
  return h;
}

PMAPI BOOL GpiDeletePalette(HPAL h) {
  for (auto &ps : gPS)
    if (ps.second.palette == h) return FALSE;  // still selected
  return gPals.erase(h) ? TRUE : FALSE;
}

PMAPI HPAL GpiSelectPalette(HPS hps, HPAL h) {
  auto it = gPS.find(hps);
  if (it == gPS.end()) return (HPAL)-1;
  HPAL old = it->second.palette;
  it->second.palette = h;
  return old;
}

PMAPI HPAL GpiQueryPalette(HPS hps) {
  auto it = gPS.find(hps);
  return it == gPS.end() ? 0 : it->second.palette;
}

// A true-colour screen shows every colour as it is: realising changes nothing.
PMAPI LONG WinRealizePalette(HWND, HPS, ULONG *pcclr) {
  if (pcclr) *pcclr = 0;
  return 0;
}

PMAPI LONG GpiQueryRealColors(HPS, ULONG, LONG start, LONG count, LONG *colors) {
  if (!colors || start < 0) return 0;
  LONG n = 0;
  for (LONG i = start; i < 256 && n < count; i++) colors[n++] = (LONG)pmSystemColour(i);
  return n;
}

PMAPI BOOL DevQueryCaps(HDC, LONG start, LONG count, LONG *values) {
  if (!values) return FALSE;
  ensureApp();
  QScreen *s = QGuiApplication::primaryScreen();
  int depth = s ? s->depth() : 24;
  if (depth <= 0) depth = 24;
  for (LONG i = 0; i < count; i++) {
    LONG cap = start + i;
    LONG v = 0;
    if (cap == CAPS_COLORS) v = depth >= 24 ? 16777216 : (LONG)1 << depth;
    else if (cap == CAPS_COLOR_BITCOUNT) v = depth;
    values[i] = v;
  }
  return TRUE;
}

PMAPI ULONG WinGetLastError(HAB) { return gLastError.exchange(0); }

PMAPI ULONG WinQuerySwitchCount(PCSZ text) { return pmCountSwitchEntries(text); }

// ---- tests and tools ------------------------------------------------------------------------
PMAPI BOOL pmGrabWindow(HWND h, LONG *pw, LONG *ph, unsigned char **ppx) {
  BOOL ok = FALSE;
  runOnWindowThread([&] {
    Win *w = win(h);
    if (!w || !w->w || !ppx) return;
    QImage img = w->w->grab().toImage().convertToFormat(QImage::Format_RGB888);
    if (img.isNull()) return;
    size_t n = (size_t)img.width() * img.height() * 3;
    unsigned char *px = new unsigned char[n ? n : 1];
    for (int y = 0; y < img.height(); y++) memcpy(px + (size_t)y * img.width() * 3, img.constScanLine(y), (size_t)img.width() * 3);
    *ppx = px;
    if (pw) *pw = img.width();
    if (ph) *ph = img.height();
    ok = TRUE;
  });
  return ok;
}

PMAPI void pmFreeGrab(unsigned char *px) { delete[] px; }

PMAPI void pmProcessEvents(void) {
  if (!qApp || !onWindowThread()) return;
  deliverSent();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  deliverSent();
  drainPosted();
}
