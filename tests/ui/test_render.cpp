// Rendering Options: the dialog of VUMEXDLG on its own, and the command that
// applies its record, on a real main window without a screen.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "dlgpict.h"
#include "render.h"
#include "testutil.h"
#include "uiutil.h"
#include "vumexwin.h"

namespace {

// Checks the rendering dialog at two levels, both on one main window that is opened once for the
// whole program. The dialog tests open it directly on a record they built and look at the
// controls, the return value and the record afterwards. The command tests send menu command 641
// instead, so the program fills the record from its global settings and applies the result,
// possibly starting a conversion thread. In both, the test's steps run from a responder while the
// dialog is open, and a dialog the steps leave open is cancelled.
vt::Boxes *gBoxes;

struct Env : ::testing::Environment {
  void SetUp() override {
    gBoxes = new vt::Boxes;
    ASSERT_EQ(ui::openMainWindow(), "");
    FirstPaint = 0;
  }
};
::testing::Environment *const gEnv = ::testing::AddGlobalTestEnvironment(new Env);

std::function<void(HWND)> gSteps;
// Ids of the dialogs shown, in order. Only command() clears the list, so it describes the last
// command as long as no direct dialog run follows.
std::vector<ULONG> gShown;
// Runs while the dialog is open. The closing cancel makes sure the modal call returns even if the
// steps only looked at the controls, and tests of the cancel path rely on it.
void respond(HWND dlg, ULONG id, void *) {
  gShown.push_back(id);
  if (gSteps) gSteps(dlg);
  if (!pmIsDialogDismissed(dlg, nullptr)) WinSendMsg(dlg, WM_COMMAND, MPFROMLONG(DID_CANCEL), MPVOID);
}

// Returns the dialog's result: RENDER_OK, RENDER_REDRAW, or 0 after a cancel. The steps usually
// capture locals of the test by reference, so they are dropped along with the responder before
// returning.
ULONG runRender(RenderDlg *rec, std::function<void(HWND)> steps) {
  gSteps = std::move(steps);
  pmSetDialogResponder(respond, nullptr);
  ULONG r = WinDlgBox(HWND_DESKTOP, Hwnd, dlgProcRender, HM_dlg, DLG_RENDER, rec);
  pmSetDialogResponder(nullptr, nullptr);
  gSteps = nullptr;
  return r;
}

// The message is sent, not posted, so the dialog has closed and its choice has been applied or
// dropped by the time this returns. A conversion started by it may still be running;
// waitConversion waits for that.
void command(USHORT id, std::function<void(HWND)> steps) {
  gShown.clear();
  gSteps = std::move(steps);
  pmSetDialogResponder(respond, nullptr);
  WinSendMsg(HwndClient, WM_COMMAND, MPFROM2SHORT(id, 0), MPFROM2SHORT(CMDSRC_MENU, FALSE));
  pmSetDialogResponder(nullptr, nullptr);
  gSteps = nullptr;
}

RenderDlg record(SHORT depth, SHORT dither, ULONG system, ULONG canRedraw = 1) {
  RenderDlg r = {};
  r.cb = 20;
  r.depth = depth;
  r.dither = dither;
  r.systemColor = system;
  r.canRedraw = canRedraw;
  r.hwndOwner = Hwnd;
  return r;
}

bool checked(HWND d, ULONG id) { return LONGFROMMR(WinSendDlgItemMsg(d, id, BM_QUERYCHECK, MPVOID, MPVOID)) != 0; }

// The check marks of 1000..1008 as a string of 0/1, and the enabled states
// of 1000..1004 likewise.
std::string marks(HWND d) {
  // 1005 is the Redraw button and is skipped, so characters six to eight stand for 1006 to 1008.
  // "10100100" means that 1000, 1002 and 1006 are marked.
  std::string s;
  for (ULONG id = 1000; id <= 1008; id++)
    if (id != 1005) s += checked(d, id) ? '1' : '0';
  return s;
}
std::string enabled(HWND d) {
  std::string s;
  for (ULONG id = 1000; id <= 1004; id++) s += WinIsControlEnabled(d, id) ? '1' : '0';
  return s;
}

void click(HWND d, ULONG id) { WinSendDlgItemMsg(d, id, BM_CLICK, MPVOID, MPVOID); }

// A thread id of 0 means there is nothing to wait for. The events are processed after the wait so
// that messages the thread left for the window are handled too.
void waitConversion() {
  if (Decode_threadID) DosWaitThread(&Decode_threadID, DCWW_WAIT);
  pmProcessEvents();
}

// ---- the dialog ----------------------------------------------------------------------------

struct Opening {
  SHORT depth, dither;
  ULONG system;
  // marks of 1000 1001 1002 1003 1004 1006 1007 1008; enabled 1000..1004
  const char *marks, *enabled;
};

TEST(RenderDialog, OpeningShowsTheAllowedCombinationsOfTheRecordsDepth) {
  // Depth 0 allows everything: {0, 2, 0} marks 1001, 1004 and 1006. Depth 1 leaves only 1002 and
  // 1003 enabled, always marks 1000, and shows dither 2 as 1003. Depth 2 disables all five and
  // marks 1000 and 1002, whatever the record holds.
  const Opening cases[] = {
      {0, 0, 1, "10100100", "11111"}, {0, 1, 0, "01010100", "11111"}, {0, 2, 0, "01001100", "11111"},
      {1, 0, 0, "10100010", "00110"}, {1, 1, 1, "10010010", "00110"}, {1, 2, 0, "10010010", "00110"},
      {2, 0, 0, "10100001", "00000"}, {2, 2, 0, "10100001", "00000"},
  };
  for (const Opening &c : cases) {
    RenderDlg rec = record(c.depth, c.dither, c.system);
    std::string m, e;
    runRender(&rec, [&](HWND d) {
      m = marks(d);
      e = enabled(d);
    });
    EXPECT_EQ(m, c.marks) << c.depth << "/" << c.dither << "/" << c.system;
    EXPECT_EQ(e, c.enabled) << c.depth << "/" << c.dither << "/" << c.system;
  }
}

TEST(RenderDialog, OkAt16MStoresSystemColoursWithoutDithering) {
  // The record starts with dither 2 and system colours off, neither of which is possible at this
  // depth, so OK has to change both values.
  RenderDlg rec = record(2, 2, 0);
  ULONG r = runRender(&rec, [](HWND d) { WinSendMsg(d, WM_COMMAND, MPFROMLONG(DID_OK), MPVOID); });
  EXPECT_EQ(r, (ULONG)RENDER_OK);
  EXPECT_EQ(rec.depth, 2);
  EXPECT_EQ(rec.dither, 0);
  EXPECT_EQ(rec.systemColor, 1u);
}

TEST(RenderDialog, DepthSwitchesShowTheRecordsChoiceAgainNotEarlierClicks) {
  RenderDlg rec = record(0, 2, 0);
  std::vector<std::string> seen;
  ULONG r = runRender(&rec, [&](HWND d) {
    // Dither 2 appears as 1003 at depth 1, yet returning to depth 0 marks 1004 again. The marks
    // are derived anew from the record at each switch, which is why the later clicks on 1003 and
    // 1000 are lost after the trip through 1008.
    click(d, 1007);
    seen.push_back(marks(d));
    seen.push_back(enabled(d));
    click(d, 1006);
    seen.push_back(marks(d));
    seen.push_back(enabled(d));
    click(d, 1003);  // a choice at 256 colours, then a trip through 16M
    click(d, 1000);
    click(d, 1008);
    seen.push_back(marks(d));
    click(d, 1006);
    seen.push_back(marks(d));
    WinSendMsg(d, WM_COMMAND, MPFROMLONG(DID_OK), MPVOID);
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"10010010", "00110", "01001100", "11111", "10100001", "01001100"}));
  EXPECT_EQ(r, (ULONG)RENDER_OK);
  EXPECT_EQ(rec.depth, 0);
  EXPECT_EQ(rec.dither, 2);
  EXPECT_EQ(rec.systemColor, 0u);
}

