// Commands of the main window and its menu states. The commands that open
// dialogs arrive with the dialogs; until then they go to default processing.
#include "vumexwin.h"

static void setAttr(HWND menu, USHORT id, USHORT mask, bool on) {
  WinSendMsg(menu, MM_SETITEMATTR, MPFROM2SHORT(id, TRUE), MPFROM2SHORT(mask, on ? mask : 0));
}

static bool held(HMTX h) {
  ULONG count = 0;
  DosQueryMutexSem(h, nullptr, nullptr, &count);
  return count != 0;
}

MRESULT procCommand(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2, HPS, HBITMAP, HPAL) {
  switch (SHORT1FROMMP(mp1)) {
  case 602: WinSendMsg(hwnd, WM_CLOSE, MPVOID, MPVOID); return (MRESULT)0;
  case 642:
    saveSettings();
    WinAlarm(HWND_DESKTOP, WA_NOTE);
    return (MRESULT)0;
  case 644:
    WinSetWindowPos(Hwnd, HWND_TOP, 0, 0, 0, 0, SWP_RESTORE);
    fitFrameToBitmap();
    return (MRESULT)0;
  case 700:
  case 701:
  case 702:
    return (MRESULT)0;  // the slide show is not running without its engine
  case 703: SlidePause = 1; return (MRESULT)0;
  case 704: SlidePause = 0; return (MRESULT)0;
  case 800:
    if (CyV > CyWin) procVScr(hwnd, WM_VSCROLL, MPVOID, MPFROM2SHORT(0, SB_PAGEUP));
    return (MRESULT)0;
  case 801:
    if (CyV > CyWin) procVScr(hwnd, WM_VSCROLL, MPVOID, MPFROM2SHORT(0, SB_PAGEDOWN));
    return (MRESULT)0;
  case 802:
    if (CyV > CyWin) procVScr(hwnd, WM_VSCROLL, MPVOID, MPFROM2SHORT(0, SB_LINEUP));
    return (MRESULT)0;
  case 803:
    if (CyV > CyWin) procVScr(hwnd, WM_VSCROLL, MPVOID, MPFROM2SHORT(0, SB_LINEDOWN));
    return (MRESULT)0;
  case 804:
    if (CxV > CxWin) procHScr(hwnd, WM_HSCROLL, MPVOID, MPFROM2SHORT(0, SB_LINELEFT));
    return (MRESULT)0;
  case 805:
    if (CxV > CxWin) procHScr(hwnd, WM_HSCROLL, MPVOID, MPFROM2SHORT(0, SB_LINERIGHT));
    return (MRESULT)0;
  case 806:
    if (CxV > CxWin) procHScr(hwnd, WM_HSCROLL, MPVOID, MPFROM2SHORT(0, SB_PAGELEFT));
    return (MRESULT)0;
  case 807:
    if (CxV > CxWin) procHScr(hwnd, WM_HSCROLL, MPVOID, MPFROM2SHORT(0, SB_PAGERIGHT));
    return (MRESULT)0;
  default: return WinDefWindowProc(hwnd, msg, mp1, mp2);
  }
}

MRESULT procMenu(HWND hwnd, HWND menu, ULONG msg, MPARAM mp1, MPARAM mp2) {
  bool loading = held(HmtxLoad), converting = held(HmtxConv);
  switch (SHORT1FROMMP(mp1)) {
  case 600:
    setAttr(menu, 601, MIA_DISABLED, loading || FlUsingFileDlg);
    setAttr(menu, 604, MIA_DISABLED, loading || FlUsingFileDlg);
    setAttr(menu, 603, MIA_DISABLED, !FlVbuf);
    setAttr(menu, 605, MIA_DISABLED, !SlideCondit);
    return (MRESULT)0;
  case 610:
    setAttr(menu, 611, MIA_DISABLED, !FlVbuf);
    setAttr(menu, 619, MIA_DISABLED, converting || Nofile == 1);
    setAttr(menu, 612, MIA_DISABLED, converting);
    setAttr(menu, 613, MIA_DISABLED, true);  // no clipboard bitmaps yet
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
  case 605:
    setAttr(menu, 703, MIA_DISABLED, SlidePause != 0);
    setAttr(menu, 704, MIA_DISABLED, SlidePause == 0);
    return (MRESULT)0;
  default: return WinDefWindowProc(hwnd, msg, mp1, mp2);
  }
}
