// Viewing the display bitmap: zoom, fitting, centring, scrolling and full
// screen (see view.h).
#include "view.h"

#include <stdlib.h>

#include "vumexwin.h"

namespace {

struct Ratio {
  LONG num, den;
};
// Whole factors keep pixel pictures sharp; the smaller ones show a large
// picture at once.
const Ratio ZoomSteps[] = {{1, 4}, {1, 3}, {1, 2}, {2, 3}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {6, 1}, {8, 1}};
const int ZoomCount = (int)(sizeof ZoomSteps / sizeof ZoomSteps[0]);
const int ZoomOne = 4;
// The scroll bars count in 16 bits.
const LONG MaxPainted = 32767;

int Step = ZoomOne;
bool Fit;
SWP Saved;  // the frame before full screen

// Ctrl+wheel and the wheel's parts of a notch not scrolled yet.
LONG ZoomTurn, RestX, RestY;
// Dragging: armed by the button, panning once it left the slack.
bool Armed, Panning;
LONG DownX, DownY, LastX, LastY;

LONG scaled(LONG v, LONG num, LONG den) {
  long long r = ((long long)v * num + den / 2) / den;
  return r < 1 ? 1 : r > MaxPainted ? MaxPainted : (LONG)r;
}

// The fitted size keeps the picture's aspect: the tighter axis fills.
void fitted(LONG *cx, LONG *cy) {
  LONG w = CxV > 0 ? CxV : 1, h = CyV > 0 ? CyV : 1;
  LONG cw = CxWin > 0 ? CxWin : 1, ch = CyWin > 0 ? CyWin : 1;
  if ((long long)w * ch <= (long long)h * cw) {
    *cy = ch;
    *cx = scaled(w, ch, h);
  } else {
    *cx = cw;
    *cy = scaled(h, cw, w);
  }
}

void painted(LONG *cx, LONG *cy) {
  if (Fit) {
    fitted(cx, cy);
    return;
  }
  *cx = scaled(CxV, ZoomSteps[Step].num, ZoomSteps[Step].den);
  *cy = scaled(CyV, ZoomSteps[Step].num, ZoomSteps[Step].den);
}

SHORT toShort(LONG v) { return (SHORT)(v > 32767 ? 32767 : v < -32768 ? -32768 : v); }

void scrollHTo(HWND hwnd, LONG pos) {
  procHScr(hwnd, WM_HSCROLL, MPVOID, MPFROM2SHORT((USHORT)toShort(pos), SB_SLIDERPOSITION));
}

// pos counts from the top, as the vertical bar does.
void scrollVTo(HWND hwnd, LONG pos) {
  procVScr(hwnd, WM_VSCROLL, MPVOID, MPFROM2SHORT((USHORT)toShort(pos), SB_SLIDERPOSITION));
}

// The point of the picture at the client's centre, as fractions of its size
// (from the left and from the top).
void centre(double *fx, double *fy) {
  LONG pw = viewCx(), ph = viewCy();
  *fx = pw > CxWin ? (XVEdge + CxWin / 2.0) / pw : 0.5;
  *fy = ph > CyWin ? (ph - CyWin - YVEdge + CyWin / 2.0) / ph : 0.5;
}

// A new zoom, the picture's point at the centre kept there.
void zoomTo(HWND hwnd, int step, bool fit) {
  double fx, fy;
  centre(&fx, &fy);
  Step = step;
  Fit = fit;
  setScrBars();
  LONG pw = viewCx(), ph = viewCy();
  if (pw > CxWin) scrollHTo(hwnd, (LONG)(fx * pw - CxWin / 2.0));
  if (ph > CyWin) scrollVTo(hwnd, (LONG)(fy * ph - CyWin / 2.0));
  WinInvalidateRect(hwnd, nullptr, FALSE);
}

bool fitsLimit(int step) {
  return (long long)CxV * ZoomSteps[step].num <= (long long)MaxPainted * ZoomSteps[step].den &&
         (long long)CyV * ZoomSteps[step].num <= (long long)MaxPainted * ZoomSteps[step].den;
}

// The next step up or down from the zoom shown now (fitted included).
void zoomStep(HWND hwnd, int dir) {
  LONG num, den;
  viewZoom(&num, &den);
  int found = -1;
  if (dir > 0) {
    for (int i = 0; i < ZoomCount && found < 0; i++)
      if ((long long)ZoomSteps[i].num * den > (long long)num * ZoomSteps[i].den && fitsLimit(i)) found = i;
  } else {
    for (int i = ZoomCount - 1; i >= 0 && found < 0; i--)
      if ((long long)ZoomSteps[i].num * den < (long long)num * ZoomSteps[i].den) found = i;
  }
  if (found >= 0) zoomTo(hwnd, found, false);
}

void setFullScreen(HWND hwnd, bool on) {
  if (on == (viewFullScreen() != 0)) return;
  if (on) {
    WinQueryWindowPos(Hwnd, &Saved);
    pmSetFullScreen(Hwnd, TRUE);
  } else {
    pmSetFullScreen(Hwnd, FALSE);
    // A maximised frame stays so; any other gets its place and size back.
    if (!(Saved.fl & (SWP_MAXIMIZE | SWP_MINIMIZE)))
      WinSetWindowPos(Hwnd, HWND_TOP, Saved.x, Saved.y, Saved.cx, Saved.cy, SWP_MOVE | SWP_SIZE);
  }
  setScrBars();
  WinInvalidateRect(hwnd, nullptr, FALSE);
}

// Whole units of a turn given in 120ths, the rest kept for the next one.
LONG takeUnits(LONG *rest, LONG amount) {
  *rest += amount;
  LONG n = *rest / 120;
  *rest -= n * 120;
  return n;
}

void wheel(HWND hwnd, MPARAM mp1, MPARAM mp2) {
  LONG dy = (SHORT)SHORT1FROMMP(mp1), dx = (SHORT)SHORT2FROMMP(mp1);
  USHORT kc = SHORT1FROMMP(mp2);
  LONG lines = SHORT2FROMMP(mp2);
  if (kc & KC_CTRL) {
    LONG turn = dy ? dy : dx;
    if ((turn > 0) != (ZoomTurn > 0)) ZoomTurn = 0;
    for (LONG n = takeUnits(&ZoomTurn, turn); n != 0; n += n > 0 ? -1 : 1) zoomStep(hwnd, n > 0 ? 1 : -1);
    return;
  }
  if (kc & KC_SHIFT) {
    if (!dx) dx = dy;
    dy = 0;
  }
  LONG up = takeUnits(&RestY, dy * lines * WHEEL_LINE_PELS);
  LONG left = takeUnits(&RestX, dx * lines * WHEEL_LINE_PELS);
  if (up || left) viewScrollBy(hwnd, -left, up);
}

}  // namespace

