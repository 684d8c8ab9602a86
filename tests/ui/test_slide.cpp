// The slide show on a real main window without a screen: the engine driven
// by its commands and timer messages, and the slide list window.
#include <gtest/gtest.h>

#include <QPushButton>
#include <string>
#include <vector>

#include "pmdlg.h"
#include "pmwin_p.h"
#include "slide.h"
#include "testutil.h"
#include "vumexwin.h"

namespace {

vt::Boxes *gBoxes;

struct Env : ::testing::Environment {
  void SetUp() override {
    gBoxes = new vt::Boxes;
    vumexRegisterResources();
    Hab = WinInitialize(0);
    Hmq = WinCreateMsgQueue(Hab, 0);
    pmSetScreenSize(1600, 1200);
    char failed[CCHMAXPATH];
    ASSERT_EQ(DosLoadModule(failed, sizeof failed, "VUMEXDLG", &HM_dlg), (APIRET)NO_ERROR) << failed;
    WinRegisterClass(Hab, "Client Window", ClientWinProc, CS_SIZEREDRAW, 0);
    ULONG fl = FCF_TITLEBAR | FCF_SYSMENU | FCF_MENU | FCF_SIZEBORDER | FCF_MINMAX | FCF_VERTSCROLL |
               FCF_HORZSCROLL | FCF_ACCELTABLE;
    Hwnd = WinCreateStdWindow(HWND_DESKTOP, 0, &fl, "Client Window", Title, 0, NULLHANDLE, 200, &HwndClient);
    ASSERT_NE(Hwnd, 0u);
    FirstPaint = 0;
    MaxColor = 2;
  }
};
::testing::Environment *const gEnv = ::testing::AddGlobalTestEnvironment(new Env);

// Lets the load and its conversion end, and the posted messages arrive.
void settle() {
  pmProcessEvents();
  if (Decode_threadID) DosWaitThread(&Decode_threadID, DCWW_WAIT);
  for (int i = 0; i < 20000 && Condition != 0; i++) {
    pmProcessEvents();
    DosSleep(1);
  }
  pmProcessEvents();
}

void command(USHORT id) { WinSendMsg(HwndClient, WM_COMMAND, MPFROM2SHORT(id, 0), MPFROM2SHORT(CMDSRC_MENU, FALSE)); }
void tick() {
  WinSendMsg(HwndClient, WM_TIMER, MPFROMLONG(TID_SLIDE), MPVOID);
  settle();
}

bool menuDisabled(USHORT id) {
  HWND menu = WinWindowFromID(Hwnd, FID_MENU);
  return (LONGFROMMR(WinSendMsg(menu, MM_QUERYITEMATTR, MPFROM2SHORT(id, TRUE), MPFROMLONG(MIA_DISABLED))) &
          MIA_DISABLED) != 0;
}

SHORT position() {
  SHORT p;
  slideQuery(&p, nullptr, nullptr);
  return p;
}
BOOL timerOn() {
  BOOL t;
  slideQuery(nullptr, nullptr, &t);
  return t;
}

std::string listText(ULONG id) {
  char buf[CCHMAXPATH];
  WinQueryDlgItemText(DsSL.hwndList, id, sizeof buf, buf);
  return buf;
}
SHORT listSelection() {
  return (SHORT)LONGFROMMR(WinSendDlgItemMsg(DsSL.hwndList, 1000, LM_QUERYSELECTION, MPFROMLONG(LIT_FIRST), MPVOID));
}

// Holds the load lock from another thread, as a running load does.
struct LoadHeld {
  TID t = 0;
  static inline volatile int state;
  LoadHeld() {
    state = 0;
    DosCreateThread(&t, [](void *) {
      DosRequestMutexSem(HmtxLoad, SEM_INDEFINITE_WAIT);
      state = 1;
      while (state == 1) DosSleep(1);
      DosReleaseMutexSem(HmtxLoad);
    }, nullptr, 0, 65536);
    while (state == 0) DosSleep(1);
  }
  ~LoadHeld() {
    state = 2;
    DosWaitThread(&t, DCWW_WAIT);
  }
};

struct Slide : ::testing::Test {
  std::string dir;
  std::vector<std::string> names;
  void SetUp() override {
    dir = vt::tempDir();
    gBoxes->clear();
  }
  // A show of n small pictures, each of its own size, installed as the
  // selection dialog installs one.
  void makeShow(int n, ULONG seconds) {
    char **list = (char **)mymalloc((size_t)(n + 1) * 264);
    ASSERT_NE(list, nullptr);
    char *names0 = (char *)(list + n + 1);
    for (int i = 0; i < n; i++) {
      std::string path = dir + "/p" + std::to_string(i) + ".ppm";
      std::string ppm = "P3\n" + std::to_string(2 + i) + " 3\n255\n";
      for (int k = 0; k < (2 + i) * 3; k++) ppm += "10 20 30\n";
      vt::writeFile(path, std::vector<unsigned char>(ppm.begin(), ppm.end()));
      names.push_back(path);
      list[i] = names0 + 260 * i;
      mystrlcpy(list[i], path.c_str(), 260);
    }
    list[n] = nullptr;
    myfree(SlideFiles);
    SlideFiles = list;
    SlideTime = seconds;
    slideShow(SLIDE_START);
    settle();
  }
  std::string shown() { return Filename; }
};

TEST_F(Slide, StartShowsTheFirstAndEnablesTheControls) {
  tick();  // no show: the controls are disabled
  EXPECT_TRUE(menuDisabled(605));
  makeShow(3, 5);
  EXPECT_EQ(SlideCondit, 2u);
  EXPECT_EQ(SlidePause, 0u);
  EXPECT_EQ(shown(), names[0]);
  EXPECT_TRUE(timerOn());
  EXPECT_FALSE(menuDisabled(605));
}

// Five ticks per picture once it has loaded, looping for ever; the list
// counts down from 005 to 001 for each and follows the show.
TEST_F(Slide, PicturesFollowInALoopWithTheCountdown) {
  makeShow(3, 5);
  command(701);
  ASSERT_EQ(FlSlideList, 1u);
  ASSERT_NE(DsSL.hwndList, 0u);
  EXPECT_EQ(listSelection(), 0);
  std::vector<std::string> order;
  std::vector<SHORT> selections;
  std::string countdown;
  for (int t = 0; t < 20; t++) {
    std::string before = shown();
    tick();
    countdown += listText(1003) + " ";
    if (shown() != before) {
      order.push_back(shown());
      selections.push_back(listSelection());
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{names[1], names[2], names[0], names[1]}));
  EXPECT_EQ(selections, (std::vector<SHORT>{1, 2, 0, 1}));
  EXPECT_EQ(countdown.substr(0, 40), "005 004 003 002 001 005 004 003 002 001 ");
}

TEST_F(Slide, NoTimerWithoutIntervalOnlyNextAndDoubleClickMoveOn) {
  makeShow(2, 0);
  EXPECT_FALSE(timerOn());
  command(700);
  settle();
  EXPECT_EQ(shown(), names[1]);
  WinSendMsg(HwndClient, WM_BUTTON1DBLCLK, MPFROM2SHORT(5, 5), MPVOID);
  settle();
  EXPECT_EQ(shown(), names[0]);
  SlideCondit = 0;  // without a show neither does anything
  command(700);
  WinSendMsg(HwndClient, WM_BUTTON1DBLCLK, MPFROM2SHORT(5, 5), MPVOID);
  settle();
  EXPECT_EQ(shown(), names[0]);
}

// The image at (12, 8) of the Pause/Continue button: dark for Pause.
bool showsPause() {
  HWND b = WinWindowFromID(DsSL.hwndList, 1001);
  if (!b) return false;
  QPushButton *p = qobject_cast<QPushButton *>(pm::win(b)->w);
  if (!p) return false;
  QImage img = p->icon().pixmap(16, 16).toImage();
  return qGray(img.pixel(12, 8)) < 100;
}

TEST_F(Slide, PauseFreezesAndContinueAdvancesAtTheNextTick) {
  makeShow(3, 5);
  command(701);
  EXPECT_TRUE(showsPause());
  tick();
  command(703);
  EXPECT_EQ(SlidePause, 1u);
  EXPECT_FALSE(showsPause());
  EXPECT_EQ(DsSL.paused, 1);
  std::string count = listText(1003);
  for (int t = 0; t < 12; t++) tick();
  EXPECT_EQ(shown(), names[0]);
  EXPECT_EQ(listText(1003), count);
  // The list's own button asks the main window to go on.
  pmClickControl(DsSL.hwndList, 1001);
  EXPECT_EQ(SlidePause, 0u);
  EXPECT_TRUE(showsPause());
  tick();
  EXPECT_EQ(shown(), names[1]);
}

TEST_F(Slide, JumpToTheShownPictureDoesNothingAnotherLoadsAtOnce) {
  makeShow(4, 5);
  command(701);
  tick();
  tick();
  SHORT elapsed;
  slideQuery(nullptr, &elapsed, nullptr);
  EXPECT_EQ(elapsed, 2);
  HWND list = DsSL.hwndList;
  WinSendDlgItemMsg(list, 1000, LM_SELECTITEM, MPFROMLONG(0), MPFROMLONG(TRUE));
  pmEnterControl(list, 1000);
  settle();
  slideQuery(nullptr, &elapsed, nullptr);
  EXPECT_EQ(elapsed, 2);  // not loaded again
  WinSendDlgItemMsg(list, 1000, LM_SELECTITEM, MPFROMLONG(2), MPFROMLONG(TRUE));
  pmEnterControl(list, 1000);
  settle();
  EXPECT_EQ(shown(), names[2]);
  EXPECT_EQ(position(), 2);
}

TEST_F(Slide, JumpDuringALoadLandsAtTheNextTick) {
  makeShow(4, 5);
  command(701);
  HWND list = DsSL.hwndList;
  {
    LoadHeld held;
    WinSendDlgItemMsg(list, 1000, LM_SELECTITEM, MPFROMLONG(3), MPFROMLONG(TRUE));
    pmEnterControl(list, 1000);
    pmProcessEvents();
    EXPECT_EQ(shown(), names[0]);
  }
  tick();
  EXPECT_EQ(shown(), names[3]);
  EXPECT_EQ(listSelection(), 3);
}

TEST_F(Slide, NextDuringALoadWaitsForTheNextTick) {
  makeShow(3, 5);
  {
    LoadHeld held;
    command(700);
    EXPECT_EQ(position(), 0);
  }
  EXPECT_EQ(shown(), names[0]);
  tick();
  EXPECT_EQ(shown(), names[1]);
}

TEST_F(Slide, StopClosesTheListAtTheNextTickAndKeepsThePicture) {
  makeShow(3, 5);
  command(701);
  HWND list = DsSL.hwndList;
  command(702);
  EXPECT_EQ(SlideCondit, 0u);
  EXPECT_TRUE(WinIsWindow(Hab, list));
  tick();
  EXPECT_FALSE(WinIsWindow(Hab, list));
  EXPECT_EQ(FlSlideList, 0u);
  EXPECT_FALSE(timerOn());
  EXPECT_TRUE(menuDisabled(605));
  EXPECT_EQ(shown(), names[0]);
  command(700);  // no show: nothing
  settle();
  EXPECT_EQ(shown(), names[0]);
}

TEST_F(Slide, TheListsStopButtonEndsTheShow) {
  makeShow(3, 5);
  command(701);
  HWND list = DsSL.hwndList;
  pmClickControl(list, 1002);
  pmProcessEvents();
  EXPECT_FALSE(WinIsWindow(Hab, list));
  EXPECT_EQ(FlSlideList, 0u);
  EXPECT_EQ(SlideCondit, 0u);
  tick();
  EXPECT_TRUE(menuDisabled(605));
  EXPECT_EQ(shown(), names[0]);
}

TEST_F(Slide, DismissKeepsTheShowAndTheListOpensAgain) {
  makeShow(3, 5);
  command(701);
  HWND list = DsSL.hwndList;
  EXPECT_EQ(listText(1003), "---");
  pmClickControl(list, DID_CANCEL);
  pmProcessEvents();
  EXPECT_FALSE(WinIsWindow(Hab, list));
  EXPECT_EQ(FlSlideList, 0u);
  EXPECT_EQ(SlideCondit, 2u);
  for (int t = 0; t < 5; t++) tick();
  EXPECT_EQ(shown(), names[1]);
  command(701);
  ASSERT_EQ(FlSlideList, 1u);
  LONG n = LONGFROMMR(WinSendDlgItemMsg(DsSL.hwndList, 1000, LM_QUERYITEMCOUNT, MPVOID, MPVOID));
  EXPECT_EQ(n, 3);
  EXPECT_EQ(listSelection(), 1);
  HWND again = DsSL.hwndList;
  command(701);  // already open: the same window comes forward
  EXPECT_EQ(DsSL.hwndList, again);
  // The list's Next button moves the show on.
  pmClickControl(again, 1004);
  settle();
  EXPECT_EQ(shown(), names[2]);
}

TEST_F(Slide, APictureThatFailsIsPassedOverAtTheNextTick) {
  makeShow(3, 5);
  vt::writeFile(names[1], std::vector<unsigned char>{'x', 'y'});
  gBoxes->clear();
  for (int t = 0; t < 5; t++) tick();
  EXPECT_EQ(position(), 1);
  EXPECT_FALSE(gBoxes->seen.empty());
  tick();
  EXPECT_EQ(shown(), names[2]);
}

}  // namespace
