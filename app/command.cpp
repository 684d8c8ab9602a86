// Commands of the main window and its menu states.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "about.h"
#include "browse.h"
#include "capture.h"
#include "command.h"
#include "dialog.h"
#include "dlgpict.h"
#include "render.h"
#include "dlgslide.h"
#include "slide.h"
#include "textview.h"
#include "view.h"
#include "vumexwin.h"

// The mask picks the attribute bits to change, and the second short carries their new state: the
// mask itself sets them, 0 clears them. TRUE beside the id lets the search go down into submenus,
// so the menu bar's handle works as well as a submenu's.
static void setAttr(HWND menu, USHORT id, USHORT mask, bool on) {
  WinSendMsg(menu, MM_SETITEMATTR, MPFROM2SHORT(id, TRUE), MPFROM2SHORT(mask, on ? mask : 0));
}

// The count is that of requests on the semaphore, whoever made them. The answer is only a
// snapshot: nothing is locked here, so the state can change right after the call.
static bool held(HMTX h) {
  ULONG count = 0;
  DosQueryMutexSem(h, nullptr, nullptr, &count);
  return count != 0;
}

// ---- Open -------------------------------------------------------------------------------------
int BrowseShown;

// loadfile() takes no argument, so the name goes into FilenameOpen first. BrowseShown is set
// before the load and stays set when it fails, which lets cmdStep go on from a name that could not
// be opened.
static int loadByName(const char *path) {
  paintLog("request");
  mystrlcpy(FilenameOpen, path, sizeof FilenameOpen);
  browseSetCurrent(FilenameOpen);
  BrowseShown = 1;
  return loadfile();
}

// Only a load that started well reaches the recent files. They get FilenameOpen, the stored copy,
// rather than path.
int openPicture(const char *path) {
  if (!loadByName(path)) return 0;
  recentAdd(FilenameOpen);
  recentSave();
  recentMenu();
  return 1;
}

// Choosing Open ends a running slide show, even when a load in progress or a cancelled dialog
// means that no file is opened.
static void cmdOpen(void) {
  SlideCondit = 0;
  if (held(HmtxLoad)) return;
  MyFileDlg rec;
  memset(&rec, 0, sizeof rec);
  rec.cb = sizeof rec;
  rec.type = MYFILE_OPEN;
  rec.title = "Open file";
  rec.mask = FileMask;
  mystrlcpy(rec.fullName, FilenameOpen, sizeof rec.fullName);
  char *slash = strrchr(rec.fullName, '/');
  // The dialog starts in the folder of the last file with no name filled in: "/a/b.bmp" becomes
  // "/a/". A name without a slash gives an empty start.
  if (slash) slash[1] = 0;
  else rec.fullName[0] = 0;
  WinDlgBox(HWND_DESKTOP, Hwnd, dlgProcMyFile, 0, DLG_MYFILE, &rec);
  if (rec.result == 1) openPicture(rec.fullName);
}

// ---- Browsing ---------------------------------------------------------------------------------
// From the picture last opened by name; a step past either end beeps.
static void cmdStep(BrowseStep step) {
  if (SlideCondit || loadRunning()) return;
  std::string to;
  // Either a picture on display or an earlier try by name is enough to step from. Without a
  // starting point "to" stays empty and ends in the same beep as a step past the end.
  if (FilenameOpen[0] && (Nofile == 0 || BrowseShown)) {
    browseSetCurrent(FilenameOpen);
    to = browseStep(step);
  }
  if (to.empty()) {
    WinAlarm(HWND_DESKTOP, WA_WARNING);
    return;
  }
  // Steps leave the recent files alone: a folder's hundreds would push
  // out every other.
  loadByName(to.c_str());
}

// ---- Desktop keys -----------------------------------------------------------------------------
// Esc belongs to whatever is open over the picture: a dialog, a capture,
// a maximised frame (this program's full screen).
static bool escapeCloses(void) { return !(FlUsingFileDlg || FlSlideList || FlCapturing); }

