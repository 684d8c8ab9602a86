/*
 * Carries out OS/2-style Dos and Win calls on Linux with mmap, pthreads, file locks and dlopen.
 * Window calls go to a backend table of function pointers, and where the table or an entry is
 * absent they fall back to a small windowless answer. Handles and ids come from counters or table
 * positions starting above zero, so 0 can mean none or failure. Named mutexes and task list
 * entries are lock files in one directory per user, which lets separate processes see each other.
 * Loading a module registers its resources, which the find functions then search; freeing it
 * withdraws them before the library is closed. Each group of tables has a mutex of its own, and
 * callbacks that may come back into this code mostly run with it released.
 */
#include "pmbase.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the sanitizer by a macro, Clang through __has_feature. That test is nested because
// a preprocessor without __has_feature could not parse its argument in the same condition.
#define PM_HEAP_OBJECTS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PM_HEAP_OBJECTS 1
#endif
#endif

// ---- memory objects -------------------------------------------------------
// A large block is a mapping of its own, so that a release gives its pages
// back at once; a small one comes from the heap, which spares a mapping,
// its faults and the unmapping's flush. Under AddressSanitizer every block
// comes from the heap, so that the sanitizer sees the bounds of each.
namespace {
// Sits directly before the block handed out. Its 16 bytes keep the caller's pointer aligned to 16,
// and size counts the header too, since munmap needs the length of the whole mapping.
struct MemHeader {
  uint64_t size;
  uint64_t magic;
};
// The two marks tell DosFreeMem whether a block goes back through munmap or through free; they
// must stay different from each other.
constexpr uint64_t kMemMagic = 0x564D584D454D4F42ull;
constexpr uint64_t kHeapMagic = 0x564D584D48454150ull;
// Below the heap's own threshold for giving blocks a mapping.
constexpr size_t kHeapBlockMax = 64 * 1024;
std::atomic<size_t> gAllocLimit{(size_t)2 << 30};
}  // namespace

// Zero restores the default of 2 GiB. Blocks already handed out are not affected.
void pmSetAllocLimit(size_t bytes) { gAllocLimit = bytes ? bytes : ((size_t)2 << 30); }

// Blocks arrive zeroed on both paths, from calloc or from fresh anonymous pages. Outside the
// sanitizer build a request of 65520 bytes makes a total of 65536 and still comes from the heap;
// 65521 gets a mapping.
APIRET DosAllocMem(void **ppb, ULONG cb, ULONG flags) {
  (void)flags;
  if (!ppb) return ERROR_INVALID_PARAMETER;
  *ppb = nullptr;
  if (cb == 0) return ERROR_INVALID_PARAMETER;
  // The limit is compared with the caller's size, before the header is added, so a request of
  // exactly the limit passes.
  if (cb > gAllocLimit.load()) return ERROR_NOT_ENOUGH_MEMORY;
  size_t total = (size_t)cb + sizeof(MemHeader);
#ifdef PM_HEAP_OBJECTS
  bool heap = true;
#else
  bool heap = total <= kHeapBlockMax;
#endif
  void *p;
  if (heap) {
    p = calloc(1, total);
    if (!p) return ERROR_NOT_ENOUGH_MEMORY;
  } else {
    p = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return ERROR_NOT_ENOUGH_MEMORY;
  }
  MemHeader *h = (MemHeader *)p;
  h->size = total;
  h->magic = heap ? kHeapMagic : kMemMagic;
  *ppb = h + 1;
  return NO_ERROR;
}

// Takes only the exact pointer DosAllocMem returned, because the header is read from the 16 bytes
// in front of it. Null is refused with an error, unlike free().
APIRET DosFreeMem(void *pb) {
  if (!pb) return 487;  // ERROR_INVALID_ADDRESS
  MemHeader *h = (MemHeader *)pb - 1;
  if (h->magic == kHeapMagic) {
    h->magic = 0;
    free(h);
  } else {
    if (h->magic != kMemMagic) return 487;
    h->magic = 0;
    if (munmap(h, (size_t)h->size) != 0) return 487;
  }
  return NO_ERROR;
}

// ---- threads --------------------------------------------------------------
namespace {
// Threads made here and threads merely seen here draw from the same counter. It starts at 1, so
// that 0 can stand for a thread without a number and for a mutex without an owner.
std::atomic<TID> gNextTid{1};
thread_local TID tCurrentTid = 0;

// Shared by gThreads and the running thread, so it outlives whichever lets go first. done is read
// and written under gThreadLock.
struct ThreadRec {
  PFNTHREAD fn;
  void *arg;
  TID tid;
  bool done = false;
};
std::mutex gThreadLock;
std::condition_variable gThreadDone;
std::map<TID, std::shared_ptr<ThreadRec>> gThreads;

// Takes its own reference and frees the holder DosCreateThread allocated. The id is stored before
// fn runs, so that pmCurrentThread inside the thread gives the id the creator received.
void *threadStart(void *p) {
  std::shared_ptr<ThreadRec> rec = *(std::shared_ptr<ThreadRec> *)p;
  delete (std::shared_ptr<ThreadRec> *)p;
  tCurrentTid = rec->tid;
  rec->fn(rec->arg);
  {
    // Set under the lock: otherwise a waiter could test done, miss the notification and then sleep
    // for good.
    std::lock_guard<std::mutex> g(gThreadLock);
    rec->done = true;
  }
  gThreadDone.notify_all();
  return nullptr;
}
}  // namespace

