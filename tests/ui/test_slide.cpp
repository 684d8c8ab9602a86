// The slide show on a real main window without a screen: the engine driven
// by its commands and timer messages, and the slide list window.
#include <gtest/gtest.h>

#include <QPushButton>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dlgslide.h"
#include "drop.h"
#include "pmdlg.h"
#include "pmwin_p.h"
#include "slide.h"
#include "testutil.h"
#include "uiutil.h"
#include "vumexwin.h"

namespace {

// Drives the slide show with the commands and timer messages it would get in use, then checks the
// program's globals, the menu and the list window. Tests that run in one process share the main
// window and those globals, so a test installs its own show with makeShow() before relying on
// them. Pictures load on a separate thread: a step that may start a load needs settle() before its
// result is read, and tick() includes that. The dialog tests hand their steps to a responder,
// which runs them while the command that opened the modal dialog is still being handled.
vt::Boxes *gBoxes;

// The window is opened once, before the first test. A failed ASSERT in an environment's SetUp
// makes googletest skip the tests, so none of them runs without a main window.
struct Env : ::testing::Environment {
  void SetUp() override {
    gBoxes = new vt::Boxes;
    ASSERT_EQ(ui::openMainWindow(1600, 1200), "");
    FirstPaint = 0;
    MaxColor = 2;
  }
};
::testing::Environment *const gEnv = ::testing::AddGlobalTestEnvironment(new Env);

// Lets the load and its conversion end, and the posted messages arrive.
void settle() {
  // Events go first, so that a request still in the queue is handled before Decode_threadID is
  // read. Condition is then polled for up to 20000 rounds of at least a millisecond. Running out
  // of rounds is not reported here; it shows in the caller's own checks. The last pass delivers
  // what the end of the load posted.
  pmProcessEvents();
  if (Decode_threadID) DosWaitThread(&Decode_threadID, DCWW_WAIT);
  for (int i = 0; i < 20000 && Condition != 0; i++) {
    pmProcessEvents();
    DosSleep(1);
  }
  pmProcessEvents();
}

// WinSendMsg returns after the handler has run, but a load the handler started may still be going
// on; callers that look at the picture call settle() next.
void command(USHORT id) { WinSendMsg(HwndClient, WM_COMMAND, MPFROM2SHORT(id, 0), MPFROM2SHORT(CMDSRC_MENU, FALSE)); }
// Sends the timer message by hand, so that a show of five seconds a picture can be stepped through
// without waiting for real time.
void tick() {
  WinSendMsg(HwndClient, WM_TIMER, MPFROMLONG(TID_SLIDE), MPVOID);
  settle();
}

// The TRUE beside the id makes the menu search its submenus too.
bool menuDisabled(USHORT id) {
  HWND menu = WinWindowFromID(Hwnd, FID_MENU);
  return (LONGFROMMR(WinSendMsg(menu, MM_QUERYITEMATTR, MPFROM2SHORT(id, TRUE), MPFROMLONG(MIA_DISABLED))) &
          MIA_DISABLED) != 0;
}

// slideQuery writes the position, the elapsed ticks and the timer state through its three
// pointers; the ones not wanted are passed as null.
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

// Reads from the window DsSL names at the moment of the call, so the list must be open. Control
// 1003 holds the countdown.
std::string listText(ULONG id) {
  char buf[CCHMAXPATH];
  WinQueryDlgItemText(DsSL.hwndList, id, sizeof buf, buf);
  return buf;
}
SHORT listSelection() {
  return (SHORT)LONGFROMMR(WinSendDlgItemMsg(DsSL.hwndList, 1000, LM_QUERYSELECTION, MPFROMLONG(LIT_FIRST), MPVOID));
}

using ui::LoadHeld;

// SetUp renews the directory and the recorded boxes but leaves the show's globals alone;
// makeShow() is what replaces the previous show.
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
    // One block holds the n + 1 pointers and, behind them, the names in slots of 260 bytes, so
    // that a single myfree releases the whole list. For n = 3 and 8-byte pointers that is 32 + 780
    // bytes out of 1056.
    char **list = (char **)mymalloc((size_t)(n + 1) * 264);
    ASSERT_NE(list, nullptr);
    char *names0 = (char *)(list + n + 1);
    for (int i = 0; i < n; i++) {
      std::string path = dir + "/p" + std::to_string(i) + ".ppm";
      // The text form of a PPM: picture i is 2 + i wide and 3 high, so i = 1 gives 3 x 3 and needs
      // nine pixel lines.
      std::string ppm = "P3\n" + std::to_string(2 + i) + " 3\n255\n";
      for (int k = 0; k < (2 + i) * 3; k++) ppm += "10 20 30\n";
      vt::writeFile(path, std::vector<unsigned char>(ppm.begin(), ppm.end()));
      names.push_back(path);
      list[i] = names0 + 260 * i;
      mystrlcpy(list[i], path.c_str(), 260);
    }
    // The null entry ends the list; its length is stored nowhere beside it.
    list[n] = nullptr;
    // The old block goes before the pointer is overwritten. From here on SlideFiles owns the new
    // one, and the next makeShow() frees it in turn.
    myfree(SlideFiles);
    SlideFiles = list;
    SlideTime = seconds;
    slideShow(SLIDE_START);
    settle();
  }
  // Returns a copy, so that a name taken before a tick can be compared after the global has
  // changed.
  std::string shown() { return Filename; }
};