// ---- Recent files -----------------------------------------------------------------------------
void recentMenu(void) {
  HWND menu = WinWindowFromID(Hwnd, FID_MENU);
  if (!menu) return;
  // The loop covers all RECENT_MAX places, not just the names in the list, so that places freed by
  // a removal are blanked and disabled. The tilde makes the digit the item's mnemonic, as in "~1
  // /a/b.bmp".
  for (int i = 0; i < RECENT_MAX; i++) {
    char text[CCHMAXPATH + 8];
    bool used = i < (int)RecentFiles.size();
    mysnprintf(text, sizeof text, "~%d %s", i + 1, used ? RecentFiles[i].c_str() : "");
    WinSendMsg(menu, MM_SETITEMTEXT, MPFROM2SHORT(CMD_RECENT + i, TRUE), MPFROMP(text));
    setAttr(menu, (USHORT)(CMD_RECENT + i), MIA_DISABLED, !used);
  }
}

// A file that no longer opens gets the load's message and leaves the list.
static void cmdRecent(int i) {
  SlideCondit = 0;
  if (loadRunning() || i >= (int)RecentFiles.size()) return;
  // A copy, not a reference: openPicture and recentRemove change RecentFiles, and the name is
  // still needed after the first of them.
  std::string path = RecentFiles[i];
  if (!openPicture(path.c_str())) {
    recentRemove(path.c_str());
    recentSave();
    recentMenu();
  }
}

// ---- Multiply ---------------------------------------------------------------------------------
// The new copy's frame starts half the decorations' height right of and
// below this one's.
void multiplyArgs(const SWP *frame, LONG clientCy, char *out, size_t size) {
  // With a frame at 100,50, 400 high, and a client 340 high, d is 30 and the argument is
  // "-P130:420". The y axis points up, so taking d off the top edge (450) moves the copy down.
  LONG d = (frame->cy - clientCy) / 2;
  mysnprintf(out, size, "-P%d:%d", (int)(frame->x + d), (int)(frame->y + frame->cy - d));
}

// Starts path with one argument as a program of its own, without a shell;
// it is not this program's child, so nothing waits for it. Returns 0 or
// the system's error code.
int startCopy(const char *path, const char *arg) {
  int pfd[2];
  // The pipe reports how execv went. Close-on-exec shuts the copy's write end when execv succeeds,
  // so the parent reads end of file; after a failure the error code comes through instead.
  if (pipe2(pfd, O_CLOEXEC) != 0) return errno;
  // This bounds the closing loop in the copy: an unknown or huge limit is cut to 65536 so that the
  // loop stays short.
  long maxFd = sysconf(_SC_OPEN_MAX);
  if (maxFd < 0 || maxFd > 65536) maxFd = 65536;
  pid_t p = fork();
  if (p < 0) {
    int e = errno;
    close(pfd[0]);
    close(pfd[1]);
    return e;
  }
  if (p == 0) {
    // Only calls that are safe after fork() in a program with threads.
    setsid();
    // The second fork lets the process in the middle exit at once. The copy is then adopted by the
    // system, and the parent has only the short-lived middle process to wait for.
    pid_t q = fork();
    if (q == 0) {
      // The copy must not hold this one's files: its locks (task-list
      // entries, the start-up mutex) would outlive this program.
      for (long fd = 3; fd < maxFd; fd++)
        if (fd != pfd[1]) close((int)fd);
      char *const argv[] = {(char *)path, (char *)arg, nullptr};
      execv(path, argv);
      int e = errno;
      ssize_t w = write(pfd[1], &e, sizeof e);
      (void)w;
      // _exit, not exit: the exit handlers and the buffered output inherited through fork() belong
      // to the first program and must not run or be written twice.
      _exit(127);
    }
    if (q < 0) {
      int e = errno;
      ssize_t w = write(pfd[1], &e, sizeof e);
      (void)w;
    }
    _exit(0);
  }
  // The parent's own write end must be closed before the read below, or end of file would never
  // come and the read would hang after a successful start.
  close(pfd[1]);
  int status = 0;
  // Collects the middle process so that it leaves no zombie; a signal that interrupts the wait
  // just starts it again.
  while (waitpid(p, &status, 0) < 0 && errno == EINTR) {
  }
  int e = 0;
  ssize_t n;
  // Blocks until the copy has either become the new program or sent its error code.
  while ((n = read(pfd[0], &e, sizeof e)) < 0 && errno == EINTR) {
  }
  close(pfd[0]);
  // Nothing read means that execv succeeded. A complete code means failure, and a code of 0 is
  // turned into 1 so that it cannot pass for success.
  return n == (ssize_t)sizeof e ? (e ? e : 1) : 0;
}

