// Files dropped on the main window: the window's answers while the pointer
// moves over it, and what a drop opens; also through a real drop event.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <sys/stat.h>
#include <string>
#include <vector>

#include "drop.h"
#include "pmwin_p.h"
#include "slide.h"
#include "testutil.h"
#include "uiutil.h"
#include "vumexwin.h"

namespace {

// Created once in Env::SetUp, before the main window opens, and never deleted, so it outlives
// every test here.
vt::Boxes *gBoxes;
HWND gSource, gSourceClient;
std::vector<std::pair<ULONG, ULONG>> gEnded;  // item, flags

// Plays the source of the drag. DRAGINFO names its client window, so the end of each item's
// conversation arrives here and gEnded keeps item and flags in order of arrival for the tests to
// compare.
MRESULT sourceProc(HWND h, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == DM_ENDCONVERSATION) {
    gEnded.push_back({LONGFROMMP(mp1), LONGFROMMP(mp2)});
    return 0;
  }
  return WinDefWindowProc(h, msg, mp1, mp2);
}

struct Env : ::testing::Environment {
  void SetUp() override {
    gBoxes = new vt::Boxes;
    ASSERT_EQ(ui::openMainWindow(), "");
    WinRegisterClass(Hab, "Source", sourceProc, 0, 0);
    ULONG fl2 = FCF_TITLEBAR;
    gSource = WinCreateStdWindow(HWND_DESKTOP, 0, &fl2, "Source", "source", 0, NULLHANDLE, 0, &gSourceClient);
    FirstPaint = 0;
    MaxColor = 2;
  }
};
::testing::Environment *const gEnv = ::testing::AddGlobalTestEnvironment(new Env);

// Lets a drop finish before the results are checked. Pending messages go first because one of them
// may start the decoding thread; then the thread is waited for, and Condition is polled until it
// is 0. The poll stops after 20000 rounds of a 1 ms sleep, so a load that hangs fails in the
// caller's checks instead of blocking the run.
void settle() {
  pmProcessEvents();
  if (Decode_threadID) DosWaitThread(&Decode_threadID, DCWW_WAIT);
  for (int i = 0; i < 20000 && Condition != 0; i++) {
    pmProcessEvents();
    DosSleep(1);
  }
  pmProcessEvents();
}

// The window and its globals are shared by all tests. Only gEnded and FilenameOpen are cleared
// between them; SlideCondit, SlideFiles and Filename keep what an earlier test left.
struct Drop : ::testing::Test {
  std::string dir;
  void SetUp() override {
    dir = vt::tempDir();
    gEnded.clear();
    FilenameOpen[0] = 0;
  }
  std::string picture(const std::string &name) {
    // A plain-text PPM of 2 x 2 pixels: twelve values, three for each pixel.
    std::string ppm = "P3\n2 2\n255\n1 2 3 4 5 6 7 8 9 10 11 12\n";
    vt::writeFile(dir + "/" + name, std::vector<unsigned char>(ppm.begin(), ppm.end()));
    return dir + "/" + name;
  }
  // The content decides, not the name: the drag tests also use this to turn an existing a.ppm into
  // something that is no picture.
  std::string text(const std::string &name) {
    vt::writeFile(dir + "/" + name, std::vector<unsigned char>{'h', 'e', 'l', 'l', 'o', '\n'});
    return dir + "/" + name;
  }
  // Drag items of files in dir; a name starting with '@' is offered as
  // something other than a file.
  std::vector<DRAGITEM> items(const std::vector<std::string> &names) {
    std::vector<DRAGITEM> r;
    // Items are numbered from 100 in drag order, so a test can work out which conversations must
    // end.
    ULONG id = 100;
    for (const std::string &n : names) {
      DRAGITEM it;
      memset(&it, 0, sizeof it);
      it.ulItemID = id++;
      bool file = n[0] != '@';
      mystrlcpy(it.rmf, file ? "<DRM_OS2FILE,DRF_UNKNOWN>" : "<DRM_PRINT,DRF_UNKNOWN>", sizeof it.rmf);
      mysnprintf(it.container, sizeof it.container, "%s/", dir.c_str());
      // The '@' is cut off, so "@a.ppm" still names the existing a.ppm and only the rendering
      // format can be the reason for refusing it.
      mystrlcpy(it.source, file ? n.c_str() : n.c_str() + 1, sizeof it.source);
      r.push_back(it);
    }
    return r;
  }
  LONG dragOver(std::vector<DRAGITEM> &it) {
    // The packet may live on the stack because WinSendMsg returns only after the window has
    // answered.
    DRAGINFO info = {gSourceClient, (ULONG)it.size(), it.data()};
    return LONGFROMMR(WinSendMsg(HwndClient, DM_DRAGOVER, MPFROMP(&info), MPVOID));
  }
  void drop(std::vector<DRAGITEM> &it) {
    DRAGINFO info = {gSourceClient, (ULONG)it.size(), it.data()};
    WinSendMsg(HwndClient, DM_DROP, MPFROMP(&info), MPVOID);
    settle();
  }
};

