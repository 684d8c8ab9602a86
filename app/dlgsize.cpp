// Size: the display size asked for; with the aspect kept, the other side
// follows the one being typed.
#include <stdlib.h>

#include "dlgpict.h"
#include "vumexdlg.h"
#include "vumexwin.h"

// Asks for a new display size and leaves the accepted one in CxV1 and CyV1. Opening the dialog
// allocates a SizeState and hangs it on the window; typed keeps it in step with the entry fields,
// and sizeOk judges those numbers without reading the fields again. The dialog ends with 1 for an
// accepted size and 0 when there is nothing to apply. The state is freed when the window is
// destroyed.
#define ID_ORG 1000
#define ID_CUR 1001
#define ID_KEEP 1002
#define ID_X 1003
#define ID_Y 1004
// Not a hard limit: a larger side is accepted once the user confirms the warning.
#define LARGEST 1600

#define LTEXT (SS_TEXT | DT_LEFT | DT_TOP)
#define ENTRY (ES_LEFT | ES_AUTOSCROLL | ES_MARGIN | WS_TABSTOP)
#define NOID 0xFFFF

static const PmDlgItem SizeItems[] = {
    {WC_STATIC, "Original size", NOID, 15, 80, 64, 8, LTEXT, 0},
    {WC_STATIC, "Current size", NOID, 15, 65, 64, 8, LTEXT, 0},
    {WC_STATIC, "X", NOID, 15, 40, 10, 8, LTEXT, 0},
    {WC_STATIC, "Y", NOID, 80, 40, 10, 8, LTEXT, 0},
    {WC_STATIC, "", ID_ORG, 80, 80, 60, 8, LTEXT, 0},
    {WC_STATIC, "", ID_CUR, 80, 65, 60, 8, LTEXT, 0},
    {WC_ENTRYFIELD, "", ID_X, 30, 40, 20, 8, ENTRY, 0},
    {WC_ENTRYFIELD, "", ID_Y, 105, 40, 20, 8, ENTRY, 0},
    {WC_BUTTON, "Keep aspect ratio", ID_KEEP, 15, 25, 75, 8, BS_AUTOCHECKBOX | WS_TABSTOP, 0},
    {WC_BUTTON, " ~OK ", DID_OK, 25, 5, 30, 12, BS_PUSHBUTTON | BS_DEFAULT | WS_TABSTOP, 0},
    {WC_BUTTON, " ~Cancel ", DID_CANCEL, 85, 5, 30, 12, BS_PUSHBUTTON | WS_TABSTOP, 0},
};
const PmDlgTemplate SizeDlgTemplate = {FCF_TITLEBAR | FCF_SYSMENU | FCF_DLGBORDER, "Size", 150, 100, SizeItems,
                                       sizeof SizeItems / sizeof SizeItems[0]};

// The size entered so far, kept with the dialog.
typedef struct {
  LONG cx, cy;
} SizeState;

static void setNumber(HWND hwnd, ULONG id, LONG v) {
  char text[16];
  mysnprintf(text, sizeof text, "%d", (int)v);
  WinSetDlgItemText(hwnd, id, text);
}

// The first nine characters as a decimal number; anything else reads as 0.
static LONG readNumber(HWND hwnd, ULONG id) {
  char text[10];
  WinQueryDlgItemText(hwnd, id, sizeof text, text);
  return (LONG)atol(text);
}

// Truncated like the rest of the program's integer arithmetic; the product
// is taken in 64 bits so that nine typed digits cannot overflow it.
static LONG ratio(LONG v, LONG num, LONG den) {
  // With no side to divide by, the result is 0, which sizeOk refuses as a size.
  if (den == 0) return 0;
  long long r = (long long)v * num / den;
  if (r > 0x7FFFFFFF) r = 0x7FFFFFFF;
  if (r < -0x7FFFFFFF) r = -0x7FFFFFFF;
  return (LONG)r;
}

