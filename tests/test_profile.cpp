// Profiles: a readable text file, strings quoted, data as hex bytes. A
// write changes its own key's line and keeps every other byte, replacing the
// file at once; damaged lines lose only themselves; a file that cannot be
// read whole is never written.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "testutil.h"

namespace {

// The iterator pair copies every byte, NUL and CR included, so comparisons against this string are
// exact.
std::string text(const std::string &path) {
  auto b = vt::readFile(path);
  return std::string(b.begin(), b.end());
}

bool put(const std::string &path, const std::string &s) {
  return vt::writeFile(path, std::vector<unsigned char>(s.begin(), s.end()));
}

// Names in a directory, dot files included.
std::vector<std::string> names(const std::string &dir) {
  // A directory that cannot be opened gives the same empty list as an empty one. Names come in
  // readdir order, which is unspecified, so the tests compare whole lists of at most one name and
  // otherwise only the size.
  std::vector<std::string> out;
  DIR *d = opendir(dir.c_str());
  if (!d) return out;
  while (struct dirent *e = readdir(d))
    if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) out.push_back(e->d_name);
  closedir(d);
  return out;
}

// The value of a data key as hex ("01 00"), or "missing".
std::string hexOf(HINI h, const char *app, const char *key) {
  // Bytes 02 00 give "02 00": the separating space is printed before each byte but the first, and
  // tmp holds exactly a space, two digits and the NUL. A value over 64 bytes would read as
  // "missing" too, because the query fails when the buffer is too small.
  unsigned char buf[64];
  ULONG cb = sizeof buf;
  if (!PrfQueryProfileData(h, app, key, buf, &cb)) return "missing";
  std::string s;
  char tmp[4];
  for (ULONG i = 0; i < cb; i++) {
    snprintf(tmp, sizeof tmp, i ? " %02x" : "%02x", buf[i]);
    s += tmp;
  }
  return s;
}

// The values written by most tests below. The expected file texts spell out the same bytes in hex,
// so a change here must be carried into kNewView and the "after" column of kDamage.
const unsigned char kView[2] = {0x02, 0x00};
const unsigned char kSlide[4] = {0x1e, 0x00, 0x00, 0x00};
const char kNewView[] = "View = 02 00";
const char kNewSlide[] = "SlideTime = 1e 00 00 00";

