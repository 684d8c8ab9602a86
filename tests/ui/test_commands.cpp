// Commands of the main window, sent as the menus and keys send them, on a
// real main window without a screen.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "about.h"
#include "command.h"
#include "dialog.h"
#include "testutil.h"
#include "uiutil.h"
#include "vumexwin.h"

namespace {

// Collects the message boxes, and its answerYesNo decides how a question is answered. Tests that
// change the answer set it back, because the object is shared.
vt::Boxes *gBoxes;

// MaxColor 2 makes loaded pictures 24-bit display bitmaps, which the save and copy tests rely on;
// the test for 256 colours switches it to 0 for one load.
struct Env : ::testing::Environment {
  void SetUp() override {
    gBoxes = new vt::Boxes;
    ASSERT_EQ(ui::openMainWindow(), "");
    FirstPaint = 0;
    MaxColor = 2;
  }
};
::testing::Environment *const gEnv = ::testing::AddGlobalTestEnvironment(new Env);

// Dialogs the commands open, by template id, and what the test does in
// each; a dialog left open is cancelled.
std::vector<ULONG> gShown;
// Set just while a command runs. The steps usually capture locals of the test by reference, so
// they must not outlive the call.
std::function<void(HWND, ULONG)> gSteps;
// Called for each dialog as it opens. Cancelling one that the steps left open lets the command
// return; without that a modal dialog would keep the test waiting.
void respond(HWND dlg, ULONG id, void *) {
  gShown.push_back(id);
  if (gSteps) gSteps(dlg, id);
  if (!pmIsDialogDismissed(dlg, nullptr)) WinSendMsg(dlg, WM_COMMAND, MPFROMLONG(DID_CANCEL), MPVOID);
}

// The responder has to be in place before the message is sent, because the dialogs open and close
// inside WinSendMsg. gShown is kept afterwards for the test to check, and a dialog that appears
// twice is listed twice.
void command(USHORT id, std::function<void(HWND, ULONG)> steps = nullptr) {
  gShown.clear();
  gSteps = std::move(steps);
  pmSetDialogResponder(respond, nullptr);
  WinSendMsg(HwndClient, WM_COMMAND, MPFROM2SHORT(id, 0), MPFROM2SHORT(CMDSRC_MENU, FALSE));
  pmSetDialogResponder(nullptr, nullptr);
  gSteps = nullptr;
}

std::string text(HWND dlg, ULONG id) {
  char buf[CCHMAXPATH];
  WinQueryDlgItemText(dlg, id, sizeof buf, buf);
  return buf;
}

// After the thread has ended, its messages to the window may still be queued; handling them here
// brings the window's state up to date.
void waitLoad() {
  if (Decode_threadID) DosWaitThread(&Decode_threadID, DCWW_WAIT);
  pmProcessEvents();
}

// The number of nested requests on a semaphore, used to see whether a save released the display
// bitmap again.
ULONG requests(HMTX h) {
  ULONG n = 0;
  DosQueryMutexSem(h, nullptr, nullptr, &n);
  return n;
}

// A small 24-bit picture on screen, loaded from dir/name.
std::string showPicture(const std::string &dir, const std::string &name) {
  // Pixel i has red 20i, green 255 - 20i and blue 7, from (0, 255, 7) to (220, 35, 7), so no two
  // pixels are alike. The load runs directly on the test's thread, so callers need no waitLoad.
  std::string path = dir + "/" + name;
  std::string ppm = "P3\n4 3\n255\n";
  for (int i = 0; i < 12; i++) ppm += std::to_string(i * 20) + " " + std::to_string(255 - i * 20) + " 7\n";
  vt::writeFile(path, std::vector<unsigned char>(ppm.begin(), ppm.end()));
  EXPECT_EQ(loadRun(path.c_str()), 1);
  pmProcessEvents();
  return path;
}

// Each test gets a directory of its own, and the working directory is restored afterwards, so a
// change made during one test does not reach the next.
struct Commands : ::testing::Test {
  std::string dir;
  char cwd[CCHMAXPATH];
  void SetUp() override {
    getcwd(cwd, sizeof cwd);
    dir = vt::tempDir();
    gBoxes->clear();
    FlUsingFileDlg = 0;
  }
  void TearDown() override { chdir(cwd); }
};

TEST_F(Commands, OpenStartsInTheLastDirectoryAndLoadsTheChoice) {
  std::string pic = showPicture(dir, "one.ppm");
  showPicture(dir, "two.ppm");
  // The picture on screen is two.ppm, but the last opened name is set to one.ppm, so loading
  // two.ppm has to change FilenameOpen.
  mystrlcpy(FilenameOpen, pic.c_str(), sizeof FilenameOpen);
  mystrlcpy(FileMask, "*.PPM", sizeof FileMask);
  // A slide show state left on; choosing a file by hand has to clear it.
  SlideCondit = 1;
  command(601, [&](HWND d, ULONG) {
    EXPECT_EQ(text(d, 1001), dir + "/");
    EXPECT_EQ(text(d, 1000), "");
    WinSetDlgItemText(d, 1000, "two.ppm");
    WinSendMsg(d, WM_COMMAND, MPFROMLONG(DID_OK), MPVOID);
  });
  EXPECT_EQ(gShown, std::vector<ULONG>{DLG_MYFILE});
  EXPECT_EQ(SlideCondit, 0u);
  waitLoad();
  EXPECT_EQ(std::string(FilenameOpen), dir + "/two.ppm");
  EXPECT_EQ(std::string(Filename), dir + "/two.ppm");
  EXPECT_EQ(Nofile, 0u);
}

TEST_F(Commands, OpenIsIgnoredWhileALoadRuns) {
  TID t;
  // Static, because a lambda that captures nothing can be passed as a thread function. 0 means
  // starting, 1 lock held, 2 let go; it is reset below in case the test is repeated.
  static volatile int state = 0;
  state = 0;
  // Another thread holds the load lock as a load would.
  DosCreateThread(&t, [](void *) {
    // The lock has to belong to another thread: a request by the window thread would nest within
    // its own and succeed.
    DosRequestMutexSem(HmtxLoad, SEM_INDEFINITE_WAIT);
    state = 1;
    while (state == 1) DosSleep(1);
    DosReleaseMutexSem(HmtxLoad);
  }, nullptr, 0, 65536);
  while (state == 0) DosSleep(1);
  command(601);
  // Must come before the wait, since the thread keeps the lock and loops until it sees this
  // change.
  state = 2;
  DosWaitThread(&t, DCWW_WAIT);
  EXPECT_TRUE(gShown.empty());
}

TEST(SaveName, InitialNameOffered) {
  // The last extension is replaced by BMP, so a.b.mag becomes a.b.BMP. A dot in a directory name
  // does not count, and a name without an extension is offered as TMP.BMP without its directory.
  struct {
    const char *loaded, *offered;
  } cases[] = {{"/pics/ISLAND.PIC", "/pics/ISLAND.BMP"},
               {"/pics/NONAME", "TMP.BMP"},
               {"/pics.old/NONAME", "TMP.BMP"},
               {"/pics/a.b.mag", "/pics/a.b.BMP"}};
  for (auto &c : cases) {
    char out[CCHMAXPATH];
    saveInitialName(c.loaded, out, sizeof out);
    EXPECT_STREQ(out, c.offered) << c.loaded;
  }
}

TEST_F(Commands, SaveWritesTheWritersBytesAndAsksBeforeOverwriting) {
  std::string pic = showPicture(dir, "ISLAND.PPM");
  ULONG before = requests(HmtxVbuf);
  // Reference: what the writer makes of the same bitmap.
  std::string ref = dir + "/ref.bmp";
  ASSERT_EQ(save_bmp(ref.c_str()), 1);
  std::string out = dir + "/ISLAND.BMP";
  command(603, [&](HWND d, ULONG) {
    EXPECT_EQ(text(d, 1001), dir + "/");
    EXPECT_EQ(text(d, 1000), "ISLAND.BMP");
    WinSendMsg(d, WM_COMMAND, MPFROMLONG(DID_OK), MPVOID);
  });
  // The file is written by a thread of its own. It has to end before the file is compared, and the
  // window has to process its message before the lock count is right again.
  DosWaitThread(&Save_threadID, DCWW_WAIT);
  pmProcessEvents();
  EXPECT_EQ(vt::readFile(out), vt::readFile(ref));
  EXPECT_EQ(requests(HmtxVbuf), before);  // WM_SAVEDONE gave the bitmap back

  // The file exists now: No shows the dialog again, Cancel then ends.
  vt::writeFile(out, {'o', 'l', 'd'});
  // The overwrite question is answered No, which must bring the dialog back and leave the three
  // bytes alone.
  gBoxes->answerYesNo = MBID_NO;
  int shown = 0;
  // The first dialog is confirmed with OK. The second is left as it is, so respond cancels it and
  // the command ends with shown at 2.
  command(603, [&](HWND d, ULONG) {
    if (shown++ == 0) WinSendMsg(d, WM_COMMAND, MPFROMLONG(DID_OK), MPVOID);
  });
  gBoxes->answerYesNo = MBID_YES;
  EXPECT_EQ(shown, 2);
  EXPECT_EQ(gBoxes->count(1), 1u);
  EXPECT_EQ(vt::readFile(out), (std::vector<unsigned char>{'o', 'l', 'd'}));
  EXPECT_EQ(requests(HmtxVbuf), before);

  // Yes overwrites; the PPM entry of a 24-bit bitmap writes PPM.
  std::string refPpm = dir + "/ref.ppm";
  ASSERT_EQ(save_ppm(refPpm.c_str(), Hab), 1);
  std::string outPpm = dir + "/ISLAND.PPM";
  command(603, [&](HWND d, ULONG) {
    // Entry 1 of the type list is PPM. Selecting it alone is not enough for the test:
    // pmEnterControl acts on the entry as a user would, and the name's extension follows.
    WinSendDlgItemMsg(d, 1002, LM_SELECTITEM, MPFROMLONG(1), MPFROMLONG(TRUE));
    pmEnterControl(d, 1002);
    EXPECT_EQ(text(d, 1000), "ISLAND.PPM");
    WinSendMsg(d, WM_COMMAND, MPFROMLONG(DID_OK), MPVOID);
  });
  DosWaitThread(&Save_threadID, DCWW_WAIT);
  pmProcessEvents();
  // The question came a second time because ISLAND.PPM is the loaded picture's own file and exists
  // already. This time the answer is Yes.
  EXPECT_EQ(gBoxes->count(1), 2u);
  EXPECT_EQ(vt::readFile(outPpm), vt::readFile(refPpm));
  EXPECT_EQ(requests(HmtxVbuf), before);
}

TEST_F(Commands, SaveWithoutAPictureOnlyBeeps) {
  // The flag is put back at once, before any check, because later tests use the same global state.
  ULONG keep = Nofile;
  Nofile = 1;
  command(603);
  Nofile = keep;
  EXPECT_TRUE(gShown.empty());
}

TEST_F(Commands, CopyPutsTheDisplayBitmapOnTheClipboard) {
  showPicture(dir, "c.ppm");
  // Emptied first, so that a bitmap found afterwards must come from this command.
  WinEmptyClipbrd(Hab);
  command(611);
  ASSERT_TRUE(WinQueryClipbrdFmtInfo(Hab, CF_BITMAP, nullptr));
  HBITMAP hbm = WinQueryClipbrdData(Hab, CF_BITMAP);
  ASSERT_NE(hbm, 0u);
  BITMAPINFOHEADER2 hdr = {};
  // GpiQueryBitmapInfoHeader reads cbFix to learn how much of the structure it may fill in.
  hdr.cbFix = sizeof hdr;
  ASSERT_TRUE(GpiQueryBitmapInfoHeader(hbm, &hdr));
  EXPECT_EQ((LONG)hdr.cx, CxV);
  EXPECT_EQ((LONG)hdr.cy, CyV);
  // The header is followed by room for 256 colours, since GpiQueryBitmapBits treats the memory as
  // header plus colour table.
  struct {
    BITMAPINFOHEADER2 h;
    RGB2 pal[256];
  } info = {};
  info.h = hdr;
  info.h.cBitCount = 24;
  // CxVr is the right row length for a 24-bit request only because the display bitmap has 24 bits
  // too, which is checked further down.
  std::vector<BYTE> bits((size_t)CxVr * CyV);
  HPS ps = GpiCreatePS(Hab, 0, nullptr, 0);
  GpiSetBitmap(ps, hbm);
  EXPECT_EQ(GpiQueryBitmapBits(ps, 0, CyV, bits.data(), (BITMAPINFO2 *)&info), CyV);
  // A bitmap has to be taken out of its presentation space before it can be deleted.
  GpiSetBitmap(ps, 0);
  GpiDestroyPS(ps);
  GpiDeleteBitmap(hbm);
  ASSERT_EQ(((BITMAPFILEHEADER2 *)Vbuf)->bmp2.cBitCount, 24);
  // Compares CxV * 3 bytes of each row and leaves out the padding, whose contents do not matter.
  for (LONG y = 0; y < CyV; y++)
    for (LONG x = 0; x < CxV * 3; x++)
      ASSERT_EQ(bits[(size_t)(y * CxVr + x)], Vbuf[78 + y * CxVr + x]) << x << "," << y;
}

TEST_F(Commands, CopyOfA256ColourBitmapKeepsItsColours) {
  USHORT keep = MaxColor;
  // Gives an 8-bit display bitmap for this one load and is set back right after it.
  MaxColor = 0;
  showPicture(dir, "p.ppm");
  MaxColor = keep;
  const BITMAPFILEHEADER2 *fh = (const BITMAPFILEHEADER2 *)Vbuf;
  ASSERT_EQ(fh->bmp2.cBitCount, 8);
  WinEmptyClipbrd(Hab);
  command(611);
  HBITMAP hbm = WinQueryClipbrdData(Hab, CF_BITMAP);
  ASSERT_NE(hbm, 0u);
  struct {
    BITMAPINFOHEADER2 h;
    RGB2 pal[256];
  } info = {};
  info.h.cbFix = sizeof info.h;
  info.h.cx = (ULONG)CxV;
  info.h.cy = (ULONG)CyV;
  info.h.cPlanes = 1;
  info.h.cBitCount = 24;
  // CxVr is the row length of the 8-bit bitmap and does not fit here; the bits are requested at 24
  // bits, so 4 pixels take 12 bytes instead of 4.
  LONG stride = (CxV * 3 + 3) & ~3;
  std::vector<BYTE> bits((size_t)(stride * CyV));
  HPS ps = GpiCreatePS(Hab, 0, nullptr, 0);
  GpiSetBitmap(ps, hbm);
  ASSERT_EQ(GpiQueryBitmapBits(ps, 0, CyV, bits.data(), (BITMAPINFO2 *)&info), CyV);
  GpiSetBitmap(ps, 0);
  GpiDestroyPS(ps);
  GpiDeleteBitmap(hbm);
  // The colour table lies behind the headers at 78, the indices start at offBits. Looking up each
  // index must give the colour that the clipboard's bitmap shows at the same place.
  const RGB2 *pal = (const RGB2 *)(Vbuf + 78);
  for (LONG y = 0; y < CyV; y++)
    for (LONG x = 0; x < CxV; x++) {
      const RGB2 &c = pal[Vbuf[fh->offBits + y * CxVr + x]];
      const BYTE *p = &bits[(size_t)(y * stride + 3 * x)];
      ASSERT_EQ(p[0], c.bBlue);
      ASSERT_EQ(p[1], c.bGreen);
      ASSERT_EQ(p[2], c.bRed);
    }
}

TEST_F(Commands, CopyWithoutABitmapLeavesTheClipboard) {
  ULONG keep = FlVbuf;
  FlVbuf = 0;
  WinEmptyClipbrd(Hab);
  command(611);
  FlVbuf = keep;
  EXPECT_FALSE(WinQueryClipbrdFmtInfo(Hab, CF_BITMAP, nullptr));
}

TEST_F(Commands, InformationOnlyWithAPicture) {
  showPicture(dir, "i.ppm");
  ULONG keep = Nofile;
  Nofile = 1;
  command(631);
  EXPECT_TRUE(gShown.empty());
  // The same command with the flag cleared: now the dialog opens, and its field names the format
  // of the loaded file.
  Nofile = 0;
  command(631, [](HWND d, ULONG) { EXPECT_EQ(text(d, 1001), "Portable (bit/gray/pix)map"); });
  Nofile = keep;
  EXPECT_EQ(gShown, std::vector<ULONG>{DLG_INFO});
}

TEST_F(Commands, CommentBoxAndItsLength) {
  // 80 characters still fit the plain box, 81 call for the viewer. The kanji text has 80
  // characters in 240 bytes of UTF-8, so counting bytes would give the wrong answer.
  std::string eighty(80, 'x'), eightyOne(81, 'x');
  EXPECT_FALSE(commentNeedsViewer(eighty.c_str()));
  EXPECT_TRUE(commentNeedsViewer(eightyOne.c_str()));
  std::string kanji;
  for (int i = 0; i < 80; i++) kanji += "\xe7\x8c\xab";
  EXPECT_FALSE(commentNeedsViewer(kanji.c_str()));  // characters, not bytes
  char *keepText = Com_text;
  ULONG keep = Comment;
  Com_text = (char *)"a comment";
  // The text is already set at this point, so this shows that the flag decides whether a box
  // appears, not the pointer.
  Comment = 0;
  command(632);
  EXPECT_TRUE(gBoxes->seen.empty());
  Comment = 1;
  command(632);
  ASSERT_EQ(gBoxes->seen.size(), 1u);
  EXPECT_EQ(gBoxes->seen[0].text, "a comment");
  EXPECT_EQ(gBoxes->seen[0].caption, "Comment");
  // The pointer leads to a string literal for the length of the test; the old one has to be back
  // before other code handles the comment again.
  Com_text = keepText;
  Comment = keep;
}

TEST(Multiply, ArgumentsAndStart) {
  SWP frame = {};
  frame.x = 100;
  frame.y = 300;
  frame.cy = 240;
  char arg[32];
  multiplyArgs(&frame, 200, arg, sizeof arg);
  EXPECT_STREQ(arg, "-P120:520");
  // A program that cannot be started is reported to the caller with the system's error number; 0
  // means it was started.
  EXPECT_EQ(startCopy("/no/such/program", "-P1:2"), ENOENT);
  // No shell comes between: the argument arrives as it is.
  std::string dir = vt::tempDir();
  std::string script = dir + "/copy.sh", out = dir + "/arg.txt";
  // The script writes its argument and then its open descriptors to a temporary name and renames
  // it at the end, so the file the test waits for is complete as soon as it exists.
  std::string body = "#!/bin/sh\nprintf '%s\\n' \"$1\" > '" + out + ".tmp'\nls /proc/$$/fd >> '" + out +
                     ".tmp'\nmv '" + out + ".tmp' '" + out + "'\n";
  vt::writeFile(script, std::vector<unsigned char>(body.begin(), body.end()));
  chmod(script.c_str(), 0755);
  // A file this program holds open stays its own.
  int held = open(script.c_str(), O_RDONLY);
  ASSERT_GE(held, 3);
  // A shell would end the command at the semicolon and run the echo; the whole text must arrive as
  // one argument instead.
  ASSERT_EQ(startCopy(script.c_str(), "-P5:6; echo x"), 0);
  close(held);
  // startCopy does not wait for the program, so the test looks for the file every 10 ms, for about
  // 5 seconds at most.
  for (int i = 0; i < 500 && access(out.c_str(), F_OK) != 0; i++) DosSleep(10);
  auto got = vt::readFile(out);
  std::istringstream lines(std::string(got.begin(), got.end()));
  std::string first, fd;
  std::getline(lines, first);
  EXPECT_EQ(first, "-P5:6; echo x");
  while (lines >> fd) EXPECT_NE(fd, std::to_string(held));
}

TEST_F(Commands, SaveSettingWritesExactlyTheMarkedKeys) {
  std::string ini = dir + "/vumex.ini";
  // Points the settings at the test's own directory, so the user's file is not touched.
  mystrlcpy(VumexPath, ini.c_str(), sizeof VumexPath);
  command(642);
  auto first = vt::readFile(ini);
  // Saving again over the existing file must give the same bytes, so keys are replaced and not
  // added a second time.
  command(642);
  EXPECT_EQ(vt::readFile(ini), first);
  std::set<std::string> keys;
  std::istringstream in(std::string(first.begin(), first.end()));
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    // Section headings, empty lines and lines without an equals sign carry no key; the spaces that
    // pad a key are cut off below.
    if (line.empty() || line[0] == '[' || eq == std::string::npos) continue;
    std::string k = line.substr(0, eq);
    while (!k.empty() && k.back() == ' ') k.pop_back();
    keys.insert(k);
  }
  // Comparing whole sets makes a missing key fail as well as an extra one.
  EXPECT_EQ(keys, (std::set<std::string>{"FileMask", "LoadPath", "Systemcolor", "View", "X68kDir", "Join", "Volume",
                                         "SwpTV", "SlideTime", "ClipWindow", "SavePos", "ColTV", "Overlap", "FlGamma",
                                         "JpegRotate", "MaxColor"}));
}

