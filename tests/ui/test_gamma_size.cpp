// The Gamma Correction and Size dialogs, run through their commands on a
// real main window without a screen.
#include <gtest/gtest.h>
#include <math.h>

#include <functional>
#include <string>
#include <vector>

#include <QSlider>
#include <QToolButton>

#include <algorithm>

#include "dlgpict.h"
#include "pmwin_p.h"
#include "testutil.h"
#include "uiutil.h"
#include "vumexwin.h"

namespace {

// Answers the program's message boxes. The Size tests clear it and choose its yes/no answer before
// each run.
vt::Boxes *gBoxes;

struct Env : ::testing::Environment {
  void SetUp() override {
    gBoxes = new vt::Boxes;
    ASSERT_EQ(ui::openMainWindow(), "");
    FirstPaint = 0;
    MaxColor = 2;
  }
};
::testing::Environment *const gEnv = ::testing::AddGlobalTestEnvironment(new Env);

// What a test does inside the dialog. It is set just before the dialog opens and called by
// respond() while the dialog is up.
std::function<void(HWND)> gSteps;
std::vector<ULONG> gShown;
bool gLeftOpen;
// Runs the steps on the opened dialog, notes whether they left it open, and then cancels it if so.
// Without that cancel the modal call in dialog() or command() would not return.
void respond(HWND dlg, ULONG id, void *) {
  gShown.push_back(id);
  if (gSteps) gSteps(dlg);
  gLeftOpen = !pmIsDialogDismissed(dlg, nullptr);
  if (gLeftOpen) WinSendMsg(dlg, WM_COMMAND, MPFROMLONG(DID_CANCEL), MPVOID);
}

// The dialog alone, without the command around it.
ULONG dialog(ULONG id, PFNWP proc, std::function<void(HWND)> steps) {
  gShown.clear();
  gSteps = std::move(steps);
  pmSetDialogResponder(respond, nullptr);
  ULONG r = WinDlgBox(HWND_DESKTOP, Hwnd, proc, 0, id, nullptr);
  pmSetDialogResponder(nullptr, nullptr);
  // The steps usually refer to local variables of the test, so they must not stay behind after the
  // run.
  gSteps = nullptr;
  return r;
}

// Takes the way of a menu choice: the command goes to the client window, which opens the dialog
// and acts on its result. The call returns only when the dialog has ended.
void command(USHORT id, std::function<void(HWND)> steps) {
  gShown.clear();
  gSteps = std::move(steps);
  pmSetDialogResponder(respond, nullptr);
  WinSendMsg(HwndClient, WM_COMMAND, MPFROM2SHORT(id, 0), MPFROM2SHORT(CMDSRC_MENU, FALSE));
  pmSetDialogResponder(nullptr, nullptr);
  gSteps = nullptr;
}

std::string text(HWND dlg, ULONG id) {
  char buf[64];
  WinQueryDlgItemText(dlg, id, sizeof buf, buf);
  return buf;
}

// Waits for the thread, if there is one, and then handles the messages posted by that time, so the
// checks see the finished state.
void waitConversion() {
  if (Decode_threadID) DosWaitThread(&Decode_threadID, DCWW_WAIT);
  pmProcessEvents();
}

// A 4 x 3 picture with channel values 0..255 on screen at 24 bits.
void showPicture() {
  std::string path = vt::tempDir() + "/p.ppm";
  std::string ppm = "P3\n4 3\n255\n";
  // Pixel i is (20 i, 255 - 20 i, 64), so red runs from 0 to 220 and green from 255 down to 35.
  // The last row starts at i = 8 with (160, 95, 64).
  for (int i = 0; i < 12; i++) ppm += std::to_string(i * 20) + " " + std::to_string(255 - i * 20) + " 64\n";
  ASSERT_TRUE(vt::writeFile(path, std::vector<unsigned char>(ppm.begin(), ppm.end())));
  // Off, so that the load does not apply the saved default tables.
  FlGamma = 0;
  ASSERT_EQ(loadRun(path.c_str()), 1);
  pmProcessEvents();
  // Cleared so that a value other than 0 later on means that a dialog started a conversion.
  Decode_threadID = 0;
}

// The curve written out independently of the program's.
int curve(int v, double e) { return (int)floor(pow(v / 256.0, e) * 256.0); }

// ---- Gamma Correction --------------------------------------------------------------------------

void setArm(HWND d, LONG p) {
  // Position p is shown as p / 20, while Gamma holds the reciprocal 20 / p: position 40 reads 2.00
  // and gives Gamma 0.5.
  WinSendDlgItemMsg(d, 1001, SLM_SETSLIDERINFO, MPFROM2SHORT(SMA_SLIDERARMPOSITION, SMA_INCREMENTVALUE),
                    MPFROMLONG(p));
}
LONG arm(HWND d) {
  return LONGFROMMR(
      WinSendDlgItemMsg(d, 1001, SLM_QUERYSLIDERINFO, MPFROM2SHORT(SMA_SLIDERARMPOSITION, SMA_INCREMENTVALUE), MPVOID));
}
// The user moves the arm, as the widget reports it.
void drag(HWND d, int p) {
  // The value is set on the Qt slider inside the control, so the change travels through the
  // control to the dialog as a notification. setArm() sends the control a message instead.
  QSlider *s = pm::win(WinWindowFromID(d, 1001))->w->findChild<QSlider *>();
  ASSERT_NE(s, nullptr);
  s->setValue(p);
}

TEST(Gamma, ValueText) {
  // Two decimals are always written and the value is rounded to the nearest: 0.666 gives 0.67,
  // 2.994 gives 2.99.
  const std::pair<float, const char *> cases[] = {{1.0f, "1.00"},  {0.05f, "0.05"}, {0.1f, "0.10"},
                                                  {1.95f, "1.95"}, {3.0f, "3.00"},  {0.666f, "0.67"},
                                                  {2.994f, "2.99"}, {0.0f, "0.00"}};
  for (auto &c : cases) {
    char buf[16];
    EXPECT_STREQ(float2str(c.first, buf), c.second) << c.first;
  }
}

TEST(Gamma, OpensAtTheCurrentGammaWithItsScaleAndFollowsTheArm) {
  Gamma = 0.5f;
  Nofile = 0;
  std::vector<std::string> seen;
  LONG at = -1, last = -1;
  std::string scale;
  command(612, [&](HWND d) {
    at = arm(d);
    seen.push_back(text(d, 1002));
    // The positions of the whole numbers, the ones that carry a scale text.
    for (int i : {0, 20, 40, 60}) {
      char buf[8] = "";
      WinSendDlgItemMsg(d, 1001, SLM_QUERYSCALETEXT, MPFROM2SHORT(i, sizeof buf), MPFROMP(buf));
      scale += std::string(buf) + " ";
    }
    drag(d, 39);
    seen.push_back(text(d, 1002));
    drag(d, 59);
    seen.push_back(text(d, 1002));
    // At position 0 the quotient 20 / p has no value, so the dialog shows 0.05, the value of
    // position 1.
    drag(d, 0);  // the left end counts as the first step
    seen.push_back(text(d, 1002));
    setArm(d, 60);
    last = arm(d);
  });
  EXPECT_EQ(gShown, std::vector<ULONG>{DLG_GAMMA});
  // 20 / 0.5 = 40.
  EXPECT_EQ(at, 40);
  EXPECT_EQ(last, 60);  // every one of the 61 positions exists
  EXPECT_EQ(scale, "0.0 1.0 2.0 3.0 ");
  EXPECT_EQ(seen, (std::vector<std::string>{"2.00", "1.95", "2.95", "0.05"}));
}

// The slider as it is drawn: arrow buttons that step the arm, long ticks
// at 0.0, 1.0, 2.0 and 3.0, and the scale texts clear of the value.
TEST(Gamma, ArrowsStepTheArmAndTheScaleLeavesRoomForTheValue) {
  Gamma = 0.5f;
  Nofile = 0;
  std::vector<std::string> seen;
  std::vector<int> longTicks;
  int gap = -1;
  command(612, [&](HWND d) {
    HWND sl = WinWindowFromID(d, 1001);
    QToolButton *less = nullptr, *more = nullptr;
    for (QToolButton *b : pm::win(sl)->w->findChildren<QToolButton *>())
      (b->arrowType() == Qt::LeftArrow ? less : more) = b;
    ASSERT_TRUE(less && more);
    // From position 40 one step right gives 41, shown as 2.05; two steps left then give 39, shown
    // as 1.95.
    more->click();
    seen.push_back(text(d, 1002));
    less->click();
    less->click();
    seen.push_back(text(d, 1002));
    LONG w, h;
    unsigned char *px;
    ASSERT_TRUE(pmGrabWindow(sl, &w, &h, &px));
    // The grabbed picture starts with its top row and has three bytes for each pixel without
    // padding between rows. A pixel counts as dark when its channels average below 128.
    auto dark = [&](LONG x, LONG yTop) {
      const unsigned char *p = px + ((size_t)yTop * w + x) * 3;
      return p[0] + p[1] + p[2] < 3 * 128;
    };
    // A tick stands below the shaft; a long one reaches 6 pixels further.
    for (int i = 0; i <= 60; i += 2) {
      MRESULT r = WinSendMsg(sl, SLM_QUERYTICKPOS, MPFROM2SHORT(i, 0), MPVOID);
      // The reply packs two signed shorts, x low and y high. Y counts from the bottom of the
      // window and is turned round to match the rows of the grabbed picture.
      LONG x = (SHORT)SHORT1FROMMP((MPARAM)r), yTop = h - 1 - (SHORT)SHORT2FROMMP((MPARAM)r);
      // Skips positions without a usable tick and keeps the reads below, up to 7 rows further
      // down, inside the picture.
      if (x < 0 || x >= w || yTop + 8 >= h) continue;
      if (dark(x, yTop + 1) && dark(x, yTop + 7)) longTicks.push_back(i);
    }
    pmFreeGrab(px);
    // The dialog's pixels on the value's rows: the last one of the scale
    // texts and the first one of the value.
    SWP v;
    WinQueryWindowPos(WinWindowFromID(d, 1002), &v);
    ASSERT_TRUE(pmGrabWindow(d, &w, &h, &px));
    LONG lastScale = -1, firstValue = -1;
    // Window positions count from the bottom, picture rows from the top. In a dialog 100 pixels
    // high, a field at y 30 with height 10 covers rows 60 to 69.
    for (LONG yTop = h - (v.y + v.cy); yTop < h - v.y; yTop++)
      for (LONG x = 0; x < w; x++) {
        if (!dark(x, yTop)) continue;
        // Ink left of the value's field is taken for scale text, ink from its left edge on for the
        // value.
        if (x < v.x) lastScale = std::max(lastScale, x);
        else if (firstValue < 0 || x < firstValue) firstValue = x;
      }
    pmFreeGrab(px);
    // Counts the clear columns between the two: ink ending at 100 and starting again at 105 leaves
    // 4. If either is missing, gap stays -1 and the test fails.
    if (lastScale >= 0 && firstValue >= 0) gap = (int)(firstValue - lastScale - 1);
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"2.05", "1.95"}));
  EXPECT_EQ(longTicks, (std::vector<int>{0, 20, 40, 60}));
  EXPECT_GE(gap, 4) << "the scale text runs into the value";
}

