// Start-up and settings: the command line, the profile with every key, its
// defaults and damaged values, the start-up mutex between processes, the
// placement and fitting rules, scroll clamping and the progress titles.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <math.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "uiutil.h"
#include "vumexdlg.h"

namespace {

// The tests work on the viewer's own global variables: each sets the ones it depends on, calls a
// start-up, profile, placement, scroll or title function directly, and then checks what the
// globals or results hold. No fixture resets these globals between tests, so a value left by one
// test is still there for the next one in the same process. Profile tests give each case a fresh
// temporary folder, and start() stands for a program start there, so calling it twice on one
// folder is a restart. Tests that run the whole viewer do so inside ui::inChild and report by a
// returned text, where an empty one means success.
struct OptCase {
  std::vector<std::string> args;
  const char *file;
  LONG x, y;
  ULONG setPos, hidden;
};

// The third-letter case and the number forms follow C notation: 0x10 is 16 and 010 is 8. When two
// files are given the last one wins. A slash can begin an option as well as an absolute path, so
// the final row checks that a full path is still taken as a file.
TEST(GetOpt, OptionsAndFiles) {
  std::string dir = vt::tempDir();
  std::string abs = dir + "/ABS.PIC";
  const OptCase cases[] = {
      {{"-p10:20"}, nullptr, 10, 20, 1, 0},
      {{"-P0x10:0x20"}, nullptr, 16, 32, 1, 0},
      {{"-P010,7"}, nullptr, 8, 7, 1, 0},  // octal, any separator
      {{"/H"}, nullptr, -10000, -10000, 0, 2},
      {{"-h", "A.PIC", "B.PIC"}, "B.PIC", -10000, -10000, 0, 2},
      {{"/p5:6", "C.MAG"}, "C.MAG", 5, 6, 1, 0},
      {{"-X", abs}, abs.c_str(), -10000, -10000, 0, 0},  // unknown letters are ignored
  };
  for (const OptCase &c : cases) {
    // -10000 stands for "no position given". The reset is needed for each row: without it the "/H"
    // row would still see 8 and 7 from the row before.
    PtlVumex = {-10000, -10000};
    SetPos = 0;
    flShowHidden = 0;
    // The strings live in keep and argv only points into them, so keep must be complete before the
    // pointers are taken; growing it later could move the strings. Entry 0 is the program's name.
    // No null pointer closes argv, so the count is the only end getOpt is given. A name it returns
    // is compared while keep is still alive.
    std::vector<std::string> keep = {"vumex"};
    keep.insert(keep.end(), c.args.begin(), c.args.end());
    std::vector<char *> argv;
    for (auto &a : keep) argv.push_back(a.data());
    const char *f = getOpt((int)argv.size(), argv.data());
    SCOPED_TRACE(c.args[0]);
    if (c.file) {
      ASSERT_NE(f, nullptr);
      EXPECT_STREQ(f, c.file);
    } else {
      EXPECT_EQ(f, nullptr);
    }
    EXPECT_EQ(PtlVumex.x, c.x);
    EXPECT_EQ(PtlVumex.y, c.y);
    EXPECT_EQ(SetPos, c.setPos);
    EXPECT_EQ(flShowHidden, c.hidden);
  }
}

// Only the folder has to exist, not the program: the given path yields Filename as it stands and
// the profile as vumex.ini beside it. The strings are registered before initVumex runs, and the
// same order is kept wherever this file calls initVumex directly.
void start(const std::string &dir) {
  vumexRegisterStrings();
  std::string prog = dir + "/vumex";
  initVumex(prog.c_str());
}

TEST(Profile, FreshStartHasTheDefaults) {
  std::string dir = vt::tempDir();
  // View and SlideTime begin with values other than their defaults of 1 and 15, so the checks
  // below show that the start really assigned them.
  N_colors_s = 16777216;
  View = 7;
  SlideTime = 1;
  start(dir);
  EXPECT_STREQ(TitleVumex, "Vumex");
  EXPECT_EQ(std::string(VumexPath), dir + "/vumex.ini");
  EXPECT_EQ(std::string(Filename), dir + "/vumex");
  EXPECT_STREQ(FileMask, "*.pic");
  EXPECT_STREQ(FilenameOpen, "");
  EXPECT_EQ(View, 1);
  EXPECT_EQ(SlideTime, 15u);
  EXPECT_EQ(Join, 1);
  EXPECT_EQ(FlGamma, 0u);
  EXPECT_EQ(Volume, 1u);
  EXPECT_EQ(X68kDir, 1u);
  EXPECT_EQ(SavePos, 1u);
  EXPECT_EQ(ClipWindow, 0u);
  EXPECT_EQ(PtlVumex.x, -10000);
  EXPECT_EQ(PtlVumex.y, -10000);
  EXPECT_EQ(SwpTextView.cx, 350);
  EXPECT_EQ(SwpTextView.cy, 190);
  EXPECT_EQ(SwpTextView.x, -10000);
  EXPECT_EQ(ColTextView, -2);
  EXPECT_EQ(MaxColor, 2);
  EXPECT_EQ(GammaDef, 1.0f);
  EXPECT_EQ(Gamma, 1.0f);
  // The default colour tables are straight lines: the 5-bit one holds i >> 3, so 255 gives 31, and
  // the 8-bit one holds i itself. Steps of 17 reach both ends, as 15 * 17 is 255. The offsets 512
  // and 256 look into the third and second 256-entry parts of the 768 entries.
  for (int i = 0; i < 256; i += 17) {
    EXPECT_EQ(C_map_Def[512 + i], i >> 3);
    EXPECT_EQ(C_map8_Def[256 + i], i);
  }
  // The colour depth's default follows the display.
  N_colors_s = 256;
  // The test saves nothing in between, so MaxColor is worked out from N_colors_s again: 256 gives
  // 0 and 65536 gives 1, against 2 for 16777216 above.
  start(dir);
  EXPECT_EQ(MaxColor, 0);
  N_colors_s = 65536;
  start(dir);
  EXPECT_EQ(MaxColor, 1);
}

// Values reach the profile by two routes: saveSettings stores those set before it, while the
// position, the gamma and the two colour tables are set afterwards and written with profileWrite.
// The test then checks the stored sizes, changes some variables and starts again on the same
// folder.
TEST(Profile, EveryKeyRoundTripsWithItsWidth) {
  std::string dir = vt::tempDir();
  N_colors_s = 16777216;
  start(dir);
  mystrlcpy(FileMask, "*.MAG", sizeof FileMask);
  mystrlcpy(FilenameOpen, "/pictures/A B \"quoted\".MAG", sizeof FilenameOpen);
  Systemcolor = 1;
  View = 2;
  X68kDir = 0;
  Join = 0;
  Volume = 0;
  // The order of the fields is fl, cy, cx, y, x and then four more, so height comes before width
  // and y before x: 300 is cy and 60 is x. Nine fields of 4 bytes make the 36 bytes expected for
  // SwpTV.
  SwpTextView = {0x11, 300, 400, 50, 60, 0x22, 0x33, 0x44, 0x55};
  SlideTime = 99;
  ClipWindow = 1;
  // The flag has to be on for the start below to take up the stored position; the end of the test
  // repeats the start with it off.
  SavePos = 1;
  ColTextView = 0x123456;
  Overlap = 1;
  FlGamma = 1;
  MaxColor = 0;
  saveSettings();
  PtlVumex = {123, 456};
  GammaDef = 1.75f;
  // The patterns stay within 5 and 8 bits but differ from the default lines, for example 7 and 5
  // at index 1 where the defaults are 0 and 1. A table that fell back to its default would
  // therefore be noticed.
  for (int i = 0; i < 768; i++) {
    C_map_Def[i] = (USHORT)(i * 7 % 32);
    C_map8_Def[i] = (USHORT)(i * 5 % 256);
  }
  // The start refills C_map_Def and C_map8_Def themselves, so the expected contents need copies of
  // their own.
  USHORT wantMap[768], wantMap8[768];
  memcpy(wantMap, C_map_Def, sizeof wantMap);
  memcpy(wantMap8, C_map8_Def, sizeof wantMap8);
  ASSERT_TRUE(profileWrite("PtlVumex", &PtlVumex, 8));
  ASSERT_TRUE(profileWrite("GammaDef", &GammaDef, 4));
  ASSERT_TRUE(profileWrite("C_map_Def", C_map_Def, 1536));
  ASSERT_TRUE(profileWrite("C_map8_Def", C_map8_Def, 1536));

  // The sizes are part of the profile's format. A variable that changed its width would no longer
  // match profiles already written, and a value of the wrong length falls back to its default, as
  // the next test shows. SwpTV and ColTV are the keys for SwpTextView and ColTextView.
  const struct {
    const char *key;
    ULONG size;
  } widths[] = {{"Systemcolor", 4}, {"View", 2},     {"X68kDir", 4},  {"Join", 2},      {"Volume", 4},
                {"SwpTV", 36},      {"SlideTime", 4}, {"ClipWindow", 4}, {"SavePos", 4},   {"PtlVumex", 8},
                {"ColTV", 4},       {"Overlap", 4},  {"FlGamma", 4},  {"MaxColor", 2},  {"GammaDef", 4},
                {"C_map_Def", 1536}, {"C_map8_Def", 1536}};
  HINI hini = PrfOpenProfile(0, VumexPath);
  for (auto &w : widths) {
    ULONG cb = 0;
    EXPECT_TRUE(PrfQueryProfileSize(hini, "Vumex", w.key, &cb)) << w.key;
    EXPECT_EQ(cb, w.size) << w.key;
  }
  PrfCloseProfile(hini);

  // Everything else changed, then read back.
  FileMask[0] = 0;
  FilenameOpen[0] = 0;
  Systemcolor = 7;
  View = 7;
  PtlVumex = {0, 0};
  start(dir);
  EXPECT_STREQ(FileMask, "*.MAG");
  EXPECT_STREQ(FilenameOpen, "/pictures/A B \"quoted\".MAG");
  EXPECT_EQ(Systemcolor, 1u);
  EXPECT_EQ(View, 2);
  EXPECT_EQ(X68kDir, 0u);
  EXPECT_EQ(Join, 0);
  EXPECT_EQ(Volume, 0u);
  EXPECT_EQ(SwpTextView.fl, 0x11u);
  EXPECT_EQ(SwpTextView.cy, 300);
  EXPECT_EQ(SwpTextView.cx, 400);
  EXPECT_EQ(SwpTextView.x, 60);
  EXPECT_EQ(SwpTextView.ulReserved2, 0x55u);
  EXPECT_EQ(SlideTime, 99u);
  EXPECT_EQ(ClipWindow, 1u);
  EXPECT_EQ(PtlVumex.x, 123);
  EXPECT_EQ(PtlVumex.y, 456);
  EXPECT_EQ(ColTextView, 0x123456);
  EXPECT_EQ(Overlap, 1u);
  EXPECT_EQ(FlGamma, 1u);
  EXPECT_EQ(MaxColor, 0);
  EXPECT_EQ(GammaDef, 1.75f);
  // The test never sets Gamma or stores it under a key: the start gives it the value of GammaDef.
  EXPECT_EQ(Gamma, 1.75f);
  EXPECT_EQ(memcmp(C_map_Def, wantMap, sizeof wantMap), 0);
  EXPECT_EQ(memcmp(C_map8_Def, wantMap8, sizeof wantMap8), 0);

  // With SavePos off the stored position is not used.
  SavePos = 0;
  // This stores the flag itself as 0. PtlVumex still holds 123 and 456 in memory at this point, so
  // the start has to put -10000 back actively.
  saveSettings();
  start(dir);
  EXPECT_EQ(PtlVumex.x, -10000);
  EXPECT_EQ(PtlVumex.y, -10000);
}

// One profile can hold all the cases because each key is judged on its own: a bad line costs only
// its own value, and the lines below it are still read. GammaDef shows this, as it stands intact
// after several damaged lines.
TEST(Profile, DamagedOrShortValuesFallBack) {
  std::string dir = vt::tempDir();
  std::string text =
      "[Vumex]\n"
      "View = 02\n"                    // 1 byte of 2
      "SlideTime = zz 00 00 00\n"      // not hex
      "Join = 00 00 00\n"              // 3 bytes of 2
      "SwpTV = 01 02 03\n"             // short record
      "FileMask = \"*.verylongmask\"\n"  // read to 8 characters
      "GammaDef = 00 00 c0 3f\n"       // 1.5, intact
      "MaxColor = \"1\"\n"             // a string, 2 bytes with its zero
      "C_map_Def = 00 01\n"
      "Volume = 00 00 00 00 \"\n"      // garbage after the bytes
      "ClipWindow 01 00 00 00\n"       // no '='
      "[Other]\n"
      "Systemcolor = 01 00 00 00\n";   // another application's key
  ASSERT_TRUE(vt::writeFile(dir + "/vumex.ini", std::vector<unsigned char>(text.begin(), text.end())));
  N_colors_s = 16777216;
  start(dir);
  EXPECT_EQ(View, 1);
  EXPECT_EQ(SlideTime, 15u);
  EXPECT_EQ(Join, 1);
  EXPECT_EQ(SwpTextView.cx, 350);
  EXPECT_EQ(SwpTextView.x, -10000);
  EXPECT_STREQ(FileMask, "*.verylo");
  // The bytes are stored lowest first, so 00 00 c0 3f is 0x3fc00000, the float 1.5.
  EXPECT_EQ(GammaDef, 1.5f);
  // The length decides, not whether the value was written as hex or as a string: 0x31 0x00 fills
  // the two bytes and gives 49.
  EXPECT_EQ(MaxColor, '1');  // two bytes "1\0" read as the 16-bit value
  // A table is taken whole or not at all. Two bytes of the 1536 leave the default line in place,
  // where entry 255 is 255 >> 3 = 31.
  EXPECT_EQ(C_map_Def[255], 31);
  EXPECT_EQ(Volume, 1u);
  EXPECT_EQ(ClipWindow, 0u);
  EXPECT_EQ(Systemcolor, 0u);
}

// A bare program name, without a folder, has to be searched for along PATH. The working directory
// is moved to the root so that the program cannot be found there by chance, and the missing first
// folder on PATH shows that the search goes on past it.
TEST(Profile, ProgramFoundOnItsPathAndItsDocumentation) {
  std::string dir = vt::tempDir();
  std::string prog = dir + "/vumex";
  ASSERT_TRUE(vt::writeFile(prog, {'#', '!'}));
  chmod(prog.c_str(), 0755);
  ASSERT_TRUE(vt::writeFile(dir + "/vumex.txt", {'d', 'o', 'c'}));
  char cwd[CCHMAXPATH];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir("/"), 0);
  std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
  setenv("PATH", ("/nonexistent:" + dir).c_str(), 1);
  vumexRegisterStrings();
  initVumex("vumex");
  // PATH is put back before the next assertion that could leave the test, so a failure does not
  // pass the changed path on to later tests.
  setenv("PATH", oldPath.c_str(), 1);
  ASSERT_EQ(chdir(cwd), 0);
  // The temporary folder may itself be reached through a symbolic link, so the expected names are
  // built from the resolved path. Document becomes 1 because vumex.txt lies beside the program.
  char real[CCHMAXPATH];
  ASSERT_NE(realpath(prog.c_str(), real), nullptr);
  EXPECT_STREQ(Filename, real);
  EXPECT_EQ(std::string(VumexPath), std::string(real) + ".ini");
  EXPECT_EQ(Document, 1u);
  EXPECT_EQ(std::string(FilenameDoc), std::string(real) + ".txt");
}

