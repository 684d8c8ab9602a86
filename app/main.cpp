// The viewer: start-up, settings and shutdown, and the main window.
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "browse.h"
#include "vumexdlg.h"
#include "vumexwin.h"
#include "slide.h"
#include "drop.h"
#include "view.h"

// Runs the viewer from start-up to shutdown: vumexRun acquires the system objects, reads the
// settings, creates the window, opens the pictures named on the command line and then dispatches
// messages until the loop ends. Pictures are loaded on another thread; WM_BMPREADY tells the
// client window that a bitmap is ready, and the next paint takes it over from Vbuf under HmtxVbuf,
// fits the frame and resets the scroll bars. FirstPaint carries the kind of paint that is due, and
// the scroll offsets, sizes and client presentation space are shared by the handlers. Settings
// start from defaults, are overlaid from the profile and go back to it through saveSettings,
// recentSave and profileWrite. Window coordinates have their origin at the bottom left, with y
// growing upwards.
HWND HwndVScr, HwndHScr, HwndPopM;
LONG CxWin = 360, CyWin = 128, CxScr, CyScr;
// XVEdge is counted from the picture's left edge, YVEdge from its bottom edge: YVEdge 0 shows the
// lowest rows, and the viewed height less CyWin shows the top.
LONG XVEdge, YVEdge;
// 1: a new bitmap waits in Vbuf; 2: the logo is due; 0: a plain repaint. After a paint with 1 or
// 2, paintClient releases HmtxVbuf.
ULONG FirstPaint;
USHORT FlUsingFileDlg;
char **SlideFiles;
// The named mutex that lets one instance at a time read its settings, count the running copies and
// place its window.
HMTX HmtxOpen;

// These four live as long as the client window: a bitmap or palette has to be deselected from
// HpsClient before it can be deleted.
static HDC HdcClient;
static HPS HpsClient;
static HBITMAP HbmScreen;
static HPAL HpalWin;
static int ActivatePending = 1;

static const char StartMutexName[] = "\\SEM32\\VUMEXOPN";

// ---- the benchmark's log ------------------------------------------------------------
// VUMEX_PAINT_LOG=FILE appends a line "STEP CPU SECONDS" (the process's
// processor time and the monotonic clock) for each step of a load and each
// paint, for bench/viewer_paint.sh.
static int PaintLogFd = -1;
extern void (*LoadStepLog)(const char *step);  // the load path's, when set

// Called from the window's thread and, through LoadStepLog, from the load's; each line goes out in
// a single write to a file opened for appending.
void paintLog(const char *step) {
  if (PaintLogFd < 0) return;
  struct timespec cpu, ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
  clock_gettime(CLOCK_MONOTONIC, &ts);
  char line[128];
  int n = mysnprintf(line, sizeof line, "%s %lld.%09ld %lld.%09ld\n", step, (long long)cpu.tv_sec, cpu.tv_nsec,
                     (long long)ts.tv_sec, ts.tv_nsec);
  // A failed write switches the log off for the rest of the run.
  if (n > 0 && write(PaintLogFd, line, (size_t)n) < 0) PaintLogFd = -1;
}

static void openPaintLog(void) {
  const char *path = getenv("VUMEX_PAINT_LOG");
  if (!path || !*path) return;
  PaintLogFd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  // The load path gets its hook only once the file is open, so that without a log it merely tests
  // a null pointer.
  if (PaintLogFd >= 0) LoadStepLog = paintLog;
}

// ---- profile ------------------------------------------------------------------------
int profileWrite(const char *key, const void *data, ULONG size) {
  HINI hini = PrfOpenProfile(Hab, VumexPath);
  if (!hini) return 0;
  BOOL ok = PrfWriteProfileData(hini, TitleVumex, key, data, size);
  PrfCloseProfile(hini);
  return ok ? 1 : 0;
}

// A value that is missing or not of its full size keeps the default.
static void readData(HINI hini, const char *key, void *var, ULONG size) {
  // The value passes through a local buffer, so that var is not touched before the stored size has
  // been checked. The largest values read are the gamma curves with 1536 bytes.
  unsigned char buf[2048];
  ULONG cb = sizeof buf;
  if (size > sizeof buf) return;
  if (PrfQueryProfileData(hini, TitleVumex, key, buf, &cb) && cb == size) memcpy(var, buf, size);
}

// The byte counts here must equal those in initVumex: readData drops a value of another size, so
// changing a setting's type makes a stored one fall back to its default.
void saveSettings(void) {
  HINI hini = PrfOpenProfile(Hab, VumexPath);
  if (!hini) return;
  PrfWriteProfileString(hini, TitleVumex, "FileMask", FileMask);
  PrfWriteProfileString(hini, TitleVumex, "LoadPath", FilenameOpen);
  PrfWriteProfileData(hini, TitleVumex, "Systemcolor", &Systemcolor, 4);
  PrfWriteProfileData(hini, TitleVumex, "View", &View, 2);
  PrfWriteProfileData(hini, TitleVumex, "X68kDir", &X68kDir, 4);
  PrfWriteProfileData(hini, TitleVumex, "Join", &Join, 2);
  PrfWriteProfileData(hini, TitleVumex, "Volume", &Volume, 4);
  PrfWriteProfileData(hini, TitleVumex, "SwpTV", &SwpTextView, 36);
  PrfWriteProfileData(hini, TitleVumex, "SlideTime", &SlideTime, 4);
  PrfWriteProfileData(hini, TitleVumex, "ClipWindow", &ClipWindow, 4);
  PrfWriteProfileData(hini, TitleVumex, "SavePos", &SavePos, 4);
  PrfWriteProfileData(hini, TitleVumex, "ColTV", &ColTextView, 4);
  PrfWriteProfileData(hini, TitleVumex, "Overlap", &Overlap, 4);
  PrfWriteProfileData(hini, TitleVumex, "FlGamma", &FlGamma, 4);
  PrfWriteProfileData(hini, TitleVumex, "JpegRotate", &JpegRotate, 4);
  PrfWriteProfileData(hini, TitleVumex, "MaxColor", &MaxColor, 2);
  PrfCloseProfile(hini);
}

// Slots count from 0 and keys from 1: slot 0 is "Recent1".
static void recentKey(int i, char *key, size_t size) { mysnprintf(key, size, "Recent%d", i + 1); }