TEST(RenderDialog, ClicksAreReadBackOnRedrawAndCancelLeavesTheRecord) {
  RenderDlg rec = record(0, 0, 1);
  ULONG r = runRender(&rec, [](HWND d) {
    EXPECT_TRUE(WinIsControlEnabled(d, 1005));
    click(d, 1001);
    click(d, 1004);
    EXPECT_EQ(marks(d), "01001100");
    // Redraw stores the marks in the record just as OK does; only the return value differs.
    WinSendMsg(d, WM_COMMAND, MPFROMLONG(1005), MPVOID);
  });
  EXPECT_EQ(r, (ULONG)RENDER_REDRAW);
  EXPECT_EQ(rec.depth, 0);
  EXPECT_EQ(rec.dither, 2);
  EXPECT_EQ(rec.systemColor, 0u);

  rec = record(1, 1, 1);
  // These clicks would give a different record if they were stored. The steps end without closing
  // the dialog, so respond cancels it and the result is 0.
  r = runRender(&rec, [](HWND d) {
    click(d, 1006);
    click(d, 1001);
    click(d, 1002);
  });
  EXPECT_EQ(r, 0u);
  EXPECT_EQ(rec.depth, 1);
  EXPECT_EQ(rec.dither, 1);
  EXPECT_EQ(rec.systemColor, 1u);
}

TEST(RenderDialog, RedrawNeedsADisplayBitmap) {
  RenderDlg rec = record(0, 0, 1, 0);
  // Starts as true so that the test also fails if the dialog never opens.
  bool on = true;
  std::string title;
  runRender(&rec, [&](HWND d) {
    on = WinIsControlEnabled(d, 1005);
    char buf[64];
    WinQueryWindowText(d, sizeof buf, buf);
    title = buf;
  });
  EXPECT_FALSE(on);
  EXPECT_EQ(title, "Rendering Options");
}

