// The message queue on the window thread, which owns all windows (the one
// that made the application object); other threads post to it, send to it
// and wait for it, and it keeps answering what they send while it waits
// itself (pump, message boxes, nested loops). Timers post from here too.
#include <QApplication>
#include <QThread>
#include <QTimer>

#include <dlfcn.h>
#include <string.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "pmwin_p.h"

namespace pm {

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

int gDispatchDepth = 0;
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

// ---- anchor blocks and queues ------------------------------------------------------------
static int gArgc = 1;
static char gArg0[PATH_MAX] = "vumex";
static char *gArgv[] = {gArg0, nullptr};

// The font configuration, read from disk on a thread of its own while the
// main thread makes the application object and waits on the display: Qt
// asks for it only when the first text is measured, on the way to the
// first paint. The library keeps one configuration for the process, made
// by whichever asks first; the thread ends before Qt's own globals do.
struct FontWarmUp {
  std::thread t;
  ~FontWarmUp() {
    if (t.joinable()) t.join();
  }
};
static FontWarmUp gFontWarmUp;

static void warmUpFonts() {
  // The library Qt uses is loaded with Qt already: that one, not a second.
  using FcInitFn = int (*)();
  auto init = (FcInitFn)dlsym(RTLD_DEFAULT, "FcInit");
  if (init) gFontWarmUp.t = std::thread(init);
}

void ensureApp() {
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
  // Every menu bar is drawn in its window: asking the desktop for a global
  // menu would only wait on a session bus first.
  QCoreApplication::setAttribute(Qt::AA_DontUseNativeMenuBar);
  warmUpFonts();
  new QApplication(gArgc, gArgv);
  QApplication::setQuitOnLastWindowClosed(false);
  gDispatcher = new Dispatcher;
}

}  // namespace pm

using namespace pm;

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

namespace pm {

// ---- backend ------------------------------------------------------------------------------
BOOL bPost(HWND h, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg != WM_QUIT && !win(h)) return FALSE;
  {
    std::lock_guard<std::mutex> g(gPostLock);
    gPosted.push_back(QMSG{h, msg, mp1, mp2, 0, {0, 0}, 0});
  }
  wake();
  return TRUE;
}

MRESULT bSend(HWND h, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (!win(h)) return (MRESULT)0;
  if (!qApp || onWindowThread()) return dispatch(h, msg, mp1, mp2);
  MRESULT r = (MRESULT)0;
  runOnWindowThread([&] { r = dispatch(h, msg, mp1, mp2); });
  return r;
}

static std::map<std::pair<HWND, ULONG>, QTimer *> gTimers;

ULONG bStartTimer(HAB, HWND h, ULONG id, ULONG ms) {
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

BOOL bStopTimer(HAB, HWND h, ULONG id) {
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

void stopTimers(HWND h) {
  for (auto it = gTimers.begin(); it != gTimers.end();) {
    if (it->first.first == h) {
      it->second->stop();
      it->second->deleteLater();
      it = gTimers.erase(it);
    } else ++it;
  }
}

BOOL bIsWindowThread(void) { return onWindowThread() ? TRUE : FALSE; }
void bPump(void) {
  if (onWindowThread()) deliverSent();
}

}  // namespace pm

// ---- tests and tools ------------------------------------------------------------------------
PMAPI void pmProcessEvents(void) {
  if (!qApp || !onWindowThread()) return;
  deliverSent();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  deliverSent();
  drainPosted();
}