TEST(PrfFile, StringsAndDataRoundTripAndReadAsText) {
  std::string dir = vt::tempDir();
  std::string path = dir + "/p.ini";
  HINI h = PrfOpenProfile(0, path.c_str());
  ASSERT_NE(h, 0u);
  // Holds what a quoted, line-based format must escape: a quote, a backslash, a newline and
  // control characters, with multi-byte text after them. The newline would otherwise split the
  // value over two lines.
  const char *tricky = "a \"quoted\" \\ path\nsecond line\t\x01 日本語";
  ASSERT_TRUE(PrfWriteProfileString(h, "Vumex", "Text", tricky));
  // Covers zero, both sides of the sign bit, the highest byte and 0x0A, a line feed, which must
  // not end the line when stored.
  const unsigned char data[5] = {0x00, 0x7F, 0x80, 0xFF, 0x0A};
  ASSERT_TRUE(PrfWriteProfileData(h, "Vumex", "Data", data, 5));
  // The same key name in a second section with only two bytes. The query for it further down must
  // give length 2, not 5, which shows that keys are told apart by section.
  ASSERT_TRUE(PrfWriteProfileData(h, "Other", "Data", data, 2));
  PrfCloseProfile(h);

  std::string t = text(path);
  EXPECT_NE(t.find("[Vumex]"), std::string::npos);
  EXPECT_NE(t.find("Data = 00 7f 80 ff 0a"), std::string::npos) << t;
  // The match stops before the tab and the 0x01, so the file's spelling of those two is left open.
  // Only the comparison after reopening covers them.
  EXPECT_NE(t.find("Text = \"a \\\"quoted\\\" \\\\ path\\nsecond line"), std::string::npos) << t;
  // Nothing is left beside the profile.
  DIR *d = opendir(dir.c_str());
  int files = 0;
  while (struct dirent *e = readdir(d)) files += e->d_name[0] != '.';
  closedir(d);
  EXPECT_EQ(files, 1);

  h = PrfOpenProfile(0, path.c_str());
  char buf[256];
  ULONG n = PrfQueryProfileString(h, "Vumex", "Text", "def", buf, sizeof buf);
  EXPECT_STREQ(buf, tricky);
  // The returned length counts the terminating NUL.
  EXPECT_EQ(n, strlen(tricky) + 1);
  unsigned char got[8] = {0};
  ULONG cb = sizeof got;
  EXPECT_TRUE(PrfQueryProfileData(h, "Vumex", "Data", got, &cb));
  EXPECT_EQ(cb, 5u);
  EXPECT_EQ(memcmp(got, data, 5), 0);
  cb = 2;  // too small: the part that fits, and failure
  EXPECT_FALSE(PrfQueryProfileData(h, "Vumex", "Data", got, &cb));
  // On failure the count holds the number of bytes copied, not the size of the stored value.
  EXPECT_EQ(cb, 2u);
  cb = 8;
  EXPECT_TRUE(PrfQueryProfileData(h, "Other", "Data", got, &cb));
  EXPECT_EQ(cb, 2u);
  cb = 8;
  EXPECT_FALSE(PrfQueryProfileData(h, "Vumex", "Missing", got, &cb));
  PrfQueryProfileString(h, "Vumex", "Missing", "def", buf, sizeof buf);
  EXPECT_STREQ(buf, "def");
  // A cut string stays within the buffer.
  PrfQueryProfileString(h, "Vumex", "Text", nullptr, buf, 4);
  // A buffer of 4 takes three characters, here a, space and the quote, and the NUL.
  EXPECT_STREQ(buf, "a \"");
  // Rewriting and deleting.
  ASSERT_TRUE(PrfWriteProfileData(h, "Vumex", "Data", data, 1));
  // A null value deletes the key. The profile is then closed and opened again, so the checks that
  // follow see what reached the file and not what the handle remembers.
  ASSERT_TRUE(PrfWriteProfileString(h, "Vumex", "Text", nullptr));
  PrfCloseProfile(h);
  h = PrfOpenProfile(0, path.c_str());
  ULONG size = 0;
  EXPECT_TRUE(PrfQueryProfileSize(h, "Vumex", "Data", &size));
  EXPECT_EQ(size, 1u);
  EXPECT_FALSE(PrfQueryProfileSize(h, "Vumex", "Text", &size));
  PrfCloseProfile(h);
}

TEST(PrfFile, MissingOrUnwritableFile) {
  // With no directory there is no file to read and no place to make one: the open still gives a
  // usable handle, queries find nothing and writes report failure. Only the empty name is refused
  // at the open itself, with handle 0.
  HINI h = PrfOpenProfile(0, "/nonexistent-dir/p.ini");
  ASSERT_NE(h, 0u);  // opens empty
  ULONG cb = 4;
  unsigned char b[4];
  EXPECT_FALSE(PrfQueryProfileData(h, "Vumex", "View", b, &cb));
  EXPECT_FALSE(PrfWriteProfileData(h, "Vumex", "View", b, 2));
  PrfCloseProfile(h);
  EXPECT_EQ(PrfOpenProfile(0, ""), 0u);
}

// A literal with NUL bytes in it, whole.
template <size_t N>
std::string bin(const char (&s)[N]) {
  // Building from a plain char pointer would stop at the first NUL. N counts the literal's own
  // terminator, which is left off.
  return std::string(s, N - 1);
}

// Damaged and foreign content: what the program's keys read before a write,
// and the whole file after View (there or not) and SlideTime (new) are
// written. Everything but the program's own lines is kept byte for byte.
struct DamageCase {
  const char *name;
  std::string before;
  const char *view, *join;  // read before the writes, as hex
  std::string after;
};

std::string longComment() { return "; " + std::string(300000, 'x'); }

