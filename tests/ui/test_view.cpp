// Viewing: small pictures centred, the wheel and dragging scroll, Home and
// End, zoom and fitting for painting only, full screen and back (headless
// and under a window manager), and the setting that fits large pictures.
#include <gtest/gtest.h>

#include <string.h>

#include <QApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>

#include "desktop.h"
#include "dialog.h"
#include "pmwin_p.h"
#include "uiutil.h"
#include "view.h"

namespace {

// The picture taken into the window: the frame was fitted to it, away from
// the start-up bitmap's 360 x 128 (no picture here has that size).
bool shown() {
  return FlVbuf == 1 && Condition == 0 && FirstPaint == 0 && Nofile == 0 && (CxWin != 360 || CyWin != 128);
}

// The client resized to cx x cy, and the program told; once the frame no
// longer waits for its decorations, which would move it again.
bool clientOf(LONG cx, LONG cy) {
  bool settled = ui::waitFor([] {
    bool s = false;
    pm::runOnWindowThread([&] { s = !pm::win(Hwnd)->settling; });
    return s;
  }, 10000);
  RECTL r = {0, 0, cx, cy};
  WinCalcFrameRect(Hwnd, &r, TRUE);
  WinSetWindowPos(Hwnd, HWND_TOP, 0, 0, r.xRight - r.xLeft, r.yTop - r.yBottom, SWP_SIZE);
  return ui::waitFor([&] {
    RECTL c;
    WinQueryWindowRect(HwndClient, &c);
    bool s = false;
    pm::runOnWindowThread([&] { s = !pm::win(Hwnd)->settling; });
    return s && c.xRight == cx && c.yTop == cy && CxWin == cx && CyWin == cy;
  }, 10000) && settled;
}

void command(USHORT id) { WinSendMsg(HwndClient, WM_COMMAND, MPFROM2SHORT(id, 0), MPFROM2SHORT(CMDSRC_MENU, FALSE)); }

LONG hPos() { return LONGFROMMR(WinSendMsg(HwndHScr, SBM_QUERYPOS, MPVOID, MPVOID)); }
LONG vPos() { return LONGFROMMR(WinSendMsg(HwndVScr, SBM_QUERYPOS, MPVOID, MPVOID)); }

void scrollTo(LONG h, LONG v) {
  WinSendMsg(HwndClient, WM_HSCROLL, MPFROM2SHORT(0, 0), MPFROM2SHORT((USHORT)h, SB_SLIDERPOSITION));
  WinSendMsg(HwndClient, WM_VSCROLL, MPFROM2SHORT(0, 0), MPFROM2SHORT((USHORT)v, SB_SLIDERPOSITION));
}

struct Grab {
  LONG w = 0, h = 0;
  std::vector<unsigned char> px;
  const unsigned char *at(LONG x, LONG y) const { return &px[((size_t)y * w + x) * 3]; }
};

Grab grab() {
  Grab g;
  g.px = ui::grabClient(&g.w, &g.h);
  return g;
}

std::string rgb(const unsigned char *p) {
  return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
}

// The display bitmap shown with its top-left at (left, top) of the client,
// each of its pixels a block of k x k.
std::string showsBitmapAt(const Grab &g, LONG left, LONG top, LONG k) {
  std::vector<unsigned char> want = ui::vbufRegion(0, 0, CxV, CyV);
  if (left < 0 || top < 0 || left + CxV * k > g.w || top + CyV * k > g.h) return "the picture does not fit the grab";
  for (LONG y = 0; y < CyV * k; y++)
    for (LONG x = 0; x < CxV * k; x++) {
      const unsigned char *v = &want[((size_t)(y / k) * CxV + x / k) * 3];
      const unsigned char *s = g.at(left + x, top + y);
      if (memcmp(s, v, 3) != 0)
        return "client " + std::to_string(left + x) + "," + std::to_string(top + y) + " shows " + rgb(s) +
               ", bitmap " + std::to_string(x / k) + "," + std::to_string(y / k) + " is " + rgb(v);
    }
  return "";
}

// A picture of one colour, for what filtering would blur.
std::string writeSolid(const std::string &dir, int w, int h, unsigned char r, unsigned char g, unsigned char b) {
  std::string path = dir + "/SOLID.PPM";
  std::string hdr = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  std::vector<unsigned char> data(hdr.begin(), hdr.end());
  for (int i = 0; i < w * h; i++) {
    data.push_back(r);
    data.push_back(g);
    data.push_back(b);
  }
  vt::writeFile(path, data);
  return path;
}

// ---- centring ---------------------------------------------------------------------
// A picture smaller than the client lies in its middle (odd margins within
// a pixel), with the window's background around it.
TEST(View, SmallPicturesAreCentred) {
  const struct {
    int w, h;
    LONG cx, cy;
  } cases[] = {{64, 48, 300, 200}, {65, 47, 300, 201}, {41, 120, 200, 121}};
  for (auto &c : cases) {
    std::string dir = vt::tempDir();
    std::string pic = ui::writePattern(dir, "SMALL.PPM", c.w, c.h);
    std::string r = ui::inChild([&] {
      return ui::runViewer(dir, {pic}, [&]() -> std::string {
        if (!ui::waitFor(shown)) return std::string("never shown");
        if (!clientOf(c.cx, c.cy)) return std::string("the client was not resized");
        Grab g = grab();
        LONG left = (c.cx - CxV) / 2, below = (c.cy - CyV) / 2;
        LONG top = c.cy - CyV - below;
        // Centred: the margins on each axis differ by at most one pixel.
        if (labs((c.cx - CxV - left) - left) > 1 || labs(top - below) > 1) return std::string("margins");
        std::string s = showsBitmapAt(g, left, top, 1);
        if (!s.empty()) return s;
        const unsigned char *bg = g.at(0, 0);
        if (left > 0 && memcmp(g.at(left - 1, top), bg, 3) != 0) return std::string("left of it is not background");
        if (top > 0 && memcmp(g.at(left, top - 1), bg, 3) != 0) return std::string("above it is not background");
        if (memcmp(g.at(left + CxV, top + CyV - 1), bg, 3) != 0) return std::string("right of it is not background");
        return std::string();
      });
    });
    EXPECT_EQ(r, "") << c.w << "x" << c.h;
  }
}

// ---- the wheel and dragging ------------------------------------------------------------
// FRAME: where the window system hands what a disabled scroll bar refuses.
enum Target { CLIENT, VBAR, HBAR, FRAME };

void wheelOn(Target t, QPoint angle, Qt::KeyboardModifiers mods) {
  pm::runOnWindowThread([&] {
    HWND h = t == CLIENT ? HwndClient : t == VBAR ? HwndVScr : t == HBAR ? HwndHScr : Hwnd;
    QWidget *w = pm::win(h)->w;
    QPointF p(w->width() / 2.0, w->height() / 2.0);
    QWheelEvent e(p, w->mapToGlobal(p), QPoint(), angle, Qt::NoButton, mods, Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &e);
  });
}

void dragOnClient(QPoint from, QPoint to) {
  pm::runOnWindowThread([&] {
    QWidget *w = pm::win(HwndClient)->w;
    QMouseEvent down(QEvent::MouseButtonPress, from, w->mapToGlobal(QPointF(from)), Qt::LeftButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(w, &down);
    // Through the middle, as a real drag goes.
    for (QPoint p : {from + (to - from) / 2, to}) {
      QMouseEvent move(QEvent::MouseMove, p, w->mapToGlobal(QPointF(p)), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(w, &move);
    }
    QMouseEvent up(QEvent::MouseButtonRelease, to, w->mapToGlobal(QPointF(to)), Qt::LeftButton, Qt::NoButton,
                   Qt::NoModifier);
    QApplication::sendEvent(w, &up);
  });
}

// Scroll bar positions after each action from (100, 100): a wheel notch is
// the desktop's lines of WHEEL_LINE_PELS, over the client and over either
// bar alike; a drag moves the picture with the pointer, after its slack.
TEST(View, WheelAndDragScrollByTheirAmounts) {
  std::string dir = vt::tempDir();
  std::string pic = ui::writePattern(dir, "BIG.PPM", 600, 500);
  std::string r = ui::inChild([&] {
    return ui::runViewer(dir, {pic}, [&]() -> std::string {
      if (!ui::waitFor(shown)) return std::string("never shown");
      if (!clientOf(300, 200)) return std::string("the client was not resized");
      const LONG n = QApplication::wheelScrollLines() * WHEEL_LINE_PELS;
      const struct {
        const char *what;
        Target on;
        QPoint angle;
        Qt::KeyboardModifiers mods;
        int times;
        LONG dh, dv;
      } wheels[] = {
          {"down over the client", CLIENT, {0, -120}, Qt::NoModifier, 1, 0, n},
          {"up over the client", CLIENT, {0, 120}, Qt::NoModifier, 1, 0, -n},
          {"Shift: sideways", CLIENT, {0, -120}, Qt::ShiftModifier, 1, n, 0},
          {"tilted left", CLIENT, {120, 0}, Qt::NoModifier, 1, -n, 0},
          {"half notches add up", CLIENT, {0, -60}, Qt::NoModifier, 2, 0, n},
          {"over the vertical bar", VBAR, {0, -120}, Qt::NoModifier, 1, 0, n},
          {"over the horizontal bar", HBAR, {0, 120}, Qt::NoModifier, 1, 0, -n},
          {"Shift over the horizontal bar", HBAR, {0, -120}, Qt::ShiftModifier, 1, n, 0},
      };
      std::string f;
      for (auto &c : wheels) {
        scrollTo(100, 100);
        for (int i = 0; i < c.times; i++) wheelOn(c.on, c.angle, c.mods);
        if (hPos() != 100 + c.dh || vPos() != 100 + c.dv)
          f += std::string(c.what) + ": " + std::to_string(hPos()) + "," + std::to_string(vPos()) + "; ";
      }
      const struct {
        const char *what;
        QPoint from, to;
        LONG dh, dv;
      } drags[] = {
          {"left and up", {150, 100}, {120, 60}, 30, 40},
          {"right and down", {150, 100}, {190, 125}, -40, -25},
          {"within the slack", {150, 100}, {152, 99}, 0, 0},
      };
      for (auto &c : drags) {
        scrollTo(100, 100);
        dragOnClient(c.from, c.to);
        if (hPos() != 100 + c.dh || vPos() != 100 + c.dv)
          f += std::string("drag ") + c.what + ": " + std::to_string(hPos()) + "," + std::to_string(vPos()) + "; ";
      }
      // Home and End, through the accelerator table.
      scrollTo(100, 100);
      pmPressAccelerator(Hwnd, AF_VIRTUALKEY, VK_END);
      if (!ui::waitFor([] { return vPos() == 300; }, 10000)) f += "End: " + std::to_string(vPos()) + "; ";
      pmPressAccelerator(Hwnd, AF_VIRTUALKEY, VK_HOME);
      if (!ui::waitFor([] { return vPos() == 0; }, 10000)) f += "Home: " + std::to_string(vPos()) + "; ";
      if (hPos() != 100) f += "Home or End moved sideways; ";
      return f;
    });
  });
  EXPECT_EQ(r, "");
}

// ---- zoom ----------------------------------------------------------------------------
std::string zoomText() {
  LONG num, den;
  viewZoom(&num, &den);
  return std::to_string(num) + "/" + std::to_string(den);
}

// The steps up and down, their ends, Ctrl+wheel; at 2x every bitmap pixel
// is a sharp 2 x 2 block, centred; the bitmap itself never changes.
TEST(View, ZoomStepsAndPixelsAtTwice) {
  std::string dir = vt::tempDir();
  std::string pic = ui::writePattern(dir, "ZOOM.PPM", 40, 30);
  std::string r = ui::inChild([&] {
    return ui::runViewer(dir, {pic}, [&]() -> std::string {
      if (!ui::waitFor(shown)) return std::string("never shown");
      if (!clientOf(300, 200)) return std::string("the client was not resized");
      std::vector<unsigned char> before = ui::vbufRegion(0, 0, CxV, CyV);
      const unsigned char *vbuf = Vbuf;
      const struct {
        USHORT cmd;
        const char *want;
      } steps[] = {
          {CMD_ZOOM_IN, "2/1"},  {CMD_ZOOM_IN, "3/1"},  {CMD_ZOOM_IN, "4/1"}, {CMD_ZOOM_IN, "6/1"},
          {CMD_ZOOM_IN, "8/1"},  {CMD_ZOOM_IN, "8/1"},  {CMD_ZOOM_ONE, "1/1"}, {CMD_ZOOM_OUT, "2/3"},
          {CMD_ZOOM_OUT, "1/2"}, {CMD_ZOOM_OUT, "1/3"}, {CMD_ZOOM_OUT, "1/4"}, {CMD_ZOOM_OUT, "1/4"},
          {CMD_ZOOM_ONE, "1/1"},
      };
      std::string f;
      for (auto &s : steps) {
        command(s.cmd);
        if (zoomText() != s.want) f += std::to_string(s.cmd) + " gave " + zoomText() + " for " + s.want + "; ";
      }
      // Ctrl+wheel: a notch a step, either way.
      wheelOn(CLIENT, {0, 120}, Qt::ControlModifier);
      if (zoomText() != "2/1") f += "Ctrl+wheel up gave " + zoomText() + "; ";
      wheelOn(CLIENT, {0, -120}, Qt::ControlModifier);
      wheelOn(CLIENT, {0, -120}, Qt::ControlModifier);
      if (zoomText() != "2/3") f += "Ctrl+wheel down twice gave " + zoomText() + "; ";
      // The keys of the accelerator table.
      pmPressAccelerator(Hwnd, AF_CHAR | AF_CONTROL, '0');
      if (!ui::waitFor([] { return zoomText() == "1/1"; }, 10000)) f += "Ctrl+0: " + zoomText() + "; ";
      pmPressAccelerator(Hwnd, AF_CHAR | AF_CONTROL, '+');
      if (!ui::waitFor([] { return zoomText() == "2/1"; }, 10000)) f += "Ctrl++: " + zoomText() + "; ";
      if (viewCx() != 80 || viewCy() != 60) f += "painted " + std::to_string(viewCx()) + "x" + std::to_string(viewCy()) + "; ";
      Grab g = grab();
      std::string px = showsBitmapAt(g, (300 - 80) / 2, 200 - 60 - (200 - 60) / 2, 2);
      if (!px.empty()) f += "at 2x: " + px + "; ";
      if (Vbuf != vbuf || CxV != 40 || CyV != 30 || ui::vbufRegion(0, 0, CxV, CyV) != before)
        f += "the bitmap was converted again; ";
      return f;
    });
  });
  EXPECT_EQ(r, "");
}

// Zoomed past the client, the scroll bars and keys reach the whole painted
// picture though the bitmap itself fits.
TEST(View, ZoomedPictureScrollsOverItsPaintedSize) {
  std::string dir = vt::tempDir();
  std::string pic = ui::writePattern(dir, "MID.PPM", 200, 150);
  std::string r = ui::inChild([&] {
    return ui::runViewer(dir, {pic}, [&]() -> std::string {
      if (!ui::waitFor(shown)) return std::string("never shown");
      if (!clientOf(300, 200)) return std::string("the client was not resized");
      if (WinIsWindowEnabled(HwndVScr)) return std::string("scrolls at 1:1");
      command(CMD_ZOOM_IN);
      if (!WinIsWindowEnabled(HwndVScr) || !WinIsWindowEnabled(HwndHScr)) return std::string("no scroll bars at 2x");
      MRESULT range = WinSendMsg(HwndVScr, SBM_QUERYRANGE, MPVOID, MPVOID);
      if (SHORT2FROMMP((MPARAM)range) != 300 - 200) return "vertical range " + std::to_string(SHORT2FROMMP((MPARAM)range));
      range = WinSendMsg(HwndHScr, SBM_QUERYRANGE, MPVOID, MPVOID);
      if (SHORT2FROMMP((MPARAM)range) != 400 - 300) return "horizontal range " + std::to_string(SHORT2FROMMP((MPARAM)range));
      // Zoomed about the centre: the middle of the picture stays in view.
      if (vPos() != 50 || hPos() != 50) return "zoomed to " + std::to_string(hPos()) + "," + std::to_string(vPos());
      LONG v = vPos();
      pmPressAccelerator(Hwnd, AF_VIRTUALKEY, VK_DOWN);
      if (!ui::waitFor([&] { return vPos() == v + 5; }, 10000)) return "Down: " + std::to_string(vPos());
      // The painted part at the client's top-left is bitmap pixel (50/2, 55/2).
      Grab g = grab();
      std::vector<unsigned char> want = ui::vbufRegion(25, 27, 1, 1);
      if (memcmp(g.at(0, 0), want.data(), 3) != 0 || memcmp(g.at(1, 0), want.data(), 3) != 0)
        return "top-left shows " + rgb(g.at(0, 0));
      return std::string();
    });
  });
  EXPECT_EQ(r, "");
}

// Fitted: the whole picture in view at its aspect, centred on the other
// axis, filtered; a new picture opens at 1:1 again.
TEST(View, FitShowsTheWholePictureAtItsAspect) {
  std::string dir = vt::tempDir();
  std::string pic = writeSolid(dir, 60, 30, 200, 20, 20);
  std::string r = ui::inChild([&] {
    return ui::runViewer(dir, {pic}, [&]() -> std::string {
      if (!ui::waitFor(shown)) return std::string("never shown");
      if (!clientOf(300, 250)) return std::string("the client was not resized");
      command(CMD_ZOOM_FIT);
      if (!viewFitting()) return std::string("not fitting");
      if (viewCx() != 300 || viewCy() != 150) return "fitted " + std::to_string(viewCx()) + "x" + std::to_string(viewCy());
      if (WinIsWindowEnabled(HwndVScr) || WinIsWindowEnabled(HwndHScr)) return std::string("scroll bars when fitted");
      Grab g = grab();
      const unsigned char red[3] = {200, 20, 20};
      const unsigned char *bg = g.at(0, 0);
      if (!memcmp(bg, red, 3)) return std::string("the margin is the picture");
      // Rows 50..199 are the picture, the 50 rows above and below margins.
      for (LONG y : {49L, 50L, 125L, 199L, 200L})
        for (LONG x : {0L, 150L, 299L}) {
          bool inside = y >= 50 && y < 200;
          if (inside && memcmp(g.at(x, y), red, 3))
            return "picture at " + std::to_string(x) + "," + std::to_string(y) + " is " + rgb(g.at(x, y)) + " in " +
                   std::to_string(CxWin) + "x" + std::to_string(CyWin) + " painted " + std::to_string(viewCx()) + "x" +
                   std::to_string(viewCy());
          if (!inside && memcmp(g.at(x, y), bg, 3)) return "margin at " + std::to_string(x) + "," + std::to_string(y);
        }
      // Resized, it fits again; the toggle's state shows in the menu.
      if (!clientOf(200, 250)) return std::string("the client was not resized again");
      if (viewCx() != 200 || viewCy() != 100) return "refitted " + std::to_string(viewCx()) + "x" + std::to_string(viewCy());
      HWND bar = WinWindowFromID(Hwnd, FID_MENU);
      WinSendMsg(HwndClient, WM_INITMENU, MPFROM2SHORT(640, 0), MPFROMLONG(bar));
      if (!LONGFROMMR(WinSendMsg(bar, MM_QUERYITEMATTR, MPFROM2SHORT(CMD_ZOOM_FIT, TRUE), MPFROM2SHORT(MIA_CHECKED, 0))))
        return std::string("Fit to window not checked");
      command(CMD_ZOOM_FIT);
      if (viewFitting() || zoomText() != "1/1") return std::string("the toggle did not end fitting");
      command(CMD_ZOOM_FIT);
      command(CMD_ZOOM_IN);
      command(CMD_ZOOM_FIT);
      mystrlcpy(FilenameOpen, pic.c_str(), sizeof FilenameOpen);
      pm::runOnWindowThread([] { loadfile(); });
      if (!ui::waitFor([] { return shown() && !viewFitting(); })) return std::string("a new picture opened fitted");
      if (zoomText() != "1/1") return "a new picture opened at " + zoomText();
      return std::string();
    });
  });
  EXPECT_EQ(r, "");
}

// Black on the left half, white on the right: a fitted scale that is no
// whole multiple blends them at the edge; 2x keeps them apart.
TEST(View, FitFiltersButWholeFactorsStaySharp) {
  std::string dir = vt::tempDir();
  std::string path = dir + "/HALVES.PPM";
  std::string hdr = "P6\n6 4\n255\n";
  std::vector<unsigned char> data(hdr.begin(), hdr.end());
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 6; x++) data.insert(data.end(), 3, x < 3 ? 0 : 255);
  vt::writeFile(path, data);
  std::string r = ui::inChild([&] {
    return ui::runViewer(dir, {path}, [&]() -> std::string {
      if (!ui::waitFor(shown)) return std::string("never shown");
      if (!clientOf(250, 200)) return std::string("the client was not resized");
      // Greys along the middle row of the painted picture.
      auto greys = [] {
        Grab g = grab();
        LONG y = g.h / 2, n = 0;
        for (LONG x = 0; x < g.w; x++) {
          const unsigned char *p = g.at(x, y);
          if (p[0] > 40 && p[0] < 215 && p[0] == p[1] && p[1] == p[2]) n++;
        }
        return n;
      };
      command(CMD_ZOOM_IN);
      if (zoomText() != "2/1") return "zoom " + zoomText();
      if (LONG n = greys()) return std::to_string(n) + " greys at 2x";
      command(CMD_ZOOM_FIT);
      if (viewCx() != 250 || viewCy() != 167) return "fitted " + std::to_string(viewCx()) + "x" + std::to_string(viewCy());
      if (greys() == 0) return std::string("no blend when fitted");
      // Over a disabled scroll bar the wheel still reaches the client; the
      // fitted scale is past the last step: out is 8x.
      if (WinIsWindowEnabled(HwndVScr)) return std::string("scroll bar enabled when fitted");
      wheelOn(FRAME, {0, -120}, Qt::ControlModifier);
      if (viewFitting() || zoomText() != "8/1") return "Ctrl+wheel over the disabled bar gave " + zoomText();
      return std::string();
    });
  });
  EXPECT_EQ(r, "");
}

// ---- the setting -----------------------------------------------------------------------
void setFitLarge(HWND d, ULONG id, void *p) {
  if (id != DLG_OTHEROPT) return;
  bool want = *(bool *)p;
  if ((LONGFROMMR(WinSendDlgItemMsg(d, 1006, BM_QUERYCHECK, MPVOID, MPVOID)) != 0) != want) pmClickControl(d, 1006);
  pmClickControl(d, DID_OK);
}

// Off in a fresh profile; Other Options keeps it in the profile at once and
// the next start reads it; with it a picture larger than the screen opens
// fitted, within the screen, without it at 1:1.
TEST(View, FitLargeSettingRoundTripsAndApplies) {
  std::string dir = vt::tempDir();
  // Wider than the viewer's screen of 1024 x 768.
  std::string pic = ui::writePattern(dir, "LARGE.PPM", 1200, 500);
  const struct {
    bool atStart, choose;
  } runs[] = {{false, true}, {true, false}, {false, false}};
  for (auto &c : runs) {
    std::string r = ui::inChild([&] {
      return ui::runViewer(dir, {pic}, [&]() -> std::string {
        if (!ui::waitFor(shown)) return std::string("never shown");
        if ((FitLarge != 0) != c.atStart) return "read FitLarge " + std::to_string(FitLarge);
        if ((viewFitting() != 0) != c.atStart)
          return "fitting does not follow the setting at " + std::to_string(CxV) + "x" + std::to_string(CyV);
        if (c.atStart) {
          SWP swp;
          WinQueryWindowPos(Hwnd, &swp);
          if (swp.cx > 1024 || swp.cy > 768) return "the frame passes the screen: " + std::to_string(swp.cx) + "x" +
                                                    std::to_string(swp.cy);
          if (viewCx() > CxWin || viewCy() > CyWin) return std::string("not all in view");
        } else if (zoomText() != "1/1") {
          return "opened at " + zoomText();
        }
        bool want = c.choose;
        pmSetDialogResponder(setFitLarge, &want);
        WinSendMsg(HwndClient, WM_COMMAND, MPFROM2SHORT(643, 0), MPFROM2SHORT(CMDSRC_MENU, FALSE));
        pmSetDialogResponder(nullptr, nullptr);
        if ((FitLarge != 0) != c.choose) return std::string("the dialog did not set it");
        HINI hini = PrfOpenProfile(0, VumexPath);
        ULONG v = 9, cb = sizeof v;
        BOOL ok = PrfQueryProfileData(hini, TitleVumex, "FitLarge", &v, &cb);
        PrfCloseProfile(hini);
        if (!ok || cb != 4 || v != (c.choose ? 1u : 0u)) return std::string("not in the profile");
        return std::string();
      });
    });
    EXPECT_EQ(r, "") << c.atStart << " to " << c.choose;
  }
}

// ---- full screen -----------------------------------------------------------------------
bool sameFrame(const SWP &a, const SWP &b) {
  return a.x == b.x && a.y == b.y && a.cx == b.cx && a.cy == b.cy && (a.fl & SWP_MAXIMIZE) == (b.fl & SWP_MAXIMIZE);
}

std::string frameText(const SWP &s) {
  return std::to_string(s.x) + "," + std::to_string(s.y) + " " + std::to_string(s.cx) + "x" + std::to_string(s.cy) +
         ((s.fl & SWP_MAXIMIZE) ? " maximised" : "");
}

bool visible(HWND h) {
  bool v = false;
  pm::runOnWindowThread([&] { v = pm::win(h)->w->isVisible(); });
  return v;
}

// F11 and back with Esc, from a normal and a maximised frame: the client
// covers the screen without menu bar and scroll bars, the picture centred
// on black; leaving gives the frame back as it was.
std::string fullScreenAndBack(bool maximise) {
  // The window system's screen, which full screen covers.
  LONG sx = 0, sy = 0;
  pm::runOnWindowThread([&] {
    QRect r = pm::win(Hwnd)->w->screen()->geometry();
    sx = r.width();
    sy = r.height();
  });
  if (maximise) WinSetWindowPos(Hwnd, HWND_TOP, 0, 0, 0, 0, SWP_MAXIMIZE);
  else WinSetWindowPos(Hwnd, HWND_TOP, 40, 50, 330, 260, SWP_MOVE | SWP_SIZE);
  // A window manager maximises in its own time.
  SWP before;
  if (!ui::waitFor([&] {
        WinQueryWindowPos(Hwnd, &before);
        return maximise ? (before.fl & SWP_MAXIMIZE) && before.cx == sx : before.x == 40 && before.cx == 330;
      }, 10000))
    return "not placed: " + frameText(before);
  SWP now;
  pmPressAccelerator(Hwnd, AF_VIRTUALKEY, VK_F1 + 10);
  if (!ui::waitFor([&] { return viewFullScreen() && CxWin == sx && CyWin == sy; }))
    return "full screen client " + std::to_string(CxWin) + "x" + std::to_string(CyWin) + " of " + std::to_string(sx) +
           "x" + std::to_string(sy) + (viewFullScreen() ? "" : ", not full screen");
  HWND menu = WinWindowFromID(Hwnd, FID_MENU);
  if (visible(menu) || visible(HwndVScr) || visible(HwndHScr)) return "menu bar or scroll bars shown";
  Grab g = grab();
  const unsigned char black[3] = {0, 0, 0};
  if (g.w != sx || memcmp(g.at(0, 0), black, 3) || memcmp(g.at(sx - 1, sy - 1), black, 3)) return "not on black";
  std::string s = showsBitmapAt(g, (sx - CxV) / 2, sy - CyV - (sy - CyV) / 2, 1);
  if (!s.empty()) return "full screen: " + s;
  // A new picture in full screen leaves the frame alone.
  fitFrameToBitmap();
  if (!viewFullScreen()) return "fitting the frame left full screen";
  pmPressAccelerator(Hwnd, AF_VIRTUALKEY, VK_ESC);
  if (!ui::waitFor([&] {
        WinQueryWindowPos(Hwnd, &now);
        return !viewFullScreen() && sameFrame(now, before);
      }))
    return "left for " + frameText(now) + ", was " + frameText(before);
  if (!visible(menu) || !visible(HwndVScr)) return "menu bar or scroll bars still hidden";
  // Esc outside full screen does nothing.
  command(CMD_FULLSCREEN_END);
  WinQueryWindowPos(Hwnd, &now);
  if (!sameFrame(now, before)) return "Esc moved the frame";
  return "";
}

TEST(View, FullScreenAndBackRestoresTheFrame) {
  for (bool maximise : {false, true}) {
    std::string dir = vt::tempDir();
    std::string pic = ui::writePattern(dir, "FULL.PPM", 120, 90);
    std::string r = ui::inChild([&] {
      return ui::runViewer(dir, {pic}, [&]() -> std::string {
        if (!ui::waitFor(shown)) return std::string("never shown");
        return fullScreenAndBack(maximise);
      });
    });
    EXPECT_EQ(r, "") << (maximise ? "maximised" : "normal");
  }
}

// Closed in full screen, the window's place kept for the next start is the
// one it had before.
TEST(View, ClosedInFullScreenKeepsTheWindowsPlace) {
  std::string dir = vt::tempDir();
  std::string pic = ui::writePattern(dir, "FULL.PPM", 120, 90);
  std::string r = ui::inChild([&] {
    SWP before = {};
    std::string f = ui::runViewer(dir, {pic}, [&]() -> std::string {
      if (!ui::waitFor(shown)) return std::string("never shown");
      WinSetWindowPos(Hwnd, HWND_TOP, 40, 50, 330, 260, SWP_MOVE | SWP_SIZE);
      if (!ui::waitFor([&] {
            WinQueryWindowPos(Hwnd, &before);
            return before.x == 40 && before.cx == 330;
          }))
        return std::string("not placed");
      command(CMD_FULLSCREEN);
      return viewFullScreen() ? std::string() : std::string("not full screen");
    });
    if (!f.empty()) return f;
    if (PtlVumex.x != before.x || PtlVumex.y != before.y + before.cy)
      return "kept " + std::to_string(PtlVumex.x) + "," + std::to_string(PtlVumex.y) + " for " + frameText(before);
    return std::string();
  });
  EXPECT_EQ(r, "");
}

// The same under a window manager, which decides the frames itself.
TEST(View, FullScreenUnderAWindowManager) {
  ui::Desktop desk;
  std::string err = desk.start(1024, 768, ui::Frames::Standard);
  if (!err.empty()) {
    if (getenv("VUMEX_NEED_DESKTOP")) FAIL() << err;
    GTEST_SKIP() << err;
  }
  for (bool maximise : {false, true}) {
    std::string dir = vt::tempDir();
    std::string pic = ui::writePattern(dir, "FULL.PPM", 120, 90);
    std::string r = ui::inChild([&] {
      desk.enter();
      return ui::runViewer(dir, {pic}, [&]() -> std::string {
        if (QGuiApplication::platformName() != "xcb") return "on " + QGuiApplication::platformName().toStdString();
        if (!ui::waitFor(shown)) return std::string("never shown");
        return fullScreenAndBack(maximise);
      });
    });
    EXPECT_EQ(r, "") << (maximise ? "maximised" : "normal");
  }
}

}  // namespace
