// The setting that turns JPEG pictures upright: its check box in Loading
// Options and its profile key.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "dialog.h"
#include "pmwin_p.h"
#include "testutil.h"
#include "vumexwin.h"

namespace {

// The dialog needs only a message queue and the registered resources, so no main window is opened.
struct Env : ::testing::Environment {
  void SetUp() override {
    Hab = WinInitialize(0);
    Hmq = WinCreateMsgQueue(Hab, 0);
    vumexRegisterResources();
  }
};
::testing::Environment *const gEnv = ::testing::AddGlobalTestEnvironment(new Env);

std::function<void(HWND)> gSteps;
// Cancels a dialog that the steps left open, since WinDlgBox would otherwise not return.
void respond(HWND dlg, ULONG, void *) {
  if (gSteps) gSteps(dlg);
  if (!pmIsDialogDismissed(dlg, nullptr)) WinSendMsg(dlg, WM_COMMAND, MPFROMLONG(DID_CANCEL), MPVOID);
}

void runLoadOptions(std::function<void(HWND)> steps) {
  gSteps = std::move(steps);
  pmSetDialogResponder(respond, nullptr);
  WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, dlgProcLoadOpt, 0, DLG_LOADOPT, nullptr);
  pmSetDialogResponder(nullptr, nullptr);
  gSteps = nullptr;
}

#define ID_ROTATE 1005

LONG checkState(HWND d) { return LONGFROMMR(WinSendDlgItemMsg(d, ID_ROTATE, BM_QUERYCHECK, MPVOID, MPVOID)); }

TEST(JpegRotate, CheckBoxShowsEditsAndCancels) {
  vt::Boxes boxes;
  // Both starting states are tried, so the click is seen to set the box as well as to clear it.
  for (ULONG start : {1u, 0u}) {
    JpegRotate = start;
    Join = 1;
    FlGamma = 0;
    runLoadOptions([&](HWND d) {
      char text[128];
      WinQueryDlgItemText(d, ID_ROTATE, sizeof text, text);
      EXPECT_STREQ(text, "Rotate JPEG pictures as their camera says");
      EXPECT_EQ(checkState(d), (LONG)start);
      pmClickControl(d, ID_ROTATE);
      EXPECT_EQ(checkState(d), (LONG)!start);
      // The click has changed only the box so far; Cancel must leave JpegRotate alone, and OK in
      // the second run stores it.
      pmClickControl(d, DID_CANCEL);
    });
    EXPECT_EQ(JpegRotate, start);
    runLoadOptions([&](HWND d) {
      pmClickControl(d, ID_ROTATE);
      pmClickControl(d, DID_OK);
    });
    EXPECT_EQ(JpegRotate, (ULONG)!start);
    // The other settings of the dialog stay as they were.
    EXPECT_EQ(Join, 1);
    EXPECT_EQ(FlGamma, 0u);
  }
  JpegRotate = 1;
}

TEST(JpegRotate, ProfileKeyRoundTripsAndDefaultsToOn) {
  std::string dir = vt::tempDir();
  // The profile vumex.ini is looked for in this program path's folder, which is still empty at
  // first.
  std::string prog = dir + "/vumex";
  vumexRegisterStrings();
  // Before each initVumex() the variable gets the opposite of the expected value, so a correct
  // result can only come from the call.
  JpegRotate = 0;
  initVumex(prog.c_str());
  EXPECT_EQ(JpegRotate, 1u);  // no profile yet
  JpegRotate = 0;
  saveSettings();
  HINI hini = PrfOpenProfile(0, VumexPath);
  ULONG cb = 0;
  EXPECT_TRUE(PrfQueryProfileSize(hini, "Vumex", "JpegRotate", &cb));
  EXPECT_EQ(cb, 4u);
  PrfCloseProfile(hini);
  JpegRotate = 1;
  initVumex(prog.c_str());
  EXPECT_EQ(JpegRotate, 0u);
  JpegRotate = 1;
  saveSettings();
  JpegRotate = 0;
  initVumex(prog.c_str());
  EXPECT_EQ(JpegRotate, 1u);
  // A profile of an earlier version, without the key, keeps it on.
  std::string text = "[Vumex]\nJoin = 00 00\n";
  ASSERT_TRUE(vt::writeFile(dir + "/vumex.ini", std::vector<unsigned char>(text.begin(), text.end())));
  JpegRotate = 0;
  initVumex(prog.c_str());
  EXPECT_EQ(JpegRotate, 1u);
  EXPECT_EQ(Join, 0);
}

}  // namespace
