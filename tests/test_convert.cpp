// The converter as a whole: options that reach past one decoder.
#include <gtest/gtest.h>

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