TEST_F(Drop, DragOverAnswersByTheFirstItem) {
  std::string pic = picture("a.ppm");
  text("t.txt");
  // Only the first item counts: a picture behind a text file does not help, and a text file behind
  // a picture does no harm.
  struct Case {
    std::vector<std::string> names;
    LONG answer;
  } cases[] = {
      {{"a.ppm"}, DOR_DROP},
      {{"t.txt"}, DOR_NEVERDROP},
      {{"t.txt", "a.ppm"}, DOR_NEVERDROP},
      {{"@a.ppm"}, DOR_NEVERDROP},
      {{"a.ppm", "t.txt"}, DOR_DROP},
      {{"missing.ppm"}, DOR_NEVERDROP},
  };
  for (Case &c : cases) {
    std::vector<DRAGITEM> it = items(c.names);
    LONG r = dragOver(it);
    // The reply holds the answer in its low 16 bits and the operation in its high 16 bits. The
    // operation is DO_COPY even when the answer is a refusal.
    EXPECT_EQ(r & 0xFFFF, c.answer) << c.names[0];
    EXPECT_EQ((r >> 16) & 0xFFFF, DO_COPY);
  }
  // Only dragging over the window already names the picture.
  std::vector<DRAGITEM> it = items({"a.ppm"});
  dragOver(it);
  EXPECT_EQ(std::string(FilenameOpen), pic);
}

TEST_F(Drop, NothingIsTakenWhileALoadRuns) {
  picture("a.ppm");
  picture("b.ppm");
  std::vector<DRAGITEM> it = items({"a.ppm", "b.ppm"});
  LONG r;
  {
    // Ends with the block, so the load counts as running for these three messages only.
    ui::LoadHeld held;
    r = dragOver(it);
    // Even a drop without a packet must leave nothing behind here.
    WinSendMsg(HwndClient, DM_DROP, MPFROMP(nullptr), MPVOID);
    DRAGINFO info = {gSourceClient, 2, it.data()};
    WinSendMsg(HwndClient, DM_DROP, MPFROMP(&info), MPVOID);
  }
  // DOR_NODROP refuses for the moment, so the source asks again; DOR_NEVERDROP would settle it for
  // the whole drag.
  EXPECT_EQ(r & 0xFFFF, DOR_NODROP);
  EXPECT_EQ((r >> 16) & 0xFFFF, DO_COPY);
  EXPECT_EQ(SlideCondit, 0u);
  EXPECT_TRUE(gEnded.empty());
}