// The menu item is disabled at first and enabled after the start, with no tick() sent between
// makeShow() and the check.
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
  // Twenty ticks at five per picture give four changes, at ticks 5, 10, 15 and 20: to pictures 1,
  // 2, 0 and 1 again.
  for (int t = 0; t < 20; t++) {
    std::string before = shown();
    tick();
    // The text is read after the tick, so the first tick gives 005 and the fifth 001, although
    // that same tick has already brought the next picture.
    countdown += listText(1003) + " ";
    if (shown() != before) {
      order.push_back(shown());
      selections.push_back(listSelection());
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{names[1], names[2], names[0], names[1]}));
  EXPECT_EQ(selections, (std::vector<SHORT>{1, 2, 0, 1}));
  // Each entry takes four characters with its space, so 40 characters cover ten ticks, or two
  // whole pictures.
  EXPECT_EQ(countdown.substr(0, 40), "005 004 003 002 001 005 004 003 002 001 ");
}

TEST_F(Slide, NoTimerWithoutIntervalOnlyNextAndDoubleClickMoveOn) {
  // An interval of 0 means that a picture stays until the user moves on. With two pictures, Next
  // goes to the second and the double click wraps round to the first.
  makeShow(2, 0);
  EXPECT_FALSE(timerOn());
  command(700);
  settle();
  EXPECT_EQ(shown(), names[1]);
  WinSendMsg(HwndClient, WM_BUTTON1DBLCLK, MPFROM2SHORT(5, 5), MPVOID);
  settle();
  EXPECT_EQ(shown(), names[0]);
  // Clearing the flag directly takes the show away without the stop command, so the two requests
  // below meet a program that has a file list but no running show.
  SlideCondit = 0;  // without a show neither does anything
  command(700);
  WinSendMsg(HwndClient, WM_BUTTON1DBLCLK, MPFROM2SHORT(5, 5), MPVOID);
  settle();
  EXPECT_EQ(shown(), names[0]);
}