struct GammaOk : ::testing::Test {
  // The conversion must be over before the tables it may read are set back to the straight line.
  void TearDown() override {
    waitConversion();
    setGammaMaps(1.0f);
    Condition = 0;
  }
};

TEST_F(GammaOk, FillsEveryChannelAndConvertsTheShownPictureAgain) {
  showPicture();
  // The steepest curve with exponent 20, the unchanged picture with exponent 1, and a brightening
  // one with 0.5.
  for (LONG p : {1L, 20L, 40L}) {
    command(612, [&](HWND d) {
      setArm(d, p);
      WinSendMsg(d, WM_COMMAND, MPFROMLONG(DID_OK), MPVOID);
    });
    EXPECT_FALSE(gLeftOpen);
    EXPECT_NE(Decode_threadID, 0u) << p;
    waitConversion();
    double e = 20.0 / (double)p;
    EXPECT_FLOAT_EQ(Gamma, (float)e);
    for (int v = 0; v < 256; v++) {
      ASSERT_EQ(C_map8_R[v], curve(v, e)) << p << " " << v;
      ASSERT_EQ(C_map8_G[v], C_map8_R[v]);
      ASSERT_EQ(C_map8_B[v], C_map8_R[v]);
      // The second set of tables holds the same curve reduced to 5 bits: 128 becomes 16, and the
      // highest value is 31.
      ASSERT_EQ(C_map_R[v], curve(v, e) >> 3);
      ASSERT_EQ(C_map_G[v], C_map_R[v]);
      ASSERT_EQ(C_map_B[v], C_map_R[v]);
    }
    // The new bitmap shows the corrected values: the top-left pixel is
    // (0, 255, 64), the last row's first pixel (160, 95, 64).
    const BITMAPFILEHEADER2 *fh = (const BITMAPFILEHEADER2 *)Vbuf;
    ASSERT_EQ(fh->bmp2.cBitCount, 24);
    // Bitmap rows are stored bottom first, so the top row of three is the last, two rows of CxVr
    // bytes in. Each pixel is stored blue, green, red, hence top[0] is the 64 and bottom[2] the
    // 160.
    const unsigned char *top = Vbuf + fh->offBits + (size_t)CxVr * 2, *bottom = Vbuf + fh->offBits;
    EXPECT_EQ(top[0], curve(64, e)) << p;
    EXPECT_EQ(top[1], curve(255, e)) << p;
    EXPECT_EQ(top[2], 0);
    EXPECT_EQ(bottom[2], curve(160, e)) << p;
  }
  // The values the slider's edge positions are known by.
  gammaCurve(20.0, C_map8_R, C_map_R);
  EXPECT_EQ(C_map8_R[194], 0);
  EXPECT_EQ(C_map8_R[195], 1);
  EXPECT_EQ(C_map8_R[255], 236);
  gammaCurve(0.5, C_map8_R, C_map_R);
  // 64 / 256 is 0.25, its square root 0.5, and 0.5 * 256 is 128.
  EXPECT_EQ(C_map8_R[64], 128);
  EXPECT_EQ(C_map8_R[255], 255);
}