static void cmdMultiply(void) {
  SWP swp;
  WinQueryWindowPos(Hwnd, &swp);
  RECTL r = {swp.x, swp.y, swp.x + swp.cx, swp.y + swp.cy};
  // FALSE turns the frame's rectangle into that of its client, so the height left in r lacks the
  // borders, title and menu, which is what multiplyArgs measures.
  WinCalcFrameRect(Hwnd, &r, FALSE);
  char arg[48];
  multiplyArgs(&swp, r.yTop - r.yBottom, arg, sizeof arg);
  const char *path = pmProgramPath();
  int rc = path && path[0] ? startCopy(path, arg) : ENOENT;
  if (rc) {
    char extra[24];
    mysnprintf(extra, sizeof extra, "\n%d", rc);
    errorMes(MES_START_FAILED, extra);
  }
}

// ---- Copy -------------------------------------------------------------------------------------
static void cmdCopy(void) {
  if (!FlVbuf) {
    WinAlarm(HWND_DESKTOP, WA_ERROR);
    return;
  }
  // takePicture frees and replaces Vbuf under this semaphore, so it is held for as long as the
  // header and the pixels are read.
  DosRequestMutexSem(HmtxVbuf, SEM_INDEFINITE_WAIT);
  BITMAPFILEHEADER2 fh;
  memcpy(&fh, Vbuf, sizeof fh);
  HPS hps = WinGetPS(HwndClient);
  // Vbuf is a whole bitmap file in memory: the info header with its colour table follows the 14
  // bytes of file header, and the pixels start at offBits.
  HBITMAP hbm = GpiCreateBitmap(hps, &fh.bmp2, CBM_INIT, Vbuf + fh.offBits, (const BITMAPINFO2 *)(Vbuf + 14));
  if (hbm) {
    if (WinOpenClipbrd(Hab)) {
      WinEmptyClipbrd(Hab);
      // Once the clipboard has accepted the bitmap it owns the handle, so it is deleted here only
      // when the hand-over fails.
      if (!WinSetClipbrdData(Hab, hbm, CF_BITMAP, CFI_HANDLE)) GpiDeleteBitmap(hbm);
      WinCloseClipbrd(Hab);
    } else
      GpiDeleteBitmap(hbm);
  }
  WinReleasePS(hps);
  DosReleaseMutexSem(HmtxVbuf);
}

// ---- Comment ----------------------------------------------------------------------------------
// Longer comments belong in the text viewer; counted in characters.
int commentNeedsViewer(const char *text) {
  size_t chars = 0;
  // In UTF-8 the bytes after a character's first have the form 10xxxxxx and are skipped. Thus 30
  // characters of three bytes count as 30, not 90. Exactly 80 characters still fit the message
  // box.
  for (const unsigned char *p = (const unsigned char *)text; *p; p++)
    if ((*p & 0xC0) != 0x80) chars++;
  return chars > 80;
}