// The rows also fix where lines go. A readable View line is rewritten where it stands, the last
// one if there are two. A new key goes after the last key line of the last [Vumex] section, ahead
// of blank lines or comments that follow, and takes that section's line ending. In "odd hex",
// "View = 0" is no whole byte, so it stays as foreign text and a new View line follows Join. A
// missing final newline is added before anything is appended. Keep the order of the rows: the test
// below uses index 2 by number.
const DamageCase kDamage[] = {
    {"nul before the header", bin("# mine\n\0[Vumex]\nView = 01 00\nJoin = 00 00\n"), "01 00", "00 00",
     bin("# mine\n\0[Vumex]\nView = 02 00\nJoin = 00 00\nSlideTime = 1e 00 00 00\n")},
    {"empty header inserted", "[Vumex]\nView = 01 00\n[]\nJoin = 00 00\n", "01 00", "00 00",
     "[Vumex]\nView = 02 00\nSlideTime = 1e 00 00 00\n[]\nJoin = 00 00\n"},
    {"foreign sections and comments",
     "; top\n[Other]\nView = 09 09\n# about mine\n\n[Vumex]\n; my keys\nView = 01 00\n\n[Later]\nJoin = \"x\"\n",
     "01 00", "missing",
     "; top\n[Other]\nView = 09 09\n# about mine\n\n[Vumex]\n; my keys\nView = 02 00\nSlideTime = 1e 00 00 00\n\n"
     "[Later]\nJoin = \"x\"\n"},
    {"odd hex", "[Vumex]\nView = 0\nJoin = 00 00\n", "missing", "00 00",
     "[Vumex]\nView = 0\nJoin = 00 00\nView = 02 00\nSlideTime = 1e 00 00 00\n"},
    {"key without equals", "[Vumex]\nView 01 00\nJoin = 00 00\n", "missing", "00 00",
     "[Vumex]\nView 01 00\nJoin = 00 00\nView = 02 00\nSlideTime = 1e 00 00 00\n"},
    {"line over any limit", "[Vumex]\n" + longComment() + "\nView = 01 00\nJoin = 00 00\n", "01 00", "00 00",
     "[Vumex]\n" + longComment() + "\nView = 02 00\nJoin = 00 00\nSlideTime = 1e 00 00 00\n"},
    // The header is lost, its keys are not; the writes make a section of
    // their own and leave the old lines alone.
    {"own header without its bracket", "[Other]\nA = 01\n[Vumex\nView = 01 00\nJoin = 00 00\n", "01 00", "00 00",
     "[Other]\nA = 01\n[Vumex\nView = 01 00\nJoin = 00 00\n[Vumex]\nView = 02 00\nSlideTime = 1e 00 00 00\n"},
    {"binary junk, no last newline", bin("[Vumex]\n\xff\0\x01 junk\nView = 01 00"), "01 00", "missing",
     bin("[Vumex]\n\xff\0\x01 junk\nView = 02 00\nSlideTime = 1e 00 00 00\n")},
    {"crlf lines", "[Vumex]\r\nView = 01 00\r\n; end\r\n", "01 00", "missing",
     "[Vumex]\r\nView = 02 00\r\nSlideTime = 1e 00 00 00\r\n; end\r\n"},
    {"only a foreign section", "[Other]\nX = 01", "missing", "missing",
     "[Other]\nX = 01\n[Vumex]\nView = 02 00\nSlideTime = 1e 00 00 00\n"},
    {"the last of two wins", "[Vumex]\nView = 01 00\nView = 03 00\n", "03 00", "missing",
     "[Vumex]\nView = 01 00\nView = 02 00\nSlideTime = 1e 00 00 00\n"},
    {"section twice", "[Vumex]\nView = 01 00\n[Other]\nX = 01\n[Vumex]\nJoin = 00 00\n", "01 00", "00 00",
     "[Vumex]\nView = 02 00\n[Other]\nX = 01\n[Vumex]\nJoin = 00 00\nSlideTime = 1e 00 00 00\n"},
    {"keys above every header", "Join = 00 00\n[Other]\nX = 01\n", "missing", "00 00",
     "Join = 00 00\n[Other]\nX = 01\n[Vumex]\nView = 02 00\nSlideTime = 1e 00 00 00\n"},
    {"empty file", "", "missing", "missing",
     "# VUMEX profile: strings are quoted, other values are bytes in hex.\n[Vumex]\nView = 02 00\n"
     "SlideTime = 1e 00 00 00\n"},
};

