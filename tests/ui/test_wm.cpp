// The viewer on a desktop with a window manager (openbox on Xvfb), with the
// manager's own frames, with tall ones and with none: every dialog whole
// before and after a picture, the window where it was put across restarts
// and brought back on the screen, copies cascading, the modeless viewers
// usable while a dialog of the main window is open.
#include <gtest/gtest.h>

// Clicks go the window system's way, where modal blocking applies.
#define QTEST_QPA_MOUSE_HANDLING
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "desktop.h"
#include "pmdlg_p.h"
#include "pmwin_p.h"
#include "slide.h"
#include "slidelist.h"
#include "textview.h"
#include "uiutil.h"

namespace {

const int kScreenW = 1024, kScreenH = 768;

// Runs the event loop of the window thread until pred holds.
bool pumpUntil(const std::function<bool()> &pred, int limitMs = 20000) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (std::chrono::steady_clock::now() < until) {
    pmProcessEvents();
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

bool exposed(HWND h) {
  pm::Win *w = pm::win(h);
  return w && w->w && w->w->windowHandle() && w->w->windowHandle()->isExposed();
}

// What the window manager says of a window: its decorations (left, top,
// right, bottom) and whether it offers to maximise it; and whether the
// window asks for minimise and maximise buttons in its Motif hints, which
// window managers follow (openbox keeps a minimise button on every framed
// window whatever the hints say, so that one is read from the hints).
struct Managed {
  int left = 0, right = 0, top = 0, bottom = 0;
  bool maximise = false, asksMinimise = false, asksMaximise = false;
};

const unsigned kMotifDecorMinimise = 0x20, kMotifDecorMaximise = 0x40;

Managed managed(HWND h) {
  Managed m;
  std::string id = std::to_string(pm::win(h)->w->winId());
  std::string ext = ui::commandOutput("xprop -id " + id + " _NET_FRAME_EXTENTS 2>/dev/null");
  size_t eq = ext.find('=');
  if (eq != std::string::npos) sscanf(ext.c_str() + eq + 1, " %d, %d, %d, %d", &m.left, &m.right, &m.top, &m.bottom);
  std::string act = ui::commandOutput("xprop -id " + id + " _NET_WM_ALLOWED_ACTIONS 2>/dev/null");
  m.maximise = act.find("MAXIMIZE") != std::string::npos;
  std::string motif = ui::commandOutput("xprop -id " + id + " _MOTIF_WM_HINTS 2>/dev/null");
  unsigned flags = 0, functions = 0, decorations = 0;
  eq = motif.find('=');
  if (eq != std::string::npos && sscanf(motif.c_str() + eq + 1, " %x, %x, %x", &flags, &functions, &decorations) == 3 &&
      (flags & 2)) {
    m.asksMinimise = (decorations & kMotifDecorMinimise) != 0;
    m.asksMaximise = (decorations & kMotifDecorMaximise) != 0;
  } else {
    m.asksMinimise = m.asksMaximise = true;  // no hints: the manager's full set
  }
  return m;
}

// The frame as the window system has it, in the program's coordinates.
SWP realFrame(HWND h) {
  Managed m = managed(h);
  QRect c = pm::win(h)->w->geometry();
  SWP s = {};
  s.x = c.x() - m.left;
  s.cx = c.width() + m.left + m.right;
  s.cy = c.height() + m.top + m.bottom;
  s.y = kScreenH - (c.y() - m.top + s.cy);
  return s;
}

bool same(const SWP &a, const SWP &b) { return a.x == b.x && a.y == b.y && a.cx == b.cx && a.cy == b.cy; }

// The frame the program is told and the one the window system has, once
// the window manager has done what was asked of it (on the window thread).
bool settledFrame(HWND h, SWP *told, SWP *real) {
  return pumpUntil([&] {
    WinQueryWindowPos(h, told);
    *real = realFrame(h);
    return same(*told, *real);
  }, 10000);
}

std::string rectText(const SWP &s) {
  return std::to_string(s.x) + "," + std::to_string(s.y) + " " + std::to_string(s.cx) + "x" + std::to_string(s.cy);
}

// A dialog once framed: its client area has the template's size, every
// control lies inside it, the frame the program is told is the real one,
// and it offers neither minimise nor maximise unless its template does.
std::string checkDialog(HWND d, ULONG id) {
  std::string name = "dialog " + std::to_string(id) + ": ";
  if (!pumpUntil([&] { return exposed(d); })) return name + "never shown";
  const PmDlgTemplate *t = (const PmDlgTemplate *)pmFindDialog(0, id);
  if (!t) t = (const PmDlgTemplate *)pmFindDialog(HM_dlg, id);
  if (!t) return name + "no template";
  QWidget *q = pm::win(d)->w;
  if (!(t->fcf & FCF_SIZEBORDER)) {
    POINTL sz = {t->cx, t->cy};
    WinMapDlgPoints(HWND_DESKTOP, &sz, 1, TRUE);
    if (q->width() != sz.x || q->height() != sz.y)
      return name + "client " + std::to_string(q->width()) + "x" + std::to_string(q->height()) + ", template " +
             std::to_string(sz.x) + "x" + std::to_string(sz.y);
  }
  for (HWND c : pm::controlsOf(d)) {
    pm::Win *cw = pm::win(c);
    if (cw && cw->w && cw->w->isVisibleTo(q) && !q->rect().contains(cw->w->geometry()))
      return name + "control " + std::to_string(cw->id) + " outside the client area";
  }
  SWP told, real;
  if (!settledFrame(d, &told, &real)) return name + "told " + rectText(told) + ", real " + rectText(real);
  Managed m = managed(d);
  if ((m.maximise || m.asksMaximise) && !(t->fcf & FCF_MAXBUTTON)) return name + "can be maximised";
  if (m.asksMinimise && !(t->fcf & FCF_MINBUTTON)) return name + "asks for a minimise button";
  return "";
}

struct DialogRun {
  std::atomic<int> checked{0};
  std::string failures;
};
DialogRun *gRun = nullptr;

void checkAndCancel(HWND d, ULONG id, void *) {
  std::string r = checkDialog(d, id);
  if (!r.empty()) gRun->failures += r + "; ";
  gRun->checked++;
  WinDismissDlg(d, DID_CANCEL);
}

// Posts a command to the main window and waits until its dialog was checked.
std::string throughCommand(USHORT cmd) {
  int before = gRun->checked;
  WinPostMsg(Hwnd, WM_COMMAND, MPFROM2SHORT(cmd, 0), MPFROM2SHORT(CMDSRC_MENU, FALSE));
  if (!ui::waitFor([&] { return gRun->checked > before; }))
    return "command " + std::to_string(cmd) + " opened no dialog; ";
  return "";
}

// A modeless dialog of VUMEXDLG, a top-level window with its template's id.
HWND modeless(ULONG id) {
  HWND h = 0;
  ui::waitFor([&] { return (h = WinWindowFromID(HWND_DESKTOP, id)) != 0; });
  return h;
}

std::string checkModeless(ULONG id) {
  HWND h = modeless(id);
  if (!h) return "dialog " + std::to_string(id) + " did not open; ";
  std::string r;
  pm::runOnWindowThread([&] { r = checkDialog(h, id); });
  return r.empty() ? r : r + "; ";
}

// A show of one picture with an endless interval, and its slide list.
void showWithList(const std::string &pic) {
  pm::runOnWindowThread([&] {
    char **list = (char **)mymalloc(2 * sizeof(char *) + CCHMAXPATH);
    list[0] = (char *)(list + 2);
    mystrlcpy(list[0], pic.c_str(), CCHMAXPATH);
    list[1] = nullptr;
    myfree(SlideFiles);
    SlideFiles = list;
    SlideTime = 0;  // no ticks while the list is looked at
    slideShow(SLIDE_START);
  });
  WinPostMsg(Hwnd, WM_COMMAND, MPFROM2SHORT(701, 0), MPFROM2SHORT(CMDSRC_MENU, FALSE));
}

// From a thread of the test: the main window is mapped on the screen.
bool mainWindowShown() {
  return ui::waitFor([] {
    bool e = false;
    pm::runOnWindowThread([&] { e = exposed(Hwnd); });
    return e;
  });
}

// Options, Gamma, Size, Rendering, Loading, About, Open, Slideshow; with a
// picture also Save and Information.
const USHORT kCommands[] = {643, 612, 619, 641, 645, 660, 601, 604};
const USHORT kPictureCommands[] = {603, 631};

class Desktop : public ::testing::TestWithParam<ui::Frames> {
 protected:
  void SetUp() override {
    std::string r = desk.start(kScreenW, kScreenH, GetParam());
    if (!r.empty()) {
      if (getenv("VUMEX_NEED_DESKTOP")) FAIL() << r;
      GTEST_SKIP() << r;
    }
    dir = vt::tempDir();
  }
  // The viewer in a child process on this desktop.
  std::string viewer(const std::vector<std::string> &args, const std::function<std::string()> &check) {
    return ui::inChild([&] {
      desk.enter();
      return ui::runViewer(dir, args, check);
    });
  }
  ui::Desktop desk;
  std::string dir;
};

TEST_P(Desktop, EveryDialogIsWholeBeforeAndAfterAPicture) {
  std::string pic = ui::writePattern(dir, "PIC.PPM", 300, 200);
  for (bool withPicture : {false, true}) {
    std::vector<std::string> args;
    if (withPicture) args.push_back(pic);
    std::string r = viewer(args, [&] {
      static DialogRun run;
      gRun = &run;
      run.failures.clear();
      pmSetDialogResponder(checkAndCancel, nullptr);
      if (withPicture && !ui::waitFor([] { return Nofile == 0; })) return std::string("the picture never came");
      std::string f;
      for (USHORT cmd : kCommands) f += throughCommand(cmd);
      if (withPicture)
        for (USHORT cmd : kPictureCommands) f += throughCommand(cmd);
      // The text viewer, its own Open, and the slide list of a show.
      WinPostMsg(Hwnd, WM_COMMAND, MPFROM2SHORT(633, 0), MPFROM2SHORT(CMDSRC_MENU, FALSE));
      f += checkModeless(DLG_TEXTVIEW);
      if (HWND tv = modeless(DLG_TEXTVIEW)) {
        int before = run.checked;
        WinPostMsg(tv, WM_COMMAND, MPFROM2SHORT(TV_OPEN, 0), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
        if (!ui::waitFor([&] { return run.checked > before; })) f += "the text viewer's Open opened nothing; ";
      }
      if (withPicture) {
        showWithList(pic);
        f += checkModeless(DLG_SLIDELIST);
      }
      pmSetDialogResponder(nullptr, nullptr);
      return (withPicture ? "with a picture: " : "without a picture: ") + run.failures + f;
    });
    std::string want = withPicture ? "with a picture: " : "without a picture: ";
    EXPECT_EQ(r, want);
  }
}

// A click on a control as the user makes it, through the window system's
// input path, where a window blocked by a modal dialog drops it.
void clickAsUser(HWND dlg, ULONG id) {
  QWidget *b = pm::win(WinWindowFromID(dlg, id))->w;
  QTest::mouseClick(b, Qt::LeftButton, Qt::NoModifier, b->rect().center());
}

HWND gViewer, gList;
std::string gUsable;
void clickTheViewers(HWND d, ULONG, void *) {
  pumpUntil([&] { return exposed(d); });
  clickAsUser(gViewer, DID_CANCEL);
  clickAsUser(gList, DID_CANCEL);
  if (!pumpUntil([] { return !WinIsWindow(1, gViewer) && !WinIsWindow(1, gList); }, 10000))
    gUsable = std::string(WinIsWindow(1, gViewer) ? "the text viewer " : "") +
              (WinIsWindow(1, gList) ? "the slide list " : "") + "took no click";
  WinDismissDlg(d, DID_CANCEL);
}

// The text viewer and the slide list take the user's clicks while a dialog
// of the main window is open: it is modal to the main window only.
TEST_P(Desktop, TheViewersStayUsableWhileADialogOfTheMainWindowIsOpen) {
  std::string pic = ui::writePattern(dir, "PIC.PPM", 64, 48);
  std::string r = viewer({pic}, [&] {
    if (!ui::waitFor([] { return Nofile == 0; })) return std::string("the picture never came");
    WinPostMsg(Hwnd, WM_COMMAND, MPFROM2SHORT(633, 0), MPFROM2SHORT(CMDSRC_MENU, FALSE));
    showWithList(pic);
    gViewer = modeless(DLG_TEXTVIEW);
    gList = modeless(DLG_SLIDELIST);
    if (!gViewer || !gList) return std::string("the viewers did not open");
    bool shown = false;
    pm::runOnWindowThread([&] { shown = pumpUntil([] { return exposed(gViewer) && exposed(gList); }); });
    if (!shown) return std::string("the viewers were never shown");
    pmSetDialogResponder(clickTheViewers, nullptr);
    WinSendMsg(Hwnd, WM_COMMAND, MPFROM2SHORT(643, 0), MPFROM2SHORT(CMDSRC_MENU, FALSE));
    pmSetDialogResponder(nullptr, nullptr);
    return gUsable;
  });
  EXPECT_EQ(r, "");
}

// The frame's corner where the program asked for it, as the window system
// has it and as the program is told.
std::string frameAt(LONG x, LONG top) {
  if (!mainWindowShown())
    return "never shown";
  SWP told, real;
  bool agree = false;
  pm::runOnWindowThread([&] { agree = settledFrame(Hwnd, &told, &real); });
  if (!agree) return "told " + rectText(told) + ", real " + rectText(real);
  if (real.x != x || real.y + real.cy != top)
    return "frame at " + std::to_string(real.x) + "," + std::to_string(real.y + real.cy) + ", not " +
           std::to_string(x) + "," + std::to_string(top);
  return "";
}

TEST_P(Desktop, TheWindowStaysWhereItWasPutAcrossRestarts) {
  EXPECT_EQ(viewer({"-P100:600"}, [] { return frameAt(100, 600); }), "");
  for (int i = 0; i < 3; i++) EXPECT_EQ(viewer({}, [] { return frameAt(100, 600); }), "") << "restart " << i + 1;
}

void writeProfilePosition(const std::string &dir, LONG x, LONG y) {
  char line[128];
  snprintf(line, sizeof line, "[Vumex]\nPtlVumex = %02x %02x %02x %02x %02x %02x %02x %02x\n", (unsigned)x & 255,
           ((unsigned)x >> 8) & 255, ((unsigned)x >> 16) & 255, (unsigned)x >> 24, (unsigned)y & 255,
           ((unsigned)y >> 8) & 255, ((unsigned)y >> 16) & 255, (unsigned)y >> 24);
  vt::writeFile(dir + "/vumex.ini", std::vector<unsigned char>(line, line + strlen(line)));
}

// A saved position off the screen brings the title bar back where the
// mouse reaches it.
TEST_P(Desktop, ASavedPositionOffTheScreenComesBackOnIt) {
  const POINTL saved[] = {{100, 2000}, {5000, 500}, {-400, 400}, {100, -900}};
  for (POINTL p : saved) {
    writeProfilePosition(dir, p.x, p.y);
    std::string r = viewer({}, [] {
      if (!mainWindowShown())
        return std::string("never shown");
      SWP s, told;
      LONG title = 0;
      pm::runOnWindowThread([&] {
        settledFrame(Hwnd, &told, &s);
        title = managed(Hwnd).top;
      });
      LONG top = s.y + s.cy;
      if (top > kScreenH || top - title < 0 || s.x >= kScreenW || s.x + s.cx <= 0)
        return "frame " + rectText(s) + " leaves its title bar off the screen";
      return std::string();
    });
    EXPECT_EQ(r, "") << "saved " << p.x << "," << p.y;
  }
}

// A second copy started while the first runs is moved right and down by
// half the height of the frame's decorations.
TEST_P(Desktop, ASecondCopyCascades) {
  writeProfilePosition(dir, 200, 600);
  std::string first = dir + "/first";
  vt::writeFile(first, std::vector<unsigned char>());
  std::string r = ui::inChild([&] {
    desk.enter();
    pid_t other = fork();
    if (other == 0) {
      // The first copy, in a folder of its own with the same position.
      std::string d1 = dir + "/one";
      mkdir(d1.c_str(), 0700);
      writeProfilePosition(d1, 200, 600);
      // Copies see each other through the runtime folder they share.
      mkdir((dir + "/run").c_str(), 0700);
      symlink((dir + "/run").c_str(), (d1 + "/run").c_str());
      ui::runViewer(d1, {}, [&] {
        unlink(first.c_str());
        // Lives until the second copy is done.
        ui::waitFor([&] { return access((dir + "/done").c_str(), F_OK) == 0; }, 60000);
        return std::string();
      });
      _exit(0);
    }
    if (!ui::waitFor([&] { return access(first.c_str(), F_OK) != 0; }))
      return std::string("the first copy never showed");
    std::string r = ui::runViewer(dir, {}, [&] {
      if (!mainWindowShown())
        return std::string("never shown");
      SWP s, told;
      pm::runOnWindowThread([&] { settledFrame(Hwnd, &told, &s); });
      RECTL c = {0, 0, CxV, CyV};
      WinCalcFrameRect(Hwnd, &c, TRUE);
      LONG step = ((c.yTop - c.yBottom) - CyV) / 2;
      if (s.x != 200 + step || s.y + s.cy != 600 - step)
        return "second copy at " + std::to_string(s.x) + "," + std::to_string(s.y + s.cy) + ", step " +
               std::to_string(step);
      return std::string();
    });
    vt::writeFile(dir + "/done", std::vector<unsigned char>());
    waitpid(other, nullptr, 0);
    return r;
  });
  EXPECT_EQ(r, "");
}

// A display of 65,536 colours, as the window system reports it: Capture
// All gives a picture that loads and is drawn.
TEST(SixteenBitDisplay, CaptureAllLoadsTheScreen) {
  ui::Desktop desk;
  std::string err = desk.start(kScreenW, kScreenH, ui::Frames::Standard, 16);
  if (!err.empty()) {
    if (getenv("VUMEX_NEED_DESKTOP")) FAIL() << err;
    GTEST_SKIP() << err;
  }
  std::string dir = vt::tempDir();
  std::string r = ui::inChild([&] {
    desk.enter();
    return ui::runViewer(dir, {}, [] {
      if (N_colors_s != 65536) return "the display reports " + std::to_string(N_colors_s) + " colours";
      WinPostMsg(Hwnd, WM_COMMAND, MPFROM2SHORT(624, 0), MPFROM2SHORT(CMDSRC_MENU, FALSE));
      if (!ui::waitFor([] { return Nofile == 0 && Condition == 0 && FlVbuf != 0; }))
        return std::string("the capture never loaded");
      if (!ui::gBoxes.empty()) return "message: " + ui::gBoxes[0];
      if (std::string(Filename).find("DESKTOP.BMP") == std::string::npos) return std::string("not the capture");
      if (CxOrg != kScreenW || CyOrg != kScreenH) return std::string("not the whole screen");
      return std::string();
    });
  });
  EXPECT_EQ(r, "");
}

INSTANTIATE_TEST_SUITE_P(Frames, Desktop,
                         ::testing::Values(ui::Frames::Standard, ui::Frames::Large, ui::Frames::None),
                         [](const ::testing::TestParamInfo<ui::Frames> &i) {
                           switch (i.param) {
                           case ui::Frames::Standard: return std::string("Openbox");
                           case ui::Frames::Large: return std::string("TallTitleBars");
                           case ui::Frames::None: return std::string("Undecorated");
                           default: return std::string("NoManager");
                           }
                         });

}  // namespace