// A thread not started by DosCreateThread, such as the main one, gets its number at its first call
// and keeps it.
TID pmCurrentThread(void) {
  if (tCurrentTid == 0) tCurrentTid = gNextTid++;
  return tCurrentTid;
}

// Starts a detached thread: DosWaitThread waits on a condition variable, not with pthread_join.
// The record stays in gThreads after the thread ends, so a later wait still finds it.
APIRET DosCreateThread(TID *ptid, PFNTHREAD pfn, void *arg, ULONG flags, ULONG cbStack) {
  (void)flags;
  if (!pfn) return ERROR_INVALID_PARAMETER;
  auto rec = std::make_shared<ThreadRec>();
  rec->fn = pfn;
  rec->arg = arg;
  rec->tid = gNextTid++;
  {
    // Registered before the thread exists, and taken out again below if it cannot be started.
    std::lock_guard<std::mutex> g(gThreadLock);
    gThreads[rec->tid] = rec;
  }
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // Eight times the stack asked for, but at least 4 MiB: 64 KiB gives 512 KiB and is raised to 4
  // MiB, while 1 MiB gives 8 MiB.
  size_t stack = (size_t)cbStack * 8;
  if (stack < ((size_t)4 << 20)) stack = (size_t)4 << 20;
  pthread_attr_setstacksize(&attr, stack);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t th;
  // On the heap because the thread may read it after this function has returned. The thread
  // deletes it; only when pthread_create fails is it deleted here.
  auto *holder = new std::shared_ptr<ThreadRec>(rec);
  int rc = pthread_create(&th, &attr, threadStart, holder);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete holder;
    std::lock_guard<std::mutex> g(gThreadLock);
    gThreads.erase(rec->tid);
    return 164;  // ERROR_MAX_THRDS_REACHED
  }
  if (ptid) *ptid = rec->tid;
  return NO_ERROR;
}

// A successful wait removes the record, so a later wait for the same id gets error 309. With
// DCWW_NOWAIT a thread that is still running gives 294 and keeps its record.
APIRET DosWaitThread(TID *ptid, ULONG option) {
  if (!ptid) return ERROR_INVALID_PARAMETER;
  std::unique_lock<std::mutex> g(gThreadLock);
  auto it = gThreads.find(*ptid);
  if (it == gThreads.end()) return 309;  // ERROR_INVALID_THREADID
  // A reference of its own, since another waiter may erase the map entry while the lock is
  // released below.
  auto rec = it->second;
  if (option == DCWW_NOWAIT && !rec->done) return 294;  // ERROR_THREAD_NOT_TERMINATED
  const PmWindowBackend *b = pmWindowBackend();
  bool pumpIt = b && b->pump && b->isWindowThread && b->isWindowThread();
  while (!rec->done) {
    // The window thread must go on handling messages, or a worker that needs an answer from it
    // would never finish. It waits in slices of 5 ms and pumps with the lock released, because a
    // handler may itself start or wait for threads.
    if (pumpIt) {
      gThreadDone.wait_for(g, std::chrono::milliseconds(5));
      g.unlock();
      b->pump();
      g.lock();
    } else {
      // All threads share this condition variable, so a wake-up may concern another one; the loop
      // tests this record's done again.
      gThreadDone.wait(g);
    }
  }
  gThreads.erase(*ptid);
  return NO_ERROR;
}

APIRET DosSleep(ULONG msec) {
  // 1500 ms becomes 1 s and 500000000 ns. When a signal interrupts the sleep, nanosleep writes the
  // remaining time back into ts and the loop sleeps just that.
  struct timespec ts = {(time_t)(msec / 1000), (long)(msec % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
  return NO_ERROR;
}

APIRET DosBeep(ULONG freq, ULONG dur) {
  (void)freq;
  (void)dur;
  const PmWindowBackend *b = pmWindowBackend();
  if (b && b->alarm) b->alarm(HWND_DESKTOP, WA_ERROR);
  return NO_ERROR;
}

// ---- window backend -------------------------------------------------------
namespace {
std::atomic<const PmWindowBackend *> gBackend{nullptr};
std::mutex gTextLock;
// Used only while the backend offers no text functions; gTextLock guards it.
std::map<HWND, std::string> gWindowText;  // windowless titles
std::mutex gBoxLock;
PmMsgBoxResponder gResponder = nullptr;
void *gResponderCtx = nullptr;
std::atomic<ULONG> gNextAnchor{1};
}  // namespace

void pmSetWindowBackend(const PmWindowBackend *backend) { gBackend = backend; }
const PmWindowBackend *pmWindowBackend(void) { return gBackend.load(); }

HAB WinInitialize(ULONG) { return gNextAnchor++; }
BOOL WinTerminate(HAB hab) { return hab != 0; }
HMQ WinCreateMsgQueue(HAB hab, LONG) { return hab ? gNextAnchor++ : 0; }
BOOL WinDestroyMsgQueue(HMQ hmq) { return hmq != 0; }

// FALSE means that nothing was posted, which is also the answer for a null window or without a
// backend.
BOOL WinPostMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  const PmWindowBackend *b = gBackend;
  if (!hwnd || !b || !b->postMsg) return FALSE;
  return b->postMsg(hwnd, msg, mp1, mp2);
}

MRESULT WinSendMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  const PmWindowBackend *b = gBackend;
  if (!hwnd || !b || !b->sendMsg) return (MRESULT)0;
  return b->sendMsg(hwnd, msg, mp1, mp2);
}