// ---- Text viewer ------------------------------------------------------------------------------
// A modeless viewer without owner; it reports its closing with WM_QUITDLG.
static void openTextView(char *comment, const char *docName) {
  // rec lives on this stack frame while the viewer stays open after the return, so the dialog
  // procedure must take what it needs from rec during WinLoadDlg and keep no pointer to it.
  TextViewDlg rec;
  memset(&rec, 0, sizeof rec);
  rec.cb = 328;
  rec.hwndMain = Hwnd;
  rec.comment = comment;
  mystrlcpy(rec.docName, docName, sizeof rec.docName);
  rec.swp = SwpTextView;
  rec.backColor = ColTextView;
  rec.pfnErrorMes = errorMes;
  rec.pfnFileDlg = dlgProcMyFile;
  HWND viewer = WinLoadDlg(HWND_DESKTOP, HWND_OBJECT, dlgProcTextview, HM_dlg, DLG_TEXTVIEW, &rec);
  if (viewer) WinShowWindow(viewer, TRUE);
}

static void cmdComment(void) {
  if (!Comment || !Com_text) return;
  if (commentNeedsViewer(Com_text)) {
    openTextView(Com_text, "");
    return;
  }
  WinMessageBox(HWND_DESKTOP, Hwnd, Com_text, "Comment", 500, MB_OK | MB_INFORMATION | MB_SYSTEMMODAL | MB_MOVEABLE);
}

// ---- Rendering Options ------------------------------------------------------------------------
static void cmdRender(void) {
  // The dialog works on this copy of the settings. The globals change only after it was confirmed
  // and the check below has passed, and then all three together.
  RenderDlg rec;
  memset(&rec, 0, sizeof rec);
  rec.cb = 20;
  rec.depth = (SHORT)MaxColor;
  rec.dither = (SHORT)View;
  rec.systemColor = Systemcolor;
  rec.canRedraw = FlVbuf;
  rec.hwndOwner = Hwnd;
  ULONG r = WinDlgBox(HWND_DESKTOP, Hwnd, dlgProcRender, HM_dlg, DLG_RENDER, &rec);
  if (r != RENDER_OK && r != RENDER_REDRAW) return;
  // A running load or conversion reads these; the choice is dropped.
  if (Condition != COND_IDLE || held(HmtxConv)) return;
  MaxColor = (USHORT)rec.depth;
  View = (USHORT)rec.dither;
  Systemcolor = rec.systemColor;
  // Without a picture the new settings are just kept for the next one.
  if (r == RENDER_REDRAW && Nofile == 0) startConversion();
}

// ---- About ------------------------------------------------------------------------------------
static void cmdAbout(void) {
  AboutDlg rec;
  memset(&rec, 0, sizeof rec);
  rec.cb = sizeof rec;
  rec.hwndOwner = Hwnd;
  WinLoadString(Hab, NULLHANDLE, 402, sizeof rec.version, rec.version);
  WinDlgBox(HWND_DESKTOP, Hwnd, dlgProcAbout, HM_dlg, DLG_ABOUT, &rec);
}

// A direction in which the picture fits the window is left alone. The scroll command goes in the
// high short of mp2, where a scroll bar's own message carries it.
static void scroll(HWND hwnd, bool vertical, USHORT cmd) {
  if (vertical) {
    if (viewCy() > CyWin) procVScr(hwnd, WM_VSCROLL, MPVOID, MPFROM2SHORT(0, cmd));
  } else if (viewCx() > CxWin)
    procHScr(hwnd, WM_HSCROLL, MPVOID, MPFROM2SHORT(0, cmd));
}