TEST_F(GammaOk, DuringALoadStoresTheTablesWithoutConverting) {
  showPicture();
  // Set by hand to look like a load in progress; no thread stands behind it. TearDown puts it back
  // to 0.
  Condition = 1;
  command(612, [](HWND d) {
    setArm(d, 40);
    WinSendMsg(d, WM_COMMAND, MPFROMLONG(DID_OK), MPVOID);
  });
  EXPECT_FALSE(gLeftOpen);
  EXPECT_EQ(Decode_threadID, 0u);
  EXPECT_EQ(C_map8_R[64], 128);
  EXPECT_EQ(Condition, 1);
}

TEST_F(GammaOk, IsIgnoredWhileAConversionRuns) {
  showPicture();
  // Holding this mutex makes the program believe that a conversion is running. OK must then leave
  // the dialog open and change neither Gamma nor the tables.
  DosRequestMutexSem(HmtxConv, SEM_INDEFINITE_WAIT);
  command(612, [](HWND d) {
    setArm(d, 40);
    WinSendMsg(d, WM_COMMAND, MPFROMLONG(DID_OK), MPVOID);
  });
  DosReleaseMutexSem(HmtxConv);
  EXPECT_TRUE(gLeftOpen);
  EXPECT_EQ(Decode_threadID, 0u);
  EXPECT_FLOAT_EQ(Gamma, 1.0f);
  EXPECT_EQ(C_map8_R[64], 64);
}

