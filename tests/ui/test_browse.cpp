// Stepping through a folder's pictures in a running viewer: the keys, the
// mouse's side buttons, the title's place, the beep at the ends; the recent
// files through the profile; the desktop's keys.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QMouseEvent>
#include <QTest>

#include <atomic>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "browse.h"
#include "desktop.h"
#include "pmwin_p.h"
#include "testutil.h"
#include "uiutil.h"
#include "view.h"
#include "vumexwin.h"

namespace {

// The layer's beep, counted: the backend with its alarm replaced.
std::atomic<int> gBeeps;
// Kept at namespace scope because the layer is given its address and goes on using it after
// countBeeps returns.
PmWindowBackend gCounting;
// The current backend is copied first, so only the alarm differs and windows behave as before.
// Call it once the viewer runs and before the first action whose beep matters.
void countBeeps() {
  gCounting = *pmWindowBackend();
  gCounting.alarm = [](HWND, ULONG) -> BOOL {
    gBeeps++;
    return TRUE;
  };
  pmSetWindowBackend(&gCounting);
}

// For /tmp/x/p2.ppm and 2/3 this gives "Vumex - p2.ppm - (2/3)". With an empty place the title
// ends at the second dash.
std::string expectTitle(const std::string &path, const std::string &place) {
  std::string t = "Vumex - " + path.substr(path.rfind('/') + 1) + " -";
  return place.empty() ? t : t + " (" + place + ")";
}

// The flags, the file name and the title are tested together, because they need not change at the
// same moment during a load. It is written as a condition to poll with waitFor, not as a single
// check after an action.
bool shows(const std::string &path, const std::string &title) {
  return FlVbuf == 1 && Condition == 0 && FirstPaint == 0 && std::string(Filename) == path &&
         ui::frameTitle() == title;
}

// What the user does, done on the window thread as Qt would deliver it.
void press(USHORT fs, USHORT key) { pmPressAccelerator(Hwnd, fs, key); }
// Sends only the press, to a point just inside the client area. sendEvent delivers it before
// returning, so the event can live on the stack. Without a client widget nothing is sent, and play
// then reports the missing beep or title.
void sideButton(Qt::MouseButton b) {
  pm::runOnWindowThread([b] {
    pm::Win *w = pm::win(HwndClient);
    if (!w || !w->w) return;
    QPointF at(2, 2);
    QMouseEvent e(QEvent::MouseButtonPress, at, w->w->mapToGlobal(at), b, b, Qt::NoModifier);
    QApplication::sendEvent(w->w, &e);
  });
}

// A key as the keyboard gives it to the frame, through Qt's shortcuts.
void key(Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  pm::runOnWindowThread([k, mods] {
    pm::Win *w = pm::win(Hwnd);
    if (!w || !w->w) return;
    w->w->activateWindow();
    // No widget may have the focus yet, and then the frame's own widget gets the key.
    QWidget *to = QApplication::focusWidget() ? QApplication::focusWidget() : w->w.data();
    QTest::keyClick(to, k, mods);
  });
}

// One step of a play list. An empty file means that the step must beep and leave the picture
// alone; place is then not looked at.
struct Action {
  const char *what;
  std::function<void()> act;
  const char *file;   // the picture shown after it; "" when it beeps and stays
  const char *place;  // the title's place then
};

// Runs the actions in order; "" or the first that went wrong.
std::string play(const std::string &dir, std::string shown, std::string place, const std::vector<Action> &actions) {
  // shown and place are the function's own copies and carry the current picture from step to step,
  // so a beeping step is compared with the last step that moved.
  for (const Action &a : actions) {
    // The counter and the decode thread are noted before the action, since both may change as soon
    // as it runs.
    int beeps = gBeeps;
    TID loads = Decode_threadID;
    a.act();
    if (!*a.file) {
      // The beep is waited for first, as a sign that the action was handled. Only after it does an
      // unchanged thread id or title prove anything.
      if (!ui::waitFor([&] { return gBeeps == beeps + 1; }, 10000)) return std::string(a.what) + ": no beep";
      if (Decode_threadID != loads) return std::string(a.what) + ": a load started at the end";
      if (!shows(shown, expectTitle(shown, place)))
        return std::string(a.what) + ": the picture changed, title \"" + ui::frameTitle() + "\"";
      continue;
    }
    // Updated before the wait, so the failure text names the picture that was wanted.
    shown = dir + "/" + a.file;
    place = a.place;
    if (!ui::waitFor([&] { return shows(shown, expectTitle(shown, place)); }))
      return std::string(a.what) + ": wanted " + expectTitle(shown, place) + ", title \"" + ui::frameTitle() +
             "\", file " + Filename;
    // A step that moves must not beep as well; this also keeps the count right for the next step.
    if (gBeeps != beeps) return std::string(a.what) + ": beeped";
  }
  return "";
}

// The viewer is expected to list P1.PPM, p2.ppm, P10.PPM, three pictures. Plain byte order would
// put P10.PPM before p2.ppm, and the files are written in yet another order, so neither can pass
// by chance. The text file and the one with only a picture's extension must not be counted. The
// widths differ so that the pictures can be told apart.
struct Folder {
  std::string dir = vt::tempDir();
  Folder() {
    ui::writePattern(dir, "P10.PPM", 7, 3);
    ui::writePattern(dir, "p2.ppm", 5, 3);
    ui::writePattern(dir, "P1.PPM", 4, 3);
    std::ofstream(dir + "/notes.txt") << "no picture";
    std::ofstream(dir + "/FAKE.PPM") << "no picture either";
  }
  std::string at(const char *name) const { return dir + "/" + name; }
};

// Starts in the middle, so that there is a neighbour on both sides. The list does not wrap: a step
// past either end beeps, and so does Ctrl+End when the last picture is already shown. The same
// moves are made through the accelerator table, the mouse buttons and Qt's key events.
TEST(Browse, KeysAndSideButtonsStepThroughTheFolder) {
  Folder f;
  std::string r = ui::inChild([&] {
    return ui::runViewer(f.dir, {f.at("p2.ppm")}, [&]() -> std::string {
      countBeeps();
      if (!ui::waitFor([&] { return shows(f.at("p2.ppm"), expectTitle(f.at("p2.ppm"), "2/3")); }))
        return "first title \"" + ui::frameTitle() + "\"";
      // The progress timer's last tick, after the work ended, keeps the place.
      if (!ui::waitFor([] { return Condition == 0; })) return "the load did not end";
      // Calls the progress procedure by hand on the window thread, so the late tick happens for
      // certain and does not depend on timing.
      pm::runOnWindowThread([] { procProgress(); });
      if (ui::frameTitle() != expectTitle(f.at("p2.ppm"), "2/3"))
        return "title after the progress \"" + ui::frameTitle() + "\"";
      return play(f.dir, f.at("p2.ppm"), "2/3",
                  {
                      {"Space", [] { press(AF_CHAR, ' '); }, "P10.PPM", "3/3"},
                      {"Space at the end", [] { press(AF_CHAR, ' '); }, "", ""},
                      {"Ctrl+End at the end", [] { press(AF_VIRTUALKEY | AF_CONTROL, VK_END); }, "", ""},
                      {"BackSpace", [] { press(AF_VIRTUALKEY, VK_BACKSPACE); }, "p2.ppm", "2/3"},
                      {"Ctrl+Home", [] { press(AF_VIRTUALKEY | AF_CONTROL, VK_HOME); }, "P1.PPM", "1/3"},
                      {"BackSpace at the start", [] { press(AF_VIRTUALKEY, VK_BACKSPACE); }, "", ""},
                      {"Ctrl+End", [] { press(AF_VIRTUALKEY | AF_CONTROL, VK_END); }, "P10.PPM", "3/3"},
                      {"back button", [] { sideButton(Qt::BackButton); }, "p2.ppm", "2/3"},
                      {"forward button", [] { sideButton(Qt::ForwardButton); }, "P10.PPM", "3/3"},
                      {"BackSpace key", [] { key(Qt::Key_Backspace); }, "p2.ppm", "2/3"},
                      {"Space key", [] { key(Qt::Key_Space); }, "P10.PPM", "3/3"},
                      {"Ctrl+Home key", [] { key(Qt::Key_Home, Qt::ControlModifier); }, "P1.PPM", "1/3"},
                  });
    });
  });
  // The child reports in words what went wrong, so an empty string means that it passed and a
  // failure prints the reason.
  EXPECT_EQ(r, "");
}

// The list keeps the order of the command line: P10.PPM is 1/2 and P1.PPM 2/2, where the folder's
// order would be the reverse. notes.txt is dropped, and p2.ppm is in the folder but was not named,
// so it does not count.
TEST(Browse, SeveralFilesOnTheCommandLineAreTheList) {
  Folder f;
  std::string r = ui::inChild([&] {
    // The last file named is the one shown, as with any command line.
    return ui::runViewer(f.dir, {f.at("P10.PPM"), f.at("notes.txt"), f.at("P1.PPM")}, [&]() -> std::string {
      countBeeps();
      if (!ui::waitFor([&] { return shows(f.at("P1.PPM"), expectTitle(f.at("P1.PPM"), "2/2")); }))
        return "first title \"" + ui::frameTitle() + "\"";
      // BackSpace must reach P10.PPM directly; landing on p2.ppm would mean that the folder was
      // read after all.
      return play(f.dir, f.at("P1.PPM"), "2/2",
                  {
                      {"Space at the end", [] { press(AF_CHAR, ' '); }, "", ""},
                      {"BackSpace", [] { press(AF_VIRTUALKEY, VK_BACKSPACE); }, "P10.PPM", "1/2"},
                      {"Ctrl+End", [] { press(AF_VIRTUALKEY | AF_CONTROL, VK_END); }, "P1.PPM", "2/2"},
                  });
    });
  });
  EXPECT_EQ(r, "");
}

// A paste replaces the picture but must not lose the position in the folder: from P1.PPM at 1/3,
// Space afterwards goes to p2.ppm at 2/3.
TEST(Browse, APastedPictureHasNoPlaceAndSpaceGoesOnFromTheFile) {
  Folder f;
  std::string r = ui::inChild([&] {
    return ui::runViewer(f.dir, {f.at("P1.PPM")}, [&]() -> std::string {
      if (!ui::waitFor([&] { return shows(f.at("P1.PPM"), expectTitle(f.at("P1.PPM"), "1/3")); }))
        return "first title \"" + ui::frameTitle() + "\"";
      // Qt's clipboard belongs to the window thread, so the image is put there from that thread.
      pm::runOnWindowThread([] {
        QImage img(6, 2, QImage::Format_RGB32);
        img.fill(qRgb(10, 200, 30));
        QApplication::clipboard()->setImage(img);
      });
      key(Qt::Key_V, Qt::ControlModifier);  // as Edit > Paste
      // The pasted image is 6 wide and P1.PPM is 4, so CxOrg shows that the paste arrived and not
      // that the old picture is still up.
      if (!ui::waitFor([] { return Condition == 0 && CxOrg == 6 && FirstPaint == 0 && FlVbuf == 1; }))
        return "no paste";
      // The title is polled separately, since it may be set later than the picture. A parenthesis
      // would mean that a place is still shown.
      if (!ui::waitFor([] { return ui::frameTitle().find('(') == std::string::npos; }, 10000))
        return "pasted picture's title \"" + ui::frameTitle() + "\"";
      press(AF_CHAR, ' ');
      if (!ui::waitFor([&] { return shows(f.at("p2.ppm"), expectTitle(f.at("p2.ppm"), "2/3")); }))
        return "after Space \"" + ui::frameTitle() + "\"";
      return "";
    });
  });
  EXPECT_EQ(r, "");
}

// ---- recent files -----------------------------------------------------------------------------

std::string itemText(USHORT id) {
  // Leaves room for a full path plus the number in front of it.
  char buf[CCHMAXPATH + 16];
  HWND menu = WinWindowFromID(Hwnd, FID_MENU);
  WinSendMsg(menu, MM_QUERYITEMTEXT, MPFROM2SHORT(id, sizeof buf), MPFROMP(buf));
  return buf;
}

// The TRUE makes the query search submenus too, where the recent items may sit. The reply is
// masked again, so only the disabled bit decides.
bool itemEnabled(USHORT id) {
  HWND menu = WinWindowFromID(Hwnd, FID_MENU);
  return !(LONGFROMMR(WinSendMsg(menu, MM_QUERYITEMATTR, MPFROM2SHORT(id, TRUE), MPFROMLONG(MIA_DISABLED))) &
           MIA_DISABLED);
}

// The recent items from the first: "" for an empty, disabled one.
std::string recentItems(int n) {
  // The names are joined with a semicolon after each item, empty ones included, so one string
  // comparison checks order, contents and the unused places. An error text starts with "item" and
  // so cannot equal an expected list.
  std::string out;
  for (int i = 0; i < n; i++) {
    std::string t = itemText((USHORT)(CMD_RECENT + i));
    // The second item, i = 1, must start with "~2 ", where the tilde marks the mnemonic.
    std::string want = "~" + std::to_string(i + 1) + " ";
    if (t.compare(0, want.size(), want) != 0) return "item " + std::to_string(i) + " is \"" + t + "\"";
    // Text after the number means that the item holds a path. Such an item must be enabled and a
    // bare number disabled, so the two are compared with each other.
    bool used = t.size() > want.size();
    if (used != itemEnabled((USHORT)(CMD_RECENT + i))) return "item " + std::to_string(i) + " enabled wrongly";
    out += (used ? t.substr(t.rfind('/') + 1) : std::string()) + ";";
  }
  return out;
}

// Posts the command as the menu would and returns before it is handled, so callers must wait for
// its effect.
void choose(USHORT id) { WinPostMsg(Hwnd, WM_COMMAND, MPFROM2SHORT(id, 0), MPFROM2SHORT(CMDSRC_MENU, FALSE)); }

// Opens the profile afresh, so it sees what a viewer process has stored. A key that does not exist
// gives "(none)", which keeps it apart from an empty value.
std::string profileString(const std::string &ini, const char *app, const char *key) {
  HINI h = PrfOpenProfile(0, ini.c_str());
  char buf[CCHMAXPATH] = "";
  PrfQueryProfileString(h, app, key, "(none)", buf, sizeof buf);
  PrfCloseProfile(h);
  return buf;
}

TEST(Recent, TheLastOpenedComeBackFromTheProfileAndAMissingOneLeaves) {
  Folder f;
  std::string ini = f.dir + "/vumex.ini";
  // Seeds a foreign key under the viewer's own name and a Recent1 under another one. Both must
  // survive, which shows that the viewer changes only its own entries.
  HINI h = PrfOpenProfile(0, ini.c_str());
  PrfWriteProfileString(h, "Vumex", "Other", "kept");
  PrfWriteProfileString(h, "Elsewhere", "Recent1", "not the viewer's");
  // Closed before the first viewer starts, so that the viewer finds these entries in the file.
  PrfCloseProfile(h);
  // Each picture is opened in a process of its own, so the list can pass from one to the next only
  // through the profile. p2.ppm is opened twice and must move to the front without being listed
  // twice, giving p2.ppm, P10.PPM, P1.PPM.
  for (const char *name : {"P1.PPM", "p2.ppm", "P10.PPM", "p2.ppm"}) {
    std::string pic = f.at(name);
    std::string r = ui::inChild([&] {
      return ui::runViewer(f.dir, {pic}, [&]() -> std::string {
        if (!ui::waitFor([&] { return std::string(Filename) == pic && Condition == 0; }))
          return "not shown";
        return "";
      });
    });
    // The checks below need all four openings, so the test stops at the first that fails.
    ASSERT_EQ(r, "") << name;
  }
  EXPECT_EQ(profileString(ini, "Vumex", "Recent1"), f.at("p2.ppm"));
  EXPECT_EQ(profileString(ini, "Vumex", "Recent3"), f.at("P1.PPM"));
  std::string r = ui::inChild([&] {
    return ui::runViewer(f.dir, {}, [&]() -> std::string {
      std::string items = recentItems(RECENT_MAX);
      if (items != "p2.ppm;P10.PPM;P1.PPM;;;;;;") return "at start: " + items;
      // Removed after the menu was read, so the entry is still listed when it is chosen.
      unlink(f.at("P10.PPM").c_str());
      // CMD_RECENT is the first item, so this is the second, P10.PPM.
      choose(CMD_RECENT + 1);
      if (!ui::waitFor([] { return !ui::gBoxes.empty(); })) return "no message for the missing file";
      // Only the start is compared, because the message may go on after the text of string 14.
      if (ui::gBoxes[0].compare(0, vt::stringRes(14).size(), vt::stringRes(14)) != 0)
        return "message \"" + ui::gBoxes[0] + "\"";
      if (!ui::waitFor([] { return recentItems(RECENT_MAX) == "p2.ppm;P1.PPM;;;;;;;"; }, 10000))
        return "after the missing file: " + recentItems(RECENT_MAX);
      // The same id now means P1.PPM, as the list has closed up after the missing entry left.
      choose(CMD_RECENT + 1);
      std::string p1 = f.at("P1.PPM");
      // The place is 1/2 and not 1/3, because P10.PPM is gone from the folder as well.
      if (!ui::waitFor([&] { return shows(p1, expectTitle(p1, "1/2")); })) return "P1 not shown: " + ui::frameTitle();
      // Opening from the menu also moves the entry to the front.
      if (!ui::waitFor([] { return recentItems(RECENT_MAX) == "P1.PPM;p2.ppm;;;;;;;"; }, 10000))
        return "after opening P1: " + recentItems(RECENT_MAX);
      return "";
    });
  });
  EXPECT_EQ(r, "");
  // Read after the viewer has ended, so this checks what was stored and not just the menu.
  EXPECT_EQ(profileString(ini, "Vumex", "Recent1"), f.at("P1.PPM"));
  EXPECT_EQ(profileString(ini, "Vumex", "Recent2"), f.at("p2.ppm"));
  // The list has shrunk to two, and the third key must be gone, not left with its old path.
  EXPECT_EQ(profileString(ini, "Vumex", "Recent3"), "(none)");
  EXPECT_EQ(profileString(ini, "Vumex", "Other"), "kept");
  EXPECT_EQ(profileString(ini, "Elsewhere", "Recent1"), "not the viewer's");
}

// ---- desktop keys -------------------------------------------------------------------------------

TEST(Keys, CtrlWAndEscCloseTheWindowOutsideFullScreen) {
  // before sets up the state, keys is the input under test, and closes says whether the window
  // must be gone afterwards.
  struct Case {
    const char *what;
    std::function<void()> before, keys;
    bool closes;
  } cases[] = {
      {"Ctrl+W", [] {}, [] { key(Qt::Key_W, Qt::ControlModifier); }, true},
      {"Ctrl+W from the table", [] {}, [] { press(AF_CHAR | AF_CONTROL, 'w'); }, true},
      {"Esc", [] {}, [] { key(Qt::Key_Escape); }, true},
      {"Esc on a maximised frame", [] { WinSetWindowPos(Hwnd, HWND_TOP, 0, 0, 0, 0, SWP_MAXIMIZE); },
       [] { key(Qt::Key_Escape); }, true},
      // Esc leaves full screen and keeps the window.
      {"Esc in full screen", [] { key(Qt::Key_F11); }, [] { key(Qt::Key_Escape); }, false},
      {"Esc with a file dialog open", [] { FlUsingFileDlg = 1; }, [] { key(Qt::Key_Escape); }, false},
  };
  // Closing the window ends a viewer, so each case gets its own process and folder. With a single
  // picture in it, Space has nowhere to go and must beep.
  for (const Case &c : cases) {
    std::string dir = vt::tempDir();
    std::string pic = ui::writePattern(dir, "ONLY.PPM", 4, 3);
    std::string r = ui::inChild([&] {
      return ui::runViewer(dir, {pic}, [&]() -> std::string {
        countBeeps();
        if (!ui::waitFor([&] { return shows(pic, expectTitle(pic, "1/1")); })) return "not shown";
        // The handle is remembered here so that the later checks ask about this very window,
        // whatever happens to the global when it closes.
        HWND frame = Hwnd;
        c.before();
        c.keys();
        if (c.closes) {
          if (!ui::waitFor([&] { return !WinIsWindow(Hab, frame); })) return "the window stayed";
          return "";
        }
        // Space at the only picture beeps once the key before it was handled.
        press(AF_CHAR, ' ');
        // Without this wait, a window that was about to close could still be found open and the
        // case would pass too early.
        if (!ui::waitFor([] { return gBeeps > 0; })) return "no beep";
        if (!WinIsWindow(Hab, frame)) return "the window closed";
        // In the F11 case the window must survive and also be back to normal size; for the dialog
        // case this holds from the start.
        if (viewFullScreen()) return "still full screen";
        // Takes back the flag that the dialog case set, so that the viewer can be ended as usual.
        FlUsingFileDlg = 0;
        return "";
      });
    });
    EXPECT_EQ(r, "") << c.what;
  }
}

// ---- on a desktop -------------------------------------------------------------------------------

// The X server's own key and button events (buttons 8 and 9 are the
// mouse's back and forward), to a viewer framed by a window manager.
TEST(BrowseOnADesktop, TheKeyboardAndTheMousesSideButtons) {
  // Owned by the test process and not by the child, so the server outlives the viewer and is
  // stopped when the test returns, on a skip too.
  ui::Desktop desk;
  std::string err = desk.start(1024, 768, ui::Frames::Standard);
  if (!err.empty()) {
    // A machine without the X programs skips the test. Setting VUMEX_NEED_DESKTOP turns that into
    // a failure, so a run meant to cover it cannot pass by skipping.
    if (getenv("VUMEX_NEED_DESKTOP")) FAIL() << err;
    GTEST_SKIP() << err;
  }
  Folder f;
  std::string r = ui::inChild([&] {
    // Must come before runViewer, so that the viewer connects to this server.
    desk.enter();
    return ui::runViewer(f.dir, {f.at("p2.ppm")}, [&]() -> std::string {
      countBeeps();
      if (!ui::waitFor([&] { return shows(f.at("p2.ppm"), expectTitle(f.at("p2.ppm"), "2/3")); }))
        return "first title \"" + ui::frameTitle() + "\"";
      // Real key events go to the active window, so the viewer is found by its title and activated
      // first. The search relies on p2.ppm being in the title, which the wait above has ensured.
      ui::commandOutput("xdotool search --sync --name 'p2.ppm' windowactivate --sync 2>&1");
      QPoint at;
      // Side-button clicks go to whatever lies under the pointer, so it is placed just inside the
      // client area. The position is asked for on the window thread and used right after.
      pm::runOnWindowThread([&] {
        pm::Win *w = pm::win(HwndClient);
        if (w && w->w) at = w->w->mapToGlobal(QPoint(2, 2));
      });
      // Once: a move with --sync to where the pointer already is waits on.
      ui::commandOutput("xdotool mousemove --sync " + std::to_string(at.x()) + " " + std::to_string(at.y()) + " 2>&1");
      // Returns a function to be run later by play. args is copied into it, because the string
      // passed in is gone by then.
      auto xdo = [](const std::string &args) { return [args] { ui::commandOutput("xdotool " + args + " 2>&1"); }; };
      // Starts at 2/3 and goes down first, so both ends are reached and each is tested once, the
      // first with a key and the last with a mouse button.
      std::string s = play(f.dir, f.at("p2.ppm"), "2/3",
                           {
                               {"BackSpace", xdo("key BackSpace"), "P1.PPM", "1/3"},
                               {"BackSpace at the start", xdo("key BackSpace"), "", ""},
                               {"Space", xdo("key space"), "p2.ppm", "2/3"},
                               {"Ctrl+End", xdo("key ctrl+End"), "P10.PPM", "3/3"},
                               {"forward button at the end", xdo("click 9"), "", ""},
                               {"back button", xdo("click 8"), "p2.ppm", "2/3"},
                               {"Ctrl+Home", xdo("key ctrl+Home"), "P1.PPM", "1/3"},
                           });
      if (!s.empty()) return s;
      HWND frame = Hwnd;
      // The trailing parentheses run the returned function at once. This comes last, since the
      // viewer is gone afterwards.
      xdo("key ctrl+w")();
      if (!ui::waitFor([&] { return !WinIsWindow(Hab, frame); })) return std::string("Ctrl+W left the window open");
      return std::string();
    });
  });
  EXPECT_EQ(r, "");
}

}  // namespace
