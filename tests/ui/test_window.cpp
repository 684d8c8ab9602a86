// The viewer run as a user runs it, headless: start-up on a picture,
// painting, titles, scrolling, the position kept across runs, and closing
// while a save runs.
#include <gtest/gtest.h>

#include <string.h>
#include <unistd.h>

#include <thread>

#include <QMenu>

#include "pmwin_p.h"
#include "uiutil.h"

namespace {

std::string expectTitle(const std::string &path) {
  return std::string(TitleVumex) + " - " + baseName(path.c_str()) + " -";
}

// The client shows the bitmap's visible part at its lower-left corner.
std::string clientShowsVbuf() {
  LONG w = 0, h = 0;
  std::vector<unsigned char> px = ui::grabClient(&w, &h);
  if (px.empty()) return "no grab";
  LONG vw = CxV < w ? CxV : w, vh = CyV < h ? CyV : h;
  LONG fromTop = CyV < h ? 0 : CyV - (YVEdge + h);
  LONG fromLeft = CxV < w ? 0 : XVEdge;
  std::vector<unsigned char> want = ui::vbufRegion(fromLeft, fromTop, vw, vh);
  for (LONG y = 0; y < vh; y++)
    for (LONG x = 0; x < vw; x++) {
      const unsigned char *g = &px[((size_t)(h - vh + y) * w + x) * 3];
      const unsigned char *v = &want[((size_t)y * vw + x) * 3];
      if (memcmp(g, v, 3) != 0) {
        char buf[160];
        snprintf(buf, sizeof buf, "pixel %d,%d shows %d,%d,%d, bitmap has %d,%d,%d", (int)x, (int)y, g[0], g[1], g[2],
                 v[0], v[1], v[2]);
        return buf;
      }
    }
  return "";
}

// The title names the picture and, as a picture of its folder, its place
// there: "Vumex - NAME - (3/15)".
bool titleNames(const std::string &path) {
  std::string t = ui::frameTitle(), base = expectTitle(path);
  if (t.compare(0, base.size(), base) != 0) return false;
  std::string place = t.substr(base.size());
  return place.size() >= 6 && place.compare(0, 2, " (") == 0 && place.back() == ')' &&
         place.find('/') != std::string::npos;
}

bool shown(const std::string &path) { return FlVbuf == 1 && Condition == 0 && FirstPaint == 0 && titleNames(path); }

// Every output depth: 256 colours (an 8-bit bitmap with its palette),
// 32768 and 16.7 million colours (24-bit).
class WindowDepth : public ::testing::TestWithParam<int> {};

TEST_P(WindowDepth, ShowsThePictureAndItsName) {
  std::string dir = vt::tempDir();
  std::string ini = "[Vumex]\nMaxColor = 0" + std::to_string(GetParam()) + " 00\n";
  ASSERT_TRUE(vt::writeFile(dir + "/vumex.ini", std::vector<unsigned char>(ini.begin(), ini.end())));
  std::string pic = vt::sample("pnm/ROSE_A.PPM");
  std::string r = ui::inChild([&] {
    return ui::runViewer(dir, {pic}, [&]() -> std::string {
      if (!ui::waitFor([&] { return shown(pic); })) return "title stayed \"" + ui::frameTitle() + "\"";
      if (CxWin != CxV || CyWin != CyV) return "the client was not fitted to the bitmap";
      if (WinIsWindowEnabled(HwndVScr) || WinIsWindowEnabled(HwndHScr)) return "scroll bars enabled for a small picture";
      const BITMAPFILEHEADER2 *fh = (const BITMAPFILEHEADER2 *)Vbuf;
      if (fh->bmp2.cBitCount != (GetParam() == 0 ? 8 : 24)) return std::string("wrong bitmap depth");
      return clientShowsVbuf();
    });
  });
  EXPECT_EQ(r, "");
}

INSTANTIATE_TEST_SUITE_P(Depths, WindowDepth, ::testing::Values(0, 1, 2));

// Without a picture the first paint shows the start-up bitmap 400.
TEST(Window, StartsWithTheStartupBitmap) {
  std::string dir = vt::tempDir();
  std::string r = ui::inChild([&] {
    return ui::runViewer(dir, {}, [&]() -> std::string {
      if (ui::frameTitle() != "Vumex") return "title \"" + ui::frameTitle() + "\"";
      if (CxWin != 360 || CyWin != 128) return "client " + std::to_string(CxWin) + "x" + std::to_string(CyWin);
      size_t n = 0;
      const unsigned char *d = pmBitmapData(0, 400, &n);
      const BITMAPFILEHEADER2 *fh = (const BITMAPFILEHEADER2 *)d;
      if (!d || fh->bmp2.cx != 360 || fh->bmp2.cy != 128 || fh->bmp2.cBitCount != 4) return std::string("bitmap 400");
      QImage want = pm::imageFromOs2(&fh->bmp2, (const RGB2 *)(d + 78), 16, d + fh->offBits);
      LONG w, h;
      std::vector<unsigned char> px = ui::grabClient(&w, &h);
      for (int y = 0; y < 128; y++)
        for (int x = 0; x < 360; x++) {
          QRgb c = want.pixel(x, y);
          const unsigned char *g = &px[((size_t)y * w + x) * 3];
          if (g[0] != qRed(c) || g[1] != qGreen(c) || g[2] != qBlue(c))
            return "start-up bitmap differs at " + std::to_string(x) + "," + std::to_string(y);
        }
      // The bitmap's lock was given up at the first paint.
      ULONG count = 9;
      DosQueryMutexSem(HmtxVbuf, nullptr, nullptr, &count);
      if (count != 0) return std::string("HmtxVbuf still owned");
      return std::string();
    });
  });
  EXPECT_EQ(r, "");
}

// The popup menu opens on mouse button 2 with its item states; a submenu
// that opens gets its states through WM_INITMENU; Exit ends the program.
TEST(Window, PopupMenuAndMenuStates) {
  std::string dir = vt::tempDir();
  std::string r = ui::inChild([&] {
    return ui::runViewer(dir, {}, [&]() -> std::string {
      WinSendMsg(HwndClient, WM_BUTTON2CLICK, MPFROM2SHORT(40, 30), MPVOID);
      pm::Win *pop = pm::win(HwndPopM);
      if (!pop || !ui::waitFor([&] { return pop->menu->isVisible(); }, 5000)) return std::string("no popup");
      auto attr = [](HWND m, USHORT id, USHORT mask) {
        return LONGFROMMR(WinSendMsg(m, MM_QUERYITEMATTR, MPFROM2SHORT(id, TRUE), MPFROM2SHORT(mask, 0)));
      };
      if (!attr(HwndPopM, 701, MIA_DISABLED) || !attr(HwndPopM, 703, MIA_DISABLED) || attr(HwndPopM, 601, MIA_DISABLED))
        return std::string("popup item states");
      if (attr(HwndPopM, 633, MIA_CHECKED)) return std::string("Document checked without a document");
      // The File menu opens: Save is off without a display bitmap.
      HWND bar = WinWindowFromID(Hwnd, FID_MENU);
      pm::runOnWindowThread([&] {
        for (auto &it : pm::win(bar)->items)
          if (it.id == 600 && it.sub) emit it.sub->aboutToShow();
      });
      if (!attr(bar, 603, MIA_DISABLED)) return std::string("Save enabled without a bitmap");
      if (attr(bar, 601, MIA_DISABLED)) return std::string("Open disabled");
      pmActivateMenuItem(HwndPopM, 602);
      if (!ui::waitFor([] { return !WinIsWindow(1, Hwnd); }, 10000)) return std::string("Exit did not end the program");
      return std::string();
    });
  });
  EXPECT_EQ(r, "");
}

// A file of no known type: message 6, and the title stays the program's name.
TEST(Window, UnknownFileLeavesTheStartupState) {
  std::string dir = vt::tempDir();
  std::string bad = dir + "/NOTE.PIC";
  ASSERT_TRUE(vt::writeFile(bad, {'h', 'e', 'l', 'l', 'o'}));
  std::string r = ui::inChild([&] {
    return ui::runViewer(dir, {bad}, [&]() -> std::string {
      if (ui::gBoxes.size() != 1 || ui::gBoxes[0] != vt::stringRes(6)) return std::string("message 6 not shown once");
      if (ui::frameTitle() != "Vumex" || FlVbuf != 0 || Nofile != 1) return std::string("state changed");
      return std::string();
    });
  });
  EXPECT_EQ(r, "");
}

TEST(Window, LargePictureScrollsWithTheKeys) {
  std::string dir = vt::tempDir();
  std::string pic = ui::writePattern(dir, "BIG.PPM", 1500, 1100);
  std::string r = ui::inChild([&] {
    return ui::runViewer(dir, {pic}, [&]() -> std::string {
      if (!ui::waitFor([&] { return shown(pic); })) return "title stayed \"" + ui::frameTitle() + "\"";
      SWP swp;
      WinQueryWindowPos(Hwnd, &swp);
      if (swp.cx != 1024 || swp.cy != 768) return "frame not cut to the screen: " + std::to_string(swp.cx) + "x" + std::to_string(swp.cy);
      if (!WinIsWindowEnabled(HwndVScr) || !WinIsWindowEnabled(HwndHScr)) return "scroll bars disabled";
      if (YVEdge != CyV - CyWin || XVEdge != 0) return "not at the top-left";
      std::string s = clientShowsVbuf();
      if (!s.empty()) return "top-left: " + s;
      auto cmd = [](USHORT id) { WinSendMsg(HwndClient, WM_COMMAND, MPFROM2SHORT(id, 0), MPFROM2SHORT(CMDSRC_ACCELERATOR, 0)); };
      cmd(803);  // line down
      if (YVEdge != CyV - CyWin - 5) return "line down moved to " + std::to_string(YVEdge);
      for (int i = 0; i < 10; i++) cmd(801);  // page down past the bottom
      if (YVEdge != 0) return "page down left YVEdge at " + std::to_string(YVEdge);
      if (LONGFROMMR(WinSendMsg(HwndVScr, SBM_QUERYPOS, MPVOID, MPVOID)) != CyV - CyWin) return "scroll bar not at the bottom";
      cmd(800);  // page up, no further than the top
      LONG want = CyWin < CyV - CyWin ? CyWin : CyV - CyWin;
      if (YVEdge != want) return "page up gave " + std::to_string(YVEdge);
      // The accelerator table drives the same commands: Right is 805.
      pmPressAccelerator(Hwnd, AF_VIRTUALKEY, VK_RIGHT);
      if (!ui::waitFor([] { return XVEdge == 5; }, 5000)) return "Right did not scroll";
      for (int i = 0; i < 5; i++) cmd(807);
      if (XVEdge != CxV - CxWin) return "page right went to " + std::to_string(XVEdge);
      if (!ui::waitFor([] { return clientShowsVbuf().empty(); }, 5000)) return "after scrolling: " + clientShowsVbuf();
      return "";
    });
  });
  EXPECT_EQ(r, "");
}

TEST(Window, PositionIsKeptForTheNextStart) {
  std::string dir = vt::tempDir();
  std::string r = ui::inChild([&] {
    return ui::runViewer(dir, {}, [&]() -> std::string {
      SWP swp;
      WinQueryWindowPos(Hwnd, &swp);
      WinSetWindowPos(Hwnd, HWND_TOP, 200, 500 - swp.cy, 0, 0, SWP_MOVE);
      WinQueryWindowPos(Hwnd, &swp);
      if (swp.x != 200 || swp.y + swp.cy != 500) return "the frame did not move";
      return "";
    });
  });
  ASSERT_EQ(r, "");
  std::string ini = vt::readFile(dir + "/vumex.ini").empty() ? "" : dir + "/vumex.ini";
  ASSERT_FALSE(ini.empty()) << "no profile beside the program";
  r = ui::inChild([&] {
    return ui::runViewer(dir, {}, [&]() -> std::string {
      SWP swp;
      WinQueryWindowPos(Hwnd, &swp);
      if (swp.x != 200 || swp.y + swp.cy != 500)
        return "placed at " + std::to_string(swp.x) + "," + std::to_string(swp.y + swp.cy);
      return "";
    });
  });
  EXPECT_EQ(r, "");
  // The command line's position wins over the stored one.
  r = ui::inChild([&] {
    return ui::runViewer(dir, {"-P0x30:400"}, [&]() -> std::string {
      SWP swp;
      WinQueryWindowPos(Hwnd, &swp);
      if (swp.x != 48 || swp.y + swp.cy != 400) return "placed at " + std::to_string(swp.x) + "," + std::to_string(swp.y + swp.cy);
      return "";
    });
  });
  EXPECT_EQ(r, "");
}

// The window's destruction waits for the save, and the save thread's
// WM_SAVEDONE reaches the waiting window thread.
TEST(Window, CloseDuringSaveWaitsForTheSave) {
  std::string dir = vt::tempDir();
  std::string pic = vt::sample("pnm/ROSE_A.PPM");
  static std::string sIni;
  sIni = dir + "/vumex.ini";
  std::string r = ui::inChild([&] {
    std::string report = ui::runViewer(dir, {pic}, [&]() -> std::string {
      if (!ui::waitFor([&] { return shown(pic); })) return "not shown";
      // As the Save command does: the window thread takes the bitmap's lock.
      pm::runOnWindowThread([] { DosRequestMutexSem(HmtxVbuf, SEM_INDEFINITE_WAIT); });
      // The save fails (no such directory); its message box is answered only
      // once the closing window has written its position and waits.
      pmSetMessageBoxResponder(
          [](PCSZ, PCSZ, ULONG, void *) -> ULONG {
            WinPostMsg(Hwnd, WM_CLOSE, MPVOID, MPVOID);
            ui::waitFor([] { return vt::readFile(sIni).size() > 0; }, 20000);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return MBID_OK;
          },
          nullptr);
      static SaveRequest rq;
      rq.kind = 0;
      mystrlcpy(rq.name, "/nonexistent-dir/x.bmp", sizeof rq.name);
      TID tid;
      DosCreateThread(&tid, saveThread, &rq, 0, 8192);
      // The window closes once this returns: let the save be under way first.
      if (!ui::waitFor([] {
            ULONG c = 0;
            DosQueryMutexSem(HmtxSave, nullptr, nullptr, &c);
            return c > 0;
          }))
        return "the save never started";
      return "";
    });
    if (!report.empty()) return report;
    ULONG count = 9;
    DosQueryMutexSem(HmtxVbuf, nullptr, nullptr, &count);
    if (count != 0) return std::string("WM_SAVEDONE did not release the bitmap");
    if (vt::readFile(sIni).empty()) return std::string("the position was not written");
    return std::string();
  });
  EXPECT_EQ(r, "");
}

}  // namespace