TEST_F(GammaOk, WithoutAPictureOkIsOffAndSaveWritesTheDefaults) {
  std::string ini = vt::tempDir() + "/vumex.ini";
  // Sends the saved settings to a profile in the temporary folder.
  mystrlcpy(VumexPath, ini.c_str(), sizeof VumexPath);
  Nofile = 1;
  Gamma = 1.0f;
  // Both start with the value that fails, so the steps must really have run.
  bool ok = true, open = false;
  command(612, [&](HWND d) {
    ok = WinIsControlEnabled(d, DID_OK);
    setArm(d, 40);
    // The Save button. It stores the arm's value as the default and leaves the dialog open.
    WinSendMsg(d, WM_COMMAND, MPFROMLONG(1000), MPVOID);
    open = !pmIsDialogDismissed(d, nullptr);
  });
  Nofile = 0;
  EXPECT_FALSE(ok);
  EXPECT_TRUE(open);
  EXPECT_FLOAT_EQ(GammaDef, 0.5f);
  EXPECT_FLOAT_EQ(Gamma, 1.0f);  // the current picture keeps its tables
  EXPECT_EQ(C_map8_R[64], 64);
  HINI hini = PrfOpenProfile(Hab, VumexPath);
  ASSERT_NE(hini, 0u);
  float g = 0;
  // Each profile entry holds three tables of 256 two-byte values in a row, 1536 bytes. Channel c
  // starts at index 256 * c.
  USHORT t5[768] = {}, t8[768] = {};
  ULONG cb = sizeof g;
  EXPECT_TRUE(PrfQueryProfileData(hini, TitleVumex, "GammaDef", &g, &cb));
  EXPECT_EQ(cb, 4u);
  // The query takes the buffer size in cb and returns the stored size there, so cb is set anew
  // before each call.
  cb = sizeof t5;
  EXPECT_TRUE(PrfQueryProfileData(hini, TitleVumex, "C_map_Def", t5, &cb));
  EXPECT_EQ(cb, 1536u);
  cb = sizeof t8;
  EXPECT_TRUE(PrfQueryProfileData(hini, TitleVumex, "C_map8_Def", t8, &cb));
  EXPECT_EQ(cb, 1536u);
  PrfCloseProfile(hini);
  EXPECT_FLOAT_EQ(g, 0.5f);
  for (int c = 0; c < 3; c++)
    for (int v = 0; v < 256; v++) {
      ASSERT_EQ(t8[256 * c + v], curve(v, 0.5)) << c << " " << v;
      ASSERT_EQ(t5[256 * c + v], curve(v, 0.5) >> 3) << c << " " << v;
      ASSERT_EQ(C_map8_Def[256 * c + v], t8[256 * c + v]);
    }
  // Pictures loaded with gamma correction on take the saved defaults.
  showPicture();
  // With correction on, the load copies the defaults into the current tables, so value 64 must map
  // to 128 as saved above.
  FlGamma = 1;
  std::string path = vt::tempDir() + "/q.ppm";
  std::string one = "P3\n1 1\n255\n64 64 64\n";
  ASSERT_TRUE(vt::writeFile(path, std::vector<unsigned char>(one.begin(), one.end())));
  ASSERT_EQ(loadRun(path.c_str()), 1);
  FlGamma = 0;
  Decode_threadID = 0;
  EXPECT_EQ(C_map8_G[64], 128);
  // TearDown restores only the current tables; the defaults changed by Save have to be put back
  // here.
  GammaDef = 1.0f;
  gammaCurve(1.0, C_map8_Def, C_map_Def);
}

