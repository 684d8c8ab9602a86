// Rendering Options: colour depth, colour map and dithering of the display
// bitmap. The dialog only edits the caller's record.
#include "render.h"

#include "pmdlg.h"

// Offers three groups of radio buttons and keeps two of them in step with the chosen colour depth.
// Opening the dialog stores the caller's record in the window, and later messages fetch it from
// there, so the record must outlive the dialog. renderCtrlEnable sets marks and enabled states
// from the record, once at the start and again at a click on a depth button. OK and Redraw read
// the marks back into the record and differ only in the dismiss code, while Cancel leaves the
// record as it was.
#define FRAME (FCF_TITLEBAR | FCF_SYSMENU | FCF_DLGBORDER)
#define RADIO BS_AUTORADIOBUTTON
#define NOID 0xFFFF

// WS_GROUP on the first radio button of each row starts a new group. The code computes with the
// identifiers: the depth buttons must stay at 1006 plus the depth, and each group must stay
// consecutive for checkOnly and enableRange.
static const PmDlgItem RenderItems[] = {
    {WC_STATIC, "Color Depth", NOID, 5, 70, 130, 23, SS_GROUPBOX, 0},
    {WC_BUTTON, "256", 1006, 10, 75, 40, 8, RADIO | WS_GROUP | WS_TABSTOP, 0},
    {WC_BUTTON, "32k", 1007, 50, 75, 40, 8, RADIO, 0},
    {WC_BUTTON, "16M", 1008, 90, 75, 35, 8, RADIO, 0},
    {WC_STATIC, "Using Colormap", NOID, 5, 45, 150, 23, SS_GROUPBOX, 0},
    {WC_BUTTON, "Systemcolor", 1000, 10, 50, 70, 8, RADIO | WS_GROUP | WS_TABSTOP, 0},
    {WC_BUTTON, "Optimized", 1001, 80, 50, 60, 8, RADIO, 0},
    {WC_STATIC, "Dithering Method", NOID, 5, 20, 173, 23, SS_GROUPBOX, 0},
    {WC_BUTTON, "None", 1002, 10, 25, 35, 8, RADIO | WS_GROUP | WS_TABSTOP, 0},
    {WC_BUTTON, "Ordered Dither", 1003, 48, 25, 65, 8, RADIO, 0},
    {WC_BUTTON, "Error diffused", 1004, 115, 25, 60, 8, RADIO, 0},
    {WC_BUTTON, " ~OK ", DID_OK, 17, 5, 35, 12, BS_PUSHBUTTON | BS_DEFAULT | WS_GROUP | WS_TABSTOP, 0},
    {WC_BUTTON, " ~Redraw ", 1005, 60, 5, 35, 12, BS_PUSHBUTTON | WS_TABSTOP, 0},
    {WC_BUTTON, " ~Cancel ", DID_CANCEL, 102, 5, 35, 12, BS_PUSHBUTTON | WS_TABSTOP, 0},
};
const PmDlgTemplate RenderTemplate = {FRAME, "Rendering Options", 180, 100, RenderItems,
                                      sizeof RenderItems / sizeof RenderItems[0]};

// A set check mark does not clear the others of its group, and a button
// left checked from another depth would be read back on OK.
static void checkOnly(HWND hwnd, ULONG first, ULONG last, ULONG id) {
  for (ULONG i = first; i <= last; i++) WinSendDlgItemMsg(hwnd, i, BM_SETCHECK, MPFROMLONG(i == id ? 1 : 0), MPVOID);
}

static void enableRange(HWND hwnd, ULONG first, ULONG last, BOOL on) {
  for (ULONG i = first; i <= last; i++) WinEnableControl(hwnd, i, on);
}