// The image at (12, 8) of the Pause/Continue button: dark for Pause.
bool showsPause() {
  // A missing button, or a window that is not a QPushButton, gives false just as the Continue
  // image does.
  HWND b = WinWindowFromID(DsSL.hwndList, 1001);
  if (!b) return false;
  QPushButton *p = qobject_cast<QPushButton *>(pm::win(b)->w);
  if (!p) return false;
  QImage img = p->icon().pixmap(16, 16).toImage();
  // qGray runs from 0 for black to 255 for white; below 100 counts as dark.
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
  // Twelve ticks are more than two pictures' time at five each, so a show that still counted would
  // have moved on by now.
  for (int t = 0; t < 12; t++) tick();
  EXPECT_EQ(shown(), names[0]);
  EXPECT_EQ(listText(1003), count);
  // The list's own button asks the main window to go on.
  pmClickControl(DsSL.hwndList, 1001);
  EXPECT_EQ(SlidePause, 0u);
  EXPECT_TRUE(showsPause());
  // A single tick is enough after Continue: just one of the picture's five had passed before the
  // pause, yet the rest are not waited for.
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
  // The elapsed count starts anew with each picture, which makes it the witness here: a reload of
  // picture 0 would not leave it at 2.
  EXPECT_EQ(elapsed, 2);
  HWND list = DsSL.hwndList;
  // Selecting the entry names the picture; the enter on the list that follows is what asks for the
  // jump.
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
    // The load counts as running until held goes out of scope. The block has to end before tick(),
    // or the jump would still find the load in its way.
    LoadHeld held;
    WinSendDlgItemMsg(list, 1000, LM_SELECTITEM, MPFROMLONG(3), MPFROMLONG(TRUE));
    pmEnterControl(list, 1000);
    pmProcessEvents();
    EXPECT_EQ(shown(), names[0]);
  }
  tick();
  // The wish for picture 3 has been remembered, and it is met at the first tick, not after the
  // five of the interval.
  EXPECT_EQ(shown(), names[3]);
  EXPECT_EQ(listSelection(), 3);
}

TEST_F(Slide, NextDuringALoadWaitsForTheNextTick) {
  makeShow(3, 5);
  {
    LoadHeld held;
    command(700);
    // Not even the position moves while the load is held. Next is carried out as a whole by the
    // tick after the block, which moves from 0 to 1.
    EXPECT_EQ(position(), 0);
  }
  EXPECT_EQ(shown(), names[0]);
  tick();
  EXPECT_EQ(shown(), names[1]);
}

// Nothing the show does starts a load while one runs, nor while one that
// has been started has yet to take the load lock; what was asked for takes
// effect at the first tick after the load.
TEST_F(Slide, NoPathOfTheShowStartsASecondLoad) {
  // One way of asking for a picture: act makes the request while a load is in progress, and after
  // is where the show must stand one tick later.
  struct Case {
    const char *what;
    std::function<void()> act;
    SHORT after;  // the position the next tick lands on
  } cases[] = {
      {"tick", [] {  // the picture's time runs out
         // 300 ticks match the interval given to makeShow() below, so the picture's time runs out
         // during the load. The bare message is sent because tick() would also run settle() each
         // time.
         for (int t = 0; t < 300; t++) WinSendMsg(HwndClient, WM_TIMER, MPFROMLONG(TID_SLIDE), MPVOID);
       }, 1},
      {"next", [] { command(700); }, 1},
      {"jump", [] {
         // Sets the wanted index and sends the message itself, so the case needs no open list
         // window.
         DsSL.current = 2;
         WinSendMsg(HwndClient, WM_SLIDESHOW, MPFROMLONG(1), MPFROMP(&DsSL));
       }, 2},
      {"start", [] { slideShow(SLIDE_START); }, 0},
  };
  // The first round holds the load lock; the second has Condition set as by a load whose thread
  // has not run yet. With the tick case skipped in the second, seven combinations remain.
  for (bool started : {false, true}) {
    for (const Case &c : cases) {
      if (started && !strcmp(c.what, "tick")) continue;  // ticks wait for Condition anyway
      // A long interval, so that the real timer's ticks are ticks like ours.
      names.clear();
      makeShow(3, 300);
      // The name asked for and the thread id are kept together because a restart asks for the
      // first picture again, so the name alone could look unchanged.
      std::string asked = FilenameOpen;
      TID thread = Decode_threadID;
      {
        // The pointer lets one branch take the lock while its release still falls at the end of
        // the block, before tick().
        std::unique_ptr<LoadHeld> held;
        if (started) Condition = 4;  // as a started load leaves it until its thread runs
        else held.reset(new LoadHeld);
        c.act();
        pmProcessEvents();
        EXPECT_EQ(Decode_threadID, thread) << c.what << " " << started;
        EXPECT_EQ(std::string(FilenameOpen), asked) << c.what << " " << started;
        // Must be undone before tick(), since settle() waits for Condition to become 0 and no
        // thread is there to clear it.
        if (started) Condition = 0;
      }
      tick();
      EXPECT_EQ(position(), c.after) << c.what << " " << started;
      EXPECT_EQ(shown(), names[(size_t)c.after]) << c.what << " " << started;
    }
  }
}