// ---- Size ----------------------------------------------------------------------------------------

// Typing goes to the field with the focus, in the active window.
void type(HWND d, ULONG id, const char *s) {
  // The dialog echoes a change into the other field only when the changed field has the focus. The
  // pending events are handled first so that the focus has really moved before the text is set.
  WinSetActiveWindow(HWND_DESKTOP, d);
  WinSetFocus(HWND_DESKTOP, WinWindowFromID(d, id));
  pmProcessEvents();
  ASSERT_EQ(WinQueryFocus(HWND_DESKTOP), WinWindowFromID(d, id));
  WinSetDlgItemText(d, id, s);
}

struct Size : ::testing::Test {
  // Saved when the fixture is built, before SetUp overwrites them, and put back in TearDown.
  LONG cxV = CxV, cyV = CyV;
  void SetUp() override {
    gBoxes->clear();
    gBoxes->answerYesNo = MBID_YES;
    CxV = 640;
    CyV = 400;
    CxOrg = 320;
    CyOrg = 200;
    // The dialog delivers an accepted size in these two, so -1 afterwards means that none was
    // accepted.
    CxV1 = CyV1 = -1;
    Decode_threadID = 0;
  }
  void TearDown() override {
    waitConversion();
    CxV = cxV;
    CyV = cyV;
  }
};

