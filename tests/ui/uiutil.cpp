/*
 * Runs window scenarios in forked children and carries each result back over a pipe as text, where
 * an empty string means success. Inside a child, runViewer sets up the environment and keeps the
 * window loop on the calling thread while a helper thread polls, checks and posts the close;
 * openMainWindow instead builds the window without entering that loop. The pixel helpers return
 * tightly packed R G B rows, top first, so their results can be compared byte by byte.
 */
#include "uiutil.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define VUMEX_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VUMEX_LSAN 1
#endif
#endif
#if VUMEX_LSAN
#include <sanitizer/lsan_interface.h>
#endif

#include <atomic>
#include <chrono>
#include <thread>

namespace ui {

// Lives in process memory: when runViewer runs under inChild, a check must read it in the child,
// since the parent's copy stays unchanged.
std::vector<std::string> gBoxes;

std::string inChild(const std::function<std::string()> &fn, int limitSec) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  pid_t pid = fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    close(fds[0]);
    std::string r = fn();
#if VUMEX_LSAN
    // The child ends without exit handlers: look for leaks here.
    if (__lsan_do_recoverable_leak_check()) r += " [LeakSanitizer found leaks in the child]";
#endif
    // Success travels as "ok" and is turned back into an empty string by the parent.
    if (r.empty()) r = "ok";
    ssize_t w = write(fds[1], r.data(), r.size());
    (void)w;
    close(fds[1]);
    // _exit skips the atexit handlers and static destructors that the child inherited from the
    // parent.
    _exit(0);
  }
  // The parent must drop its write end, or the read loop below would never see end of file.
  close(fds[1]);
  std::string out;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(limitSec);
  int status = 0;
  bool ended = false;
  while (std::chrono::steady_clock::now() < until) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!ended) {
    kill(pid, SIGKILL);
    // Reaps the killed child so that no zombie is left.
    waitpid(pid, &status, 0);
    close(fds[0]);
    return "the viewer did not end (deadlock?)";
  }
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, (size_t)n);
  close(fds[0]);
  // The status is the raw wait value, so on Linux an exit code of 1 is reported as 256.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "child ended abnormally (status " + std::to_string(status) + ") " + out;
  return out == "ok" ? std::string() : out;
}

bool waitFor(const std::function<bool()> &pred, int limitMs) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (std::chrono::steady_clock::now() < until) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last try after the limit, so pred runs at least once even with a limit of 0.
  return pred();
}

void isolate(const std::string &dir) {
  std::string rt = dir + "/run", cfg = dir + "/config";
  // The mkdir results are ignored, so directories left by an earlier call are reused; dir itself
  // must exist.
  mkdir(rt.c_str(), 0700);
  mkdir(cfg.c_str(), 0700);
  setenv("XDG_RUNTIME_DIR", rt.c_str(), 1);
  setenv("XDG_CONFIG_HOME", cfg.c_str(), 1);
}

std::string runViewer(const std::string &dir, const std::vector<std::string> &args,
                      const std::function<std::string()> &check) {
  isolate(dir);
  pmSetScreenSize(1024, 768);
  static std::vector<std::string> *boxes = &gBoxes;
  boxes->clear();
  pmSetMessageBoxResponder(
      [](PCSZ text, PCSZ, ULONG, void *) -> ULONG {
        boxes->push_back(text);
        return MBID_OK;
      },
      nullptr);
  std::vector<std::string> keep = {"vumex"};
  keep.insert(keep.end(), args.begin(), args.end());
  std::vector<char *> argv;
  // argv points into the strings of keep, which must not grow or change after this. One argument
  // gives argc 2 and three pointers, the last null.
  for (auto &a : keep) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string report;
  std::thread t([&] {
    if (!waitFor([] { return Hwnd != 0 && HwndClient != 0 && FirstPaint == 0; })) {
      report = "the window never painted";
    } else {
      report = check();
    }
    if (Hwnd) WinPostMsg(Hwnd, WM_CLOSE, MPVOID, MPVOID);
  });
  std::string prog = dir + "/vumex";
  vumexRun((int)keep.size(), argv.data(), prog.c_str());
  // The helper thread writes report, so it may be read only after the join.
  t.join();
  return report;
}

