// Gamma Correction: the slider shows the gamma g = position / 20; the
// tables use the exponent 20 / position.
#include <math.h>
#include <string.h>

#include "vumexdlg.h"
#include "dlgpict.h"
#include "vumexwin.h"

// Lets the user pick a gamma and rebuilds the colour tables from it. Opening the dialog replaces
// the slider, places its arm from Gamma and shows the value; slider notifications then rewrite the
// text. OK fills the current tables, starts a conversion if none is under way and closes, while
// Save fills the default tables, writes them to the profile and leaves the dialog open. Both read
// the slider through armPosition, and Gamma and GammaDef hold the exponent, the reciprocal of the
// number on screen.
#define ID_SLIDER 1001
#define ID_VALUE 1002
#define ID_SAVE 1000
// Positions run from 0 to 60, so the scale covers 0.0 to 3.0 in steps of 0.05.
#define POSITIONS 61

static const PmDlgItem GammaItems[] = {
    {WC_SLIDER, "", ID_SLIDER, 10, 30, 120, 24,
     SLS_HORIZONTAL | SLS_PRIMARYSCALE1 | SLS_SNAPTOINCREMENT | SLS_BUTTONSRIGHT | WS_GROUP | WS_TABSTOP, 0},
    {WC_STATIC, "1.0", ID_VALUE, 130, 30, 20, 8, SS_TEXT | DT_LEFT | DT_TOP, 0},
    {WC_BUTTON, " ~OK ", DID_OK, 15, 5, 40, 12, BS_PUSHBUTTON | BS_DEFAULT | WS_TABSTOP, 0},
    {WC_BUTTON, " ~Save ", ID_SAVE, 60, 5, 40, 12, BS_PUSHBUTTON | WS_TABSTOP, 0},
    {WC_BUTTON, " ~Cancel ", DID_CANCEL, 105, 5, 40, 12, BS_PUSHBUTTON | WS_TABSTOP, 0},
};
const PmDlgTemplate GammaDlgTemplate = {FCF_TITLEBAR | FCF_SYSMENU | FCF_DLGBORDER, "Gamma Correction", 160, 70,
                                        GammaItems, sizeof GammaItems / sizeof GammaItems[0]};

// The sign is taken off first because -50 / 100 is 0 and would lose the minus: -0.5 becomes 50
// hundredths and prints as "-0.50".
char *float2str(float value, char *text) {
  long hundredths = lround((double)value * 100.0);
  const char *sign = hundredths < 0 ? "-" : "";
  if (hundredths < 0) hundredths = -hundredths;
  mysnprintf(text, 16, "%s%ld.%02ld", sign, hundredths / 100, hundredths % 100);
  return text;
}

void startConversion(void) {
  // Set before the thread is created, so the thread cannot start while Condition still reads idle.
  Condition = COND_COLOURS;
  WinStartTimer(Hab, HwndClient, TID_PROGRESS, 333);
  Deco_or_Conv = 0;
  TID tid;
  if (DosCreateThread(&tid, make_bmpThread, nullptr, 0, 65536) != NO_ERROR) {
    // Without a thread nothing is converting; going back to idle lets a later OK try again.
    Condition = COND_IDLE;
    return;
  }
  Decode_threadID = tid;
}

// Only queries the mutex and does not wait for it; a nonzero count means that some thread holds
// it.
static bool converting(void) {
  ULONG count = 0;
  DosQueryMutexSem(HmtxConv, nullptr, nullptr, &count);
  return count != 0;
}

// Position 0 is read as 1 because the callers divide 20 by the result; the far left therefore
// means gamma 0.05, exponent 20.
static LONG armPosition(HWND hwnd) {
  LONG p = LONGFROMMR(
      WinSendDlgItemMsg(hwnd, ID_SLIDER, SLM_QUERYSLIDERINFO, MPFROM2SHORT(SMA_SLIDERARMPOSITION, SMA_INCREMENTVALUE),
                        MPVOID));
  return p < 1 ? 1 : p;
}

static void showValue(HWND hwnd, float g) {
  char text[16];
  WinSetDlgItemText(hwnd, ID_VALUE, float2str(g, text));
}

static void waitPointer(bool on) {
  WinSetPointer(HWND_DESKTOP, WinQuerySysPointer(HWND_DESKTOP, on ? SPTR_WAIT : SPTR_ARROW, FALSE));
}

// A template's class data holds no pointer here, so the slider gets its
// increments by being made again in the template's place.
static void makeSlider(HWND hwnd) {
  HWND old = WinWindowFromID(hwnd, ID_SLIDER);
  SWP swp;
  // Place and style must be read while the old slider still exists, since the new one takes both
  // over along with the id.
  if (!old || !WinQueryWindowPos(old, &swp)) return;
  ULONG style = WinQueryWindowULong(old, QWL_STYLE);
  WinDestroyWindow(old);
  SLDCDATA sd = {sizeof sd, POSITIONS, 0, 0, 0};
  WinCreateWindow(hwnd, WC_SLIDER, "", style | WS_VISIBLE, swp.x, swp.y, swp.cx, swp.cy, hwnd, HWND_TOP, ID_SLIDER,
                  &sd, nullptr);
}