void recentSave(void) {
  HINI hini = PrfOpenProfile(Hab, VumexPath);
  if (!hini) return;
  for (int i = 0; i < RECENT_MAX; i++) {
    char key[16];
    recentKey(i, key, sizeof key);
    // A null string removes the key, so a list that has become shorter leaves no old entries
    // behind.
    PrfWriteProfileString(hini, TitleVumex, key, i < (int)RecentFiles.size() ? RecentFiles[i].c_str() : nullptr);
  }
  PrfCloseProfile(hini);
}

static void recentRead(HINI hini) {
  RecentFiles.clear();
  for (int i = 0; i < RECENT_MAX; i++) {
    char key[16], path[CCHMAXPATH];
    recentKey(i, key, sizeof key);
    PrfQueryProfileString(hini, TitleVumex, key, "", path, sizeof path);
    // Empty slots and repeated paths are passed over, so the list may come out shorter than the
    // keys and its entries move up.
    if (path[0] && std::find(RecentFiles.begin(), RecentFiles.end(), path) == RecentFiles.end())
      RecentFiles.push_back(path);
  }
}

// ---- start-up ---------------------------------------------------------------------------
// "/" also begins absolute paths here: it introduces an option only in an
// argument that has no other "/" and names no existing file.
static bool isFileArg(const char *a) {
  // "/p10,20" is an option as long as no such file exists; "/tmp/a.pic" is a file because of its
  // second slash, and "/tmp" because it exists.
  bool slashOpt = a[0] == '/' && !mystrchr(a + 1, '/') && access(a, F_OK) != 0;
  return a[0] != '-' && !slashOpt;
}

// Applies the options to the globals and returns the last file argument, or null. It has to run
// after initVumex, whose defaults and profile values would otherwise overwrite the position given
// here.
const char *getOpt(int argc, char **argv) {
  const char *file = nullptr;
  for (int i = 1; i < argc; i++) {
    const char *a = argv[i];
    if (!a) continue;
    if (isFileArg(a)) {
      file = a;
      continue;
    }
    switch (a[1]) {
    case 'H':
    case 'h': flShowHidden = 2; break;
    case 'P':
    case 'p': {
      // "-p100,50" gives x 100 and y 50: the first number ends at the comma, and any one character
      // may stand there. "-p100" leaves y at 0, and base 0 also admits hexadecimal numbers.
      char *end;
      long x = strtol(a + 2, &end, 0);
      long y = *end ? strtol(end + 1, nullptr, 0) : 0;
      PtlVumex.x = (LONG)x;
      PtlVumex.y = (LONG)y;
      // Tells placeRect that the place was asked for, so that it does not shift the window for
      // other running copies.
      SetPos = 1;
      break;
    }
    default: break;
    }
  }
  return file;
}

// The program's full path: as given when it names a directory, else looked
// for in the current directory and then on PATH. Empty when not found.
static void findProgram(const char *given, char *out) {
  out[0] = 0;
  if (!given || !*given) return;
  char buf[CCHMAXPATH];
  if (mystrchr(given, '/')) {
    // Symbolic links are resolved, so the profile and the documentation are looked for beside the
    // real program and not beside a link to it.
    if (realpath(given, buf)) mystrlcpy(out, buf, CCHMAXPATH);
    else mystrlcpy(out, given, CCHMAXPATH);
    return;
  }
  if (access(given, X_OK) == 0 && realpath(given, buf)) {
    mystrlcpy(out, buf, CCHMAXPATH);
    return;
  }
  const char *path = getenv("PATH");
  while (path && *path) {
    const char *sep = mystrchr(path, ':');
    size_t n = sep ? (size_t)(sep - path) : mystrlen(path);
    char cand[CCHMAXPATH];
    // An empty PATH entry is skipped, as is one whose path would not fit with its slash and
    // terminating zero.
    if (n > 0 && n + 2 + mystrlen(given) < sizeof cand) {
      memcpy(cand, path, n);
      cand[n] = 0;
      mystrlcat(cand, "/", sizeof cand);
      mystrlcat(cand, given, sizeof cand);
      if (access(cand, X_OK) == 0 && realpath(cand, buf)) {
        mystrlcpy(out, buf, CCHMAXPATH);
        return;
      }
    }
    path = sep ? sep + 1 : nullptr;
  }
}

// The path with the extension of its base name replaced by ".ini" (added
// when it has none).
static void iniBeside(const char *prog, char *out) {
  mystrlcpy(out, prog, CCHMAXPATH);
  char *slash = mystrrchr(out, '/');
  char *dot = mystrrchr(out, '.');
  // A dot counts only behind the first character of the base name: "/opt/v1.2/vumex" keeps its
  // directory and becomes "/opt/v1.2/vumex.ini", and a leading dot as in "/home/.vumex" is not
  // taken for an extension.
  if (dot && (!slash || dot > slash + 1)) *dot = 0;
  mystrlcat(out, ".ini", CCHMAXPATH);
}

// Where the profile goes when the program's directory cannot be written.
static void iniInConfig(const char *base, char *out) {
  char dir[CCHMAXPATH];
  const char *xdg = getenv("XDG_CONFIG_HOME");
  const char *home = getenv("HOME");
  if (xdg && *xdg) mysnprintf(dir, sizeof dir, "%s", xdg);
  else mysnprintf(dir, sizeof dir, "%s/.config", home && *home ? home : "/tmp");
  // The results are not looked at, since mkdir also fails for a directory that is already there.
  // Each call makes one level, so the parent of the first must exist.
  mkdir(dir, 0700);
  mystrlcat(dir, "/vumex", sizeof dir);
  mkdir(dir, 0700);
  mysnprintf(out, CCHMAXPATH, "%s/%s", dir, base);
}

// An installed copy is <prefix>/bin/NAME; its text is then
// <prefix>/share/vumex/NAME.txt, with the program's other data.
static void checkInstalledDocument(const char *prog, const char *beside) {
  char path[CCHMAXPATH];
  // For /usr/bin/vumex the first cut leaves "/usr/bin" and the second "/usr/", which gives
  // "/usr/share/vumex/vumex.ini"; checkDocument then replaces the extension by .doc and .txt.
  mystrlcpy(path, prog, sizeof path);
  char *slash = mystrrchr(path, '/');
  if (!slash) return;
  *slash = 0;
  slash = mystrrchr(path, '/');
  if (!slash) return;
  slash[1] = 0;
  char doc[CCHMAXPATH];
  if (mysnprintf(doc, sizeof doc, "%sshare/vumex/%s", path, baseName(beside)) >= (int)sizeof doc) return;
  checkDocument(doc);
  // checkDocument fills FilenameDoc even when it finds nothing, so the name beside the program is
  // put back.
  if (!Document) checkDocument(beside);
}