std::string openMainWindow(LONG w, LONG h) {
  vumexRegisterResources();
  Hab = WinInitialize(0);
  Hmq = WinCreateMsgQueue(Hab, 0);
  if (w && h) pmSetScreenSize(w, h);
  char failed[CCHMAXPATH];
  if (DosLoadModule(failed, sizeof failed, "VUMEXDLG", &HM_dlg) != NO_ERROR) return std::string("no module ") + failed;
  WinRegisterClass(Hab, "Client Window", ClientWinProc, CS_SIZEREDRAW, 0);
  ULONG fl = FCF_TITLEBAR | FCF_SYSMENU | FCF_MENU | FCF_SIZEBORDER | FCF_MINMAX | FCF_VERTSCROLL | FCF_HORZSCROLL |
             FCF_ACCELTABLE;
  Hwnd = WinCreateStdWindow(HWND_DESKTOP, 0, &fl, "Client Window", Title, 0, NULLHANDLE, 200, &HwndClient);
  return Hwnd ? std::string() : std::string("no main window");
}

std::string frameTitle() {
  char buf[512];
  WinQueryWindowText(Hwnd, sizeof buf, buf);
  return buf;
}

std::vector<unsigned char> vbufRegion(LONG x0, LONG yTop, LONG w, LONG h) {
  std::vector<unsigned char> out;
  const BITMAPFILEHEADER2 *fh = (const BITMAPFILEHEADER2 *)Vbuf;
  LONG cy = (LONG)fh->bmp2.cy;
  unsigned bpp = fh->bmp2.cBitCount;
  // Rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, giving a stride of 16 bytes, not
  // 15.
  size_t stride = (((size_t)bpp * fh->bmp2.cx + 31) / 32) * 4;
  const RGB2 *pal = (const RGB2 *)(Vbuf + 78);
  for (LONG y = yTop; y < yTop + h; y++) {
    // Rows are stored bottom up: with cy 10, y 0 reads stored row 9.
    const unsigned char *row = Vbuf + fh->offBits + stride * (size_t)(cy - 1 - y);
    for (LONG x = x0; x < x0 + w; x++) {
      // 24-bit pixels lie as B G R, so pixel 2 is read from bytes 8, 7, 6; otherwise each byte is
      // a palette index.
      if (bpp == 24) {
        out.push_back(row[3 * x + 2]);
        out.push_back(row[3 * x + 1]);
        out.push_back(row[3 * x]);
      } else {
        const RGB2 &c = pal[row[x]];
        out.push_back(c.bRed);
        out.push_back(c.bGreen);
        out.push_back(c.bBlue);
      }
    }
  }
  return out;
}

std::vector<unsigned char> grabClient(LONG *w, LONG *h) {
  unsigned char *px = nullptr;
  std::vector<unsigned char> out;
  if (!pmGrabWindow(HwndClient, w, h, &px)) return out;
  // The pixels are copied before the grab is freed.
  out.assign(px, px + (size_t)*w * *h * 3);
  pmFreeGrab(px);
  return out;
}

std::string writePattern(const std::string &dir, const std::string &name, int w, int h) {
  std::string path = dir + "/" + name;
  std::vector<unsigned char> data;
  std::string hdr = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  data.assign(hdr.begin(), hdr.end());
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      // The casts wrap modulo 256: x 40, y 0 gives 280, stored as 24, then 5 and 120.
      data.push_back((unsigned char)(x * 7 + y));
      data.push_back((unsigned char)(y * 5 + (x >> 3)));
      data.push_back((unsigned char)((x ^ y) * 3));
    }
  vt::writeFile(path, data);
  return path;
}

// 0 while the thread has yet to get the lock, 1 while it holds it, 2 to make it let go.
static std::atomic<int> gHeldState;

// Returns only once the thread has the lock, so the caller can rely on it being held.
LoadHeld::LoadHeld() {
  gHeldState = 0;
  DosCreateThread(&t, [](void *) {
    DosRequestMutexSem(HmtxLoad, SEM_INDEFINITE_WAIT);
    gHeldState = 1;
    while (gHeldState == 1) DosSleep(1);
    DosReleaseMutexSem(HmtxLoad);
  }, nullptr, 0, 65536);
  while (gHeldState == 0) DosSleep(1);
}

// The release happens on the thread that took the mutex, as its ownership requires; waiting for
// that thread ensures it has let go before the destructor returns.
LoadHeld::~LoadHeld() {
  gHeldState = 2;
  DosWaitThread(&t, DCWW_WAIT);
}

}  // namespace ui
