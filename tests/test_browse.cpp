// The list the viewer steps through: name order, which files count, split
// pictures, the ends, and when a folder is read again.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "browse.h"
#include "testutil.h"
#include "vumex.h"

namespace {

// Collapses a result to its direction, so the table below pins only the order and not how large a
// value naturalCompare returns.
int sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

// Digit runs compare by value first: "x007" sorts before "x8" because 7 is less than 8, and the
// leading zeros put it after "x7" only once the values tie. Case likewise only breaks ties, as
// "ABC" against "abc" shows. The IMG pair has 20 and 21 digits, more than 64 bits hold, so a
// conversion to an integer would overflow. The last row needs bytes above 0x7f to sort after
// letters, which a signed char comparison would get wrong.
TEST(NaturalCompare, NumbersByValueLettersWithoutCase) {
  struct Case {
    const char *a, *b;
    int want;
  } cases[] = {
      {"A2.MAG", "A10.MAG", -1},  {"A10.MAG", "A2.MAG", 1},   {"a2.mag", "A10.MAG", -1},
      {"abc", "ABD", -1},         {"ABC", "abc", -1},         {"abc", "abc", 0},
      {"x9y", "x10y", -1},        {"x007", "x7", 1},          {"x007", "x8", -1},
      {"pic", "pic1", -1},        {"", "a", -1},              {"IMG99999999999999999999", "IMG100000000000000000000", -1},
      {"a1b2", "a1b10", -1},      {"B.PIC", "a.pic", 1},      {"z", "\xe3\x81\x82", -1},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(sign(naturalCompare(c.a, c.b)), c.want) << c.a << " vs " << c.b;
    // Swapping the arguments must flip the sign, or a sort using this order would be inconsistent.
    EXPECT_EQ(sign(naturalCompare(c.b, c.a)), -c.want) << c.b << " vs " << c.a;
  }
}

// Headers enough for the content test; a file's name decides nothing.
const std::string PicHead = "PIC\x1a some picture";
const std::string MagHead = "MAKI02  header";
const std::string PpmHead = "P6\n1 1\n255\nabc";

struct Browse : ::testing::Test {
  std::string dir;
  void SetUp() override {
    vumexInitState();
    // Set after vumexInitState() so that the expected lists rest on a known value; it makes
    // CATU.PIC and CATD.PIC count as one entry.
    Join = 1;
    browseReset();
    dir = vt::tempDir();
  }
  void put(const std::string &name, const std::string &content) {
    // A failed ASSERT leaves only this helper; the calling test runs on.
    ASSERT_TRUE(vt::writeFile(dir + "/" + name, std::vector<unsigned char>(content.begin(), content.end())));
  }
  std::vector<std::string> names(const std::vector<std::string> &paths) {
    std::vector<std::string> out;
    for (const std::string &p : paths) out.push_back(p.substr(p.rfind('/') + 1));
    return out;
  }
  // The folder's time of change set explicitly: no waiting on the clock.
  void touchDir(long sec) {
    // Call this after the last put() or unlink(), since adding or removing an entry moves the
    // folder's time to the present.
    struct timespec t[2] = {{sec, 0}, {sec, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, dir.c_str(), t, 0), 0);
  }
  // Makes eleven entries, of which seven are pictures: six in the list while the CAT halves are
  // joined. The text files, the empty file and the directory named like a picture must all stay
  // out.
  void folder() {
    put("A10.MAG", MagHead);
    put("a2.mag", MagHead);
    put("A1.PPM", PpmHead);
    put("B20.PPM", PpmHead);
    put("b3.ppm", PpmHead);
    put("CATU.PIC", PicHead);
    put("CATD.PIC", PicHead);
    put("readme.txt", "not a picture");
    put("FAKE.PIC", "text with a picture's extension");
    put("EMPTY.MAG", "");
    ASSERT_EQ(mkdir((dir + "/DIR.PIC").c_str(), 0700), 0);
  }
};

TEST_F(Browse, AFolderListsItsPicturesInNaturalOrderWithPairsOnce) {
  folder();
  // The pair is listed under CATU.PIC, though CATD.PIC sorts first by name.
  std::vector<std::string> want = {"A1.PPM", "a2.mag", "A10.MAG", "b3.ppm", "B20.PPM", "CATU.PIC"};
  EXPECT_EQ(names(browseScan(dir.c_str())), want);
  Join = 0;  // without joining both halves are pictures of their own
  want = {"A1.PPM", "a2.mag", "A10.MAG", "b3.ppm", "B20.PPM", "CATD.PIC", "CATU.PIC"};
  EXPECT_EQ(names(browseScan(dir.c_str())), want);
}

TEST_F(Browse, StepsStopAtTheEnds) {
  folder();
  browseSetCurrent((dir + "/a2.mag").c_str());
  int at = 0, count = 0;
  ASSERT_TRUE(browsePosition(&at, &count));
  EXPECT_EQ(at, 2);
  EXPECT_EQ(count, 6);
  // Rows depend on their order, since browseStep() itself moves the current picture and each row
  // starts where the last one ended. Positions count from 1, and a step that returns "" leaves the
  // position as it was.
  struct Step {
    BrowseStep step;
    const char *want;  // "" at an end
    int at;
  } steps[] = {
      {BROWSE_PREV, "A1.PPM", 1},  {BROWSE_PREV, "", 1},        {BROWSE_FIRST, "", 1},
      {BROWSE_NEXT, "a2.mag", 2},  {BROWSE_LAST, "CATU.PIC", 6}, {BROWSE_NEXT, "", 6},
      {BROWSE_LAST, "", 6},        {BROWSE_PREV, "B20.PPM", 5}, {BROWSE_FIRST, "A1.PPM", 1},
  };
  for (const Step &s : steps) {
    std::string to = browseStep(s.step);
    EXPECT_EQ(to.empty() ? "" : to.substr(to.rfind('/') + 1), s.want) << "step " << s.step;
    ASSERT_TRUE(browsePosition(&at, &count));
    EXPECT_EQ(at, s.at);
  }
}

TEST_F(Browse, TheSecondHalfStandsAtItsPairsPlace) {
  folder();
  // CATD.PIC has no entry of its own here, so it takes the pair's place, 6, and stepping back
  // reaches entry 5.
  browseSetCurrent((dir + "/CATD.PIC").c_str());
  int at = 0, count = 0;
  ASSERT_TRUE(browsePosition(&at, &count));
  EXPECT_EQ(at, 6);
  EXPECT_EQ(browseStep(BROWSE_PREV), dir + "/B20.PPM");
}

TEST_F(Browse, AFolderIsReadAgainOnlyWhenItChanged) {
  folder();
  touchDir(1000000);
  // Only differences from this count are checked, so scans made earlier don't matter.
  unsigned long scans = browseScans();
  browseSetCurrent((dir + "/A1.PPM").c_str());
  EXPECT_EQ(browseScans(), scans + 1);
  int at, count;
  for (int i = 0; i < 5; i++) {
    browseStep(BROWSE_NEXT);
    browseSetCurrent(browseStep(BROWSE_PREV).c_str());
    browsePosition(&at, &count);
  }
  EXPECT_EQ(browseScans(), scans + 1) << "steps in an unchanged folder read it once";
  EXPECT_EQ(count, 6);
  put("A3.MAG", MagHead);
  touchDir(1000001);
  // Asking for the position is enough to notice the new folder time and read again. A1.PPM stays
  // current, so the steps below pass a2.mag and reach the added A3.MAG.
  ASSERT_TRUE(browsePosition(&at, &count));
  EXPECT_EQ(browseScans(), scans + 2);
  EXPECT_EQ(count, 7);
  EXPECT_EQ(browseStep(BROWSE_NEXT), dir + "/a2.mag");
  EXPECT_EQ(browseStep(BROWSE_NEXT), dir + "/A3.MAG");
}

TEST_F(Browse, APictureThatLeftTheFolderStepsToItsNeighbours) {
  folder();
  browseSetCurrent((dir + "/A10.MAG").c_str());
  ASSERT_EQ(unlink((dir + "/A10.MAG").c_str()), 0);
  touchDir(2000000);
  int at, count;
  // The missing file has no position, yet its name still marks a place between a2.mag and b3.ppm
  // from which to step.
  EXPECT_FALSE(browsePosition(&at, &count));
  EXPECT_EQ(browseStep(BROWSE_NEXT), dir + "/b3.ppm");
  // The step above made b3.ppm current, so the missing name is set again before trying the other
  // direction.
  browseSetCurrent((dir + "/A10.MAG").c_str());
  EXPECT_EQ(browseStep(BROWSE_PREV), dir + "/a2.mag");
}

TEST_F(Browse, GivenFilesAreTheListInTheirOrder) {
  folder();
  // Reduces to b3.ppm, A1.PPM, CATD.PIC: the order given is kept rather than sorted, and the
  // second b3.ppm adds nothing.
  std::vector<std::string> given = {dir + "/b3.ppm", dir + "/readme.txt", dir + "/A1.PPM", dir + "/b3.ppm",
                                    dir + "/CATD.PIC"};
  browseSetFiles(given);
  browseSetCurrent((dir + "/A1.PPM").c_str());
  int at, count;
  ASSERT_TRUE(browsePosition(&at, &count));
  EXPECT_EQ(at, 2);
  EXPECT_EQ(count, 3) << "the text file and the repeated name left out";
  EXPECT_EQ(browseStep(BROWSE_NEXT), dir + "/CATD.PIC");
  EXPECT_EQ(browseStep(BROWSE_NEXT), "");
  EXPECT_EQ(browseStep(BROWSE_FIRST), dir + "/b3.ppm");
  // A picture opened from elsewhere makes its folder the list.
  browseSetCurrent((dir + "/A10.MAG").c_str());
  ASSERT_TRUE(browsePosition(&at, &count));
  EXPECT_EQ(at, 3);
  EXPECT_EQ(count, 6);
}

TEST_F(Browse, NoPictureNoList) {
  // Starting from 1 shows that a failed call still writes 0 to the position.
  int at = 1, count = 1;
  EXPECT_FALSE(browsePosition(&at, &count));
  EXPECT_EQ(at, 0);
  EXPECT_EQ(browseStep(BROWSE_NEXT), "");
  browseSetCurrent((dir + "/gone/A.PIC").c_str());
  EXPECT_FALSE(browsePosition(&at, &count));
  EXPECT_EQ(browseStep(BROWSE_LAST), "");
}

TEST(Recent, NewestFirstOnceAtMostEight) {
  RecentFiles.clear();
  // Ten additions leave 10 down to 3, as the oldest two drop off. Adding 5 again then moves it to
  // the front instead of listing it twice.
  for (int i = 1; i <= 10; i++) recentAdd(("/p/" + std::to_string(i)).c_str());
  recentAdd("/p/5");
  std::vector<std::string> want = {"/p/5", "/p/10", "/p/9", "/p/8", "/p/7", "/p/6", "/p/4", "/p/3"};
  EXPECT_EQ(RecentFiles, want);
  recentRemove("/p/9");
  // An empty name is ignored, so the size falls from 8 to 7 through the removal alone, and /p/8
  // moves up to index 2.
  recentAdd("");
  EXPECT_EQ(RecentFiles.size(), 7u);
  EXPECT_EQ(RecentFiles[2], "/p/8");
}

}  // namespace