// Needs Hab and N_colors_s, from which the default of MaxColor is taken, and has to run before the
// window is created, which takes its title from here.
void initVumex(const char *programPath) {
  WinLoadString(Hab, NULLHANDLE, 401, sizeof TitleVumex, TitleVumex);
  mystrlcpy(Title, TitleVumex, sizeof Title);
  char prog[CCHMAXPATH];
  findProgram(programPath, prog);
  mystrlcpy(Filename, prog, sizeof Filename);
  char beside[CCHMAXPATH];
  if (prog[0]) {
    iniBeside(prog, beside);
    // The program's own documentation lies beside it, whatever the profile's place.
    checkDocument(beside);
    if (!Document) checkInstalledDocument(prog, beside);
    char dir[CCHMAXPATH];
    mystrlcpy(dir, beside, sizeof dir);
    char *slash = mystrrchr(dir, '/');
    // For a program in the root directory the slash itself stays, as an empty path would name no
    // directory.
    if (slash) slash[slash == dir ? 1 : 0] = 0;
    if (access(dir, W_OK) == 0) mystrlcpy(VumexPath, beside, sizeof VumexPath);
    else iniInConfig(baseName(beside), VumexPath);
  } else {
    iniInConfig("vumex.ini", VumexPath);
    checkDocument(VumexPath);
  }

  // Defaults first; each key read replaces its own.
  mystrlcpy(FileMask, "*.pic", sizeof FileMask);
  FilenameOpen[0] = 0;
  FitLarge = 0;
  Systemcolor = 0;
  View = VIEW_ORDERED;
  X68kDir = 1;
  Join = 1;
  Volume = 1;
  memset(&SwpTextView, 0, sizeof SwpTextView);
  SwpTextView.cx = 350;
  SwpTextView.cy = 190;
  SwpTextView.x = -10000;
  SlideTime = 15;
  ClipWindow = 0;
  SavePos = 1;
  // An x of -10000 stands for "no stored place": placeRect then works out its own.
  PtlVumex.x = PtlVumex.y = -10000;
  ColTextView = -2;
  Overlap = 0;
  FlGamma = 0;
  JpegRotate = 1;
  // A screen of 256 colours gives 0, one of 65536 gives 1 and one of 16777216 gives 2; a stored
  // value replaces this below.
  MaxColor = N_colors_s <= 256 ? 0 : N_colors_s <= 16777215 ? 1 : 2;
  GammaDef = 1.0f;
  for (int i = 0; i < 256; i++) {
    // Identity curves in three runs of 256 for red, green and blue, the order in which loadInput
    // copies them. The first table has five-bit values: 255 becomes 31.
    C_map_Def[i] = C_map_Def[256 + i] = C_map_Def[512 + i] = (USHORT)(i >> 3);
    C_map8_Def[i] = C_map8_Def[256 + i] = C_map8_Def[512 + i] = (USHORT)i;
  }

  HINI hini = PrfOpenProfile(Hab, VumexPath);
  if (hini) {
    char mask[9];
    PrfQueryProfileString(hini, TitleVumex, "FileMask", "*.pic", mask, sizeof mask);
    mystrlcpy(FileMask, mask, sizeof FileMask);
    PrfQueryProfileString(hini, TitleVumex, "LoadPath", "", FilenameOpen, sizeof FilenameOpen);
    readData(hini, "Systemcolor", &Systemcolor, 4);
    readData(hini, "View", &View, 2);
    readData(hini, "X68kDir", &X68kDir, 4);
    readData(hini, "Join", &Join, 2);
    readData(hini, "Volume", &Volume, 4);
    readData(hini, "SwpTV", &SwpTextView, 36);
    readData(hini, "SlideTime", &SlideTime, 4);
    readData(hini, "ClipWindow", &ClipWindow, 4);
    readData(hini, "SavePos", &SavePos, 4);
    // SavePos has to be read first: when it is off, the stored position is ignored, although
    // destroyClient writes one at each end.
    if (SavePos) readData(hini, "PtlVumex", &PtlVumex, 8);
    readData(hini, "ColTV", &ColTextView, 4);
    readData(hini, "Overlap", &Overlap, 4);
    readData(hini, "FlGamma", &FlGamma, 4);
    readData(hini, "JpegRotate", &JpegRotate, 4);
    readData(hini, "MaxColor", &MaxColor, 2);
    readData(hini, "FitLarge", &FitLarge, 4);
    readData(hini, "GammaDef", &GammaDef, 4);
    readData(hini, "MaxPixels", &MaxPixels, 8);
    // A limit of 0 would make pictureFits refuse every picture.
    if (MaxPixels == 0) MaxPixels = DEFAULT_MAX_PIXELS;
    // 1536 bytes are three runs of 256 values of two bytes.
    readData(hini, "C_map_Def", C_map_Def, 1536);
    readData(hini, "C_map8_Def", C_map8_Def, 1536);
    recentRead(hini);
    PrfCloseProfile(hini);
  }
  Gamma = GammaDef;
  SlideCondit = 0;
  SlidePause = 0;
  FlSlideList = 0;
  FlCapturing = 0;
}

// Returns NO_ERROR with the mutex held, after waiting for any other instance that is starting; the
// caller must release it. Any other code means that it is not held.
APIRET takeStartMutex(void) {
  APIRET rc = DosCreateMutexSem(StartMutexName, &HmtxOpen, DC_SEM_SHARED, FALSE);
  for (int tries = 0; rc == ERROR_DUPLICATE_NAME && tries < 3; tries++) {
    rc = DosOpenMutexSem(StartMutexName, &HmtxOpen);
    // The instance that owned the name may have ended between the two calls, so creation is tried
    // again; if yet another instance is quicker, the loop goes back to opening, three rounds at
    // most.
    if (rc == ERROR_SEM_NOT_FOUND) rc = DosCreateMutexSem(StartMutexName, &HmtxOpen, DC_SEM_SHARED, FALSE);
  }
  if (rc == NO_ERROR) rc = DosRequestMutexSem(HmtxOpen, SEM_INDEFINITE_WAIT);
  return rc;
}