BOOL WinSetWindowText(HWND hwnd, PCSZ text) {
  const PmWindowBackend *b = gBackend;
  if (b && b->setWindowText) return b->setWindowText(hwnd, text);
  if (!hwnd) return FALSE;
  std::lock_guard<std::mutex> g(gTextLock);
  gWindowText[hwnd] = text ? text : "";
  return TRUE;
}

// Returns the bytes copied without the terminator, and 0 for a window that has no stored title.
LONG WinQueryWindowText(HWND hwnd, LONG cch, char *buf) {
  const PmWindowBackend *b = gBackend;
  if (b && b->queryWindowText) return b->queryWindowText(hwnd, cch, buf);
  if (!buf || cch <= 0) return 0;
  std::lock_guard<std::mutex> g(gTextLock);
  auto it = gWindowText.find(hwnd);
  std::string s = it == gWindowText.end() ? std::string() : it->second;
  // Room for the terminator is kept. With two three-byte characters and cch 6, n starts at 5;
  // bytes 5 and 4 are continuation bytes, so n falls to 3 and one whole character is copied.
  size_t n = s.size() < (size_t)cch - 1 ? s.size() : (size_t)cch - 1;
  if (n < s.size())
    while (n > 0 && ((unsigned char)s[n] & 0xC0) == 0x80) n--;  // whole characters only
  memcpy(buf, s.data(), n);
  buf[n] = 0;
  return (LONG)n;
}

ULONG WinStartTimer(HAB hab, HWND hwnd, ULONG id, ULONG ms) {
  const PmWindowBackend *b = gBackend;
  if (b && b->startTimer) return b->startTimer(hab, hwnd, id, ms);
  return hwnd ? id : 0;
}

BOOL WinStopTimer(HAB hab, HWND hwnd, ULONG id) {
  const PmWindowBackend *b = gBackend;
  if (b && b->stopTimer) return b->stopTimer(hab, hwnd, id);
  return hwnd ? TRUE : FALSE;
}

BOOL WinAlarm(HWND hwndDesktop, ULONG style) {
  const PmWindowBackend *b = gBackend;
  if (b && b->alarm) return b->alarm(hwndDesktop, style);
  return TRUE;
}

void pmSetMessageBoxResponder(PmMsgBoxResponder fn, void *ctx) {
  std::lock_guard<std::mutex> g(gBoxLock);
  gResponder = fn;
  gResponderCtx = ctx;
}

// The responder comes first, then the backend, then a line on stderr with a fixed answer. Only the
// responder has null texts replaced by empty ones; the backend gets them as they came.
ULONG WinMessageBox(HWND parent, HWND owner, PCSZ text, PCSZ caption, USHORT id, ULONG style) {
  PmMsgBoxResponder fn;
  void *ctx;
  {
    // Function and context are copied together, so they always match. The call happens after the
    // lock is released, so a responder may set another one or raise a box itself.
    std::lock_guard<std::mutex> g(gBoxLock);
    fn = gResponder;
    ctx = gResponderCtx;
  }
  if (fn) return fn(text ? text : "", caption ? caption : "", style, ctx);
  const PmWindowBackend *b = gBackend;
  if (b && b->messageBox) return b->messageBox(parent, owner, text, caption, id, style);
  fprintf(stderr, "%s: %s\n", caption ? caption : "", text ? text : "");
  // The low four bits of style choose the set of buttons. With nobody to ask, a yes/no question is
  // answered with no.
  switch (style & 0x0F) {
  case MB_YESNO:
  case MB_YESNOCANCEL: return MBID_NO;
  case MB_CANCEL: return MBID_CANCEL;
  case MB_ENTER: return MBID_ENTER;
  default: return MBID_OK;
  }
}

// ---- string resources -----------------------------------------------------
namespace {
std::mutex gStrLock;
std::map<HMODULE, std::vector<PmStringRes>> gStrings;
}  // namespace