ULONG FitLarge;

LONG viewCx(void) {
  LONG cx, cy;
  painted(&cx, &cy);
  return cx;
}

LONG viewCy(void) {
  LONG cx, cy;
  painted(&cx, &cy);
  return cy;
}

void viewOrigin(LONG *x, LONG *y) {
  LONG pw, ph;
  painted(&pw, &ph);
  *x = pw < CxWin ? (CxWin - pw) / 2 : -XVEdge;
  *y = ph < CyWin ? (CyWin - ph) / 2 : -YVEdge;
}

void viewZoom(LONG *num, LONG *den) {
  if (Fit) {
    *num = viewCy();
    *den = CyV > 0 ? CyV : 1;
  } else {
    *num = ZoomSteps[Step].num;
    *den = ZoomSteps[Step].den;
  }
}

BOOL viewFitting(void) { return Fit ? TRUE : FALSE; }

BOOL viewFullScreen(void) { return Hwnd && pmIsFullScreen(Hwnd); }

BOOL viewQueryFrame(SWP *swp) {
  if (!viewFullScreen()) return WinQueryWindowPos(Hwnd, swp);
  *swp = Saved;
  return TRUE;
}

void viewFrameClient(LONG *cx, LONG *cy) {
  if (Fit) {
    *cx = CxV;
    *cy = CyV;
  } else {
    painted(cx, cy);
  }
}

void viewNewPicture(void) {
  Step = ZoomOne;
  Fit = false;
  if (!FitLarge) return;
  RECTL r = {0, 0, CxV, CyV};
  WinCalcFrameRect(Hwnd, &r, TRUE);
  Fit = r.xRight - r.xLeft > WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN) ||
        r.yTop - r.yBottom > WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN);
}