static void typed(HWND hwnd, SizeState *s, ULONG id) {
  // Writing the other field also raises EN_CHANGE, and the focus tells the typed field from the
  // written one. Without this test, at 640 x 480, typing X 101 would set Y to 75, whose echo would
  // set X back to 100.
  if (WinQueryFocus(HWND_DESKTOP) != WinWindowFromID(hwnd, id)) return;
  bool keep = LONGFROMMR(WinSendDlgItemMsg(hwnd, ID_KEEP, BM_QUERYCHECK, MPVOID, MPVOID)) != 0;
  if (id == ID_X) {
    s->cx = readNumber(hwnd, ID_X);
    if (keep) {
      // The ratio comes from the current size, not from the last entry, so truncation does not
      // build up from one keystroke to the next.
      s->cy = ratio(s->cx, CyV, CxV);
      setNumber(hwnd, ID_Y, s->cy);
    }
  } else {
    s->cy = readNumber(hwnd, ID_Y);
    if (keep) {
      s->cx = ratio(s->cy, CxV, CyV);
      setNumber(hwnd, ID_X, s->cx);
    }
  }
}

static void sizeOk(HWND hwnd, SizeState *s) {
  ULONG count = 0;
  DosQueryMutexSem(HmtxConv, nullptr, nullptr, &count);
  // While the conversion mutex is held the dialog closes as if cancelled, and the entered size is
  // dropped.
  if (count) {
    WinDismissDlg(hwnd, 0);
    return;
  }
  if (s->cx == CxV && s->cy == CyV) {
    WinDismissDlg(hwnd, 0);
    return;
  }
  // Returns without dismissing, so the user can correct the entry; the same goes for a large size
  // that is not confirmed.
  if (s->cx <= 0 || s->cy <= 0) {
    errorMes(MES_ZERO_SIZE, nullptr);
    return;
  }
  if ((s->cx > LARGEST || s->cy > LARGEST) && warningMes(MES_LARGE_SIZE) != MBID_YES) return;
  CxV1 = s->cx;
  CyV1 = s->cy;
  WinDismissDlg(hwnd, 1);
}

MRESULT dlgProcSize(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  // Null until WM_INITDLG has stored the state, hence the tests of s before it is used.
  SizeState *s = (SizeState *)WinQueryWindowPtr(hwnd, QWL_USER);
  switch (msg) {
  case WM_INITDLG: {
    centeringBox(hwnd, NULLHANDLE, 1);
    // Stored before the entry fields are filled, since filling them sends notifications that look
    // for it.
    s = new SizeState{CxV, CyV};
    WinSetWindowPtr(hwnd, QWL_USER, s);
    char text[32];
    mysnprintf(text, sizeof text, "%d x %d", (int)CxOrg, (int)CyOrg);
    WinSetDlgItemText(hwnd, ID_ORG, text);
    mysnprintf(text, sizeof text, "%d x %d", (int)CxV, (int)CyV);
    WinSetDlgItemText(hwnd, ID_CUR, text);
    WinSendDlgItemMsg(hwnd, ID_KEEP, BM_SETCHECK, MPFROMLONG(1), MPVOID);
    setNumber(hwnd, ID_X, s->cx);
    setNumber(hwnd, ID_Y, s->cy);
    return 0;
  }
  case WM_CONTROL:
    if (s && SHORT2FROMMP(mp1) == EN_CHANGE && (SHORT1FROMMP(mp1) == ID_X || SHORT1FROMMP(mp1) == ID_Y))
      typed(hwnd, s, SHORT1FROMMP(mp1));
    return 0;
  case WM_COMMAND:
    if (SHORT1FROMMP(mp1) == DID_OK && s) sizeOk(hwnd, s);
    else if (SHORT1FROMMP(mp1) == DID_CANCEL) WinDismissDlg(hwnd, 0);
    return 0;
  case WM_SYSCOMMAND:
    if (SHORT1FROMMP(mp1) == SC_CLOSE) WinDismissDlg(hwnd, 0);
    break;
  case WM_DESTROY:
    delete s;
    // Cleared so that a message arriving after this one finds null and not the freed state.
    WinSetWindowPtr(hwnd, QWL_USER, nullptr);
    break;
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}