// Replaces the module's earlier table as a whole; it does not add to it.
void pmRegisterStrings(HMODULE hmod, const PmStringRes *table, size_t count) {
  std::lock_guard<std::mutex> g(gStrLock);
  gStrings[hmod].assign(table, table + count);
}

// The first entry with the id wins. An unknown module or id leaves an empty string and returns 0,
// the same result as for a string that is empty.
LONG WinLoadString(HAB, HMODULE hmod, ULONG id, LONG cchMax, char *buf) {
  if (!buf || cchMax <= 0) return 0;
  buf[0] = 0;
  std::lock_guard<std::mutex> g(gStrLock);
  auto it = gStrings.find(hmod);
  if (it == gStrings.end()) return 0;
  for (const PmStringRes &r : it->second) {
    if (r.id != id) continue;
    size_t n = strlen(r.text);
    if (n > (size_t)cchMax - 1) {
      n = (size_t)cchMax - 1;
      // Cut on a character boundary, not inside a UTF-8 sequence.
      while (n > 0 && ((unsigned char)r.text[n] & 0xC0) == 0x80) n--;
    }
    memcpy(buf, r.text, n);
    buf[n] = 0;
    return (LONG)n;
  }
  return 0;
}

// ---- mutex semaphores -----------------------------------------------------
namespace {
// m guards owner and count, and cv is signalled when owner falls back to 0. opens, closed and the
// name tables belong to gMtxLock instead. count is the nesting depth of the owning thread, and
// opens is the number of closes still due.
struct Mtx {
  std::mutex m;
  std::condition_variable cv;
  TID owner = 0;
  ULONG count = 0;
  int opens = 1;
  std::string name;  // empty for a private mutex
  int fd = -1;       // lock file of a named mutex
  bool closed = false;
};
std::mutex gMtxLock;
// Never destroyed: handles stay valid while other threads run at exit.
std::vector<Mtx *> &gMtx = *new std::vector<Mtx *>;  // handle = index + 1
// Names open in this process only; other processes are found through the lock files.
std::map<std::string, HMTX> gNamed;

// Takes gMtxLock itself, so a caller must not hold it already: std::mutex is not recursive.
Mtx *lookup(HMTX h) {
  std::lock_guard<std::mutex> g(gMtxLock);
  if (h == 0 || h > gMtx.size() || gMtx[h - 1]->closed) return nullptr;
  return gMtx[h - 1];
}

// Falls back to /tmp when the runtime directory is unset or not writable; the user id in the name
// keeps different users' locks apart. The result of mkdir is ignored because the directory usually
// exists already.
std::string lockDir() {
  const char *rt = getenv("XDG_RUNTIME_DIR");
  std::string d;
  if (rt && *rt && access(rt, W_OK) == 0) d = std::string(rt) + "/vumex-sem";
  else d = "/tmp/vumex-sem-" + std::to_string((unsigned)getuid());
  mkdir(d.c_str(), 0700);
  return d;
}

// Turns the name into a single path component: a name such as \SEM32\DEMO becomes _SEM32_DEMO, so
// separators in it cannot reach into other directories.
std::string lockPath(PCSZ name) {
  std::string n;
  for (const char *p = name; *p; p++) {
    unsigned char c = (unsigned char)*p;
    n += (isalnum(c) || c == '.' || c == '-') ? (char)c : '_';
  }
  return lockDir() + "/" + n;
}

// Byte 1 of the lock file is held shared by every process that has the
// mutex open (so "the name exists" means someone holds it); byte 0 is
// held exclusively by the owning process.
bool fileLock(int fd, short type, off_t at, bool wait) {
  // Zeroed in full because the F_OFD commands require l_pid to be 0.
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = at;
  fl.l_len = 1;
  // These locks belong to the open file description, not to the process. Two opens within one
  // process therefore conflict like two processes, and closing some other descriptor of the same
  // file does not drop them.
  return fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0;
}

// The handle is the position after the push, so the first one is 1. Records are not removed from
// gMtx, so a handle is not given out twice.
HMTX addMtx(Mtx *m) {
  std::lock_guard<std::mutex> g(gMtxLock);
  gMtx.push_back(m);
  HMTX h = (HMTX)gMtx.size();
  if (!m->name.empty()) gNamed[m->name] = h;
  return h;
}

// Called with m->m held through g, and returns with it held; true means the mutex has no owner at
// that moment, so the caller can claim it before unlocking. The lock is released for each pump,
// since a handler may use this same mutex.
bool waitPumping(std::unique_lock<std::mutex> &g, Mtx *m, ULONG timeout) {
  const PmWindowBackend *b = pmWindowBackend();
  bool pumpIt = b && b->pump && b->isWindowThread && b->isWindowThread();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
  while (m->owner != 0) {
    if (timeout == SEM_IMMEDIATE_RETURN) return false;
    if (pumpIt) {
      m->cv.wait_for(g, std::chrono::milliseconds(5));
      // Skips the pump once the mutex is free, since another thread could take it while the lock
      // is released.
      if (m->owner == 0) break;
      g.unlock();
      b->pump();
      g.lock();
    } else if (timeout == SEM_INDEFINITE_WAIT) {
      m->cv.wait(g);
    } else if (m->cv.wait_until(g, deadline) == std::cv_status::timeout && m->owner != 0) {
      return false;
    }
    if (timeout != SEM_INDEFINITE_WAIT && std::chrono::steady_clock::now() >= deadline && m->owner != 0)
      return false;
  }
  return true;
}

// Takes the cross-process part of a named mutex, polling so that a window
// thread keeps handling its messages.
bool takeFile(Mtx *m, ULONG timeout) {
  // A private mutex has no lock file, so owning it within the process is enough.
  if (m->fd < 0) return true;
  const PmWindowBackend *b = pmWindowBackend();
  bool pumpIt = b && b->pump && b->isWindowThread && b->isWindowThread();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
  for (;;) {
    // Tried before any timeout is looked at, so even an immediate request makes one attempt.
    if (fileLock(m->fd, F_WRLCK, 0, false)) return true;
    if (timeout == SEM_IMMEDIATE_RETURN) return false;
    if (timeout != SEM_INDEFINITE_WAIT && std::chrono::steady_clock::now() >= deadline) return false;
    if (pumpIt) b->pump();
    DosSleep(10);
  }
}
}  // namespace