TEST_F(Size, ShowsTheSizesAndKeepsTheAspectWhileTyping) {
  std::vector<std::string> seen;
  command(619, [&](HWND d) {
    for (ULONG id : {1000u, 1001u, 1003u, 1004u}) seen.push_back(text(d, id));
    seen.push_back(LONGFROMMR(WinSendDlgItemMsg(d, 1002, BM_QUERYCHECK, MPVOID, MPVOID)) ? "kept" : "free");
    // At 640 x 400, a width of 320 gives 320 * 400 / 640 = 200, and a height of 300 below gives
    // 300 * 640 / 400 = 480.
    type(d, 1003, "320");
    seen.push_back(text(d, 1004));
    type(d, 1004, "300");
    seen.push_back(text(d, 1003));
    WinSetDlgItemText(d, 1003, "1000");  // not the focused field: no echo
    seen.push_back(text(d, 1004));
    // Switches the aspect lock off, so the width typed next leaves the height at 300.
    WinSendDlgItemMsg(d, 1002, BM_CLICK, MPVOID, MPVOID);
    type(d, 1003, "100");
    seen.push_back(text(d, 1004));
  });
  EXPECT_EQ(gShown, std::vector<ULONG>{DLG_SIZE});
  EXPECT_EQ(seen, (std::vector<std::string>{"320 x 200", "640 x 400", "640", "400", "kept", "200", "480", "300", "300"}));
}

TEST_F(Size, DerivedSideIsTruncated) {
  CxV = 641;
  std::string y;
  command(619, [&](HWND d) {
    // 100 * 400 / 641 is 62.4, shown as 62.
    type(d, 1003, "100");
    y = text(d, 1004);
  });
  EXPECT_EQ(y, "62");
}

// One size and the expected outcome: asked means the question in box 9 came up, refused the
// complaint in box 10, accepted that the dialog returned 1. The answer is the one given to the
// question.
struct Entry {
  const char *x, *y;
  ULONG answer;
  bool asked, refused, accepted;
};

