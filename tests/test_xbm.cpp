// The X bitmap decoder: samples against their reference decodes and small
// hand-made files for bit order, padding and bad input.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "testutil.h"

namespace {

class Xbm : public ::testing::Test {
protected:
  vt::Boxes boxes;
  std::string dir = vt::tempDir();
  int decode(const std::string &text) {
    std::string path = dir + "/T.XBM";
    EXPECT_TRUE(vt::writeFile(path, std::vector<unsigned char>(text.begin(), text.end())));
    boxes.clear();
    return xbm_main(path.c_str());
  }
  // 1 for black, 0 for white.
  int black(int x, int y) { return Gbuf[1024 + (size_t)y * CxOrg + x] == 0; }
};

TEST_F(Xbm, SamplesMatchReferences) {
  for (const char *f : {"CHK.XBM", "W13.XBM", "W13X10.XBM", "LINESIM.XBM", "HOT.XBM"}) {
    SCOPED_TRACE(f);
    boxes.clear();
    ASSERT_EQ(xbm_main(vt::sample(std::string("xbm/") + f).c_str()), 1);
    EXPECT_TRUE(boxes.seen.empty());
    EXPECT_EQ(FlGbuf, 1);
    EXPECT_TRUE(vt::sameAsReference(vt::gbufRgb(), std::string(f) + ".imagemagick.ppm"));
  }
}

TEST_F(Xbm, ConverterRawOutputMatchesReferences) {
  for (const char *f : {"CHK.XBM", "W13.XBM", "W13X10.XBM", "LINESIM.XBM", "HOT.XBM"}) {
    SCOPED_TRACE(f);
    std::string out = dir + "/out.ppm", err;
    ASSERT_EQ(vt::runConv({"--format", "raw", vt::sample(std::string("xbm/") + f), out}, &err), 0) << err;
    vt::Rgb got;
    ASSERT_TRUE(vt::readPpm(out, got));
    EXPECT_TRUE(vt::sameAsReference(got, std::string(f) + ".imagemagick.ppm"));
  }
}

// Bits are taken from the least significant up; every row starts with a
// new byte.
TEST_F(Xbm, BitOrderAndRows) {
  ASSERT_EQ(decode("#define t_width 16\n#define t_height 2\nstatic char t_bits[] = {\n0x01, 0x80, 0xff, 0x00};\n"), 1);
  EXPECT_TRUE(boxes.seen.empty());
  ASSERT_EQ(CxOrg, 16);
  ASSERT_EQ(CyOrg, 2);
  for (int x = 0; x < 16; x++) {
    EXPECT_EQ(black(x, 0), x == 0 || x == 15) << x;
    EXPECT_EQ(black(x, 1), x < 8) << x;
  }
  // The palette: black, white, the rest zero.
  const unsigned char pal[8] = {0, 0, 0, 0, 255, 255, 255, 0};
  EXPECT_EQ(memcmp(Gbuf, pal, 8), 0);
  for (int i = 8; i < 1024; i++) ASSERT_EQ(Gbuf[i], 0) << i;
  EXPECT_EQ(Filetype, FT_XBM);
  EXPECT_STREQ(Info1, "");
  EXPECT_STREQ(Info2, "");
  EXPECT_STREQ(Author, "(N.A.)");
  EXPECT_EQ(Comment, 0u);
  EXPECT_EQ(N_colors_o, 2);
  EXPECT_EQ(C_map_Org[0], 0xFF00);
  EXPECT_EQ(C_map_Org[0x7FFF], 0xFF00);
}

// A width of 10 takes two bytes a row; the upper 6 bits of the second byte
// are ignored. Names and hexadecimal digits in either case.
TEST_F(Xbm, PaddingBitsAndCase) {
  ASSERT_EQ(decode("#define T_WIDTH 10\n#define t_Height 0X2\nstatic char t_bits[] = { 0x55,\n0XFF, 0xFE, 0xaa, 0x01 };\n"), 1);
  const char *rows[2] = {"1111111101", "0101010110"};
  for (int y = 0; y < 2; y++)
    for (int x = 0; x < 10; x++) EXPECT_EQ(black(x, y), rows[y][x] == '1') << x << "," << y;
}

// The X10 form: 16 bits a number, a new number for every row.
TEST_F(Xbm, ShortArrayTakesSixteenBits) {
  ASSERT_EQ(decode("#define t_width 20\n#define t_height 2\nstatic short t_bits[] = {\n0xffff, 0x0005, 0x8001, 0xfff0};\n"), 1);
  EXPECT_TRUE(boxes.seen.empty());
  const char *rows[2] = {"11111111111111111010", "10000000000000010000"};
  for (int y = 0; y < 2; y++)
    for (int x = 0; x < 20; x++) EXPECT_EQ(black(x, y), rows[y][x] == '1') << x << "," << y;
}

TEST_F(Xbm, BothDefinesOnOneLine) {
  ASSERT_EQ(decode("width=3 height 1\n{\n5\n"), 1);
  EXPECT_EQ(CxOrg, 3);
  EXPECT_EQ(CyOrg, 1);
  EXPECT_EQ(black(0, 0), 1);
  EXPECT_EQ(black(1, 0), 0);
  EXPECT_EQ(black(2, 0), 1);
}

TEST_F(Xbm, EarlyEndWarnsOnceAndLeavesWhite) {
  ASSERT_EQ(decode("#define t_width 8\n#define t_height 3\nstatic char t_bits[] = {\n0xff,\n"), 1);
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text, vt::stringRes(13) + "\n(処理は続行します)");
  for (int x = 0; x < 8; x++) {
    EXPECT_EQ(black(x, 0), 1);
    EXPECT_EQ(black(x, 1), 0);
    EXPECT_EQ(black(x, 2), 0);
  }
}

TEST_F(Xbm, MissingFileDiscardsThePicture) {
  boxes.clear();
  EXPECT_EQ(xbm_main((dir + "/none.xbm").c_str()), 0);
  EXPECT_EQ(boxes.count(14), 1u);
  EXPECT_EQ(Gbuf, nullptr);
  EXPECT_EQ(FlGbuf, 0);
  EXPECT_EQ(Nofile, 1u);
}

struct BadCase {
  const char *file;
  USHORT message;
};

TEST_F(Xbm, BadFilesAreRefused) {
  const BadCase cases[] = {
      {"", 6},
      {"#define t_width 8\n#define t_height 8\n", 6},
      {"#define t_height 8\nstatic char t_bits[] = {0};\n", 6},
      {"#define t_width 8\nstatic char t_bits[] = {0};\n", 6},
      {"#define t_width 0\n#define t_height 8\n{\n", 6},
      {"#define t_width -4\n#define t_height 8\n{\n", 6},
      {"#define t_width\n#define t_height 8\n{\n", 6},
      {"WIDTH", 6},
      {"#define t_width 2147483647\n#define t_height 2147483647\n{\n", 7},
  };
  for (const BadCase &c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(decode(c.file), 0);
    EXPECT_EQ(boxes.count(c.message), 1u);
    EXPECT_EQ(Gbuf, nullptr);
    EXPECT_EQ(FileBuf, nullptr);
    EXPECT_EQ(Condition, 0);
  }
}

}  // namespace