// ---- the command ---------------------------------------------------------------------------

struct RenderCommand : ::testing::Test {
  // Initialised when the fixture is constructed, before the test body runs, so these hold the
  // settings from before the test for TearDown to put back.
  USHORT maxColor = MaxColor, view = View;
  ULONG system = Systemcolor;
  void SetUp() override {
    gBoxes->clear();
    Condition = 0;
  }
  void TearDown() override {
    // Waits first, so that the settings are not changed underneath a conversion that is still
    // running.
    waitConversion();
    MaxColor = maxColor;
    View = view;
    Systemcolor = system;
    Condition = 0;
  }
  void showPicture() {
    std::string path = vt::tempDir() + "/p.ppm";
    std::string ppm = "P3\n4 3\n255\n";
    // Twelve pixels for the 4 x 3 picture; the last has 220 and 35, so the values stay within 0 to
    // 255.
    for (int i = 0; i < 12; i++) ppm += std::to_string(i * 20) + " " + std::to_string(255 - i * 20) + " 7\n";
    ASSERT_TRUE(vt::writeFile(path, std::vector<unsigned char>(ppm.begin(), ppm.end())));
    ASSERT_EQ(loadRun(path.c_str()), 1);
    pmProcessEvents();
  }
};

TEST_F(RenderCommand, HandsTheDialogTheSettingsAndTakesOkBack) {
  MaxColor = 1;
  View = 1;
  Systemcolor = 1;
  // Marks the display bitmap as absent, which is why Redraw is expected to be disabled here.
  FlVbuf = 0;
  std::string m;
  bool redraw = true;
  command(641, [&](HWND d) {
    m = marks(d);
    redraw = WinIsControlEnabled(d, 1005);
    click(d, 1006);
    click(d, 1001);
    click(d, 1004);
    WinSendMsg(d, WM_COMMAND, MPFROMLONG(DID_OK), MPVOID);
  });
  EXPECT_EQ(gShown, std::vector<ULONG>{DLG_RENDER});
  EXPECT_EQ(m, "10010010");
  EXPECT_FALSE(redraw);
  EXPECT_EQ(MaxColor, 0);
  EXPECT_EQ(View, 2);
  EXPECT_EQ(Systemcolor, 0u);
  EXPECT_EQ(Decode_threadID, 0u);
}

TEST_F(RenderCommand, ChoiceIsDroppedWhileALoadOrConversionRuns) {
  for (int busy = 0; busy < 2; busy++) {
    MaxColor = 2;
    View = 0;
    Systemcolor = 1;
    // The two ways of being busy: first the Condition flag, then ownership of the conversion
    // mutex. Each is undone before the checks so that it does not carry over into the next round
    // or test.
    if (busy == 0) Condition = 1;
    else DosRequestMutexSem(HmtxConv, SEM_INDEFINITE_WAIT);
    command(641, [](HWND d) {
      click(d, 1006);
      click(d, 1001);
      WinSendMsg(d, WM_COMMAND, MPFROMLONG(1005), MPVOID);
    });
    if (busy == 0) Condition = 0;
    else DosReleaseMutexSem(HmtxConv);
    EXPECT_EQ(MaxColor, 2) << busy;
    EXPECT_EQ(Systemcolor, 1u) << busy;
  }
}

TEST_F(RenderCommand, RedrawConvertsTheShownPictureWithTheNewDepth) {
  MaxColor = 2;
  showPicture();
  ASSERT_EQ(((BITMAPFILEHEADER2 *)Vbuf)->bmp2.cBitCount, 24);
  // Clears the id left by the load, so that a non-zero value after the command proves that Redraw
  // started a thread.
  Decode_threadID = 0;
  command(641, [](HWND d) {
    EXPECT_TRUE(WinIsControlEnabled(d, 1005));
    click(d, 1006);
    click(d, 1001);
    WinSendMsg(d, WM_COMMAND, MPFROMLONG(1005), MPVOID);
  });
  EXPECT_EQ(MaxColor, 0);
  EXPECT_NE(Decode_threadID, 0u);
  // The conversion replaces the bitmap, so its depth can be read only after the thread has
  // finished.
  waitConversion();
  EXPECT_EQ(Condition, 0);
  EXPECT_EQ(((BITMAPFILEHEADER2 *)Vbuf)->bmp2.cBitCount, 8);

  // OK takes the choice but leaves the bitmap as it is.
  Decode_threadID = 0;
  command(641, [](HWND d) {
    click(d, 1008);
    WinSendMsg(d, WM_COMMAND, MPFROMLONG(DID_OK), MPVOID);
  });
  EXPECT_EQ(MaxColor, 2);
  EXPECT_EQ(Decode_threadID, 0u);
  EXPECT_EQ(((BITMAPFILEHEADER2 *)Vbuf)->bmp2.cBitCount, 8);
}

}  // namespace