TEST_F(Drop, SeveralPicturesBecomeAShowInDragOrder) {
  std::string a = picture("a.ppm"), b = picture("b.ppm"), c = picture("c.ppm");
  text("t.txt");
  SlideTime = 5;
  // Of the five items the text file and the non-file fall out. The rest keep their drag order c,
  // a, b and are not sorted by name.
  std::vector<DRAGITEM> it = items({"c.ppm", "t.txt", "a.ppm", "@x", "b.ppm"});
  drop(it);
  EXPECT_EQ(SlideCondit, 2u);
  std::vector<std::string> list;
  // The list ends with a null pointer.
  for (char **f = SlideFiles; *f; f++) list.push_back(*f);
  EXPECT_EQ(list, (std::vector<std::string>{c, a, b}));
  EXPECT_EQ(std::string(Filename), c);
  // Every item's conversation ended, accepted or not.
  std::vector<std::pair<ULONG, ULONG>> want;
  for (ULONG i = 0; i < 5; i++) want.push_back({100 + i, DMFL_TARGETSUCCESSFUL});
  EXPECT_EQ(gEnded, want);
}

TEST_F(Drop, OnePictureOpensWithoutAShowAndStopsTheRunningOne) {
  std::string a = picture("a.ppm"), b = picture("b.ppm");
  text("t.txt");
  text("u.txt");
  std::vector<DRAGITEM> show = items({"a.ppm", "b.ppm"});
  drop(show);
  // The rest of the test needs a running show to stop.
  ASSERT_EQ(SlideCondit, 2u);

  // Opens the show's file list, so that the drop also has a window to close.
  WinSendMsg(HwndClient, WM_COMMAND, MPFROM2SHORT(701, 0), MPVOID);
  ASSERT_EQ(FlSlideList, 1u);
  // Taken before the drop, as the handle is needed afterwards to see that the window is gone.
  HWND list = DsSL.hwndList;
  char **old = SlideFiles;
  // Only b.ppm is acceptable among the three, and a single picture opens without a show.
  std::vector<DRAGITEM> one = items({"t.txt", "b.ppm", "u.txt"});
  drop(one);
  EXPECT_EQ(SlideCondit, 0u);
  EXPECT_FALSE(WinIsWindow(Hab, list));  // the stopped show tidied up at once
  // No new list was built for the one picture, so the pointer is the same as before the drop.
  EXPECT_EQ(SlideFiles, old);
  EXPECT_EQ(std::string(Filename), b);
  // Nothing acceptable: nothing happens.
  std::vector<DRAGITEM> none = items({"t.txt"});
  drop(none);
  EXPECT_EQ(std::string(Filename), b);
  EXPECT_EQ(SlideCondit, 0u);
}

// A name of 260 characters or more is not cut to one that happens to name
// another picture.
TEST_F(Drop, NamesThatDoNotFitAreSkipped) {
  // Makes the folder's path 253 characters long, so "/a.ppm" brings the full name to 259. The
  // temporary folder's own path must stay below 252 characters, or the unsigned length wraps
  // round.
  std::string sub(254 - dir.size() - 2, 's');
  std::string folder = dir + "/" + sub;
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  std::string cut = picture(sub + "/a.ppm");
  ASSERT_EQ(cut.size(), 259u);
  // This full name has 263 characters. Cut to 259 it would be exactly the picture made above and
  // would wrongly be accepted.
  picture(sub + "/a.ppmmore");
  std::vector<DRAGITEM> it = items({"a.ppmmore"});
  mysnprintf(it[0].container, sizeof it[0].container, "%s/", folder.c_str());
  EXPECT_EQ(dragOver(it) & 0xFFFF, DOR_NEVERDROP);
  // 259 characters and the terminator fill 260 bytes, the longest name that is still taken.
  it = items({"a.ppm"});
  mysnprintf(it[0].container, sizeof it[0].container, "%s/", folder.c_str());
  EXPECT_EQ(dragOver(it) & 0xFFFF, DOR_DROP);
}