TEST_F(Commands, OptionDialogsAndAbout) {
  command(645);
  // command clears gShown at its start, so the check below sees the dialog of 643 alone, not one
  // that 645 may have opened.
  command(643);
  EXPECT_EQ(gShown, std::vector<ULONG>{DLG_OTHEROPT});
  std::string title;
  command(660, [&](HWND d, ULONG) {
    char buf[128];
    WinQueryWindowText(d, sizeof buf, buf);
    title = buf;
  });
  EXPECT_EQ(gShown, std::vector<ULONG>{DLG_ABOUT});
  // Ver.0.38 has 8 characters. A shorter title has to stop the test here, as the subtraction below
  // would wrap around.
  ASSERT_GE(title.size(), 8u);
  EXPECT_EQ(title.substr(title.size() - 8), "Ver.0.38");
}

TEST_F(Commands, MenuStatesFollowThePicture) {
  HWND menu = WinWindowFromID(Hwnd, FID_MENU);
  ASSERT_NE(menu, 0u);
  // Just reads the attribute, looking into submenus as well. The states are set when a submenu
  // opens, so the test sends WM_INITMENU itself after each change of the flags.
  auto disabled = [&](USHORT id) {
    return (LONGFROMMR(WinSendMsg(menu, MM_QUERYITEMATTR, MPFROM2SHORT(id, TRUE), MPFROMLONG(MIA_DISABLED))) &
            MIA_DISABLED) != 0;
  };
  ULONG keepN = Nofile, keepV = FlVbuf, keepC = Comment;
  Nofile = 1;
  FlVbuf = 0;
  Comment = 0;
  procMenu(HwndClient, menu, WM_INITMENU, MPFROMLONG(600), MPVOID);
  procMenu(HwndClient, menu, WM_INITMENU, MPFROMLONG(610), MPVOID);
  procMenu(HwndClient, menu, WM_INITMENU, MPFROMLONG(630), MPVOID);
  EXPECT_TRUE(disabled(603));
  EXPECT_TRUE(disabled(611));
  EXPECT_TRUE(disabled(631));
  EXPECT_TRUE(disabled(632));
  EXPECT_FALSE(disabled(601));
  Nofile = 0;
  FlVbuf = 1;
  Comment = 1;
  // An open file dialog blocks Open (601) but not Save (603), which is why 601 is the one item
  // expected to be disabled in this round.
  FlUsingFileDlg = 1;
  procMenu(HwndClient, menu, WM_INITMENU, MPFROMLONG(600), MPVOID);
  procMenu(HwndClient, menu, WM_INITMENU, MPFROMLONG(610), MPVOID);
  procMenu(HwndClient, menu, WM_INITMENU, MPFROMLONG(630), MPVOID);
  EXPECT_FALSE(disabled(603));
  EXPECT_FALSE(disabled(611));
  EXPECT_FALSE(disabled(631));
  EXPECT_FALSE(disabled(632));
  EXPECT_TRUE(disabled(601));
  FlUsingFileDlg = 0;
  Nofile = keepN;
  FlVbuf = keepV;
  Comment = keepC;
}

}  // namespace