TEST_F(Slide, StopClosesTheListAtTheNextTickAndKeepsThePicture) {
  makeShow(3, 5);
  command(701);
  // The handle is kept in a local so that the same window can be asked about after the list has
  // closed.
  HWND list = DsSL.hwndList;
  command(702);
  // Stop ends the show at once, but the window, the timer and the menu follow at the next tick,
  // which is why the list is still there on the next line.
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
  // Unlike the menu's stop, this button closes the list without waiting for a tick; the menu item
  // is checked after one.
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
  // Before the first tick there is no countdown yet, and the field shows dashes.
  EXPECT_EQ(listText(1003), "---");
  pmClickControl(list, DID_CANCEL);
  pmProcessEvents();
  EXPECT_FALSE(WinIsWindow(Hab, list));
  EXPECT_EQ(FlSlideList, 0u);
  // Closing the list is not a stop: the show runs on unseen, and a list opened later must select
  // the picture reached meanwhile, number 1 after five ticks.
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
  // The file is spoilt after the show was installed, so its path stays in the list and the failure
  // comes at load time.
  vt::writeFile(names[1], std::vector<unsigned char>{'x', 'y'});
  gBoxes->clear();
  for (int t = 0; t < 5; t++) tick();
  // The position moves to the bad picture and a message box is recorded. One more tick then passes
  // on to picture 2 instead of the usual five.
  EXPECT_EQ(position(), 1);
  EXPECT_FALSE(gBoxes->seen.empty());
  tick();
  EXPECT_EQ(shown(), names[2]);
}

// ---- the Slideshow dialog ----------------------------------------------------------------------

std::function<void(HWND)> gSteps;
// Whether the steps had closed the dialog themselves, as opposed to respond() cancelling it for
// them.
bool gDismissed;
// Runs the steps in the Slideshow dialog, then cancels whatever is still open. Without the cancel
// the modal dialog would never return and command() would hang.
void respond(HWND dlg, ULONG id, void *) {
  if (id == DLG_SLIDESHOW && gSteps) gSteps(dlg);
  gDismissed = pmIsDialogDismissed(dlg, nullptr);
  if (!gDismissed) WinSendMsg(dlg, WM_COMMAND, MPFROMLONG(DID_CANCEL), MPVOID);
}
// The steps and the responder must be in place before the command, which returns once the dialog
// is closed. If no dialog opens, the steps never run. They are dropped afterwards because they
// refer to the caller's locals.
void slideshowDialog(std::function<void(HWND)> steps) {
  gSteps = std::move(steps);
  pmSetDialogResponder(respond, nullptr);
  command(604);
  pmSetDialogResponder(nullptr, nullptr);
  gSteps = nullptr;
  settle();
}

std::vector<std::string> items(HWND dlg, ULONG id) {
  std::vector<std::string> r;
  LONG n = LONGFROMMR(WinSendDlgItemMsg(dlg, id, LM_QUERYITEMCOUNT, MPVOID, MPVOID));
  for (LONG i = 0; i < n; i++) {
    char buf[CCHMAXPATH];
    WinSendDlgItemMsg(dlg, id, LM_QUERYITEMTEXT, MPFROM2SHORT(i, sizeof buf), MPFROMP(buf));
    r.push_back(buf);
  }
  return r;
}
// Passing LIT_NONE with on = false clears the whole selection.
void sel(HWND dlg, ULONG id, LONG i, bool on = true) {
  WinSendDlgItemMsg(dlg, id, LM_SELECTITEM, MPFROMLONG(i), MPFROMLONG(on));
}
// The value is read as text because the infinite interval has no digits; SPBQ_DONOTUPDATE leaves
// the field as it is.
std::string spinText(HWND dlg) {
  char buf[16];
  WinSendDlgItemMsg(dlg, 1011, SPBM_QUERYVALUE, MPFROMP(buf), MPFROM2SHORT(sizeof buf, SPBQ_DONOTUPDATE));
  return buf;
}
std::string dlgText(HWND dlg, ULONG id) {
  char buf[CCHMAXPATH];
  WinQueryDlgItemText(dlg, id, sizeof buf, buf);
  return buf;
}