// Every row reuses one path, so each put replaces what the row before it left. View is written
// ahead of SlideTime, and where both are new they appear in the file in that order.
TEST(PrfDamage, DamageLosesOnlyItselfAndWritesKeepEveryOtherByte) {
  std::string dir = vt::tempDir();
  for (const DamageCase &c : kDamage) {
    SCOPED_TRACE(c.name);
    std::string path = dir + "/p.ini";
    ASSERT_TRUE(put(path, c.before));
    HINI h = PrfOpenProfile(0, path.c_str());
    ASSERT_NE(h, 0u);
    EXPECT_EQ(hexOf(h, "Vumex", "View"), c.view);
    EXPECT_EQ(hexOf(h, "Vumex", "Join"), c.join);
    EXPECT_TRUE(PrfWriteProfileData(h, "Vumex", "View", kView, 2));
    EXPECT_TRUE(PrfWriteProfileData(h, "Vumex", "SlideTime", kSlide, 4));
    // The open handle must show its own write at once, without being reopened.
    EXPECT_EQ(hexOf(h, "Vumex", "View"), "02 00");
    PrfCloseProfile(h);
    // Compared with == inside EXPECT_TRUE so that a failure in the row with the 300,000 character
    // comment prints 400 bytes and not the whole file.
    EXPECT_TRUE(text(path) == c.after) << "got:\n" << text(path).substr(0, 400);
    // Read afresh: the new values, and nothing hidden by them.
    h = PrfOpenProfile(0, path.c_str());
    EXPECT_EQ(hexOf(h, "Vumex", "View"), "02 00");
    EXPECT_EQ(hexOf(h, "Vumex", "SlideTime"), "1e 00 00 00");
    // Join was never written, so it must read as it did before, including "missing" where damage
    // or a foreign section kept it from the program.
    EXPECT_EQ(hexOf(h, "Vumex", "Join"), c.join);
    PrfCloseProfile(h);
    // The list includes dot files, so a temporary file left behind by either write fails the row.
    EXPECT_EQ(names(dir), std::vector<std::string>{"p.ini"});
  }
  // A foreign application's keys stay its own.
  ASSERT_TRUE(put(dir + "/p.ini", kDamage[2].before));
  HINI h = PrfOpenProfile(0, (dir + "/p.ini").c_str());
  // Both sections of this row had a View. The writes to Vumex must leave this one at 09 09.
  EXPECT_EQ(hexOf(h, "Other", "View"), "09 09");
  char buf[8];
  PrfQueryProfileString(h, "Later", "Join", "", buf, sizeof buf);
  EXPECT_STREQ(buf, "x");
  PrfCloseProfile(h);
}

TEST(PrfDamage, DeletingAndRewritingTheSameValueTouchOnlyTheKey) {
  std::string dir = vt::tempDir(), path = dir + "/p.ini";
  std::string before = "; c\n[Vumex]\nView = 02 00\nJoin = 00 00\n[Other]\nJoin = 01 00\n";
  ASSERT_TRUE(put(path, before));
  struct stat st0, st1;
  ASSERT_EQ(stat(path.c_str(), &st0), 0);
  HINI h = PrfOpenProfile(0, path.c_str());
  // The same value again: the file is not replaced at all.
  EXPECT_TRUE(PrfWriteProfileData(h, "Vumex", "View", kView, 2));
  ASSERT_EQ(stat(path.c_str(), &st1), 0);
  // A write that changes something puts a new file in place, which would show as another inode
  // number.
  EXPECT_EQ(st0.st_ino, st1.st_ino);
  // A null pointer with length 0 deletes a data key. The Join under [Other] has the same name and
  // must stay.
  EXPECT_TRUE(PrfWriteProfileData(h, "Vumex", "Join", nullptr, 0));
  PrfCloseProfile(h);
  EXPECT_EQ(text(path), "; c\n[Vumex]\nView = 02 00\n[Other]\nJoin = 01 00\n");
}

