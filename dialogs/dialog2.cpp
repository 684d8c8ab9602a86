// VUMEXDLG: dialog placement, and the module's resources.
#include "vumexdlg.h"
#include "about.h"
#include "render.h"
#include "slidelist.h"
#include "textview.h"

// The arithmetic is the screen's: signed 16-bit coordinates.
void dlgClampToScreen(LONG *px, LONG *py, LONG cx, LONG cy, LONG cxScreen, LONG cyScreen) {
  // The narrowing comes before the tests: 40000 turns into -25536 and is then moved to 0.
  SHORT x = (SHORT)*px, y = (SHORT)*py;
  if (x < 0) x = 0;
  if (y < 0) y = 0;
  // The far edge is tested last and wins for a box larger than the screen: 1100 wide on 1024 gives
  // x = -76. As y counts from the bottom, such a box keeps its title bar in view and loses its
  // lower part.
  if ((LONG)x + cx > cxScreen) x = (SHORT)(cxScreen - cx);
  if ((LONG)y + cy > cyScreen) y = (SHORT)(cyScreen - cy);
  *px = x;
  *py = y;
}

BOOL centeringBox(HWND hwndDlg, HWND hwndRef, LONG mode) {
  if (mode) hwndRef = WinQueryWindow(hwndDlg, QW_OWNER);
  SWP ref, dlg;
  // Without an owner or a usable reference window the desktop takes its place.
  if (!WinQueryWindowPos(hwndRef, &ref)) WinQueryWindowPos(HWND_DESKTOP, &ref);
  WinQueryWindowPos(hwndDlg, &dlg);
  SHORT cxRef = (SHORT)(ref.x + ref.cx / 2), cyRef = (SHORT)(ref.y + ref.cy / 2);
  LONG x, y;
  if (mode) {
    x = (SHORT)(cxRef - dlg.cx / 2);
    y = (SHORT)(cyRef - dlg.cy / 2);
  } else {
    x = cxRef;
    // Mode 0 puts the box's upper left corner on the reference's centre. With the centre at 400,
    // 300 and a box of 200 by 100, mode 1 gives 300, 250 and mode 0 gives 400, 200.
    y = (SHORT)(cyRef - dlg.cy);
  }
  dlgClampToScreen(&x, &y, dlg.cx, dlg.cy, WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN),
                   WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN));
  return WinSetWindowPos(hwndDlg, HWND_TOP, x, y, 0, 0, SWP_MOVE);
}

BOOL ptrPlaceBox(HWND hwndDlg) {
  POINTL ptr, off = {6, 6};
  WinQueryPointerPos(HWND_DESKTOP, &ptr);
  WinMapDlgPoints(hwndDlg, &off, 1, TRUE);
  SWP dlg;
  WinQueryWindowPos(hwndDlg, &dlg);
  // The pointer ends up six dialog units inside the left edge and six below the top edge, before
  // clamping.
  LONG x = (SHORT)(ptr.x - off.x), y = (SHORT)(ptr.y + off.y - dlg.cy);
  dlgClampToScreen(&x, &y, dlg.cx, dlg.cy, WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN),
                   WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN));
  return WinSetWindowPos(hwndDlg, HWND_TOP, x, y, 0, 0, SWP_MOVE);
}

// Templates and pointer images of the module arrive with its dialogs.
static const PmDialogRes DlgDialogs[] = {{DLG_ABOUT, AboutDialogs[0].tmpl}, {DLG_RENDER, &RenderTemplate},
                                         {DLG_TEXTVIEW, TextViewDialogs[0].tmpl},
                                         {DLG_SLIDELIST, SlideListDialogs[0].tmpl}};
static const PmBitmapRes DlgBitmaps[] = {AboutBitmaps[0], AboutBitmaps[1], SlideListIcons[0],
                                         SlideListIcons[1], SlideListIcons[2], SlideListIcons[3]};
// The counts 6 and 4 are written out and must change together with DlgBitmaps and DlgDialogs.
static const PmResources DlgResources = {nullptr, 0, nullptr, 0, nullptr, 0, DlgBitmaps, 6, DlgDialogs, 4};

extern "C" __attribute__((visibility("default"))) const PmResources *pmModuleResourceTable(void) { return &DlgResources; }