// Menu items, keys and messages sent within the program, such as the region's click (626), all
// arrive here by number. Numbers not handled go to the default procedure.
MRESULT procCommand(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2, HPS, HBITMAP, HPAL) {
  switch (SHORT1FROMMP(mp1)) {
  case 601: cmdOpen(); return (MRESULT)0;
  case 602: WinSendMsg(hwnd, WM_CLOSE, MPVOID, MPVOID); return (MRESULT)0;
  case CMD_ESCAPE:
    // Full screen is left first; the window closes from the window.
    if (viewFullScreen()) viewCommand(hwnd, CMD_FULLSCREEN_END);
    else if (escapeCloses()) WinSendMsg(hwnd, WM_CLOSE, MPVOID, MPVOID);
    return (MRESULT)0;
  case 603: savefile(); return (MRESULT)0;
  case 605: cmdMultiply(); return (MRESULT)0;
  case 611: cmdCopy(); return (MRESULT)0;
  case 631:
    if (Nofile == 0) WinDlgBox(HWND_DESKTOP, Hwnd, dlgProcInfo, 0, DLG_INFO, nullptr);
    return (MRESULT)0;
  case 632: cmdComment(); return (MRESULT)0;
  case 642:
    saveSettings();
    WinAlarm(HWND_DESKTOP, WA_NOTE);
    return (MRESULT)0;
  case 643: WinDlgBox(HWND_DESKTOP, Hwnd, dlgProcOtherOpt, 0, DLG_OTHEROPT, nullptr); return (MRESULT)0;
  case 644:
    // The frame goes back to its normal state first, since fitting it to the bitmap changes the
    // size of the normal window.
    WinSetWindowPos(Hwnd, HWND_TOP, 0, 0, 0, 0, SWP_RESTORE);
    fitFrameToBitmap();
    return (MRESULT)0;
  case 645: WinDlgBox(HWND_DESKTOP, Hwnd, dlgProcLoadOpt, 0, DLG_LOADOPT, nullptr); return (MRESULT)0;
  case 660: cmdAbout(); return (MRESULT)0;
  case 633: openTextView(nullptr, FilenameDoc); return (MRESULT)0;
  case 612: WinDlgBox(HWND_DESKTOP, Hwnd, dlgProcClrEd, 0, DLG_GAMMA, nullptr); return (MRESULT)0;
  case 619:
    if (WinDlgBox(HWND_DESKTOP, Hwnd, dlgProcSize, 0, DLG_SIZE, nullptr) == 1) startConversion();
    return (MRESULT)0;
  case 641: cmdRender(); return (MRESULT)0;
  case CMD_PASTE_KEY:
    // Only when the menu item could be chosen.
    if (held(HmtxLoad) || !clipboardHasBitmap()) return (MRESULT)0;
    [[fallthrough]];
  case 613: {
    // procPaste returns nothing, so a changed thread id is the sign that it started a load. After
    // a paste that only beeped, the file shown before stays the current one.
    TID was = Decode_threadID;
    procPaste();
    if (Decode_threadID != was) BrowseShown = 0;  // a picture of no file
    return (MRESULT)0;
  }
  case 624:
  case 625:
  case 626: {
    // Same test as for Paste. 625 merely puts up the region picker and starts no load, so the id
    // changes at the earliest with 626.
    TID was = Decode_threadID;
    MRESULT r = procCapture(hwnd, msg, mp1, mp2);
    if (Decode_threadID != was) BrowseShown = 0;
    return r;
  }
  case 604: cmdSlideshow(); return (MRESULT)0;
  case 700:
    if (SlideCondit) slideShow(SLIDE_NEXT);
    return (MRESULT)0;
  case CMD_BROWSE_NEXT:
    // During a slide show this key moves the show on; the other browse commands do nothing then,
    // because cmdStep returns while SlideCondit is set.
    if (SlideCondit) slideShow(SLIDE_NEXT);
    else cmdStep(BROWSE_NEXT);
    return (MRESULT)0;
  case CMD_BROWSE_PREV: cmdStep(BROWSE_PREV); return (MRESULT)0;
  case CMD_BROWSE_FIRST: cmdStep(BROWSE_FIRST); return (MRESULT)0;
  case CMD_BROWSE_LAST: cmdStep(BROWSE_LAST); return (MRESULT)0;
  case CMD_RECENT + 0:
  case CMD_RECENT + 1:
  case CMD_RECENT + 2:
  case CMD_RECENT + 3:
  case CMD_RECENT + 4:
  case CMD_RECENT + 5:
  case CMD_RECENT + 6:
  case CMD_RECENT + 7: cmdRecent(SHORT1FROMMP(mp1) - CMD_RECENT); return (MRESULT)0;
  case 701:
    if (SlideCondit) slideShow(SLIDE_LIST);
    return (MRESULT)0;
  case 702:
    if (SlideCondit) {
      SlideCondit = 0;
      WinAlarm(HWND_DESKTOP, WA_NOTE);
    }
    return (MRESULT)0;
  case 703:
  case 704:
    // 703 pauses and 704 goes on. An open slide list is told the new state so that it can follow.
    SlidePause = SHORT1FROMMP(mp1) == 703;
    if (FlSlideList == 1) WinSendMsg(DsSL.hwndList, WM_SLIDESHOW, MPFROMLONG(3), MPFROMLONG(SlidePause));
    return (MRESULT)0;
  case 800: scroll(hwnd, true, SB_PAGEUP); return (MRESULT)0;
  case 801: scroll(hwnd, true, SB_PAGEDOWN); return (MRESULT)0;
  case 802: scroll(hwnd, true, SB_LINEUP); return (MRESULT)0;
  case 803: scroll(hwnd, true, SB_LINEDOWN); return (MRESULT)0;
  case 804: scroll(hwnd, false, SB_LINELEFT); return (MRESULT)0;
  case 805: scroll(hwnd, false, SB_LINERIGHT); return (MRESULT)0;
  case 806: scroll(hwnd, false, SB_PAGELEFT); return (MRESULT)0;
  case 807: scroll(hwnd, false, SB_PAGERIGHT); return (MRESULT)0;
  default: return WinDefWindowProc(hwnd, msg, mp1, mp2);
  }
}