// Someone else's change between the open and a write stays.
TEST(PrfFile, ChangesMadeSinceTheOpenStay) {
  std::string dir = vt::tempDir(), path = dir + "/p.ini";
  ASSERT_TRUE(put(path, "[Vumex]\nView = 01 00\n"));
  HINI h = PrfOpenProfile(0, path.c_str());
  // The handle has already read the shorter text. A write made from that copy alone would drop
  // [Editor], so the write has to start from the file as it is now.
  ASSERT_TRUE(put(path, "[Vumex]\nView = 01 00\n[Editor]\nNew = 01\n"));
  EXPECT_TRUE(PrfWriteProfileData(h, "Vumex", "View", kView, 2));
  PrfCloseProfile(h);
  EXPECT_EQ(text(path), "[Vumex]\nView = 02 00\n[Editor]\nNew = 01\n");
}

// A profile that cannot be read is never written, and stderr says so once.
TEST(PrfFile, UnreadableProfilesAreLeftAlone) {
  std::string dir = vt::tempDir();
  // One obstacle at the profile's path: make sets it up, and unchanged is asked after all the
  // writes have been refused. The functions hold references to the local strings of this test, so
  // those must outlive the list.
  struct Case {
    const char *name;
    std::string path;
    std::function<bool()> make, unchanged;
  };
  std::string asDir = dir + "/d/vumex.ini", below = dir + "/plain/vumex.ini", fifo = dir + "/fifo.ini",
              locked = dir + "/locked.ini";
  std::string lockedText = "[Vumex]\nView = 01 00\n[Other]\nX = 01\n";
  std::vector<Case> cases = {
      {"a directory", asDir, [&] { return mkdir((dir + "/d").c_str(), 0700) == 0 && mkdir(asDir.c_str(), 0700) == 0; },
       [&] { return names(asDir).empty(); }},
      {"below a file", below, [&] { return put(dir + "/plain", "not a directory"); },
       [&] { return text(dir + "/plain") == "not a directory"; }},
      {"a fifo", fifo, [&] { return mkfifo(fifo.c_str(), 0600) == 0; },
       [&] {
         // Only the type is checked. Reading a FIFO that has no writer could block the test.
         struct stat st;
         return stat(fifo.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
       }},
  };
  // Permissions do not stop the superuser.
  if (geteuid() != 0)
    cases.push_back({"no permission", locked, [&] { return put(locked, lockedText) && chmod(locked.c_str(), 0) == 0; },
                     [&] {
                       // Mode 0 shuts out the test as well, so the permission comes back before
                       // the text is compared.
                       chmod(locked.c_str(), 0600);
                       return text(locked) == lockedText;
                     }});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.make());
    testing::internal::CaptureStderr();
    // Two opens and four refused writes go through one capture, and exactly one line may come out.
    // The message is therefore given once per path, not once per handle or per write.
    for (int i = 0; i < 2; i++) {
      HINI h = PrfOpenProfile(0, c.path.c_str());
      ASSERT_NE(h, 0u);
      EXPECT_EQ(hexOf(h, "Vumex", "View"), "missing");
      EXPECT_FALSE(PrfWriteProfileData(h, "Vumex", "View", kView, 2));
      EXPECT_FALSE(PrfWriteProfileString(h, "Vumex", "FileMask", "*.mag"));
      PrfCloseProfile(h);
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find(c.path), std::string::npos) << err;
    EXPECT_TRUE(c.unchanged());
  }
  // For the path that is a directory, a stray new file would lie beside it in d, which the check
  // inside the directory does not see.
  EXPECT_EQ(names(dir + "/d"), std::vector<std::string>{"vumex.ini"});
}

