// Split PIC pictures: two files of equal size shown as one, upper half on top.
// The halves are real files of two independent encoders of the same size.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "testutil.h"

namespace {

// Fixture that puts samples under paired names in a directory of its own, decodes the halves
// singly for reference and then runs the normal load on one of them. Join and FlGamma are set
// before each test, so a test may change Join without restoring it; the memory limit is lifted
// afterwards.
struct Join_ : ::testing::Test {
  vt::Boxes boxes;
  std::string dir = vt::tempDir();
  Join_() {
    Join = 1;
    FlGamma = 0;
  }
  ~Join_() override { pmSetAllocLimit(0); }
  std::string put(const std::string &name, const std::string &sample) {
    std::string p = dir + "/" + name;
    vt::writeFile(p, vt::readFile(vt::sample("pic/" + sample)));
    return p;
  }
  std::string putBytes(const std::string &name, const std::vector<unsigned char> &d) {
    std::string p = dir + "/" + name;
    vt::writeFile(p, d);
    return p;
  }
  // One file decoded alone: its pixels and histogram.
  struct Alone {
    vt::Rgb rgb;
    std::vector<USHORT> hist;
  };
  // Decodes without looking for a partner and copies the results out of the globals, because the
  // next decoding overwrites both Gbuf and C_map_Org. Call it before the load under test, not
  // between the load and its checks.
  static Alone alone(const std::string &path) {
    Alone a;
    EXPECT_EQ(pic_main(path.c_str(), 0), 1);
    a.rgb = vt::gbufRgb();
    a.hist.assign(C_map_Org, C_map_Org + 32768);
    return a;
  }
  // Sets the globals a load starts from. Nofile and Condition are given values that differ from
  // those a failed load leaves, 1 and 0, so the failure test can see them change.
  static void load(const std::string &path) {
    mystrlcpy(FilenameOpen, path.c_str(), sizeof FilenameOpen);
    Nofile = 0;
    Condition = 4;
    loadRun(FilenameOpen);
  }
  static std::string title(const std::string &base) { return std::string(TitleVumex) + " - " + base + " -"; }
  // Comparing the texts with an empty list makes a failing test print the messages that came up.
  std::vector<std::string> messages() const {
    std::vector<std::string> m;
    for (const vt::Box &b : boxes.seen) m.push_back(b.text);
    return m;
  }
};

TEST_F(Join_, LowerHalfOpensBothWithTheUpperOnTop) {
  std::string u = put("CATU.PIC", "ROSE15.PIC");
  std::string d = put("CATD.PIC", "JROSE.PIC");
  Alone up = alone(u), low = alone(d);
  boxes.clear();
  load(d);
  EXPECT_EQ(messages(), std::vector<std::string>{});
  ASSERT_EQ(CxOrg, 70);
  ASSERT_EQ(CyOrg, 92);
  EXPECT_EQ(FlGbuf, 2);
  EXPECT_EQ(std::string(Title), title("CATU&D.PIC"));
  vt::Rgb both = vt::gbufRgb();
  // One half is 70 * 46 * 3 = 9660 bytes. Rows are stored from the top, so the upper half fills
  // exactly the first 9660 bytes of the joined picture.
  size_t half = up.rgb.px.size();
  EXPECT_TRUE(std::equal(both.px.begin(), both.px.begin() + (long)half, up.rgb.px.begin())) << "upper half";
  EXPECT_TRUE(std::equal(both.px.begin() + (long)half, both.px.end(), low.rgb.px.begin())) << "lower half";
  // One histogram over both halves.
  size_t wrong = 0;
  // Differences are counted and checked once, which avoids up to 32768 separate failures.
  for (int k = 0; k < 32768; k++) wrong += C_map_Org[k] != up.hist[k] + low.hist[k];
  EXPECT_EQ(wrong, 0u);
}

TEST_F(Join_, ConverterWritesTheJoinedPictureUnlessTold) {
  put("CATU.PIC", "ROSE15.PIC");
  std::string d = put("CATD.PIC", "JROSE.PIC");
  std::string out = dir + "/out.ppm", err;
  ASSERT_EQ(vt::runConv({"--format", "raw", d, out}, &err), 0) << err;
  vt::Rgb r;
  ASSERT_TRUE(vt::readPpm(out, r));
  EXPECT_EQ(r.w, 70);
  EXPECT_EQ(r.h, 92);
  // The same file and output again: only the option differs, and the height falls from 92 to the
  // single half's 46.
  ASSERT_EQ(vt::runConv({"--no-join", "--format", "raw", d, out}, &err), 0) << err;
  ASSERT_TRUE(vt::readPpm(out, r));
  EXPECT_EQ(r.h, 46);
}

TEST_F(Join_, PairsAndSizes) {
  // In the first case the lower half is opened but the upper one is shown alone, title included.
  // In the second both S and D exist beside U, and S must win.
  struct Case {
    const char *what;
    std::vector<std::pair<const char *, const char *>> files;  // name, sample
    const char *open;
    const char *top;     // file decoded into the upper half (or alone)
    const char *bottom;  // or null when decoded alone
    const char *title;
  } cases[] = {
      {"different sizes: the upper half alone", {{"CATU.PIC", "ROSE15.PIC"}, {"CATD.PIC", "DOT1.PIC"}}, "CATD.PIC", "CATU.PIC", nullptr, "CATU.PIC"},
      {"U prefers S to D", {{"CATU.PIC", "ROSE15.PIC"}, {"CATS.PIC", "JROSE.PIC"}, {"CATD.PIC", "ROSE16.PIC"}}, "CATU.PIC", "CATU.PIC", "CATS.PIC", "CATU&S.PIC"},
      {"B opens A above it", {{"DOGA.PIC", "LINES15.PIC"}, {"DOGB.PIC", "JLINES.PIC"}}, "DOGB.PIC", "DOGA.PIC", "DOGB.PIC", "DOGA&B.PIC"},
      {"no partner", {{"CATU.PIC", "ROSE15.PIC"}}, "CATU.PIC", "CATU.PIC", nullptr, "CATU.PIC"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh directory keeps files of an earlier case from being found as partners.
    dir = vt::tempDir();
    for (auto &f : c.files) put(f.first, f.second);
    Alone top = alone(dir + "/" + c.top);
    Alone bottom;
    if (c.bottom) bottom = alone(dir + "/" + c.bottom);
    boxes.clear();
    load(dir + "/" + c.open);
    EXPECT_EQ(messages(), std::vector<std::string>{});
    EXPECT_EQ(std::string(Title), title(c.title));
    std::vector<unsigned char> want = top.rgb.px;
    if (c.bottom) want.insert(want.end(), bottom.rgb.px.begin(), bottom.rgb.px.end());
    EXPECT_EQ(CyOrg, top.rgb.h * (c.bottom ? 2 : 1));
    EXPECT_TRUE(vt::gbufRgb().px == want);
  }
}

TEST_F(Join_, JoinSwitchedOffOpensTheFileAlone) {
  put("CATU.PIC", "ROSE15.PIC");
  std::string d = put("CATD.PIC", "JROSE.PIC");
  Join = 0;
  load(d);
  EXPECT_EQ(CyOrg, 46);
  EXPECT_EQ(std::string(Title), title("CATD.PIC"));
}

TEST_F(Join_, TruncatedLowerHalfWarnsAndStillJoins) {
  put("CATU.PIC", "ROSE15.PIC");
  std::vector<unsigned char> low = vt::readFile(vt::sample("pic/JROSE.PIC"));
  low.resize(low.size() / 2);
  std::string d = putBytes("CATD.PIC", low);
  load(d);
  EXPECT_EQ(boxes.count(13), 1u);
  EXPECT_EQ(CyOrg, 92);
  EXPECT_EQ(std::string(Title), title("CATU&D.PIC"));
  // The last pixel starts at (70 * 92 - 1) * 3 = 19317. The OR of its three bytes is 0 only if all
  // three are.
  const unsigned char *last = Gbuf + (70 * 92 - 1) * 3;
  EXPECT_EQ(last[0] | last[1] | last[2], 0) << "the lost end of the lower half is black";
}

TEST_F(Join_, FailuresFailTheWholeLoad) {
  std::vector<unsigned char> noEnd = {'P', 'I', 'C', 'x', 'y'};
  // For the memory case one half's 9660 bytes of pixels fit under the limit of 15000, while the
  // 19320 of both do not.
  struct Case {
    const char *what;
    std::vector<unsigned char> lower;  // empty: a copy of the upper half
    size_t allocLimit;
    USHORT message;
  } cases[] = {
      {"lower half with a broken header", noEnd, 0, 13},
      {"no memory for both halves", {}, 15000, 7},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    dir = vt::tempDir();
    put("CATU.PIC", "ROSE15.PIC");
    std::string d = c.lower.empty() ? put("CATD.PIC", "ROSE15.PIC") : putBytes("CATD.PIC", c.lower);
    boxes.clear();
    pmSetAllocLimit(c.allocLimit);
    load(d);
    pmSetAllocLimit(0);
    EXPECT_TRUE(boxes.has(c.message));
    EXPECT_EQ(FlGbuf, 0);
    EXPECT_EQ(Nofile, 1u);
    EXPECT_EQ(Condition, 0);
    // Starting from 1 means the check passes only if the query really reports 0, a semaphore
    // nobody holds.
    ULONG count = 1;
    PID pid;
    TID tid;
    DosQueryMutexSem(HmtxLoad, &pid, &tid, &count);
    EXPECT_EQ(count, 0u) << "the load lock is free again";
  }
}

TEST_F(Join_, SecondPassRefusesAHalfWhoseSizeChanged) {
  std::string u = put("CATU.PIC", "ROSE15.PIC");
  // Mode 2 decodes into a buffer already in Gbuf, with its size in CxOrg and CyOrg. This one is
  // made for 10 x 10 while the file is larger, so decoding would overrun it. It starts zeroed, so
  // a stray write within its 302 bytes shows.
  unsigned char *buf = (unsigned char *)mycalloc(10 * 10 * 3 + 2, 1);
  ASSERT_NE(buf, nullptr);
  myfree(Gbuf);
  Gbuf = buf;
  CxOrg = 10;
  CyOrg = 10;
  EXPECT_EQ(pic_main(u.c_str(), 2), 0);
  EXPECT_TRUE(boxes.has(6));
  EXPECT_EQ(Gbuf, buf) << "the caller's buffer stays the caller's";
  for (int i = 0; i < 302; i++) ASSERT_EQ(buf[i], 0) << "nothing written at " << i;
}

}  // namespace