// Takes over what a closing dialog leaves in its record: 391 is the slide list, 394 the text view.
// The record is only read here.
void procQuitDlg(ULONG id, void *record) {
  if (!record) return;
  if (id == 391) {
    FlSlideList = 0;
    if (((SlideListDlg *)record)->stopped) SlideCondit = 0;
  } else if (id == 394) {
    TextViewDlg *t = (TextViewDlg *)record;
    // With an empty name the present document stays as it is.
    if (t->docName[0]) {
      mystrlcpy(FilenameDoc, t->docName, sizeof FilenameDoc);
      Document = 1;
    }
    memcpy(&SwpTextView, &t->swp, sizeof SwpTextView);
    ColTextView = t->backColor;
  }
}

// ---- placing and fitting -------------------------------------------------------------
void placeRect(LONG W, LONG H, ULONG copies, LONG *px, LONG *pbottom) {
  // Half of what the frame adds to the picture's height. With H 188 and CyV 128 the step is 30, so
  // a third copy (copies 2) lies 60 pixels further right and lower.
  LONG step = (H - CyV) / 2;
  if (SetPos) copies = 0;
  LONG x, bottom;
  if (PtlVumex.x == -10000) {
    // A quarter of the free space stays at the left and above: on a 1024 x 768 screen a 400 x 188
    // frame gets x 156 and bottom 435, which leaves 145 above it.
    x = (CxScr - W) / 4;
    bottom = 3 * (CyScr - H) / 4;
  } else {
    x = PtlVumex.x;
    // PtlVumex.y is the top edge, as destroyClient stores it, so a frame of another height keeps
    // its upper left corner.
    bottom = PtlVumex.y - H;
  }
  x += (LONG)copies * step;
  bottom -= (LONG)copies * step;
  // The order of the limits matters: the left edge wins over the right one, and a frame taller
  // than the screen gets its top edge, with the title bar, at the top of the screen while its
  // lower part hangs below.
  if (x + step > CxScr) x = CxScr - step;
  if (x < 0) x = 0;
  if (bottom + H > CyScr) bottom = CyScr - H;
  if (bottom < -CyV) bottom = -CyV;
  *px = x;
  *pbottom = bottom;
}

void PlaceTheWindow(HWND frame, ULONG copies) {
  CxScr = WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN);
  CyScr = WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN);
  RECTL r = {0, 0, CxV, CyV};
  // Turns the client's rectangle into the frame's, borders, title, menu and scroll bars included.
  WinCalcFrameRect(frame, &r, TRUE);
  LONG W = r.xRight - r.xLeft, H = r.yTop - r.yBottom;
  LONG x, bottom;
  placeRect(W, H, copies, &x, &bottom);
  WinSetWindowPos(frame, HWND_TOP, x, bottom, W, H, SWP_MOVE | SWP_SIZE | SWP_SHOW);
}

// Works on the top edge instead of the bottom. With clip the frame is cut where it leaves the
// screen: on a screen 1024 wide, x 800 and width 400 give 224. Without clip the width stays 400,
// as only sizes beyond the whole screen are reduced and the place is kept.
void fitRect(LONG *px, LONG *ptop, LONG *pcx, LONG *pcy, ULONG clip) {
  LONG x = *px, top = *ptop, cx = *pcx, cy = *pcy;
  if (clip) {
    if (x < 0) x = 0;
    if (top > CyScr) top = CyScr;
    if (x + cx > CxScr) cx = CxScr - x;
    // The bottom edge would lie below the screen, so the height becomes the distance from the top
    // edge down to 0.
    if (top - cy < 0) cy = top;
  } else {
    if (cx > CxScr) cx = CxScr;
    if (cy > CyScr) cy = CyScr;
  }
  *px = x;
  *ptop = top;
  *pcx = cx;
  *pcy = cy;
}

// Resizes the frame around the picture with its upper left corner held: the bottom is worked out
// anew from the old top edge. In full-screen view nothing is moved.
void fitFrameToBitmap(void) {
  if (viewFullScreen()) return;
  CxScr = WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN);
  CyScr = WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN);
  SWP swp;
  WinQueryWindowPos(Hwnd, &swp);
  LONG x = swp.x, top = swp.y + swp.cy;
  RECTL r = {0, 0, 0, 0};
  viewFrameClient(&r.xRight, &r.yTop);
  WinCalcFrameRect(Hwnd, &r, TRUE);
  LONG cx = r.xRight - r.xLeft, cy = r.yTop - r.yBottom;
  fitRect(&x, &top, &cx, &cy, ClipWindow);
  WinSetWindowPos(Hwnd, HWND_TOP, x, top - cy, cx, cy, SWP_MOVE | SWP_SIZE | SWP_SHOW);
}

// ---- scrolling ---------------------------------------------------------------------------
static void queryClientSize(void) {
  RECTL r;
  // When the query fails, the last known sizes stay in use.
  if (WinQueryWindowRect(HwndClient, &r)) {
    CxWin = r.xRight - r.xLeft;
    CyWin = r.yTop - r.yBottom;
  }
}

// Goes back to the picture's upper left corner and gives the bars their ranges. An axis on which
// the picture fits has its bar disabled and its offset at 0.
void setScrBars(void) {
  XVEdge = 0;
  YVEdge = 0;
  queryClientSize();
  LONG CxV = viewCx(), CyV = viewCy();  // the picture as painted
  if (CxV <= CxWin) {
    WinEnableWindow(HwndHScr, FALSE);
  } else {
    WinEnableWindow(HwndHScr, TRUE);
    WinSendMsg(HwndHScr, SBM_SETSCROLLBAR, MPFROMLONG(0), MPFROM2SHORT(0, CxV - CxWin));
    WinSendMsg(HwndHScr, SBM_SETTHUMBSIZE, MPFROM2SHORT(CxWin, CxV), MPVOID);
  }
  if (CyV <= CyWin) {
    WinEnableWindow(HwndVScr, FALSE);
  } else {
    // The top rows are shown first: a picture 500 high in a client 200 high gives YVEdge 300,
    // which is position 0 on a bar that runs from 0 to 300.
    YVEdge = CyV - CyWin;
    WinEnableWindow(HwndVScr, TRUE);
    WinSendMsg(HwndVScr, SBM_SETSCROLLBAR, MPFROMLONG(0), MPFROM2SHORT(0, CyV - CyWin));
    WinSendMsg(HwndVScr, SBM_SETTHUMBSIZE, MPFROM2SHORT(CyWin, CyV), MPVOID);
  }
}

