// The converter as a whole: options that reach past one decoder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <set>

#include "testutil.h"

TEST(Converter, SystemColoursComeFromTheLayersPalette) {
  std::string dir = vt::tempDir();
  std::string bmp = dir + "/sc.bmp", back = dir + "/sc.ppm";
  ASSERT_EQ(vt::runConv({"--depth", "256", "--system-colors", vt::sample("mag/ROSE256.MAG"), bmp}), 0);
  // Read the written bitmap back through the program's own BMP decoder.
  ASSERT_EQ(vt::runConv({"--format", "raw", bmp, back}), 0);
  vt::Rgb img;
  ASSERT_TRUE(vt::readPpm(back, img));
  std::set<ULONG> system;
  for (int i = 0; i < 256; i++) system.insert(pmSystemColour(i));
  std::set<ULONG> used;
  for (size_t i = 0; i < img.px.size(); i += 3) {
    ULONG c = (ULONG)img.px[i] << 16 | (ULONG)img.px[i + 1] << 8 | img.px[i + 2];
    EXPECT_TRUE(system.count(c)) << std::hex << c;
    used.insert(c);
    if (HasFailure()) break;
  }
  EXPECT_GT(used.size(), 8u) << "a picture in many colours, not one flat colour";
}

// The display bitmap keeps to the picture limit as the decoded picture
// does: a size asked for, or the widening of a pixel aspect, past the limit
// is refused with the limit's message and writes nothing.
TEST(Converter, TheBitmapMadeKeepsToThePictureLimit) {
  struct Case {
    const char *sample;
    std::vector<std::string> options;
    int status;
  } cases[] = {
      {"mag/DOT1.MAG", {"--size", "16384x16384"}, 1},
      {"mag/DOT1.MAG", {"--size", "16384x7812"}, 0},
      {"mag/DOT1.MAG", {"--size", "300x200", "--max-pixels", "59999"}, 1},
      {"mag/DOT1.MAG", {"--size", "300x200", "--max-pixels", "60000"}, 0},
      // 640 x 400 shown at 1280 x 400: the stored picture fits, the shown one not.
      {"pi/ASP21.PI", {"--max-pixels", "256000"}, 1},
      {"pi/ASP21.PI", {"--max-pixels", "512000"}, 0},
  };
  std::string dir = vt::tempDir();
  for (const Case &c : cases) {
    std::string out = dir + "/limit.bmp";
    std::vector<std::string> args = c.options;
    args.push_back(vt::sample(c.sample));
    args.push_back(out);
    std::string err;
    std::string what = std::string(c.sample) + " " + ::testing::PrintToString(c.options);
    EXPECT_EQ(vt::runConv(args, &err), c.status) << what << "\n" << err;
    EXPECT_EQ(access(out.c_str(), F_OK) == 0, c.status == 0) << what;
    unlink(out.c_str());
  }
}