// Creates a mutex whose name must be new both in this process, checked in gNamed, and in the
// others, checked on the lock file. A non-zero state hands it over already owned by the calling
// thread.
APIRET DosCreateMutexSem(PCSZ name, HMTX *phmtx, ULONG attr, BOOL32 state) {
  (void)attr;
  if (!phmtx) return ERROR_INVALID_PARAMETER;
  *phmtx = 0;
  Mtx *m = new Mtx;
  if (name && *name) {
    m->name = name;
    {
      std::lock_guard<std::mutex> g(gMtxLock);
      if (gNamed.count(m->name)) {
        delete m;
        return ERROR_DUPLICATE_NAME;
      }
    }
    std::string path = lockPath(name);
    m->fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m->fd < 0) {
      delete m;
      return ERROR_INVALID_PARAMETER;
    }
    // Every process that has the mutex open holds byte 1 shared, so getting it exclusively proves
    // that nobody does. It is then turned into a shared lock through the same descriptor, which
    // lets others open the mutex.
    if (!fileLock(m->fd, F_WRLCK, 1, false)) {  // another process has it
      close(m->fd);
      delete m;
      return ERROR_DUPLICATE_NAME;
    }
    fileLock(m->fd, F_RDLCK, 1, false);
  }
  if (state) {
    if (!takeFile(m, SEM_INDEFINITE_WAIT)) {
      if (m->fd >= 0) close(m->fd);
      delete m;
      return ERROR_INVALID_PARAMETER;
    }
    // Set without m->m, because no other thread can reach the record until addMtx publishes it.
    m->owner = pmCurrentThread();
    m->count = 1;
  }
  *phmtx = addMtx(m);
  return NO_ERROR;
}

// Within one process a second open returns the same handle and raises opens, so each open needs a
// close of its own. A name held by another process gets a new local record on the same lock file.
APIRET DosOpenMutexSem(PCSZ name, HMTX *phmtx) {
  if (!phmtx || !name || !*name) return ERROR_INVALID_PARAMETER;
  {
    std::lock_guard<std::mutex> g(gMtxLock);
    auto it = gNamed.find(name);
    if (it != gNamed.end()) {
      gMtx[it->second - 1]->opens++;
      *phmtx = it->second;
      return NO_ERROR;
    }
  }
  std::string path = lockPath(name);
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return ERROR_SEM_NOT_FOUND;
  // The lock file stays on disk after the last close, so its existence proves nothing; only a held
  // byte 1 does.
  if (fileLock(fd, F_WRLCK, 1, false)) {  // nobody holds it open: gone
    close(fd);
    return ERROR_SEM_NOT_FOUND;
  }
  fileLock(fd, F_RDLCK, 1, false);
  Mtx *m = new Mtx;
  m->name = name;
  m->fd = fd;
  *phmtx = addMtx(m);
  return NO_ERROR;
}

// Only the last close counts: it gives up the descriptor with its byte locks and frees the name
// for a new DosCreateMutexSem.
APIRET DosCloseMutexSem(HMTX h) {
  Mtx *m = lookup(h);
  if (!m) return ERROR_INVALID_HANDLE;
  std::lock_guard<std::mutex> g(gMtxLock);
  if (--m->opens > 0) return NO_ERROR;
  if (m->fd >= 0) {
    close(m->fd);
    m->fd = -1;
  }
  if (!m->name.empty()) gNamed.erase(m->name);
  // The record stays (closed) so that a stale handle fails cleanly and a
  // thread still waiting on it never reaches freed memory.
  m->closed = true;
  return NO_ERROR;
}

