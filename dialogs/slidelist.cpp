// The slide list: a window without owner that shows the show's pictures,
// marks the one on screen and counts down; it talks to the main window
// only by messages.
#include "slidelist.h"

#include <stdio.h>
#include <string.h>

#include <vector>

#include "pmdlg.h"
#include "vumexlib.h"

// ---- images ----------------------------------------------------------------------------------
namespace {

// A 16 x 16 OS/2 2.0 bitmap, 24 bits, black shapes on grey from a mask.
const unsigned char *drawIcon(const char *const rows[16], std::vector<unsigned char> &f, size_t *size) {
  // The caller's vector serves as the cache: the first call fills it, and later calls return the
  // same bytes.
  if (f.empty()) {
    // Sixteen pixels of three bytes make 48, already a multiple of four, so rows need no padding.
    // The header is 14 bytes for the file and 64 for the bitmap.
    const size_t stride = 48, header = 78;
    f.assign(header + stride * 16, 0);
    auto put32 = [&](size_t at, unsigned long v) {
      for (int i = 0; i < 4; i++) f[at + i] = (unsigned char)(v >> (8 * i));
    };
    f[0] = 'B';
    f[1] = 'M';
    put32(2, f.size());
    put32(10, header);
    put32(14, 64);
    put32(18, 16);
    put32(22, 16);
    // Planes and bits per pixel are 16-bit fields. Their high bytes are already zero, so the low
    // byte is enough.
    f[26] = 1;
    f[28] = 24;
    put32(34, stride * 16);
    for (int y = 0; y < 16; y++) {
      // Rows are stored from the bottom up: mask row 0 becomes the last one in the file.
      unsigned char *row = f.data() + header + stride * (size_t)(15 - y);
      for (int x = 0; x < 16; x++) {
        unsigned char v = rows[y][x] == '#' ? 0 : 204;
        unsigned char r = v, g = v, b = v;
        if (rows[y][x] == 'r') r = 200, g = b = 30;
        row[3 * x] = b;
        row[3 * x + 1] = g;
        row[3 * x + 2] = r;
      }
    }
  }
  *size = f.size();
  return f.data();
}

const char *const NextRows[16] = {
    "................", "................", "..#.......#.....", "..##......##....", "..###.....###...", "..####....####..",
    "..#####...#####.", "..######..######", "..######..######", "..#####...#####.", "..####....####..", "..###.....###...",
    "..##......##....", "..#.......#.....", "................", "................"};
const char *const StopRows[16] = {
    "................", "................", "..rrrrrrrrrrrr..", "..rrrrrrrrrrrr..", "..rrrrrrrrrrrr..", "..rrrrrrrrrrrr..",
    "..rrrrrrrrrrrr..", "..rrrrrrrrrrrr..", "..rrrrrrrrrrrr..", "..rrrrrrrrrrrr..", "..rrrrrrrrrrrr..", "..rrrrrrrrrrrr..",
    "..rrrrrrrrrrrr..", "..rrrrrrrrrrrr..", "................", "................"};
const char *const ContinueRows[16] = {
    "................", "................", "....#...........", "....##..........", "....###.........", "....####........",
    "....#####.......", "....######......", "....######......", "....#####.......", "....####........", "....###.........",
    "....##..........", "....#...........", "................", "................"};
const char *const PauseRows[16] = {
    "................", "................", "...####..####...", "...####..####...", "...####..####...", "...####..####...",
    "...####..####...", "...####..####...", "...####..####...", "...####..####...", "...####..####...", "...####..####...",
    "...####..####...", "...####..####...", "................", "................"};

// One vector for each picture, since drawIcon draws only into an empty one. With a shared vector
// the second icon would get the first one's picture.
std::vector<unsigned char> NextImg, StopImg, ContinueImg, PauseImg;
const unsigned char *makeNext(size_t *s) { return drawIcon(NextRows, NextImg, s); }
const unsigned char *makeStop(size_t *s) { return drawIcon(StopRows, StopImg, s); }
const unsigned char *makeContinue(size_t *s) { return drawIcon(ContinueRows, ContinueImg, s); }
const unsigned char *makePause(size_t *s) { return drawIcon(PauseRows, PauseImg, s); }

// The order is Next, Stop, Continue, Pause. rec->icons is filled in this order, and
// slideListIconButton picks from it by index.
const ULONG IconIds[4] = {414, 412, 411, 410};

struct ButtonPlace {
  ULONG id;
  LONG x;
};
// This is the order of creation, not of place: by x the third entry stands between the other two.
// It must stay last, because a change of the pause state creates the buttons from index 2 on.
const ButtonPlace Buttons[3] = {{1004, 72}, {1002, 116}, {1001, 94}};

}  // namespace

const PmBitmapRes SlideListIcons[4] = {
    {414, nullptr, 0, makeNext},
    {412, nullptr, 0, makeStop},
    {411, nullptr, 0, makeContinue},
    {410, nullptr, 0, makePause},
};