struct SlideDialog : Slide {
  void SetUp() override {
    Slide::SetUp();
    FlUsingFileDlg = 0;
    mystrlcpy(FileMask, "*", sizeof FileMask);
  }
  // The previous show, not started; the dialog opens in its folder.
  void previous(int n, ULONG seconds) {
    // Starts the show and then ends it with a tick, which leaves SlideFiles and SlideTime filled
    // in: they are what the dialog takes over.
    makeShow(n, seconds);
    SlideCondit = 0;
    tick();
    mystrlcpy(FilenameOpen, (dir + "/p0.ppm").c_str(), sizeof FilenameOpen);
  }
  // Picture i stands at index i + 1 of the dialog's list, since the marker takes index 0.
  std::string m(int i) { return names[(size_t)i]; }
};

TEST_F(SlideDialog, OpensWithTheMarkerThePreviousShowAndItsInterval) {
  struct Case {
    ULONG seconds;
    const char *shown;
  } cases[] = {{0, "∞"}, {7, "10"}, {120, "120"}, {1, "1"}};
  // The table has 0 shown as the infinity sign and 7 as 10, while 1 and 120 stay as they are.
  for (const Case &c : cases) {
    previous(2, c.seconds);
    std::vector<std::string> list;
    std::string spin, title;
    slideshowDialog([&](HWND d) {
      list = items(d, 1010);
      spin = spinText(d);
      char buf[64];
      WinQueryWindowText(d, sizeof buf, buf);
      title = buf;
    });
    EXPECT_EQ(list, (std::vector<std::string>{">>> TOP <<<", m(0), m(1)})) << c.seconds;
    EXPECT_EQ(spin, c.shown) << c.seconds;
    EXPECT_EQ(title, "Slideshow");
    EXPECT_EQ(FlUsingFileDlg, 0u);
    // makeShow() appends to names, so they are cleared for m(0) to be the first picture of the
    // next round.
    names.clear();
  }
}

TEST_F(SlideDialog, ExchangeMovesABlockBelowTheClickedEntryOrToTheTop) {
  for (int toMarker = 0; toMarker < 2; toMarker++) {
    names.clear();
    previous(5, 5);
    std::vector<std::string> list;
    slideshowDialog([&](HWND d) {
      // Checks the box and clicks it, and clicks again if the click has cleared it. Either way the
      // dialog has seen a click and the box ends up checked.
      WinSendDlgItemMsg(d, 1013, BM_SETCHECK, MPFROMLONG(1), MPVOID);
      pmClickControl(d, 1013);
      if (!LONGFROMMR(WinSendDlgItemMsg(d, 1013, BM_QUERYCHECK, MPVOID, MPVOID))) pmClickControl(d, 1013);
      sel(d, 1010, 3);  // click 3
      sel(d, 1010, 4);  // extend to 4
      // Clears the block first, so that the selection below counts as a new click and not as an
      // extension. Entries 3 and 4 are m(2) and m(3); clicking entry 1 puts them below m(0),
      // clicking the marker puts them at the top.
      sel(d, 1010, LIT_NONE, false);
      sel(d, 1010, toMarker ? 0 : 1);  // click elsewhere
      list = items(d, 1010);
    });
    std::vector<std::string> want = toMarker
                                        ? std::vector<std::string>{">>> TOP <<<", m(2), m(3), m(0), m(1), m(4)}
                                        : std::vector<std::string>{">>> TOP <<<", m(0), m(2), m(3), m(1), m(4)};
    EXPECT_EQ(list, want) << toMarker;
  }
}