MRESULT procVScr(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  LONG CyV = viewCy();
  switch (SHORT2FROMMP(mp2)) {
  case SB_LINEUP: YVEdge += 5; break;
  case SB_LINEDOWN: YVEdge -= 5; break;
  case SB_PAGEUP: YVEdge += CyWin; break;
  case SB_PAGEDOWN: YVEdge -= CyWin; break;
  case SB_SLIDERTRACK:
  // The bar counts from the top and YVEdge from the bottom, so the position is subtracted from the
  // range; SBM_SETPOS below gets the reverse.
  case SB_SLIDERPOSITION: YVEdge = CyV - CyWin - (SHORT)SHORT1FROMMP(mp2); break;
  default: return WinDefWindowProc(hwnd, msg, mp1, mp2);
  }
  // The lower limit is applied last: for a picture smaller than the client the upper one is
  // negative, and the offset has to end at 0.
  if (YVEdge > CyV - CyWin) YVEdge = CyV - CyWin;
  if (YVEdge < 0) YVEdge = 0;
  WinSendMsg(HwndVScr, SBM_SETPOS, MPFROMLONG(CyV - CyWin - YVEdge), MPVOID);
  WinInvalidateRect(hwnd, nullptr, FALSE);
  return (MRESULT)0;
}

MRESULT procHScr(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  LONG CxV = viewCx();
  switch (SHORT2FROMMP(mp2)) {
  case SB_LINELEFT: XVEdge -= 5; break;
  case SB_LINERIGHT: XVEdge += 5; break;
  case SB_PAGELEFT: XVEdge -= CxWin; break;
  case SB_PAGERIGHT: XVEdge += CxWin; break;
  case SB_SLIDERTRACK:
  // Bar and offset both count from the left here, so the position is used as it is.
  case SB_SLIDERPOSITION: XVEdge = (SHORT)SHORT1FROMMP(mp2); break;
  default: return WinDefWindowProc(hwnd, msg, mp1, mp2);
  }
  if (XVEdge > CxV - CxWin) XVEdge = CxV - CxWin;
  if (XVEdge < 0) XVEdge = 0;
  WinSendMsg(HwndHScr, SBM_SETPOS, MPFROMLONG(XVEdge), MPVOID);
  WinInvalidateRect(hwnd, nullptr, FALSE);
  return (MRESULT)0;
}

// ---- progress --------------------------------------------------------------------------------
// The product is taken in 64 bits: a pixel count times 100 passes 2^31.
static LONG percent(LONG height) {
  // As long as the total or the height is unknown the share is 0, which also avoids a division by
  // zero; the height serves for nothing else.
  if (Cndit_p2 == 0 || height == 0) return 0;
  return (LONG)((long long)Cndit_p * 100 / Cndit_p2);
}

// Runs on the timer that startLoadThread starts, every 333 ms, and reads the stage from Condition.
// While the load is merely requested the title stays as it is.
void procProgress(void) {
  if (Condition == COND_REQUESTED) return;
  char *dash = mystrrchr(Title, '-');
  // Cuts off what the last tick wrote behind the final dash, so that the stages replace one
  // another instead of piling up.
  if (dash) dash[1] = 0;
  size_t len = mystrlen(Title);
  switch (Condition) {
  case COND_IDLE:
    // The work ended: the title as a shown picture has it, with its place.
    WinStopTimer(Hab, HwndClient, TID_PROGRESS);
    showTitle();
    return;
  case COND_DECODING: mysnprintf(Title + len, sizeof Title - len, " Decoding(%3d%%)", (int)percent(CyOrg)); break;
  case COND_COLOURS: mystrlcat(Title, "Decreasing Colors", sizeof Title); break;
  case COND_CONVERTING: mysnprintf(Title + len, sizeof Title - len, " Converting(%3d%%)", (int)percent(CyV1)); break;
  default: break;
  }
  WinSetWindowText(Hwnd, Title);
}

// ---- painting ------------------------------------------------------------------------------------
void showTitle(void) {
  // Title itself stays free of the position. The 32 extra bytes suffice for two numbers of ten
  // digits with their brackets, 24 characters in all.
  char text[sizeof Title + 32];
  mystrlcpy(text, Title, sizeof text);
  int at, count;
  if (BrowseShown && !SlideCondit && Nofile == 0) {
    // A dropped picture is opened by name too: its folder is browsed.
    if (FilenameOpen[0]) browseSetCurrent(FilenameOpen);
    if (browsePosition(&at, &count)) {
      size_t n = mystrlen(text);
      mysnprintf(text + n, sizeof text - n, " (%d/%d)", at, count);
    }
  }
  WinSetWindowText(Hwnd, text);
}

static void takeNewBitmap(void) {
  // Stays held on return: paintClient releases it when the paint is over.
  DosRequestMutexSem(HmtxVbuf, SEM_INDEFINITE_WAIT);
  viewNewPicture();
  fitFrameToBitmap();
  showTitle();
  const BITMAPFILEHEADER2 *fh = (const BITMAPFILEHEADER2 *)Vbuf;
  HPAL pal = 0;
  if (MaxColor == MAXCOLOR_256) {
    ULONG table[256];
    // The count is limited to the table's size, as it governs the writes below.
    LONG n = N_colors > 256 ? 256 : N_colors < 0 ? 0 : N_colors;
    // Vbuf is laid out like a bitmap file: 14 bytes of file header and 64 of bitmap header, then
    // the colours.
    const RGB2 *p = (const RGB2 *)(Vbuf + 78);
    for (LONG i = 0; i < n; i++) table[i] = ((ULONG)p[i].bRed << 16) | ((ULONG)p[i].bGreen << 8) | p[i].bBlue;
    pal = GpiCreatePalette(Hab, LCOL_PURECOLOR, LCOLF_CONSECRGB, (ULONG)n, table);
  }
  // With more than 256 colours pal is 0, which selects the default palette. The old palette is
  // thereby deselected and can be deleted further down.
  GpiSelectPalette(HpsClient, pal);
  HBITMAP hbm = 0;
  // Only a bitmap whose header matches the sizes swapped in with it.
  if (fh->usType == 0x4D42 && fh->bmp2.cbFix == 64 && (LONG)fh->bmp2.cx == CxV && (LONG)fh->bmp2.cy == CyV &&
      fh->offBits >= 78 && fh->offBits <= fh->cbSize)
    hbm = GpiCreateBitmap(HpsClient, &fh->bmp2, CBM_INIT, Vbuf + fh->offBits, (const BITMAPINFO2 *)(Vbuf + 14));
  // If no bitmap could be made, the old one stays selected and goes on being shown.
  if (hbm) {
    GpiSetBitmap(HpsClient, hbm);
    // Selecting the new bitmap has freed the old one from this presentation space, but another may
    // still hold it; then one more try follows after 200 ms.
    if (HbmScreen && !GpiDeleteBitmap(HbmScreen) && WinGetLastError(Hab) == PMERR_BITMAP_IS_SELECTED) {
      DosSleep(200);
      GpiDeleteBitmap(HbmScreen);
    }
    HbmScreen = hbm;
  }
  if (HpalWin) GpiDeletePalette(HpalWin);
  HpalWin = pal;
  ULONG changed;
  WinRealizePalette(HwndClient, HpsClient, &changed);
  // A bitmap of the frame's old size brings no WM_SIZE: the scroll state
  // is reset here for every new bitmap.
  setScrBars();
}