// The desktop's drop: file URLs reach the window as file items.
TEST_F(Drop, ADesktopDropOfFileUrlsStartsTheShow) {
  std::string a = picture("a.ppm"), b = picture("b.ppm");
  QWidget *w = pm::win(HwndClient)->w;
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->acceptDrops());
  QMimeData data;
  // The web address in the middle is no local file and must drop out, leaving b and a in that
  // order.
  data.setUrls({QUrl::fromLocalFile(QString::fromStdString(b)), QUrl("https://example.invalid/x.ppm"),
                QUrl::fromLocalFile(QString::fromStdString(a))});
  QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &enter);
  EXPECT_TRUE(enter.isAccepted());
  EXPECT_EQ(std::string(FilenameOpen), b);
  QDropEvent dropEv(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &dropEv);
  settle();
  EXPECT_EQ(SlideCondit, 2u);
  std::vector<std::string> list;
  for (char **f = SlideFiles; *f; f++) list.push_back(*f);
  EXPECT_EQ(list, (std::vector<std::string>{b, a}));
  // A text file is refused.
  QMimeData other;
  other.setUrls({QUrl::fromLocalFile(QString::fromStdString(text("t.txt")))});
  QDragEnterEvent refused(QPoint(5, 5), Qt::CopyAction, &other, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &refused);
  EXPECT_FALSE(refused.isAccepted());
}

// The desktop's drag while a load runs: refused for the moment, not for the
// whole drag, so the window takes it once the load has ended.
struct DesktopDrag : Drop {
  QWidget *w = nullptr;
  // Kept in the fixture because the events only point to it, and one drag spans several of them.
  QMimeData data;
  void SetUp() override {
    Drop::SetUp();
    w = pm::win(HwndClient)->w;
    ASSERT_NE(w, nullptr);
  }
  void offer(const std::string &path) { data.setUrls({QUrl::fromLocalFile(QString::fromStdString(path))}); }
  // Acceptance here only keeps the drag with the window. Whether a drop is possible at the moment
  // is told by move().
  bool enter() {
    QDragEnterEvent e(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
    return e.isAccepted();
  }
  // Whether the window would take the drop here, and with what.
  bool move(Qt::DropAction *action = nullptr) {
    QDragMoveEvent e(QPoint(6, 6), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
    if (action) *action = e.dropAction();
    return e.isAccepted();
  }
  void leave() {
    QDragLeaveEvent e;
    QApplication::sendEvent(w, &e);
  }
  void dropHere() {
    QDropEvent e(QPointF(6, 6), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
    settle();
  }
};

TEST_F(DesktopDrag, EnteredDuringALoadItIsTakenOnceTheLoadEnds) {
  std::string a = picture("a.ppm");
  offer(a);
  {
    ui::LoadHeld held;
    // Qt sends no move events after a refused enter, so a refusal here would lose the whole drag.
    EXPECT_TRUE(enter()) << "the drag stays with the window";
    EXPECT_FALSE(move()) << "no drop while the load runs";
    EXPECT_FALSE(move());
  }
  // Starts as the opposite, so CopyAction can only have come from the event.
  Qt::DropAction action = Qt::IgnoreAction;
  EXPECT_TRUE(move(&action));
  EXPECT_EQ(action, Qt::CopyAction);
  dropHere();
  EXPECT_EQ(std::string(Filename), a);
}

TEST_F(DesktopDrag, ARefusalForGoodLastsUntilTheDragLeaves) {
  std::string a = picture("a.ppm");
  offer(a);
  {
    ui::LoadHeld held;
    ASSERT_TRUE(enter());
  }
  // The file is no picture any more: this drag is refused for good, and the
  // window is not asked again while it lasts.
  text("a.ppm");
  EXPECT_FALSE(move());
  picture("a.ppm");
  // Emptied so that a name appearing here would betray that the window had looked at the file
  // again.
  FilenameOpen[0] = 0;
  EXPECT_FALSE(move());
  EXPECT_STREQ(FilenameOpen, "");
  dropHere();
  EXPECT_NE(std::string(Filename), a) << "a drop refused for good is not taken";
  // A new drag is asked again.
  leave();
  // Leaving ends the refusal, and the file, a picture again by now, is judged afresh.
  EXPECT_TRUE(enter());
  EXPECT_TRUE(move());
  EXPECT_EQ(std::string(FilenameOpen), a);
}

}  // namespace