TEST_F(SlideDialog, WithoutABlockTheMarkerChangesNothingAndNeverStaysSelected) {
  previous(3, 5);
  std::vector<std::string> list;
  SHORT first = 0;
  slideshowDialog([&](HWND d) {
    WinSendDlgItemMsg(d, 1013, BM_SETCHECK, MPFROMLONG(1), MPVOID);
    pmClickControl(d, 1013);
    if (!LONGFROMMR(WinSendDlgItemMsg(d, 1013, BM_QUERYCHECK, MPVOID, MPVOID))) pmClickControl(d, 1013);
    sel(d, 1010, 0);
    list = items(d, 1010);
    first = (SHORT)LONGFROMMR(WinSendDlgItemMsg(d, 1010, LM_QUERYSELECTION, MPFROMLONG(LIT_FIRST), MPVOID));
  });
  EXPECT_EQ(list, (std::vector<std::string>{">>> TOP <<<", m(0), m(1), m(2)}));
  EXPECT_EQ(first, LIT_NONE);
}

TEST_F(SlideDialog, RemoveKeepsTheMarkerAndReverseSkipsIt) {
  previous(4, 5);
  std::vector<std::string> afterRemove;
  SHORT reversedFirst = 0;
  slideshowDialog([&](HWND d) {
    // The marker is selected along with m(0) and m(2). Remove takes the two pictures and leaves
    // the marker, so m(1) and m(3) remain.
    sel(d, 1010, 0);
    sel(d, 1010, 1);
    sel(d, 1010, 3);
    pmClickControl(d, 1012);
    afterRemove = items(d, 1010);
    pmClickControl(d, 1014);  // nothing selected: both pictures become selected
    reversedFirst = (SHORT)LONGFROMMR(WinSendDlgItemMsg(d, 1010, LM_QUERYSELECTION, MPFROMLONG(LIT_FIRST), MPVOID));
  });
  EXPECT_EQ(afterRemove, (std::vector<std::string>{">>> TOP <<<", m(1), m(3)}));
  EXPECT_EQ(reversedFirst, 1);
}

TEST_F(SlideDialog, AddTakesOnlyPicturesAndOkNeedsTwo) {
  previous(2, 5);
  std::string before = SlideFiles[0];
  vt::writeFile(dir + "/readme.txt", std::vector<unsigned char>{'h', 'i', '\n'});
  std::vector<std::string> files, list;
  bool stayedOpen = false;
  slideshowDialog([&](HWND d) {
    files = items(d, 1004);
    // Empty the selection, then add one picture and the text.
    sel(d, 1010, 1);
    sel(d, 1010, 2);
    pmClickControl(d, 1012);
    // Entries are found by name, so the test does not depend on the order of the Files list.
    for (size_t i = 0; i < files.size(); i++)
      if (files[i] == "p1.ppm" || files[i] == "readme.txt") sel(d, 1004, (LONG)i);
    pmClickControl(d, 1015);
    // One picture was added and the text was not, so OK finds fewer than two and the dialog stays
    // open.
    WinSendMsg(d, WM_COMMAND, MPFROMLONG(DID_OK), MPVOID);
    stayedOpen = !pmIsDialogDismissed(d, nullptr);
    // The Files list's Reverse selects everything else, p0 among them.
    pmClickControl(d, 1016);
    pmClickControl(d, 1015);
    list = items(d, 1010);
    WinSendDlgItemMsg(d, 1011, SPBM_SETCURRENTVALUE, MPFROMLONG(14), MPVOID);
    WinSendMsg(d, WM_COMMAND, MPFROMLONG(DID_OK), MPVOID);
  });
  EXPECT_TRUE(stayedOpen);
  ASSERT_GE(list.size(), 3u);
  EXPECT_EQ(list[1], m(1));
  EXPECT_EQ(std::find(list.begin(), list.end(), dir + "/readme.txt"), list.end());
  EXPECT_NE(std::find(list.begin(), list.end(), m(0)), list.end());
  EXPECT_TRUE(gDismissed);
  ASSERT_NE(SlideFiles[0], nullptr);
  EXPECT_EQ(std::string(SlideFiles[0]), m(1));
  size_t n = 0;
  while (SlideFiles[n]) n++;
  // The marker is a row of the dialog only and is not stored, hence one file fewer than rows.
  EXPECT_EQ(n, list.size() - 1);
  EXPECT_EQ(SlideTime, 0u);
  EXPECT_EQ(SlideCondit, 2u);
  EXPECT_FALSE(timerOn());
  EXPECT_EQ(shown(), m(1));
}