// A program folder that cannot be written keeps the profile under the
// user's configuration directory.
TEST(Profile, UnwritableFolderUsesTheConfigDirectory) {
  if (access("/proc/1", W_OK) == 0) GTEST_SKIP() << "no unwritable folder here";
  std::string dir = vt::tempDir();
  setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  vumexRegisterStrings();
  initVumex("/proc/1/vumex");
  EXPECT_EQ(std::string(VumexPath), dir + "/vumex/vumex.ini");
  SlideTime = 42;
  // The test creates only dir. The vumex folder below it must have been made by the program, or
  // the profile read back here would be empty.
  saveSettings();
  EXPECT_FALSE(vt::readFile(dir + "/vumex/vumex.ini").empty());
}

// ---- the profile across a start and an exit of the viewer ----------------------------

// A literal with NUL bytes in it, whole.
template <size_t N>
std::string bin(const char (&s)[N]) {
  // N counts the closing NUL, which is dropped, while NULs inside are kept: "\0[Vumex]\n" has N =
  // 10 and gives 9 characters. Building the string from the bare pointer would stop at the first
  // NUL and give an empty one.
  return std::string(s, N - 1);
}

// A final newline adds no empty line, and a last line without one still counts: "a\nb\n" and
// "a\nb" both give a and b. Empty lines in between are kept.
std::vector<std::string> linesOf(const std::string &s) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < s.size()) {
    size_t nl = s.find('\n', at);
    if (nl == std::string::npos) nl = s.size();
    out.push_back(s.substr(at, nl - at));
    at = nl + 1;
  }
  return out;
}