// Above the cap the file is read up to it and never written.
TEST(PrfFile, AFileOverTheCapIsReadInPartAndNeverWritten) {
  std::string dir = vt::tempDir(), path = dir + "/p.ini";
  // 16 MiB, and it must match the limit in the profile code. View stands at the very start of the
  // text and Join at least 4096 bytes past the limit, so one is read and the other is not.
  const size_t cap = (size_t)16 << 20;
  std::string big = "[Vumex]\nView = 01 00\n";
  std::string filler = "; " + std::string(1000, 'f') + "\n";
  while (big.size() < cap + 4096) big += filler;
  big += "Join = 00 00\n";
  ASSERT_TRUE(put(path, big));
  testing::internal::CaptureStderr();
  HINI h = PrfOpenProfile(0, path.c_str());
  EXPECT_EQ(hexOf(h, "Vumex", "View"), "01 00");
  EXPECT_EQ(hexOf(h, "Vumex", "Join"), "missing");  // past the cap
  // View itself was read, yet the write must be refused: a file rebuilt from the part that was
  // read would lose its tail.
  EXPECT_FALSE(PrfWriteProfileData(h, "Vumex", "View", kView, 2));
  PrfCloseProfile(h);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find(path), std::string::npos) << err;
  EXPECT_TRUE(text(path) == big);

  // No write makes a file the next start could not read whole.
  big.resize(cap - 100);
  // The cut falls inside a filler line, so the leading newline closes it. These 22 bytes bring the
  // file to 78 below the cap. The 200 byte value needs 606 characters as a line and is refused,
  // while the new View is as long as the old one and fits.
  big += "\n[Vumex]\nView = 01 00\n";
  ASSERT_TRUE(put(path, big));
  h = PrfOpenProfile(0, path.c_str());
  std::vector<unsigned char> value(200, 0x55);
  EXPECT_FALSE(PrfWriteProfileData(h, "Vumex", "Big", value.data(), (ULONG)value.size()));
  // Being refused once does not block the handle: a later write that fits still succeeds.
  EXPECT_TRUE(PrfWriteProfileData(h, "Vumex", "View", kView, 2));
  PrfCloseProfile(h);
  EXPECT_EQ(text(path).size(), big.size());
  unlink(path.c_str());
}