// Takes the mutex in two stages, first against the threads of this process and then against other
// processes. The owner may request it again, up to a depth of 65535, and must release it as often.
APIRET DosRequestMutexSem(HMTX h, ULONG timeout) {
  Mtx *m = lookup(h);
  if (!m) return ERROR_INVALID_HANDLE;
  TID self = pmCurrentThread();
  std::unique_lock<std::mutex> g(m->m);
  if (m->owner == self) {
    if (m->count == 0xFFFF) return ERROR_TOO_MANY_SEM_REQUESTS;
    m->count++;
    return NO_ERROR;
  }
  if (!waitPumping(g, m, timeout)) return ERROR_TIMEOUT;
  m->owner = self;  // reserve in this process, then across processes
  m->count = 1;
  if (m->fd >= 0) {
    // takeFile sleeps and may pump messages, so m is released meanwhile. The owner set above keeps
    // the other threads of this process waiting in waitPumping.
    g.unlock();
    bool ok = takeFile(m, timeout);
    g.lock();
    if (!ok) {
      // Undoes the reservation and wakes local waiters, which would otherwise go on waiting for an
      // owner that holds nothing.
      m->owner = 0;
      m->count = 0;
      m->cv.notify_all();
      return ERROR_TIMEOUT;
    }
  }
  return NO_ERROR;
}

// Only the owning thread may release, and only the release that brings count to 0 frees the mutex.
APIRET DosReleaseMutexSem(HMTX h) {
  Mtx *m = lookup(h);
  if (!m) return ERROR_INVALID_HANDLE;
  std::lock_guard<std::mutex> g(m->m);
  if (m->owner != pmCurrentThread() || m->count == 0) return ERROR_NOT_OWNER;
  if (--m->count == 0) {
    m->owner = 0;
    // Done while m is still held. Otherwise the next local owner could lock byte 0 through the
    // same descriptor, and this unlock would then take that lock away.
    if (m->fd >= 0) fileLock(m->fd, F_UNLCK, 0, false);
    m->cv.notify_all();
  }
  return NO_ERROR;
}

// Reports ownership inside this process; a mutex held by another process shows owner 0 here.
APIRET DosQueryMutexSem(HMTX h, PID *ppid, TID *ptid, ULONG *pulCount) {
  Mtx *m = lookup(h);
  if (!m) return ERROR_INVALID_HANDLE;
  std::lock_guard<std::mutex> g(m->m);
  if (ppid) *ppid = m->owner ? (PID)getpid() : 0;
  if (ptid) *ptid = m->owner;
  if (pulCount) *pulCount = m->count;
  return NO_ERROR;
}

// ---- modules ----------------------------------------------------------------
#include <dirent.h>
#include <dlfcn.h>

namespace {
// refs counts successful DosLoadModule calls, while the record keeps just one dlopen reference
// whatever refs says.
struct ModRec {
  void *dl;
  int refs;
  std::string path;
};
std::mutex gModLock;
std::map<HMODULE, ModRec> gMods;
HMODULE gNextMod = 0x100;

std::string programDir() {
  std::string p = pmProgramPath();
  size_t s = p.rfind('/');
  return s == std::string::npos ? std::string() : p.substr(0, s);
}
}  // namespace

// Worked out once, even when threads race for it, and kept in static storage so that the pointer
// stays valid. readlink adds no terminator, so it is set here; a failure gives an empty path.
const char *pmProgramPath(void) {
  static char path[PATH_MAX];
  static std::once_flag once;
  std::call_once(once, [] {
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    path[n > 0 ? n : 0] = 0;
  });
  return path;
}