TEST_F(SlideDialog, PatternsInFilenameListFilesInsteadOfClosing) {
  previous(2, 5);
  // Three bytes are enough: the file is to be listed, not loaded.
  vt::writeFile(dir + "/a.jpg", std::vector<unsigned char>{0xFF, 0xD8, 0xFF});
  std::vector<std::string> files;
  std::string field;
  bool open = false;
  slideshowDialog([&](HWND d) {
    WinSetDlgItemText(d, 1000, "*.JPG");
    WinSendMsg(d, WM_COMMAND, MPFROMLONG(DID_OK), MPVOID);
    open = !pmIsDialogDismissed(d, nullptr);
    files = items(d, 1004);
    field = dlgText(d, 1000);
  });
  EXPECT_TRUE(open);
  // The upper-case pattern finds the lower-case name and leaves out the .ppm files.
  EXPECT_EQ(files, std::vector<std::string>{"a.jpg"});
  EXPECT_EQ(field, "");
  EXPECT_EQ(SlideCondit, 0u);
}

TEST_F(SlideDialog, CancelKeepsTheOldListAndStopsTheShow) {
  makeShow(3, 5);
  char **old = SlideFiles;
  slideshowDialog([&](HWND d) { WinSendMsg(d, WM_COMMAND, MPFROMLONG(DID_CANCEL), MPVOID); });
  // The same pointer, not just equal names: the list has not been replaced. The show itself has
  // ended even so.
  EXPECT_EQ(SlideFiles, old);
  EXPECT_EQ(SlideCondit, 0u);
  EXPECT_EQ(SlideTime, 5u);
}

// A new show closes the list of the old one, which no tick would close with
// the interval infinite; a jump outside the show's list does nothing.
TEST_F(SlideDialog, ANewShowClosesTheOldListAndJumpsOutsideTheListDoNothing) {
  makeShow(4, 0);
  command(701);
  HWND old = DsSL.hwndList;
  ASSERT_TRUE(WinIsWindow(Hab, old));
  mystrlcpy(FilenameOpen, m(0).c_str(), sizeof FilenameOpen);
  slideshowDialog([&](HWND d) {
    // Entries 3 and 4 are m(2) and m(3), which leaves a new show of two pictures.
    sel(d, 1010, 3);
    sel(d, 1010, 4);
    pmClickControl(d, 1012);
    WinSendMsg(d, WM_COMMAND, MPFROMLONG(DID_OK), MPVOID);
  });
  ASSERT_TRUE(gDismissed);
  ASSERT_EQ(SlideCondit, 2u);
  EXPECT_FALSE(WinIsWindow(Hab, old));
  EXPECT_EQ(FlSlideList, 0u);
  ASSERT_NE(SlideFiles[1], nullptr);
  EXPECT_EQ(SlideFiles[2], nullptr);
  // With two pictures the valid indexes are 0 and 1; 2 is the place of the null entry that ends
  // the list.
  for (SHORT outside : {2, 3, 100, -1, -2}) {
    DsSL.current = outside;
    WinSendMsg(HwndClient, WM_SLIDESHOW, MPFROMLONG(1), MPFROMP(&DsSL));
    settle();
    EXPECT_EQ(position(), 0) << outside;
    EXPECT_EQ(shown(), m(0)) << outside;
  }
  // The same message with a valid index does load, so the refusals above are due to the index.
  DsSL.current = 1;
  WinSendMsg(HwndClient, WM_SLIDESHOW, MPFROMLONG(1), MPFROMP(&DsSL));
  settle();
  EXPECT_EQ(shown(), m(1));
  // The new list shows the new show.
  command(701);
  ASSERT_EQ(FlSlideList, 1u);
  EXPECT_EQ(LONGFROMMR(WinSendDlgItemMsg(DsSL.hwndList, 1000, LM_QUERYITEMCOUNT, MPVOID, MPVOID)), 2);
}