static void initGamma(HWND hwnd) {
  centeringBox(hwnd, NULLHANDLE, 1);
  // Comes before the ticks, texts and arm position, which would otherwise be lost with the slider
  // it destroys.
  makeSlider(hwnd);
  for (int i = 0; i < POSITIONS; i += 2) {
    // A tick on each even position marks 0.1 of gamma; multiples of 20 get a longer tick and a
    // label, so position 40 reads "2.0".
    WinSendDlgItemMsg(hwnd, ID_SLIDER, SLM_SETTICKSIZE, MPFROM2SHORT(i, i % 20 == 0 ? 8 : 4), MPVOID);
    if (i % 20 == 0) {
      char scale[8];
      mysnprintf(scale, sizeof scale, "%d.0", i / 20);
      WinSendDlgItemMsg(hwnd, ID_SLIDER, SLM_SETSCALETEXT, MPFROMLONG(i), MPFROMP(scale));
    }
  }
  // Turns the exponent back into a position: Gamma 0.5 gives 40. A Gamma of zero or less falls
  // back to 20, which is gamma 1.0.
  LONG arm = Gamma > 0 ? (LONG)floor(20.0 / (double)Gamma + 0.5) : 20;
  WinSendDlgItemMsg(hwnd, ID_SLIDER, SLM_SETSLIDERINFO, MPFROM2SHORT(SMA_SLIDERARMPOSITION, SMA_INCREMENTVALUE),
                    MPFROMLONG(arm));
  // Shows the exact value rather than the arm's step: Gamma 0.7 puts the arm at 29, which stands
  // for 1.45, but the text reads 1.43.
  showValue(hwnd, Gamma > 0 ? (float)(1.0 / (double)Gamma) : 1.0f);
  if (Nofile) WinEnableControl(hwnd, DID_OK, FALSE);
}

static void gammaOk(HWND hwnd) {
  // While the mutex is held, OK changes nothing and leaves the dialog open.
  if (converting()) return;
  LONG p = armPosition(hwnd);
  waitPointer(true);
  double e = 20.0 / (double)p;
  Gamma = (float)e;
  // One curve serves all three channels: it is computed into the red tables and copied to green
  // and blue.
  gammaCurve(e, C_map8_R, C_map_R);
  memcpy(C_map8_G, C_map8_R, sizeof C_map8_G);
  memcpy(C_map8_B, C_map8_R, sizeof C_map8_B);
  memcpy(C_map_G, C_map_R, sizeof C_map_G);
  memcpy(C_map_B, C_map_R, sizeof C_map_B);
  if (Condition == COND_IDLE) startConversion();
  waitPointer(false);
  WinDismissDlg(hwnd, DID_OK);
}

static void gammaSave(HWND hwnd) {
  LONG p = armPosition(hwnd);
  waitPointer(true);
  double e = 20.0 / (double)p;
  GammaDef = (float)e;
  gammaTables(e, C_map8_Def, C_map_Def);
  HINI hini = PrfOpenProfile(Hab, VumexPath);
  // If the profile cannot be opened, the new defaults still hold in memory.
  if (hini) {
    PrfWriteProfileData(hini, TitleVumex, "GammaDef", &GammaDef, 4);
    PrfWriteProfileData(hini, TitleVumex, "C_map_Def", C_map_Def, sizeof C_map_Def);
    PrfWriteProfileData(hini, TitleVumex, "C_map8_Def", C_map8_Def, sizeof C_map8_Def);
    PrfCloseProfile(hini);
  }
  waitPointer(false);
}

MRESULT dlgProcClrEd(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
  case WM_INITDLG: initGamma(hwnd); return 0;
  case WM_CONTROL:
    if (SHORT1FROMMP(mp1) == ID_SLIDER && (SHORT2FROMMP(mp1) == SLN_CHANGE || SHORT2FROMMP(mp1) == SLN_SLIDERTRACK))
      showValue(hwnd, (float)armPosition(hwnd) / 20.0f);
    return 0;
  case WM_COMMAND:
    switch (SHORT1FROMMP(mp1)) {
    case DID_OK: gammaOk(hwnd); break;
    case ID_SAVE: gammaSave(hwnd); break;
    case DID_CANCEL: WinDismissDlg(hwnd, DID_CANCEL); break;
    default: break;
    }
    // Commands end here because the default procedure would dismiss the dialog, and Save has to
    // leave it open.
    return 0;
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}
