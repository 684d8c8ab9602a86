// The slide show engine. Only the window thread runs it; it hands names to
// the load thread through FilenameOpen and loadfile and never waits for it.
#include "slide.h"

#include <limits.h>
#include <string.h>

#include "pmdlg.h"
#include "view.h"
#include "vumexwin.h"

SlideListDlg DsSL;

static SHORT Position, Elapsed;
static BOOL TimerOn;

void slideQuery(SHORT *position, SHORT *elapsed, BOOL *timer) {
  if (position) *position = Position;
  if (elapsed) *elapsed = Elapsed;
  if (timer) *timer = TimerOn;
}

// A load thread that has been started but has not taken the lock yet
// counts as running too; another one would only queue up behind it.
bool loadRunning(void) {
  ULONG count = 0;
  DosQueryMutexSem(HmtxLoad, nullptr, nullptr, &count);
  return count != 0 || Condition == COND_REQUESTED;
}

static SHORT listLength(void) {
  SHORT n = 0;
  while (SlideFiles && SlideFiles[n] && n < SHRT_MAX) n++;
  return n;
}

static void timer(bool on) {
  if (on) WinStartTimer(Hab, HwndClient, TID_SLIDE, 1000);
  else WinStopTimer(Hab, HwndClient, TID_SLIDE);
  TimerOn = on;
}

static void controlMenu(bool enabled) {
  HWND menu = WinWindowFromID(Hwnd, FID_MENU);
  WinSendMsg(menu, MM_SETITEMATTR, MPFROM2SHORT(605, TRUE), MPFROM2SHORT(MIA_DISABLED, enabled ? 0 : MIA_DISABLED));
}

static void toList(ULONG what, ULONG value) {
  if (FlSlideList == 1) WinSendMsg(DsSL.hwndList, WM_SLIDESHOW, MPFROMLONG(what), MPFROMLONG(value));
}

static void closeList(void) {
  if (FlSlideList == 1) WinSendMsg(DsSL.hwndList, WM_COMMAND, MPFROMLONG(DID_CANCEL), MPVOID);
}

static void loadCurrent(void) {
  paintLog("request");
  mystrlcpy(FilenameOpen, SlideFiles[Position], sizeof FilenameOpen);
  Elapsed = 0;
  if (!loadfile()) Elapsed = (SHORT)SlideTime;
}

static void next(void) {
  Elapsed = (SHORT)SlideTime;
  if (loadRunning()) return;  // the next tick tries again
  Position++;
  if (!SlideFiles[Position]) Position = 0;
  DsSL.current = Position;
  toList(1, 0);
  loadCurrent();
}

void slideShow(int command) {
  switch (command) {
  case SLIDE_START:
    if (listLength() == 0) break;
    // The list of the previous show would offer its pictures to jump to.
    closeList();
    SlideCondit = 2;
    SlidePause = 0;
    FlSlideList = 0;
    Position = 0;
    Elapsed = 0;
    DsSL.current = 0;
    if (loadRunning()) {
      // The first advance lands on the first picture.
      Position = -1;
      Elapsed = (SHORT)SlideTime;
    } else {
      loadCurrent();
    }
    timer(SlideTime != 0);
    controlMenu(true);
    break;
  case SLIDE_TICK:
    if (SlideCondit == 0) {
      timer(false);
      closeList();
      controlMenu(false);
      break;
    }
    if (SlidePause == 1) {
      Elapsed = (SHORT)SlideTime;
      break;
    }
    toList(2, (USHORT)(SlideTime - Elapsed));
    if (Condition != COND_IDLE) break;  // time does not run while a picture loads
    if (++Elapsed < (LONG)SlideTime) break;
    next();
    break;
  case SLIDE_NEXT: next(); break;
  case SLIDE_JUMP:
    if (DsSL.current == Position) break;
    if (DsSL.current < 0 || DsSL.current >= listLength()) break;  // not in this show's list
    Position = DsSL.current;
    if (loadRunning()) {
      Position--;
      Elapsed = (SHORT)SlideTime;
      break;
    }
    loadCurrent();
    break;
  case SLIDE_LIST:
    DsSL.cb = sizeof DsSL;
    DsSL.current = Position;
    DsSL.files = SlideFiles;
    DsSL.paused = (LONG)SlidePause;
    DsSL.stopped = 0;
    DsSL.hwndMain = Hwnd;
    if (FlSlideList == 0) {
      FlSlideList = 1;
      HWND list = WinLoadDlg(HWND_DESKTOP, HWND_OBJECT, dlgProcSlidelist, HM_dlg, DLG_SLIDELIST, &DsSL);
      if (!list) {
        FlSlideList = 0;
        break;
      }
      WinShowWindow(list, TRUE);
    } else {
      WinSetWindowPos(DsSL.hwndList, HWND_TOP, 0, 0, 0, 0, SWP_RESTORE | SWP_SHOW | SWP_ZORDER);
      WinSetFocus(HWND_DESKTOP, DsSL.hwndList);
    }
    break;
  default: break;
  }
}