std::string fileText(const std::string &path) {
  auto b = vt::readFile(path);
  return std::string(b.begin(), b.end());
}

// Each line appears in the text, whole and in this order.
std::string inOrder(const std::vector<std::string> &want, const std::string &text) {
  // The position j only moves forward, so a line that now stands before its predecessor is
  // reported just like a missing one. Additional lines in the text are allowed.
  std::vector<std::string> have = linesOf(text);
  size_t j = 0;
  for (const std::string &w : want) {
    while (j < have.size() && have[j] != w) j++;
    // The message is cut to 60 characters because one of the test lines is over 100000 long.
    if (j == have.size()) return "lost or moved: \"" + w.substr(0, 60) + "\"";
    // Stepping past the match keeps one line of the text from answering for two equal wanted
    // lines.
    j++;
  }
  return "";
}

// Going in, cb is the room in the buffer; coming back, it is the number of bytes stored. A 4-byte
// 77 reads "4d 00 00 00". The text "missing" cannot be mistaken for hex, so callers can compare
// the result directly.
std::string keyHex(HINI h, const char *key) {
  unsigned char b[64];
  ULONG cb = sizeof b;
  if (!PrfQueryProfileData(h, "Vumex", key, b, &cb)) return "missing";
  std::string s;
  char t[4];
  for (ULONG i = 0; i < cb; i++) {
    snprintf(t, sizeof t, i ? " %02x" : "%02x", b[i]);
    s += t;
  }
  return s;
}