static void paintClient(HWND hwnd) {
  // The frame is activated once, at the first paint.
  if (ActivatePending) {
    WinSetActiveWindow(HWND_DESKTOP, Hwnd);
    ActivatePending = 0;
  }
  RECTL rcl;
  WinBeginPaint(hwnd, HpsClient, &rcl);
  // Kept in a local, as the release and the log line after the paint depend on the kind that was
  // handled.
  ULONG fp = FirstPaint;
  if (fp == 1) takeNewBitmap();
  // The logo needs no request for HmtxVbuf: vumexRun created that mutex already owned by this
  // thread.
  if (fp == 2) {
    GpiSelectPalette(HpsClient, 0);
    HBITMAP hbm = GpiLoadBitmap(HpsClient, NULLHANDLE, 400, 0, 0);
    if (hbm) {
      GpiSetBitmap(HpsClient, hbm);
      if (HbmScreen) GpiDeleteBitmap(HbmScreen);
      HbmScreen = hbm;
    }
    ULONG changed;
    WinRealizePalette(hwnd, HpsClient, &changed);
  }
  queryClientSize();
  viewPaint(HpsClient, HbmScreen);
  WinEndPaint(HpsClient);
  // Ends the request made in takeNewBitmap, or for the logo the ownership that dates from the
  // mutex's creation; from then on another thread can have Vbuf.
  if (fp == 1 || fp == 2) DosReleaseMutexSem(HmtxVbuf);
  FirstPaint = 0;
  if (PaintLogFd >= 0) {
    char step[48];
    mysnprintf(step, sizeof step, "%s %d %d", fp == 1 ? "picture" : fp == 2 ? "logo" : "paint", (int)CxWin, (int)CyWin);
    paintLog(step);
  }
}

// ---- the client window ------------------------------------------------------------------------------
static void popupMenu(HWND hwnd, MPARAM mp1) {
  if (!HwndPopM) return;
  // In dialog units, mapped to pixels below, so the offset follows the size of the system font.
  POINTL off = {6, 4};
  WinMapDlgPoints(hwnd, &off, 1, TRUE);
  LONG x = (SHORT)SHORT1FROMMP(mp1) - off.x, y = (SHORT)SHORT2FROMMP(mp1) - off.y;
  WinPopupMenu(hwnd, hwnd, HwndPopM, x, y, 601,
               PU_POSITIONONITEM | PU_HCONSTRAIN | PU_VCONSTRAIN | PU_MOUSEBUTTON1 | PU_KEYBOARD | PU_SELECTITEM);
  auto attr = [](USHORT id, USHORT mask, bool on) {
    WinSendMsg(HwndPopM, MM_SETITEMATTR, MPFROM2SHORT(id, TRUE), MPFROM2SHORT(mask, on ? mask : 0));
  };
  ULONG loading = 0;
  // A count other than 0 means that a load holds the mutex; opening is then disabled, as it is
  // while the file dialog is in use.
  DosQueryMutexSem(HmtxLoad, nullptr, nullptr, &loading);
  attr(701, MIA_DISABLED, !SlideCondit);
  // Item 703 is enabled only in a running show and 704 only in a paused one, so at most one of
  // them can be chosen.
  attr(703, MIA_DISABLED, !(SlideCondit && !SlidePause));
  attr(704, MIA_DISABLED, !(SlideCondit && SlidePause));
  attr(632, MIA_DISABLED, !Comment);
  attr(633, MIA_CHECKED, Document == 1);
  attr(601, MIA_DISABLED, loading || FlUsingFileDlg);
  attr(604, MIA_DISABLED, loading || FlUsingFileDlg);
}

static void destroyClient(void) {
  WinStopTimer(Hab, HwndClient, TID_PROGRESS);
  SWP swp;
  if (viewQueryFrame(&swp)) {
    PtlVumex.x = swp.x;
    // Stored as the top edge, which is what placeRect expects at the next start.
    PtlVumex.y = swp.y + swp.cy;
  }
  profileWrite("PtlVumex", &PtlVumex, 8);
  // A running save ends first; its WM_SAVEDONE is handled while we wait.
  DosRequestMutexSem(HmtxSave, SEM_INDEFINITE_WAIT);
  DosReleaseMutexSem(HmtxSave);
  // The order is needed: bitmap and palette are deselected before they are deleted, and the
  // presentation space goes last.
  GpiSetBitmap(HpsClient, 0);
  if (HbmScreen) GpiDeleteBitmap(HbmScreen);
  HbmScreen = 0;
  GpiSelectPalette(HpsClient, 0);
  if (HpalWin) GpiDeletePalette(HpalWin);
  HpalWin = 0;
  GpiDestroyPS(HpsClient);
  HpsClient = 0;
}