void renderCtrlEnable(HWND hwnd, SHORT depth, const RenderDlg *rec) {
  // Without a record the dialog shows no dithering and the system colours.
  SHORT dither = rec ? rec->dither : 0;
  ULONG system = rec ? rec->systemColor : 1;
  switch (depth) {
  case 0:
    checkOnly(hwnd, 1002, 1004, dither == 1 ? 1003 : dither == 2 ? 1004 : 1002);
    checkOnly(hwnd, 1000, 1001, system ? 1000 : 1001);
    enableRange(hwnd, 1000, 1004, TRUE);
    break;
  case 1:
    // Error diffusion is not offered at this depth, so a record with dither 2 shows Ordered
    // Dither, and OK then stores 1.
    checkOnly(hwnd, 1002, 1004, dither == 0 ? 1002 : 1003);
    checkOnly(hwnd, 1000, 1001, 1000);
    enableRange(hwnd, 1000, 1001, FALSE);
    enableRange(hwnd, 1002, 1003, TRUE);
    WinEnableControl(hwnd, 1004, FALSE);
    break;
  default:
    // At 16M both groups are disabled but still marked, so OK stores systemColor 1 and dither 0
    // whatever the record held.
    checkOnly(hwnd, 1000, 1001, 1000);
    checkOnly(hwnd, 1002, 1004, 1002);
    enableRange(hwnd, 1000, 1004, FALSE);
    break;
  }
}

static bool checked(HWND hwnd, ULONG id) {
  return LONGFROMMR(WinSendDlgItemMsg(hwnd, id, BM_QUERYCHECK, MPVOID, MPVOID)) != 0;
}

MRESULT dlgProcRender(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
  case WM_INITDLG: {
    RenderDlg *rec = (RenderDlg *)PVOIDFROMMP(mp2);
    WinSetWindowPtr(hwnd, QWL_USER, rec);
    centeringBox(hwnd, rec ? rec->hwndOwner : NULLHANDLE, 1);
    SHORT depth = rec ? rec->depth : 0;
    // A depth outside the range would address another control below: -1 would give 1005, the
    // Redraw button.
    if (depth < 0 || depth > 2) depth = 0;
    renderCtrlEnable(hwnd, depth, rec);
    // renderCtrlEnable leaves the depth group alone, so its first mark is set here.
    WinSendDlgItemMsg(hwnd, 1006 + (ULONG)depth, BM_SETCHECK, MPFROMLONG(1), MPVOID);
    if (!rec || !rec->canRedraw) WinEnableControl(hwnd, 1005, FALSE);
    return 0;
  }
  case WM_CONTROL: {
    USHORT id = SHORT1FROMMP(mp1);
    // The record still holds the values from the start, so changing the depth drops marks the user
    // has set in the other groups since then.
    if (SHORT2FROMMP(mp1) == BN_CLICKED && id >= 1006 && id <= 1008)
      renderCtrlEnable(hwnd, (SHORT)(id - 1006), (const RenderDlg *)WinQueryWindowPtr(hwnd, QWL_USER));
    break;
  }
  case WM_COMMAND: {
    USHORT id = SHORT1FROMMP(mp1);
    if (id == DID_OK || id == 1005) {
      RenderDlg *rec = (RenderDlg *)WinQueryWindowPtr(hwnd, QWL_USER);
      if (rec) {
        rec->systemColor = checked(hwnd, 1000) ? 1 : 0;
        // If neither button is checked the value falls back to 0, which is None. The depth below
        // is read the same way, with 256 colours as the fallback.
        rec->dither = checked(hwnd, 1003) ? 1 : checked(hwnd, 1004) ? 2 : 0;
        rec->depth = checked(hwnd, 1007) ? 1 : checked(hwnd, 1008) ? 2 : 0;
      }
      WinDismissDlg(hwnd, id == DID_OK ? RENDER_OK : RENDER_REDRAW);
      return 0;
    }
    if (id == DID_CANCEL) {
      WinDismissDlg(hwnd, 0);
      return 0;
    }
    return 0;
  }
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}