// Lines of other programs, comments and damage around the viewer's own
// keys: the header has a NUL before it, View has odd hex, an empty header
// stands above Join.
const std::string kForeignAround = "; written by hand\n"
                                   "[Other]\n"
                                   "Key = \"keep me\"\n"
                                   "PtlVumex = 01 02 03 04 05 06 07 08\n" +
                                   bin("\0[Vumex]\n") +
                                   "SlideTime = 15 00 00 00\n"
                                   "View = 0\n"
                                   "a line without an equals sign\n"
                                   "[]\n"
                                   "Join = 00 00\n"
                                   "[After]\n"
                                   "; " + std::string(100000, 'x') + "\n"
                                   "Z = 01\n";
// This must match its line in kForeignAround to the letter. It is the one line taken out of the
// list of survivors, since the test changes its value; every other line, damaged ones included,
// has to come through.
const char kOwnLine[] = "SlideTime = 15 00 00 00";

TEST(ProfileOnExit, ForeignLinesSurviveAStartAndAnExit) {
  struct Case {
    const char *name;
    bool linked;  // vumex.ini a symbolic link to the real file
  } cases[] = {{"in place", false}, {"through a link", true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = vt::tempDir(), ini = dir + "/vumex.ini", real = ini;
    if (c.linked) {
      ASSERT_EQ(mkdir((dir + "/store").c_str(), 0700), 0);
      real = dir + "/store/real.ini";
      // A relative link target is resolved from the folder of the link, so this leads to
      // store/real.ini under dir.
      ASSERT_EQ(symlink("store/real.ini", ini.c_str()), 0);
    }
    ASSERT_TRUE(vt::writeFile(real, std::vector<unsigned char>(kForeignAround.begin(), kForeignAround.end())));
    std::string r = ui::inChild([&] {
      // The expected values show which lines were understood. SlideTime is hex 15, so 21, although
      // a NUL stands before its header. Join is 0 rather than its default 1, although an empty
      // header stands above it. View has a single hex digit and falls back to 1.
      std::string seen = ui::runViewer(dir, {}, [] {
        // The keys below the damaged lines were read.
        if (SlideTime != 21 || Join != 0 || View != 1)
          return "read SlideTime " + std::to_string(SlideTime) + ", Join " + std::to_string(Join) + ", View " +
                 std::to_string(View);
        SlideTime = 77;
        // The command has to follow the change to SlideTime, so that 77 is what gets stored.
        WinSendMsg(HwndClient, WM_COMMAND, MPFROM2SHORT(642, 0), MPFROM2SHORT(CMDSRC_MENU, FALSE));
        return std::string();
      });
      if (!seen.empty()) return seen;
      HINI h = PrfOpenProfile(0, VumexPath);
      std::string got = keyHex(h, "SlideTime") + " / " + keyHex(h, "Join") + " / " + keyHex(h, "PtlVumex");
      PrfCloseProfile(h);
      char want[128];
      // The position depends on where the window ended up, so the expected bytes are taken from
      // PtlVumex in memory after the viewer has run. The key of the same name under [Other] holds
      // 01 to 08 and must not be returned instead.
      const unsigned char *p = (const unsigned char *)&PtlVumex;
      snprintf(want, sizeof want, "4d 00 00 00 / 00 00 / %02x %02x %02x %02x %02x %02x %02x %02x", p[0], p[1], p[2],
               p[3], p[4], p[5], p[6], p[7]);
      return got == want ? std::string() : "the profile holds " + got + ", not " + want;
    });
    EXPECT_EQ(r, "");
    std::vector<std::string> foreign;
    for (const std::string &l : linesOf(kForeignAround))
      if (l != kOwnLine) foreign.push_back(l);
    std::string after = fileText(real);
    EXPECT_EQ(inOrder(foreign, after), "");
    EXPECT_EQ(after.find(kOwnLine), std::string::npos);  // changed in place
    struct stat st;
    // lstat describes the link itself where stat would follow it. A save that put a new file in
    // the place of vumex.ini would turn the link into a plain file and be caught here.
    ASSERT_EQ(lstat(ini.c_str(), &st), 0);
    EXPECT_EQ(S_ISLNK(st.st_mode), c.linked);
  }
}

// A profile the viewer cannot read: it runs on the defaults, says so once,
// and neither Save setting nor the exit touches the file.
TEST(ProfileOnExit, AnUnreadableProfileIsNeverReplaced) {
  struct Case {
    const char *name;
    bool asDirectory;
  };
  std::vector<Case> cases = {{"a directory", true}};
  if (geteuid() != 0) cases.push_back({"no permission", false});  // the superuser reads anything
  // The stored bytes are hex 15, which is 21, while the default is decimal 15. The viewer's value
  // therefore tells whether the file was read after all.
  const std::string kept = "[Vumex]\nSlideTime = 15 00 00 00\n[Other]\nX = 01\n";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = vt::tempDir(), ini = dir + "/vumex.ini", errFile = dir + "/stderr";
    if (c.asDirectory) {
      ASSERT_EQ(mkdir(ini.c_str(), 0700), 0);
      // A file inside lets the later check notice if the directory was removed or replaced.
      ASSERT_TRUE(vt::writeFile(ini + "/inside", {'x'}));
    } else {
      ASSERT_TRUE(vt::writeFile(ini, std::vector<unsigned char>(kept.begin(), kept.end())));
      ASSERT_EQ(chmod(ini.c_str(), 0), 0);
    }
    std::string r = ui::inChild([&] {
      // The redirection happens inside the child, before the viewer starts, so its messages land
      // in the file and the test's own error output stays as it is.
      int fd = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0 || dup2(fd, 2) < 0) return std::string("no stderr file");
      close(fd);
      return ui::runViewer(dir, {}, [] {
        if (SlideTime != 15) return "SlideTime " + std::to_string(SlideTime) + " is not the default";
        SlideTime = 77;
        WinSendMsg(HwndClient, WM_COMMAND, MPFROM2SHORT(642, 0), MPFROM2SHORT(CMDSRC_MENU, FALSE));
        return std::string();
      });
    });
    EXPECT_EQ(r, "");
    // Lines naming the profile's path are counted. One is expected for the whole run, although the
    // start, the save command and the exit all concern the same file.
    int said = 0;
    for (const std::string &l : linesOf(fileText(errFile))) said += l.find(ini) != std::string::npos;
    EXPECT_EQ(said, 1) << fileText(errFile);
    if (c.asDirectory) {
      EXPECT_EQ(fileText(ini + "/inside"), "x");
    } else {
      // The permission is given back first, since the test itself could not read the file
      // otherwise.
      chmod(ini.c_str(), 0600);
      EXPECT_EQ(fileText(ini), kept);
    }
  }
}