TEST_F(Size, OkChecksTheSizeBeforeItIsTaken) {
  // Sides up to 1600 pass without a question, and one above it on either side asks first. Empty,
  // non-numeric, zero and negative input is refused, and the unchanged size closes the dialog
  // without a result.
  const Entry cases[] = {
      {"1600", "1200", MBID_YES, false, false, true}, {"1601", "1200", MBID_YES, true, false, true},
      {"1601", "1200", MBID_NO, true, false, false},  {"100", "1601", MBID_NO, true, false, false},
      {"", "100", MBID_YES, false, true, false},      {"abc", "100", MBID_YES, false, true, false},
      {"0", "100", MBID_YES, false, true, false},     {"100", "-5", MBID_YES, false, true, false},
      {"640", "400", MBID_YES, false, false, false},
  };
  for (const Entry &c : cases) {
    gBoxes->clear();
    gBoxes->answerYesNo = c.answer;
    CxV1 = CyV1 = -1;
    bool open = false;
    ULONG r = dialog(DLG_SIZE, dlgProcSize, [&](HWND d) {
      // With the lock on, typing the height would overwrite the width just entered.
      WinSendDlgItemMsg(d, 1002, BM_SETCHECK, MPFROMLONG(0), MPVOID);
      type(d, 1003, c.x);
      type(d, 1004, c.y);
      WinSendMsg(d, WM_COMMAND, MPFROMLONG(DID_OK), MPVOID);
      open = !pmIsDialogDismissed(d, nullptr);
    });
    std::string k = std::string(c.x) + " x " + c.y;
    EXPECT_EQ(gBoxes->has(9), c.asked) << k;
    EXPECT_EQ(gBoxes->has(10), c.refused) << k;
    // A refused size, or a No to the question, leaves the dialog open for another try. The
    // unchanged size closes it although nothing is accepted.
    EXPECT_EQ(open, c.refused || (c.asked && !c.accepted)) << k;
    EXPECT_EQ(r, c.accepted ? 1u : 0u) << k;
    if (c.accepted) {
      EXPECT_EQ(CxV1, atoi(c.x)) << k;
      EXPECT_EQ(CyV1, atoi(c.y)) << k;
    } else
      EXPECT_EQ(CxV1, -1) << k;
  }
}

TEST_F(Size, CloseAndCancelChangeNothingAndANewSizeIsConverted) {
  showPicture();
  // The load must have replaced the 640 x 400 from SetUp, as the sizes below build on 4 x 3.
  ASSERT_EQ(CxV, 4);
  command(619, [](HWND d) {
    type(d, 1003, "8");
    WinSendMsg(d, WM_SYSCOMMAND, MPFROM2SHORT(SC_CLOSE, 0), MPFROM2SHORT(CMDSRC_OTHER, TRUE));
  });
  command(619, [](HWND d) {
    type(d, 1003, "8");
    WinSendMsg(d, WM_COMMAND, MPFROMLONG(DID_CANCEL), MPVOID);
  });
  EXPECT_EQ(Decode_threadID, 0u);
  command(619, [](HWND d) { WinSendMsg(d, WM_COMMAND, MPFROMLONG(DID_OK), MPVOID); });
  EXPECT_EQ(Decode_threadID, 0u);  // unchanged: nothing to do
  command(619, [](HWND d) {
    // Only the width is typed; the lock derives the height as 8 * 3 / 4 = 6.
    type(d, 1003, "8");
    WinSendMsg(d, WM_COMMAND, MPFROMLONG(DID_OK), MPVOID);
  });
  EXPECT_NE(Decode_threadID, 0u);
  waitConversion();
  EXPECT_EQ(Condition, 0);
  EXPECT_EQ(CxV, 8);
  EXPECT_EQ(CyV, 6);
  const BITMAPFILEHEADER2 *fh = (const BITMAPFILEHEADER2 *)Vbuf;
  ULONG cx = fh->bmp2.cx, cy = fh->bmp2.cy;  // packed fields: read, not bound
  EXPECT_EQ(cx, 8u);
  EXPECT_EQ(cy, 6u);
}

TEST_F(Size, RefusedWhileAConversionRuns) {
  DosRequestMutexSem(HmtxConv, SEM_INDEFINITE_WAIT);
  bool open = true;
  command(619, [&](HWND d) {
    type(d, 1003, "100");
    WinSendMsg(d, WM_COMMAND, MPFROMLONG(DID_OK), MPVOID);
    open = !pmIsDialogDismissed(d, nullptr);
  });
  DosReleaseMutexSem(HmtxConv);
  // Unlike the gamma dialog, this one closes when a conversion is running, but hands over no size.
  EXPECT_FALSE(open);
  EXPECT_EQ(CxV1, -1);
  EXPECT_EQ(Decode_threadID, 0u);
}

}  // namespace