// ---- template ------------------------------------------------------------------------------
static const PmDlgItem SlideListItems[] = {
    {WC_STATIC, "File list", 0xFFFF, 5, 149, 32, 8, SS_TEXT | DT_LEFT | DT_BOTTOM, 0},
    {WC_STATIC, "---", 1003, 42, 149, 20, 8, SS_TEXT | DT_LEFT | DT_BOTTOM, 0},
    {WC_LISTBOX, "", 1000, 4, 15, 134, 132, LS_HORZSCROLL | WS_TABSTOP, 0},
    {WC_BUTTON, " ~Dismiss ", DID_CANCEL, 10, 1, 121, 12, BS_PUSHBUTTON | WS_TABSTOP, 0},
};
static const PmDlgTemplate SlideListTemplate = {
    FCF_TITLEBAR | FCF_SYSMENU | FCF_MINBUTTON | FCF_DLGBORDER | FCF_TASKLIST, "Slide List", 141, 163, SlideListItems,
    sizeof SlideListItems / sizeof SlideListItems[0]};

const PmDialogRes SlideListDialogs[1] = {{DLG_SLIDELIST, &SlideListTemplate}};

// ---- buttons -------------------------------------------------------------------------------
void slideListIconButton(SlideListDlg *rec, LONG load) {
  HWND hwnd = rec->hwndList;
  int first = 2;
  if (load) {
    // The module's own handle: loading it again only counts a use, and it
    // stays in the process as long as this code does.
    static HMODULE mod = NULLHANDLE;
    if (!mod) DosLoadModule(nullptr, 0, "VUMEXDLG", &mod);
    // The record owns these handles until slideListFreeIcon destroys them.
    for (int i = 0; i < 4; i++) rec->icons[i] = WinLoadPointer(HWND_DESKTOP, mod, IconIds[i]);
    first = 0;
  }
  RECTL win, client;
  WinQueryWindowRect(hwnd, &win);
  client = win;
  WinCalcFrameRect(hwnd, &client, TRUE);
  // Half the difference in width between window and client area is the border's thickness: 300 and
  // 292 give 4. The buttons are placed from the window's corner, so both coordinates are moved by
  // it.
  LONG off = ((win.xRight - win.xLeft) - (client.xRight - client.xLeft)) / 2;
  for (int i = first; i < 3; i++) {
    // The first point is the position and the second the size, both in dialog units until they are
    // mapped.
    POINTL at[2] = {{Buttons[i].x, 146}, {16, 12}};
    WinMapDlgPoints(hwnd, at, 2, TRUE);
    BTNCDATA data;
    memset(&data, 0, sizeof data);
    data.cb = sizeof data;
    // The third button shows what a press would do: Continue while the show is paused, otherwise
    // Pause.
    data.hImage = i == 0 ? rec->icons[0] : i == 1 ? rec->icons[1] : rec->icons[rec->paused ? 2 : 3];
    // Next and then Stop go to the bottom of the window order, and the third button goes right
    // behind Next. This gives Next, Pause, Stop, the same as on screen, even when the middle one
    // is created anew later.
    HWND behind = i < 2 ? HWND_BOTTOM : rec->hwndFirstButton;
    HWND b = WinCreateWindow(hwnd, WC_BUTTON, "", BS_PUSHBUTTON | BS_ICON | WS_VISIBLE | WS_TABSTOP, at[0].x + off,
                             at[0].y + off, at[1].x, at[1].y, hwnd, behind, Buttons[i].id, &data, nullptr);
    if (i == 0) rec->hwndFirstButton = b;
  }
}

void slideListFreeIcon(SlideListDlg *rec) {
  for (int i = 0; i < 4; i++) {
    if (rec->icons[i]) WinDestroyPointer(rec->icons[i]);
    // A cleared handle makes a second call harmless.
    rec->icons[i] = NULLHANDLE;
  }
}

static void activateMain(SlideListDlg *rec) {
  // Only SWP_ACTIVATE is set, so the zeros for place and size are ignored.
  WinSetWindowPos(rec->hwndMain, HWND_TOP, 0, 0, 0, 0, SWP_ACTIVATE);
}

static bool isActive(HWND hwnd) {
  // The focus is usually on a control inside the window, so the search climbs through the parents
  // until it meets the window or runs out.
  for (HWND w = WinQueryFocus(HWND_DESKTOP); w; w = WinQueryWindow(w, QW_PARENT))
    if (w == hwnd) return true;
  return false;
}