// Handles the client's messages on the thread that created the window. Other threads do not paint
// but post: WM_BMPREADY sets up the next paint, and WM_SAVEDONE gives back a mutex.
MRESULT ClientWinProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
  case WM_CREATE: {
    HdcClient = WinOpenWindowDC(hwnd);
    SIZEL sizl = {0, 0};
    // One presentation space, tied to the window, serves all paints, so the selected bitmap and
    // palette last from one to the next.
    HpsClient = GpiCreatePS(Hab, HdcClient, &sizl, PU_PELS | GPIT_MICRO | GPIA_ASSOC);
    HWND frame = WinQueryWindow(hwnd, QW_PARENT);
    HwndVScr = WinWindowFromID(frame, FID_VERTSCROLL);
    HwndHScr = WinWindowFromID(frame, FID_HORZSCROLL);
    WinSetWindowBits(HwndVScr, QWL_STYLE, SBS_AUTOSIZE, SBS_AUTOSIZE);
    WinSetWindowBits(HwndHScr, QWL_STYLE, SBS_AUTOSIZE, SBS_AUTOSIZE);
    dropAttach(hwnd);
    return (MRESULT)FALSE;
  }
  case WM_DESTROY: destroyClient(); return (MRESULT)0;
  case WM_SIZE:
    setScrBars();
    WinInvalidateRect(hwnd, nullptr, FALSE);
    return (MRESULT)0;
  case WM_PAINT: paintClient(hwnd); return (MRESULT)0;
  case WM_ERASEBACKGROUND: return (MRESULT)TRUE;
  case WM_TIMER:
    if (SHORT1FROMMP(mp1) == TID_PROGRESS) {
      procProgress();
      return (MRESULT)0;
    }
    if (SHORT1FROMMP(mp1) == TID_SLIDE) {
      slideShow(SLIDE_TICK);
      return (MRESULT)0;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
  case WM_VSCROLL: return procVScr(hwnd, msg, mp1, mp2);
  case WM_HSCROLL: return procHScr(hwnd, msg, mp1, mp2);
  case WM_COMMAND:
    // The view gets each command first; what it does not take goes to procCommand.
    if (viewCommand(hwnd, SHORT1FROMMP(mp1))) return (MRESULT)0;
    return procCommand(hwnd, msg, mp1, mp2, HpsClient, HbmScreen, HpalWin);
  case WM_INITMENU:
    viewInitMenu(WinWindowFromID(Hwnd, FID_MENU), SHORT1FROMMP(mp1));
    return procMenu(hwnd, WinWindowFromID(Hwnd, FID_MENU), msg, mp1, mp2);
  case WM_REALIZEPALETTE: {
    ULONG changed = 0;
    // Repaints only when the realization changed colours.
    if (WinRealizePalette(hwnd, HpsClient, &changed) > 0) WinInvalidateRect(hwnd, nullptr, FALSE);
    return (MRESULT)0;
  }
  case WM_BUTTON1DOWN:
    // During a capture the click becomes command 626 with the pointer's position, and the view
    // does not see it.
    if (FlCapturing) {
      WinSendMsg(Hwnd, WM_COMMAND, MPFROM2SHORT(626, 0), mp1);
      return (MRESULT)TRUE;
    }
    viewMouse(hwnd, msg, mp1, mp2);
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
  case WM_MOUSEMOVE:
  case WM_BUTTON1UP:
  case WM_MOUSEWHEEL: viewMouse(hwnd, msg, mp1, mp2); return WinDefWindowProc(hwnd, msg, mp1, mp2);
  case WM_BUTTON1DBLCLK:
    if (SlideCondit) slideShow(SLIDE_NEXT);
    return (MRESULT)FALSE;
  case WM_XBUTTON1DOWN:
  case WM_XBUTTON2DOWN:
    // Posted rather than sent, so the command runs after this message has been dealt with.
    WinPostMsg(Hwnd, WM_COMMAND, MPFROM2SHORT(msg == WM_XBUTTON1DOWN ? CMD_BROWSE_PREV : CMD_BROWSE_NEXT, 0),
               MPFROM2SHORT(CMDSRC_OTHER, TRUE));
    return (MRESULT)TRUE;
  case DM_DRAGOVER:
  case DM_DROP: {
    ULONG loads = 0;
    DosQueryMutexSem(HmtxLoad, nullptr, nullptr, &loads);
    if (msg == DM_DROP) {
      if (!loads) {
        // startLoadThread stores a new thread ID when a load starts, so a changed ID shows that
        // the drop was accepted. Only then does the picture enter the recent files, and not during
        // a slide show.
        TID was = Decode_threadID;
        getDropItem((DRAGINFO *)PVOIDFROMMP(mp1));
        if (Decode_threadID != was && !SlideCondit) {
          BrowseShown = 1;
          recentAdd(FilenameOpen);
          recentSave();
          recentMenu();
        }
      }
      return (MRESULT)0;
    }
    // NODROP refuses for the moment, so the source may ask again once the load has ended;
    // NEVERDROP below rejects these items for good.
    if (loads) return MRFROMLONG(DOR_NODROP | (DO_COPY << 16));
    return MRFROMLONG((checkDragItem((DRAGINFO *)PVOIDFROMMP(mp1)) ? DOR_DROP : DOR_NEVERDROP) | (DO_COPY << 16));
  }
  case WM_SLIDESHOW:
    if (LONGFROMMP(mp1) == 1) slideShow(SLIDE_JUMP);
    return (MRESULT)0;
  case WM_BUTTON2CLICK: popupMenu(hwnd, mp1); return (MRESULT)TRUE;
  // A mutex has to be released by the thread that owns it, which is why the end of a save arrives
  // here as a message.
  case WM_SAVEDONE: DosReleaseMutexSem(HmtxVbuf); return (MRESULT)0;
  case WM_BMPREADY:
    paintLog("ready");
    // Set before the invalidation, so that the paint it brings takes the new bitmap.
    FirstPaint = 1;
    // Only the client shows the bitmap: the frame's menu and scroll bars
    // repaint themselves as they change, and painting them all first
    // would keep the picture waiting.
    WinInvalidateRect(hwnd, nullptr, FALSE);
    return (MRESULT)0;
  case WM_QUITDLG: procQuitDlg(LONGFROMMP(mp1), PVOIDFROMMP(mp2)); return (MRESULT)0;
  default: return WinDefWindowProc(hwnd, msg, mp1, mp2);
  }
}

// ---- main ----------------------------------------------------------------------------------------------
static int allocState(void) {
  CxWin = 360;
  CyWin = 128;
  XVEdge = YVEdge = 0;
  if (!allocImageState()) return 0;
  // 4096 bytes of zeros: 512 null pointers where a pointer has eight bytes.
  SlideFiles = (char **)mycalloc(4096, 1);
  return SlideFiles != nullptr;
}