MRESULT procMenu(HWND hwnd, HWND menu, ULONG msg, MPARAM mp1, MPARAM mp2) {
  // The states are worked out for the submenu asked for and do not follow later changes while it
  // is open. Commands that depend on them therefore test again, as cmdOpen does with HmtxLoad.
  bool loading = held(HmtxLoad), converting = held(HmtxConv);
  switch (SHORT1FROMMP(mp1)) {
  case 600:
    setAttr(menu, 601, MIA_DISABLED, loading || FlUsingFileDlg);
    setAttr(menu, 604, MIA_DISABLED, loading || FlUsingFileDlg);
    setAttr(menu, 603, MIA_DISABLED, !FlVbuf);
    setAttr(menu, 605, MIA_DISABLED, !SlideCondit);  // the first 605: "slide ~Control"
    setAttr(menu, MENU_RECENT, MIA_DISABLED, loading || FlUsingFileDlg);
    return (MRESULT)0;
  case 610:
    setAttr(menu, 611, MIA_DISABLED, !FlVbuf);
    setAttr(menu, 619, MIA_DISABLED, converting || Nofile == 1);
    setAttr(menu, 612, MIA_DISABLED, converting);
    setAttr(menu, 613, MIA_DISABLED, loading || !clipboardHasBitmap());
    setAttr(menu, 623, MIA_DISABLED, loading);
    return (MRESULT)0;
  case 630:
    setAttr(menu, 632, MIA_DISABLED, !Comment);
    setAttr(menu, 631, MIA_DISABLED, Nofile != 0);
    setAttr(menu, 633, MIA_CHECKED, Document == 1);
    return (MRESULT)0;
  case 640:
    setAttr(menu, 641, MIA_DISABLED, converting);
    setAttr(menu, 643, MIA_DISABLED, converting);
    setAttr(menu, 645, MIA_DISABLED, converting);
    return (MRESULT)0;
  // Here 605 is the slide control submenu, not the Multiply command of procCommand. Of pause and
  // continue exactly one can be chosen at a time.
  case 605:
    setAttr(menu, 703, MIA_DISABLED, SlidePause != 0);
    setAttr(menu, 704, MIA_DISABLED, SlidePause == 0);
    return (MRESULT)0;
  default: return WinDefWindowProc(hwnd, msg, mp1, mp2);
  }
}