// ---- procedure -----------------------------------------------------------------------------
MRESULT dlgProcSlidelist(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  SlideListDlg *rec = (SlideListDlg *)WinQueryWindowPtr(hwnd, QWL_USER);
  switch (msg) {
  case WM_INITDLG: {
    rec = (SlideListDlg *)PVOIDFROMMP(mp2);
    // The window pointer is not set yet, so destroying the window here posts no WM_QUITDLG.
    if (!rec) {
      WinDestroyWindow(hwnd);
      return (MRESULT)TRUE;
    }
    WinSetWindowPtr(hwnd, QWL_USER, rec);
    // slideListIconButton takes the window from the record, so this must be set before the call.
    rec->hwndList = hwnd;
    centeringBox(hwnd, rec->hwndMain, 0);
    slideListIconButton(rec, 1);
    // The list ends at a null pointer. If files itself is null the list box stays empty.
    for (char **f = rec->files; f && *f; f++)
      WinSendDlgItemMsg(hwnd, 1000, LM_INSERTITEM, MPFROMLONG(LIT_END), MPFROMP(*f));
    WinSendDlgItemMsg(hwnd, 1000, LM_SELECTITEM, MPFROMLONG(rec->current), MPFROMLONG(TRUE));
    return (MRESULT)FALSE;
  }
  case WM_CONTROL:
    if (rec && SHORT1FROMMP(mp1) == 1000 && SHORT2FROMMP(mp1) == LN_ENTER) {
      SHORT sel = (SHORT)LONGFROMMR(WinSendDlgItemMsg(hwnd, 1000, LM_QUERYSELECTION, MPFROMLONG(LIT_FIRST), MPVOID));
      // The list box answers with a negative index when nothing is selected.
      if (sel < 0) return (MRESULT)0;
      rec->current = sel;
      // The message is posted, so the main window reads the new current from the record after this
      // procedure has returned.
      WinPostMsg(rec->hwndMain, WM_SLIDESHOW, MPFROMLONG(1), MPFROMP(rec));
      activateMain(rec);
    }
    return (MRESULT)0;
  case WM_COMMAND:
    if (!rec) return (MRESULT)0;
    switch (SHORT1FROMMP(mp1)) {
    case 1001:
      // Only the request goes out, chosen by the present state. The paused flag is not touched
      // here but set by WM_SLIDESHOW 3 below.
      WinSendMsg(rec->hwndMain, WM_COMMAND, MPFROM2SHORT(rec->paused ? 704 : 703, 0), MPVOID);
      break;
    case 1002:
      WinAlarm(HWND_DESKTOP, WA_NOTE);
      // Set before the window goes, because WM_DESTROY hands the record to the main window, which
      // can then tell Stop from a plain close.
      rec->stopped = 1;
      WinDestroyWindow(hwnd);
      break;
    case 1004:
      WinPostMsg(rec->hwndMain, WM_COMMAND, MPFROM2SHORT(700, 0), MPVOID);
      activateMain(rec);
      break;
    case DID_CANCEL: WinDestroyWindow(hwnd); break;
    }
    return (MRESULT)0;
  case WM_SLIDESHOW:
    if (!rec) return (MRESULT)0;
    // Value 1 marks the current picture, 2 shows the countdown given in mp2, and 3 takes over the
    // pause state from mp2.
    switch (LONGFROMMP(mp1)) {
    case 1:
      WinSendDlgItemMsg(hwnd, 1000, LM_SELECTITEM, MPFROMLONG(rec->current), MPFROMLONG(TRUE));
      // If the user was working in the list, activation goes back to the main window. Otherwise
      // the active window is left alone.
      if (isActive(hwnd)) activateMain(rec);
      break;
    case 2: {
      char buf[16];
      // The cast keeps the number between 0 and 65535, which fits the buffer. 7 is shown as 007.
      snprintf(buf, sizeof buf, "%03d", (int)(USHORT)LONGFROMMP(mp2));
      WinSetDlgItemText(hwnd, 1003, buf);
      break;
    }
    case 3:
      rec->paused = LONGFROMMP(mp2);
      // The old button goes first because the new one takes the same identifier. The flag is
      // already set above, so the new button gets the matching image.
      WinDestroyWindow(WinWindowFromID(hwnd, 1001));
      slideListIconButton(rec, 0);
      break;
    }
    return (MRESULT)0;
  case WM_SYSCOMMAND:
    // Closing from the system menu destroys the window just as Dismiss does, so the cleanup in
    // WM_DESTROY runs for both.
    if (SHORT1FROMMP(mp1) == SC_CLOSE) {
      WinDestroyWindow(hwnd);
      return (MRESULT)0;
    }
    break;
  case WM_DESTROY:
    if (rec) {
      // The pointer is cleared first, so messages that still arrive during the teardown find no
      // record. After the post below the record is left to the main window and must not be used
      // here.
      WinSetWindowPtr(hwnd, QWL_USER, nullptr);
      slideListFreeIcon(rec);
      WinPostMsg(rec->hwndMain, WM_QUITDLG, MPFROMLONG(DLG_SLIDELIST), MPFROMP(rec));
    }
    break;
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}