// The Slideshow command during a load only ends the show, even when its
// menu item was offered before the load began.
TEST_F(SlideDialog, NothingButTheStopWhileALoadRuns) {
  makeShow(3, 300);
  char **old = SlideFiles;
  bool opened = false;
  {
    LoadHeld held;
    // The lambda does nothing but note that it ran, which it would if the dialog opened.
    slideshowDialog([&](HWND) { opened = true; });
  }
  EXPECT_FALSE(opened);
  EXPECT_EQ(SlideFiles, old);
  EXPECT_EQ(SlideCondit, 0u);
  EXPECT_EQ(FlUsingFileDlg, 0u);
}

// Files dropped on the dialog: only the pictures are added, in drag order,
// and every item's conversation is ended.
MRESULT sourceProc(HWND h, ULONG msg, MPARAM mp1, MPARAM mp2) {
  // Called directly with no window, it stores where to record; called as the window procedure, it
  // notes the ids of successful conversations. The direct call must come first, and its vector
  // must outlive the drops.
  static std::vector<ULONG> *ended;
  if (!h) ended = (std::vector<ULONG> *)mp1;
  else if (msg == DM_ENDCONVERSATION && LONGFROMMP(mp2) == DMFL_TARGETSUCCESSFUL) ended->push_back(LONGFROMMP(mp1));
  return h ? WinDefWindowProc(h, msg, mp1, mp2) : (MRESULT)0;
}

TEST_F(SlideDialog, DroppedPicturesAreAddedInDragOrder) {
  previous(3, 5);
  vt::writeFile(dir + "/readme.txt", std::vector<unsigned char>{'h', 'i', '\n'});
  std::vector<ULONG> ended;
  sourceProc(0, 0, MPFROMP(&ended), MPVOID);
  WinRegisterClass(Hab, "Source", sourceProc, 0, 0);
  HWND sourceClient;
  ULONG fl = FCF_TITLEBAR;
  WinCreateStdWindow(HWND_DESKTOP, 0, &fl, "Source", "source", 0, NULLHANDLE, 0, &sourceClient);
  std::vector<std::string> list;
  LONG over = 0;
  bool accepts = false;
  slideshowDialog([&](HWND d) {
    accepts = pm::win(d)->w->acceptDrops();
    DRAGITEM it[4];
    memset(it, 0, sizeof it);
    const char *names[4] = {"p2.ppm", "readme.txt", "p0.ppm", "p1.ppm"};
    for (int i = 0; i < 4; i++) {
      it[i].ulItemID = 50 + i;
      // The last item is a picture by name but is not offered as a file, so it must not be added.
      mystrlcpy(it[i].rmf, i == 3 ? "<DRM_PRINT,DRF_UNKNOWN>" : "<DRM_OS2FILE,DRF_UNKNOWN>", sizeof it[i].rmf);
      mysnprintf(it[i].container, sizeof it[i].container, "%s/", dir.c_str());
      mystrlcpy(it[i].source, names[i], sizeof it[i].source);
    }
    DRAGINFO info = {sourceClient, 4, it};
    over = LONGFROMMR(WinSendMsg(d, DM_DRAGOVER, MPFROMP(&info), MPVOID));
    WinSendMsg(d, DM_DROP, MPFROMP(&info), MPVOID);
    list = items(d, 1010);
  });
  EXPECT_TRUE(accepts);
  EXPECT_EQ(over & 0xFFFF, DOR_DROP);
  EXPECT_EQ((over >> 16) & 0xFFFF, DO_COPY);
  // The dropped p2 and p0 are appended although both are already there: a picture may appear
  // twice. The refused items leave no gap.
  EXPECT_EQ(list, (std::vector<std::string>{">>> TOP <<<", m(0), m(1), m(2), m(2), m(0)}));
  EXPECT_EQ(ended, (std::vector<ULONG>{50, 51, 52, 53}));
}

}  // namespace