// A name with a slash is used as it is. Otherwise VUMEXDLG becomes libvumexdlg.so, looked for
// beside the program first and then by the loader's own search. On failure pszFailName receives
// the requested name, cut to cbName.
APIRET DosLoadModule(char *pszFailName, ULONG cbName, PCSZ pszModName, HMODULE *phmod) {
  if (!phmod || !pszModName || !*pszModName) return ERROR_INVALID_PARAMETER;
  *phmod = 0;
  std::vector<std::string> tries;
  if (strchr(pszModName, '/')) {
    tries.push_back(pszModName);
  } else {
    std::string lib = "lib";
    for (const char *p = pszModName; *p; p++) lib += (char)tolower((unsigned char)*p);
    lib += ".so";
    std::string dir = programDir();
    if (!dir.empty()) tries.push_back(dir + "/" + lib);
    tries.push_back(lib);
  }
  void *dl = nullptr;
  std::string used;
  for (const std::string &t : tries) {
    dl = dlopen(t.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (dl) {
      used = t;
      break;
    }
  }
  if (!dl) {
    if (pszFailName && cbName) {
      size_t n = strlen(pszModName);
      if (n >= cbName) n = cbName - 1;
      memcpy(pszFailName, pszModName, n);
      pszFailName[n] = 0;
    }
    return ERROR_MOD_NOT_FOUND;
  }
  HMODULE h;
  {
    std::lock_guard<std::mutex> g(gModLock);
    // dlopen returns the same handle for a library that is already loaded, so comparing dl
    // recognises it even under another name.
    for (auto &m : gMods)
      if (m.second.dl == dl) {
        m.second.refs++;
        dlclose(dl);  // dlopen counted it once more
        *phmod = m.first;
        return NO_ERROR;
      }
    h = gNextMod++;
    gMods[h] = {dl, 1, used};
  }
  // Optional: a module without this function loads normally and simply has no resources.
  PFN_PMRESOURCES fn = (PFN_PMRESOURCES)dlsym(dl, "pmModuleResourceTable");
  if (fn) pmRegisterResources(h, fn());
  *phmod = h;
  return NO_ERROR;
}

APIRET DosQueryProcAddr(HMODULE hmod, ULONG ordinal, PCSZ pszName, PFN *ppfn) {
  (void)ordinal;  // our modules export by name only
  if (!ppfn) return ERROR_INVALID_PARAMETER;
  *ppfn = nullptr;
  if (!pszName) return ERROR_PROC_NOT_FOUND;
  void *dl;
  {
    std::lock_guard<std::mutex> g(gModLock);
    auto it = gMods.find(hmod);
    if (it == gMods.end()) return ERROR_INVALID_HANDLE;
    dl = it->second.dl;
  }
  void *p = dlsym(dl, pszName);
  if (!p) return ERROR_PROC_NOT_FOUND;
  *ppfn = (PFN)p;
  return NO_ERROR;
}

// Each load needs one free; only the last one goes on to unload.
APIRET DosFreeModule(HMODULE hmod) {
  void *dl = nullptr;
  {
    std::lock_guard<std::mutex> g(gModLock);
    auto it = gMods.find(hmod);
    if (it == gMods.end()) return ERROR_INVALID_HANDLE;
    if (--it->second.refs > 0) return NO_ERROR;
    dl = it->second.dl;
    gMods.erase(it);
  }
  // The order matters: the backend hears of it while the module's code and data are still mapped,
  // then the resource table is withdrawn, and only then is the library closed. gModLock is
  // released by now, so the callback may use the module calls.
  const PmWindowBackend *b = pmWindowBackend();
  if (b && b->moduleFreed) b->moduleFreed(hmod);
  pmRegisterResources(hmod, nullptr);
  dlclose(dl);
  return NO_ERROR;
}

// ---- resources ----------------------------------------------------------------
namespace {
std::mutex gResLock;
// Holds the pointers as registered, not copies, so a table must stay in place until it is
// withdrawn.
std::map<HMODULE, const PmResources *> gRes;
struct MadeBitmap {
  const unsigned char *data;
  size_t size;
};
// Results of make, keyed by the address of the resource record and guarded by gResLock.
std::map<const PmBitmapRes *, MadeBitmap> gMade;
}  // namespace

// A null res withdraws the module's table. Strings go to their own table under their own lock,
// after gResLock is released.
void pmRegisterResources(HMODULE hmod, const PmResources *res) {
  {
    std::lock_guard<std::mutex> g(gResLock);
    if (res) gRes[hmod] = res;
    else gRes.erase(hmod);
  }
  if (res && res->strings && res->nStrings) pmRegisterStrings(hmod, res->strings, res->nStrings);
}

const PmResources *pmModuleResources(HMODULE hmod) {
  std::lock_guard<std::mutex> g(gResLock);
  auto it = gRes.find(hmod);
  return it == gRes.end() ? nullptr : it->second;
}

// This and the similar lookups below search in order, so the first entry with the id wins. The
// result points into the registered table and is good only as long as that table is.
const PmMenuRes *pmFindMenu(HMODULE hmod, ULONG id) {
  const PmResources *r = pmModuleResources(hmod);
  if (!r) return nullptr;
  for (size_t i = 0; i < r->nMenus; i++)
    if (r->menus[i].id == id) return &r->menus[i];
  return nullptr;
}

const PmAccelTableRes *pmFindAccel(HMODULE hmod, ULONG id) {
  const PmResources *r = pmModuleResources(hmod);
  if (!r) return nullptr;
  for (size_t i = 0; i < r->nAccels; i++)
    if (r->accels[i].id == id) return &r->accels[i];
  return nullptr;
}

const PmBitmapRes *pmFindBitmap(HMODULE hmod, ULONG id) {
  const PmResources *r = pmModuleResources(hmod);
  if (!r) return nullptr;
  for (size_t i = 0; i < r->nBitmaps; i++)
    if (r->bitmaps[i].id == id) return &r->bitmaps[i];
  return nullptr;
}

const unsigned char *pmBitmapData(HMODULE hmod, ULONG id, size_t *size) {
  const PmBitmapRes *b = pmFindBitmap(hmod, id);
  if (!b) return nullptr;
  if (b->data) {
    if (size) *size = b->size;
    return b->data;
  }
  if (!b->make) return nullptr;
  // Held across make, so each bitmap is made once even when threads ask together. make must
  // therefore not call the resource lookups, which take the same lock. Whatever it returns is
  // remembered, a null included.
  std::lock_guard<std::mutex> g(gResLock);
  auto it = gMade.find(b);
  if (it == gMade.end()) {
    size_t n = 0;
    const unsigned char *d = b->make(&n);
    it = gMade.emplace(b, MadeBitmap{d, n}).first;
  }
  if (size) *size = it->second.size;
  return it->second.data;
}

const void *pmFindDialog(HMODULE hmod, ULONG id) {
  const PmResources *r = pmModuleResources(hmod);
  if (!r) return nullptr;
  for (size_t i = 0; i < r->nDialogs; i++)
    if (r->dialogs[i].id == id) return r->dialogs[i].tmpl;
  return nullptr;
}

// ---- task list -------------------------------------------------------------------
namespace {
std::mutex gSwLock;
// The descriptor stays open for as long as the entry lives, because its lock is what shows other
// processes that the entry is current.
std::map<ULONG, std::pair<int, std::string>> gSwitch;  // entry -> fd, path
ULONG gNextSwitch = 1;

std::string switchDir() {
  std::string d = lockDir() + "/tasks";
  mkdir(d.c_str(), 0700);
  return d;
}
}  // namespace

// Emptied first, so that a shorter title leaves no tail of the longer one; pwrite at 0 makes the
// file position irrelevant.
static void writeTitle(int fd, PCSZ title) {
  std::string t = title ? title : "";
  if (ftruncate(fd, 0) != 0) return;
  if (pwrite(fd, t.data(), t.size(), 0) < 0) return;
}

// Publishes the program as a file named by process id and serial number, such as 1234-0, holding
// the title. The kernel drops the lock when the process ends, even by a crash, so no clean-up is
// needed for others to notice. Returns 0 on failure.
ULONG pmAddSwitchEntry(PCSZ title) {
  static std::atomic<unsigned> serial{0};
  std::string path = switchDir() + "/" + std::to_string((long)getpid()) + "-" + std::to_string(serial++);
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return 0;
  if (!fileLock(fd, F_WRLCK, 0, false)) {
    close(fd);
    unlink(path.c_str());
    return 0;
  }
  writeTitle(fd, title);
  std::lock_guard<std::mutex> g(gSwLock);
  ULONG id = gNextSwitch++;
  gSwitch[id] = {fd, path};
  return id;
}

void pmChangeSwitchEntry(ULONG entry, PCSZ title) {
  std::lock_guard<std::mutex> g(gSwLock);
  auto it = gSwitch.find(entry);
  if (it != gSwitch.end()) writeTitle(it->second.first, title);
}

void pmRemoveSwitchEntry(ULONG entry) {
  std::lock_guard<std::mutex> g(gSwLock);
  auto it = gSwitch.find(entry);
  if (it == gSwitch.end()) return;
  unlink(it->second.second.c_str());
  close(it->second.first);
  gSwitch.erase(it);
}

// Counts the live entries whose title contains text, with case mattering, or all live ones when
// text is null. Entries left behind by ended programs are deleted on the way.
ULONG pmCountSwitchEntries(PCSZ text) {
  std::string dir = switchDir();
  DIR *d = opendir(dir.c_str());
  if (!d) return 0;
  ULONG n = 0;
  while (struct dirent *de = readdir(d)) {
    if (de->d_name[0] == '.') continue;
    std::string path = dir + "/" + de->d_name;
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) continue;
    // Our own entries are held through other descriptions, so they count as
    // held here too.
    if (fileLock(fd, F_RDLCK, 0, false)) {
      // Nobody holds it: the program that made it has ended.
      unlink(path.c_str());
      close(fd);
      continue;
    }
    char buf[512];
    // Just the first 511 bytes of a title are searched; a failed read counts as an empty title.
    ssize_t r = pread(fd, buf, sizeof buf - 1, 0);
    close(fd);
    buf[r > 0 ? r : 0] = 0;
    if (!text || strstr(buf, text)) n++;
  }
  closedir(d);
  return n;
}

// Gives 0xRRGGBB for an index of a 256-colour palette: 16 fixed colours, a 6 x 6 x 6 colour cube,
// then 24 greys. An index outside 0 to 255 gives black.
ULONG pmSystemColour(LONG i) {
  static const ULONG std16[16] = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0,
                                  0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
  if (i < 0 || i > 255) return 0;
  if (i < 16) return std16[i];
  if (i < 232) {
    // Red changes slowest and blue fastest, in steps of 51. Index 209 gives k 193, so r 5, g 2 and
    // b 1, which is 0xFF6633.
    LONG k = i - 16, r = k / 36, g = (k / 6) % 6, b = k % 6;
    return (ULONG)((r * 51) << 16 | (g * 51) << 8 | (b * 51));
  }
  // The greys run from 0x080808 at 232 to 0xEEEEEE at 255, so black and white themselves come only
  // from the other two ranges.
  LONG v = 8 + (i - 232) * 10;
  return (ULONG)(v << 16 | v << 8 | v);
}