void viewPaint(HPS hps, HBITMAP hbm) {
  if (viewFullScreen()) {
    RECTL all = {0, 0, CxWin, CyWin};
    WinFillRect(hps, &all, 0);
  }
  if (!hbm || CxV <= 0 || CyV <= 0) return;
  LONG pw, ph, ox, oy;
  painted(&pw, &ph);
  viewOrigin(&ox, &oy);
  if (pw == CxV && ph == CyV) {
    RECTL src = {0, 0, CxV, CyV};
    POINTL at = {ox, oy};
    WinDrawBitmap(hps, hbm, &src, &at, 1, 0, DBM_NORMAL);
    return;
  }
  // Only the part in view, so that a large zoom stretches little.
  auto part = [](LONG origin, LONG client, LONG size, LONG shown, LONG *s0, LONG *s1) {
    long long a = origin < 0 ? (long long)-origin * size / shown : 0;
    long long b = ((long long)(client - origin) * size + shown - 1) / shown;
    *s0 = (LONG)a;
    *s1 = (LONG)(b < size ? b : size);
  };
  LONG x0, x1, y0, y1;
  part(ox, CxWin, CxV, pw, &x0, &x1);
  part(oy, CyWin, CyV, ph, &y0, &y1);
  if (x1 <= x0 || y1 <= y0) return;
  RECTL src = {x0, y0, x1, y1};
  RECTL dst = {ox + (LONG)((long long)x0 * pw / CxV), oy + (LONG)((long long)y0 * ph / CyV),
               ox + (LONG)((long long)x1 * pw / CxV), oy + (LONG)((long long)y1 * ph / CyV)};
  WinDrawBitmap(hps, hbm, &src, (const POINTL *)&dst, 1, 0, DBM_STRETCH);
}

BOOL viewCommand(HWND hwnd, USHORT cmd) {
  switch (cmd) {
  case CMD_VIEW_TOP: scrollVTo(hwnd, 0); return TRUE;
  case CMD_VIEW_BOTTOM: scrollVTo(hwnd, viewCy() - CyWin); return TRUE;
  case CMD_ZOOM_IN: zoomStep(hwnd, 1); return TRUE;
  case CMD_ZOOM_OUT: zoomStep(hwnd, -1); return TRUE;
  case CMD_ZOOM_ONE: zoomTo(hwnd, ZoomOne, false); return TRUE;
  case CMD_ZOOM_FIT: zoomTo(hwnd, Step, !Fit); return TRUE;
  case CMD_FULLSCREEN: setFullScreen(hwnd, !viewFullScreen()); return TRUE;
  case CMD_FULLSCREEN_END: setFullScreen(hwnd, false); return TRUE;
  default: return FALSE;
  }
}

void viewInitMenu(HWND menu, USHORT id) {
  if (id != 640 || !menu) return;
  auto check = [menu](USHORT item, bool on) {
    WinSendMsg(menu, MM_SETITEMATTR, MPFROM2SHORT(item, TRUE), MPFROM2SHORT(MIA_CHECKED, on ? MIA_CHECKED : 0));
  };
  check(CMD_ZOOM_FIT, Fit);
  check(CMD_FULLSCREEN, viewFullScreen() != 0);
}

void viewScrollBy(HWND hwnd, LONG right, LONG up) {
  LONG pw = viewCx(), ph = viewCy();
  if (right && pw > CxWin) scrollHTo(hwnd, XVEdge + right);
  if (up && ph > CyWin) scrollVTo(hwnd, ph - CyWin - YVEdge - up);
}

void viewMouse(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  LONG x = (SHORT)SHORT1FROMMP(mp1), y = (SHORT)SHORT2FROMMP(mp1);
  switch (msg) {
  case WM_BUTTON1DOWN:
    Armed = true;
    Panning = false;
    DownX = LastX = x;
    DownY = LastY = y;
    break;
  case WM_MOUSEMOVE:
    if (!Armed) break;
    if (!Panning && labs(x - DownX) < DRAG_START_PELS && labs(y - DownY) < DRAG_START_PELS) break;
    Panning = true;
    // The picture follows the pointer.
    viewScrollBy(hwnd, LastX - x, LastY - y);
    LastX = x;
    LastY = y;
    break;
  case WM_BUTTON1UP: Armed = Panning = false; break;
  case WM_MOUSEWHEEL: wheel(hwnd, mp1, mp2); break;
  default: break;
  }
}