// Through symbolic links the target is replaced; the links stay links.
TEST(PrfFile, ALinkedProfileIsWrittenThroughToItsTarget) {
  std::string dir = vt::tempDir();
  ASSERT_EQ(mkdir((dir + "/store").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((dir + "/conf").c_str(), 0700), 0);
  // The path opened leads to hop by an absolute link, and hop leads to the target by a relative
  // one. That one resolves only from conf, the directory hop lies in, not from the working
  // directory.
  std::string target = dir + "/store/real.ini", link = dir + "/conf/vumex.ini", hop = dir + "/conf/hop.ini";
  ASSERT_TRUE(put(target, "; kept\n[Vumex]\nView = 01 00\n"));
  // The target is replaced by a new file, so its mode has to be carried over. 0640 is set
  // explicitly so that the check below does not depend on the umask.
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  ASSERT_EQ(symlink("../store/real.ini", hop.c_str()), 0);  // relative to its directory
  ASSERT_EQ(symlink(hop.c_str(), link.c_str()), 0);
  HINI h = PrfOpenProfile(0, link.c_str());
  EXPECT_EQ(hexOf(h, "Vumex", "View"), "01 00");
  EXPECT_TRUE(PrfWriteProfileData(h, "Vumex", "View", kView, 2));
  PrfCloseProfile(h);
  struct stat st;
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(lstat(hop.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  char buf[256];
  // readlink adds no NUL, so the string is built from the returned length, and a failure gives an
  // empty string.
  ssize_t n = readlink(hop.c_str(), buf, sizeof buf);
  EXPECT_EQ(std::string(buf, n > 0 ? (size_t)n : 0), "../store/real.ini");
  EXPECT_EQ(text(target), "; kept\n[Vumex]\nView = 02 00\n");
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // Both directories are checked, since a leftover could lie beside the target or beside the
  // links.
  EXPECT_EQ(names(dir + "/store"), std::vector<std::string>{"real.ini"});
  EXPECT_EQ(names(dir + "/conf").size(), 2u);

  // A link whose target is not there yet: the target is made.
  std::string dangling = dir + "/conf/new.ini";
  ASSERT_EQ(symlink("../store/new.ini", dangling.c_str()), 0);
  h = PrfOpenProfile(0, dangling.c_str());
  EXPECT_TRUE(PrfWriteProfileData(h, "Vumex", "View", kView, 2));
  PrfCloseProfile(h);
  ASSERT_EQ(lstat(dangling.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_NE(text(dir + "/store/new.ini").find(kNewView), std::string::npos);
}

// A write that cannot complete (here: over the file size limit) leaves the
// old file as it was and no new file beside it.
TEST(PrfFile, AFailedWriteLeavesTheOldFile) {
  std::string dir = vt::tempDir(), path = dir + "/p.ini";
  std::string before = "; kept\n[Vumex]\nView = 01 00\n[Other]\nX = 01\n";
  ASSERT_TRUE(put(path, before));
  // The size limit and the ignored signal apply to a whole process, so they are set in a child and
  // the test program keeps its own.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // By default SIGXFSZ ends the process. Ignored, it lets the write call return an error, so the
    // code under test gets to report the failure and clean up.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl = {4096, 4096};
    setrlimit(RLIMIT_FSIZE, &rl);
    HINI h = PrfOpenProfile(0, path.c_str());
    // As hex text 8192 bytes take about 24 kB, well over the limit of 4096.
    std::vector<unsigned char> value(8192, 0x11);
    BOOL ok = PrfWriteProfileData(h, "Vumex", "View", value.data(), (ULONG)value.size());
    // The child exits 0 when the write failed, which is the result wanted here. _exit skips the
    // exit handlers and buffered output inherited from the parent.
    _exit(ok ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the write did not fail";
  EXPECT_EQ(text(path), before);
  EXPECT_EQ(names(dir), std::vector<std::string>{"p.ini"});
}

TEST(TaskList, EntriesOfLiveProgramsCount) {
  std::string dir = vt::tempDir();
  // Entries are kept under this directory, so a fresh one keeps programs running in the real
  // session out of the counts.
  setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  EXPECT_EQ(pmCountSwitchEntries("Vumex"), 0u);
  ULONG a = pmAddSwitchEntry("Vumex");
  ULONG b = pmAddSwitchEntry("Other");
  EXPECT_EQ(pmCountSwitchEntries("Vumex"), 1u);
  // The new title only begins with "Vumex" and still counts, so the match is not on the whole
  // title. Entry b keeps counting after a is removed.
  pmChangeSwitchEntry(b, "Vumex - A.PIC -");
  EXPECT_EQ(pmCountSwitchEntries("Vumex"), 2u);
  pmRemoveSwitchEntry(a);
  EXPECT_EQ(pmCountSwitchEntries("Vumex"), 1u);
  // An entry left behind by a program that ended is not counted (and goes).
  std::string stale = dir + "/vumex-sem/tasks/99999-0";
  // Written by hand because an entry added through pmAddSwitchEntry would belong to this live
  // process and be counted.
  ASSERT_TRUE(vt::writeFile(stale, {'V', 'u', 'm', 'e', 'x'}));
  EXPECT_EQ(pmCountSwitchEntries("Vumex"), 1u);
  // Counting is also what clears up: no content is left once the count above has been taken.
  EXPECT_TRUE(vt::readFile(stale).empty());
  pmRemoveSwitchEntry(b);
}

TEST(Modules, LoadByNameAndResources) {
  HMODULE h = 0;
  char failed[64] = "";
  // On failure the first buffer receives the name of the module that could not be loaded.
  EXPECT_EQ(DosLoadModule(failed, sizeof failed, "NOSUCHMODULE", &h), (APIRET)ERROR_MOD_NOT_FOUND);
  EXPECT_STREQ(failed, "NOSUCHMODULE");
  // The runtime library is a module beside the program.
  ASSERT_EQ(DosLoadModule(failed, sizeof failed, "VUMEXLIB", &h), (APIRET)NO_ERROR);
  PFN fn = nullptr;
  EXPECT_EQ(DosQueryProcAddr(h, 0, "myopen", &fn), (APIRET)NO_ERROR);
  // The looked-up address equals the one this program is linked to, so loading the library by name
  // gives the copy already in use and not a second one with its own state.
  EXPECT_EQ((void *)fn, (void *)&myopen);
  EXPECT_EQ(DosQueryProcAddr(h, 0, "nosuchfunction", &fn), (APIRET)ERROR_PROC_NOT_FOUND);
  EXPECT_EQ(pmModuleResources(h), nullptr);  // it has none
  EXPECT_EQ(DosFreeModule(h), (APIRET)NO_ERROR);
  // The first free used up the handle, so a repeat must be reported as an invalid handle.
  EXPECT_EQ(DosFreeModule(h), (APIRET)ERROR_INVALID_HANDLE);
}

}  // namespace