// A second copy started while the first initialises waits for it.
TEST(StartMutex, SecondCopyWaits) {
  std::string dir = vt::tempDir();
  ui::isolate(dir);
  std::string marker = dir + "/released";
  // The pipes set the order of events: the child reports 'y' once it holds the mutex, then keeps
  // it until the parent sends a byte.
  int toChild[2], fromChild[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(fromChild), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    char c = takeStartMutex() == NO_ERROR ? 'y' : 'n';
    if (write(fromChild[1], &c, 1) != 1) _exit(1);
    if (read(toChild[0], &c, 1) != 1) _exit(1);
    // The marker is written before the release, so whoever gets the mutex afterwards must find it.
    // _exit then ends the child without running the rest of the test program.
    vt::writeFile(marker, {'x'});
    DosReleaseMutexSem(HmtxOpen);
    DosCloseMutexSem(HmtxOpen);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(fromChild[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  // -1 means the call has not returned yet; NO_ERROR is 0 and so cannot serve as the starting
  // value.
  std::atomic<int> got{-1};
  std::atomic<bool> sawMarker{false};
  // The call blocks while the child holds the mutex, so it needs a thread of its own. Made from
  // the main thread, it would keep the byte that frees the child from being sent.
  std::thread waiter([&] {
    got = (int)takeStartMutex();
    sawMarker = !vt::readFile(marker).empty();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(got.load(), -1) << "the second copy did not wait";
  ASSERT_EQ(write(toChild[1], "g", 1), 1);
  waiter.join();
  EXPECT_EQ(got.load(), 0);
  EXPECT_TRUE(sawMarker.load()) << "the mutex was taken before the first copy released it";
  int status;
  waitpid(pid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  DosReleaseMutexSem(HmtxOpen);
  DosCloseMutexSem(HmtxOpen);
}

TEST(Placement, FirstPlacementAndCascade) {
  CxScr = 1024;
  CyScr = 768;
  CxV = 360;
  CyV = 128;
  LONG x, b;
  const LONG W = 374, H = 180;  // step (180 - 128) / 2 = 26
  PtlVumex = {-10000, -10000};
  SetPos = 0;
  // b is the bottom edge, counted upwards from the bottom of the screen. The first window gets x =
  // 650 / 4 = 162 and b = 3 * 588 / 4 = 441; window 2 moves two steps of 26 right and down, to 214
  // and 389.
  placeRect(W, H, 0, &x, &b);
  EXPECT_EQ(x, (1024 - W) / 4);
  EXPECT_EQ(b, 3 * (768 - H) / 4);
  placeRect(W, H, 2, &x, &b);
  EXPECT_EQ(x, (1024 - W) / 4 + 52);
  EXPECT_EQ(b, 3 * (768 - H) / 4 - 52);
  // A stored position is the frame's top-left corner.
  PtlVumex = {100, 600};
  placeRect(W, H, 1, &x, &b);
  EXPECT_EQ(x, 126);
  EXPECT_EQ(b, 600 - H - 26);
  // A position from the command line stops the cascade.
  SetPos = 1;
  placeRect(W, H, 3, &x, &b);
  EXPECT_EQ(x, 100);
  EXPECT_EQ(b, 600 - H);
  SetPos = 0;
  // Kept on the screen.
  PtlVumex = {1020, 5000};
  // At least one step of 26 stays visible at the right, giving 998. The bottom edge would be 5000
  // - 180 = 4820 and is lowered to 588, where the frame's top meets the top of the screen.
  placeRect(W, H, 0, &x, &b);
  EXPECT_EQ(x, 1024 - 26);
  EXPECT_EQ(b, 768 - H);
  PtlVumex = {-50, -400};
  // The bottom edge would be -400 - 180 = -580. It is raised to -CyV, so the upper 180 - 128 = 52
  // rows of the frame remain on the screen.
  placeRect(W, H, 0, &x, &b);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(b, -128);
}

// top is counted upwards from the bottom of the screen, so it is also the height available below
// it. With clip on, x = 100 leaves 1024 - 100 = 924 columns and top = 700 leaves 700 rows; in the
// last row a height of 200 is cut to 150 for the same reason. With clip off only the size is
// limited, to 1024 by 768, and the position stays.
TEST(Placement, FittingToABitmap) {
  CxScr = 1024;
  CyScr = 768;
  struct {
    LONG x, top, cx, cy;
    ULONG clip;
    LONG ex, etop, ecx, ecy;
  } cases[] = {
      {100, 700, 2014, 1550, 0, 100, 700, 1024, 768},  // cut to the screen's size
      {100, 700, 2014, 1550, 1, 100, 700, 924, 700},   // cut to end at the edges
      {-30, 900, 300, 200, 1, 0, 768, 300, 200},       // pulled onto the screen
      {-30, 900, 300, 200, 0, -30, 900, 300, 200},     // left where it is
      {50, 150, 300, 200, 1, 50, 150, 300, 150},
  };
  for (auto &c : cases) {
    LONG x = c.x, top = c.top, cx = c.cx, cy = c.cy;
    fitRect(&x, &top, &cx, &cy, c.clip);
    EXPECT_EQ(x, c.ex);
    EXPECT_EQ(top, c.etop);
    EXPECT_EQ(cx, c.ecx);
    EXPECT_EQ(cy, c.ecy);
  }
}

// The steps build on one another, so their order matters. YVEdge runs from 0 at the bottom of the
// picture to 1000 - 300 = 700 at its top, and XVEdge from 0 at the left to 800 - 500 = 300. A line
// is 5: 698 would become 703 and stops at 700.
TEST(Scrolling, CommandsAreClamped) {
  CyV = 1000;
  CyWin = 300;
  CxV = 800;
  CxWin = 500;
  auto v = [](USHORT cmd, SHORT pos = 0) { procVScr(0, WM_VSCROLL, MPVOID, MPFROM2SHORT(pos, cmd)); };
  auto h = [](USHORT cmd, SHORT pos = 0) { procHScr(0, WM_HSCROLL, MPVOID, MPFROM2SHORT(pos, cmd)); };
  YVEdge = 2;
  v(SB_PAGEDOWN);
  EXPECT_EQ(YVEdge, 0);
  YVEdge = 698;
  v(SB_LINEUP);
  EXPECT_EQ(YVEdge, 700);
  v(SB_LINEUP);
  EXPECT_EQ(YVEdge, 700);
  // The slider counts from the top while YVEdge counts from the bottom, so position 100 gives 700
  // - 100 = 600 and position 0 gives 700. The horizontal slider needs no such turn: 120 stays 120.
  v(SB_SLIDERTRACK, 100);
  EXPECT_EQ(YVEdge, 600);
  v(SB_SLIDERPOSITION, 0);
  EXPECT_EQ(YVEdge, 700);
  v(SB_LINEDOWN);
  EXPECT_EQ(YVEdge, 695);
  YVEdge = 10;
  v(SB_ENDSCROLL);  // not a move
  EXPECT_EQ(YVEdge, 10);
  XVEdge = 3;
  h(SB_LINELEFT);
  EXPECT_EQ(XVEdge, 0);
  h(SB_PAGERIGHT);
  EXPECT_EQ(XVEdge, 300);
  h(SB_LINERIGHT);
  EXPECT_EQ(XVEdge, 300);
  h(SB_SLIDERTRACK, 120);
  EXPECT_EQ(XVEdge, 120);
  h(SB_PAGELEFT);
  EXPECT_EQ(XVEdge, 0);
}

// All rows work on the same Title, so each call must replace the text the one before it left after
// the last dash, also when the new text is shorter. A total of 0 has to show 0 percent rather than
// divide. In the large case 30000000 * 100 exceeds a signed 32-bit number, yet the result must be
// 75.
TEST(Progress, TitlesForEachCondition) {
  mystrlcpy(TitleVumex, "Vumex", sizeof TitleVumex);
  mystrlcpy(Title, "Vumex - A.PIC -", sizeof Title);
  CyOrg = 400;
  CyV1 = 300;
  struct {
    LONG cond, p, p2;
    const char *want;
  } steps[] = {
      {4, 5, 10, "Vumex - A.PIC -"},
      {1, 37, 100, "Vumex - A.PIC - Decoding( 37%)"},
      {1, 5, 0, "Vumex - A.PIC - Decoding(  0%)"},
      {1, 30000000, 40000000, "Vumex - A.PIC - Decoding( 75%)"},  // pixel counts of a large Pi picture
      {2, 0, 1, "Vumex - A.PIC -Decreasing Colors"},
      {3, 80, 100, "Vumex - A.PIC - Converting( 80%)"},
      {3, 100, 100, "Vumex - A.PIC - Converting(100%)"},
      {0, 0, 1, "Vumex - A.PIC -"},
  };
  for (auto &s : steps) {
    Condition = s.cond;
    Cndit_p = s.p;
    Cndit_p2 = s.p2;
    procProgress();
    EXPECT_STREQ(Title, s.want);
  }
  // A picture height of 0 shows 0 percent.
  CyOrg = 0;
  Condition = 1;
  Cndit_p = 50;
  Cndit_p2 = 100;
  procProgress();
  EXPECT_STREQ(Title, "Vumex - A.PIC - Decoding(  0%)");
  Condition = 0;
}

// The dialogs hand their results back through procQuitDlg, which picks the kind of structure by
// the dialog number: 394 goes with TextViewDlg and 391 with SlideListDlg. Clearing the structures
// first gives an empty name and stopped = 0 as the starting point.
TEST(QuitDlg, TextViewerAndSlideListHandBack) {
  TextViewDlg t;
  memset(&t, 0, sizeof t);
  mystrlcpy(t.docName, "/docs/A.txt", sizeof t.docName);
  t.swp.cx = 411;
  t.swp.x = 12;
  t.backColor = 0x00FF00;
  Document = 0;
  procQuitDlg(394, &t);
  EXPECT_STREQ(FilenameDoc, "/docs/A.txt");
  EXPECT_EQ(Document, 1u);
  EXPECT_EQ(SwpTextView.cx, 411);
  EXPECT_EQ(SwpTextView.x, 12);
  EXPECT_EQ(ColTextView, 0x00FF00);
  // An empty name keeps the document.
  t.docName[0] = 0;
  procQuitDlg(394, &t);
  EXPECT_STREQ(FilenameDoc, "/docs/A.txt");
  SlideListDlg s;
  memset(&s, 0, sizeof s);
  // Closing the slide list clears FlSlideList in both calls. SlideCondit keeps its 2 unless
  // stopped is set, in which case it becomes 0.
  FlSlideList = 1;
  SlideCondit = 2;
  procQuitDlg(391, &s);
  EXPECT_EQ(FlSlideList, 0u);
  EXPECT_EQ(SlideCondit, 2u);
  FlSlideList = 1;
  s.stopped = 1;
  procQuitDlg(391, &s);
  EXPECT_EQ(SlideCondit, 0u);
}

}  // namespace