int vumexMain(int argc, char **argv) {
  const char *self = pmProgramPath();
  // Without a path from the system the name the program was called by has to do; findProgram then
  // searches for it.
  return vumexRun(argc, argv, self && *self ? self : argv[0]);
}

// A start-up that cannot finish ends with status 1, after its message.
int vumexRun(int argc, char **argv, const char *programPath) {
  // The log is opened before all else so that it covers the whole start-up. Each early return
  // below gives back what has been acquired so far, with the message queue and the anchor block
  // last.
  openPaintLog();
  paintLog("main");
  vumexRegisterResources();
  Hab = WinInitialize(0);
  if (!Hab) return 1;
  Hmq = WinCreateMsgQueue(Hab, 0);
  if (!Hmq) {
    WinTerminate(Hab);
    return 1;
  }
  // HmtxVbuf begins owned by this thread, so no other can take it until the logo has been painted;
  // the other three begin free.
  if (DosCreateMutexSem(nullptr, &HmtxVbuf, 0, TRUE) || DosCreateMutexSem(nullptr, &HmtxLoad, 0, FALSE) ||
      DosCreateMutexSem(nullptr, &HmtxConv, 0, FALSE) || DosCreateMutexSem(nullptr, &HmtxSave, 0, FALSE)) {
    WinDestroyMsgQueue(Hmq);
    WinTerminate(Hab);
    return 1;
  }
  FirstPaint = 2;
  char failed[CCHMAXPATH] = "";
  if (DosLoadModule(failed, sizeof failed, "VUMEXDLG", &HM_dlg) != NO_ERROR) {
    errorMes(MES_DLL_FAILED, failed);
    WinDestroyMsgQueue(Hmq);
    WinTerminate(Hab);
    return 1;
  }
  {
    HPS hps = WinGetPS(HWND_DESKTOP);
    LONG colors[256];
    LONG n = GpiQueryRealColors(hps, 0, 0, 256, colors);
    for (LONG i = 0; i < n && i < 256; i++) {
      DtPalette[i].bRed = (BYTE)(colors[i] >> 16);
      DtPalette[i].bGreen = (BYTE)(colors[i] >> 8);
      DtPalette[i].bBlue = (BYTE)colors[i];
      DtPalette[i].fcOptions = 0;
    }
    WinReleasePS(hps);
    LONG caps = 0;
    DevQueryCaps(0, CAPS_COLORS, 1, &caps);
    // Must be known before initVumex, which derives the default of MaxColor from it.
    N_colors_s = caps;
  }
  // Held until the window is placed, so that instances started together count one another in turn
  // and do not land on the same spot.
  APIRET rc = takeStartMutex();
  if (rc != NO_ERROR) {
    char extra[32];
    mysnprintf(extra, sizeof extra, "\n%d", (int)rc);
    errorMes(MES_START_FAILED, extra);
    DosFreeModule(HM_dlg);
    WinDestroyMsgQueue(Hmq);
    WinTerminate(Hab);
    return 1;
  }
  initVumex(programPath);
  if (!allocState()) {
    errorMes(MES_NO_MEMORY, nullptr);
    DosReleaseMutexSem(HmtxOpen);
    DosCloseMutexSem(HmtxOpen);
    DosFreeModule(HM_dlg);
    WinDestroyMsgQueue(Hmq);
    WinTerminate(Hab);
    return 1;
  }
  WinRegisterClass(Hab, "Client Window", ClientWinProc, CS_SIZEREDRAW, 0);
  ULONG fl = FCF_TITLEBAR | FCF_SYSMENU | FCF_MENU | FCF_SIZEBORDER | FCF_MINMAX | FCF_VERTSCROLL | FCF_HORZSCROLL |
             FCF_SHELLPOSITION | FCF_TASKLIST | FCF_ICON | FCF_ACCELTABLE | FCF_AUTOICON;
  // WM_CREATE is handled within this call, so HpsClient exists when it returns.
  Hwnd = WinCreateStdWindow(HWND_DESKTOP, 0, &fl, "Client Window", Title, 0, NULLHANDLE, 200, &HwndClient);
  if (!Hwnd) {
    DosReleaseMutexSem(HmtxOpen);
    DosCloseMutexSem(HmtxOpen);
    DosFreeModule(HM_dlg);
    WinDestroyMsgQueue(Hmq);
    WinTerminate(Hab);
    return 1;
  }
  recentMenu();
  ULONG running = WinQuerySwitchCount(TitleVumex);
  // The count includes this instance: with three running, copies is 2.
  ULONG copies = running > 0 ? running - 1 : 0;
  if (argc > 1) {
    // Comes before PlaceTheWindow, which uses a position given with the option.
    const char *file = getOpt(argc, argv);
    if (file) {
      // Several files are the list to step through.
      std::vector<std::string> given;
      for (int i = 1; i < argc; i++) {
        // The same test as in getOpt, so options do not end up in the list.
        if (!argv[i] || !isFileArg(argv[i])) continue;
        char full[CCHMAXPATH];
        given.push_back(realpath(argv[i], full) ? full : argv[i]);
      }
      // The list is handed over before the picture is opened. With several files it is the last
      // one that is opened, as getOpt returns it.
      if (given.size() > 1) browseSetFiles(given);
      char full[CCHMAXPATH];
      openPicture(realpath(file, full) ? full : file);
    }
  }
  HwndPopM = WinLoadMenu(HWND_OBJECT, NULLHANDLE, 100);
  // A missing popup menu does not stop the program: it beeps, and popupMenu then does nothing.
  if (!HwndPopM) DosBeep(2000, 100);
  PlaceTheWindow(Hwnd, copies);
  DosReleaseMutexSem(HmtxOpen);
  QMSG qmsg;
  while (WinGetMsg(Hab, &qmsg, 0, 0, 0)) WinDispatchMsg(Hab, &qmsg);
  // Brings WM_DESTROY and with it destroyClient, which still needs the anchor block and the
  // semaphores, so it comes before they are given up.
  WinDestroyWindow(Hwnd);
  // The popup menu was loaded for the object window: no frame takes it down.
  if (HwndPopM) WinDestroyWindow(HwndPopM);
  HwndPopM = 0;
  DosCloseMutexSem(HmtxOpen);
  DosFreeModule(HM_dlg);
  WinDestroyMsgQueue(Hmq);
  WinTerminate(Hab);
  return 0;
}

#ifndef VUMEX_NO_MAIN
int main(int argc, char **argv) { return vumexMain(argc, argv); }
#endif
