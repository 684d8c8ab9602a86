// Saving as PNG from a real main window: the Save dialog's fifth type, the
// save thread, the overwrite question and message 2 on failure, the
// bitmap given back either way.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "command.h"
#include "dialog.h"
#include "pngread.h"
#include "pngwrite.h"
#include "testutil.h"
#include "uiutil.h"
#include "vumexwin.h"

namespace {

using Bytes = std::vector<unsigned char>;
using Names = std::set<std::string>;

const char PngType[] = "*.PNG (PNG)";
const USHORT CmdSave = 603;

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
int gDialogs;
void respond(HWND dlg, ULONG, void *) {
  gDialogs++;
  if (gSteps) gSteps(dlg);
  if (!pmIsDialogDismissed(dlg, nullptr)) WinSendMsg(dlg, WM_COMMAND, MPFROMLONG(DID_CANCEL), MPVOID);
}

std::vector<std::string> listItems(HWND dlg, ULONG id) {
  std::vector<std::string> v;
  LONG n = LONGFROMMR(WinSendDlgItemMsg(dlg, id, LM_QUERYITEMCOUNT, MPVOID, MPVOID));
  for (LONG i = 0; i < n; i++) {
    char buf[64];
    WinSendDlgItemMsg(dlg, id, LM_QUERYITEMTEXT, MPFROM2SHORT(i, sizeof buf), MPFROMP(buf));
    v.push_back(buf);
  }
  return v;
}

std::string fieldText(HWND dlg, ULONG id) {
  char buf[CCHMAXPATH];
  WinQueryDlgItemText(dlg, id, sizeof buf, buf);
  return buf;
}

ULONG requests(HMTX h) {
  ULONG n = 0;
  DosQueryMutexSem(h, nullptr, nullptr, &n);
  return n;
}


// Files of this process may grow to limit bytes while it lives.
struct SizeLimit {
  struct rlimit was;
  explicit SizeLimit(rlim_t limit) {
    getrlimit(RLIMIT_FSIZE, &was);
    struct rlimit rl = was;
    rl.rlim_cur = limit;
    setrlimit(RLIMIT_FSIZE, &rl);
  }
  ~SizeLimit() { setrlimit(RLIMIT_FSIZE, &was); }
};

struct SavePng : ::testing::Test {
  std::string dir = vt::tempDir();
  ULONG before = 0;
  void SetUp() override {
    FlUsingFileDlg = 0;
    View = 0;
    gBoxes->clear();
  }
  void TearDown() override {
    MaxColor = 2;
    std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << cmd;
  }
  void show(USHORT maxColor, const std::string &pic) {
    MaxColor = maxColor;
    Nofile = 0;  // as the Open command's loadfile sets it
    ASSERT_EQ(loadRun(pic.c_str()), 1);
    pmProcessEvents();
    before = requests(HmtxVbuf);
  }
  // The Save command with steps in its dialog; waits for the save thread
  // when one started.
  int save(const std::function<void(HWND)> &steps) {
    gDialogs = 0;
    gSteps = steps;
    Save_threadID = 0;
    pmSetDialogResponder(respond, nullptr);
    WinSendMsg(HwndClient, WM_COMMAND, MPFROM2SHORT(CmdSave, 0), MPFROM2SHORT(CMDSRC_MENU, FALSE));
    pmSetDialogResponder(nullptr, nullptr);
    gSteps = nullptr;
    if (Save_threadID) DosWaitThread(&Save_threadID, DCWW_WAIT);
    pmProcessEvents();
    EXPECT_EQ(requests(HmtxVbuf), before) << "WM_SAVEDONE gave the bitmap back";
    return gDialogs;
  }
  // Chooses PNG and the name, then OK.
  std::function<void(HWND)> asPng(const std::string &name, const std::string &offered = "") {
    return [=](HWND d) {
      std::vector<std::string> types = listItems(d, 1002);
      ASSERT_EQ(types.size(), 3u);
      EXPECT_EQ(types[SAVE_TYPE_PNG], PngType);
      WinSendDlgItemMsg(d, 1002, LM_SELECTITEM, MPFROMLONG(SAVE_TYPE_PNG), MPFROMLONG(TRUE));
      pmEnterControl(d, 1002);
      if (!offered.empty()) {
        EXPECT_EQ(fieldText(d, 1000), offered);
      }
      WinSetDlgItemText(d, 1000, name.c_str());
      WinSendMsg(d, WM_COMMAND, MPFROMLONG(DID_OK), MPVOID);
    };
  }
};

// At 256 colours and at 16 million the PNG entry writes what is shown: a
// palette PNG with the bitmap's palette, or RGB.
TEST_F(SavePng, WritesTheShownBitmapAtEitherDepth) {
  for (USHORT maxColor : {0, 2}) {
    SCOPED_TRACE(maxColor == 0 ? "256 colours" : "16M colours");
    std::string pic = dir + "/WIZ" + std::to_string(maxColor) + ".MAG";
    ASSERT_TRUE(vt::writeFile(pic, vt::readFile(vt::sample("mag/WIZ256.MAG"))));
    show(maxColor, pic);
    std::string out = dir + "/WIZ" + std::to_string(maxColor) + ".PNG";
    gBoxes->clear();
    // The offered name takes the type's extension.
    EXPECT_EQ(save(asPng(out, "WIZ" + std::to_string(maxColor) + ".PNG")), 1);
    EXPECT_TRUE(gBoxes->seen.empty());
    pt::PngInfo info = pt::pngInfo(out);
    ASSERT_TRUE(info.valid);
    EXPECT_EQ(info.w, CxV);
    EXPECT_EQ(info.h, CyV);
    EXPECT_EQ(info.colorType, maxColor == 0 ? pt::PNG_PALETTE : pt::PNG_RGB);
    if (maxColor == 0) {
      Bytes pal;
      for (LONG i = 0; i < N_colors; i++) pal.insert(pal.end(), {Palette[i].bRed, Palette[i].bGreen, Palette[i].bBlue});
      EXPECT_EQ(info.plte, pal);
    }
    vt::Rgb got, shown;
    ASSERT_TRUE(pt::readPng(out, got));
    shown.w = CxV;
    shown.h = CyV;
    shown.px = ui::vbufRegion(0, 0, CxV, CyV);
    EXPECT_TRUE(pt::samePixels(got, shown));
  }
}

// An existing file: No brings the dialog back and keeps it, Yes replaces
// it. A save that fails half way (the disk full) shows message 2 and
// leaves the old file as it was, nothing beside it.
TEST_F(SavePng, AsksBeforeOverwritingAndKeepsTheOldFileOnFailure) {
  const int w = 200, h = 150;  // noise: its PNG is far larger than the room below
  std::string head = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  Bytes noise(head.begin(), head.end());
  std::mt19937 rng(9);
  for (int i = 0; i < w * h * 3; i++) noise.push_back((unsigned char)rng());
  mkdir((dir + "/src").c_str(), 0755);
  std::string pic = dir + "/src/noise.ppm";
  ASSERT_TRUE(vt::writeFile(pic, noise));
  std::string out = dir + "/out/old.png";
  mkdir((dir + "/out").c_str(), 0755);
  const Bytes old = {'o', 'l', 'd'};

  for (USHORT maxColor : {0, 2}) {
    SCOPED_TRACE(maxColor == 0 ? "256 colours" : "16M colours");
    show(maxColor, pic);
    ASSERT_TRUE(vt::writeFile(out, old));
    gBoxes->clear();
    gBoxes->answerYesNo = MBID_NO;
    int shown = 0;
    auto once = asPng(out);
    save([&](HWND d) {
      if (shown++ == 0) once(d);
    });
    gBoxes->answerYesNo = MBID_YES;
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(gBoxes->count(1), 1u);
    EXPECT_EQ(vt::readFile(out), old);

    {
      SizeLimit limit(16 * 1024);
      gBoxes->clear();
      EXPECT_EQ(save(asPng(out)), 1);
    }
    EXPECT_EQ(gBoxes->count(1), 1u);
    EXPECT_EQ(gBoxes->count(2), 1u);
    EXPECT_EQ(vt::readFile(out), old);
    EXPECT_EQ(vt::entries(dir + "/out"), Names{"old.png"});

    gBoxes->clear();
    EXPECT_EQ(save(asPng(out)), 1);
    EXPECT_EQ(gBoxes->count(1), 1u);
    EXPECT_EQ(gBoxes->count(2), 0u);
    std::string ref = dir + "/ref.png";
    ASSERT_EQ(save_png(ref.c_str(), nullptr, 0, PNG_LEVEL_SAVE), 1);
    EXPECT_EQ(vt::readFile(out), vt::readFile(ref));
    EXPECT_EQ(vt::entries(dir + "/out"), Names{"old.png"});
  }
}

}  // namespace
