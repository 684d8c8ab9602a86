// The X bitmap decoder: samples against their reference decodes and small
// hand-made files for bit order, padding and bad input.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "hostile.h"
#include "testutil.h"

namespace {

// The tests call xbm_main in their own process and read its results from the program's globals
// (Gbuf, CxOrg, Info1 and so on), while boxes collects the messages shown on the way. Those
// globals outlive a load, so a test that must prove a value was set by one load first puts
// something else there.
class Xbm : public ::testing::Test {
protected:
  vt::Boxes boxes;
  std::string dir = vt::tempDir();
  // Returns what xbm_main does: 1 for a picture, even one cut short, 0 for a refusal. Clearing
  // boxes first makes every later count belong to this load alone.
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

// The same references as above, reached through the converter program and a file instead of the
// globals.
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
  // 0x01 sets bit 0 of the first byte, so x = 0 is black; 0x80 sets bit 7 of the second, which is
  // x = 8 + 7 = 15. The second row is 0xff then 0x00: eight black pixels, eight white.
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
  // Data start on the line after the brace, so the 0x55 beside it is skipped. Row 0 is then 0xFF
  // and 0xFE, whose two lowest bits give 0, 1; row 1 is 0xaa and 0x01, giving 01010101 and 1, 0.
  ASSERT_EQ(decode("#define T_WIDTH 10\n#define t_Height 0X2\nstatic char t_bits[] = { 0x55,\n0XFF, 0xFE, 0xaa, 0x01 };\n"), 1);
  const char *rows[2] = {"1111111101", "0101010110"};
  for (int y = 0; y < 2; y++)
    for (int x = 0; x < 10; x++) EXPECT_EQ(black(x, y), rows[y][x] == '1') << x << "," << y;
}

// The X10 form: 16 bits a number, a new number for every row.
TEST_F(Xbm, ShortArrayTakesSixteenBits) {
  // Each row of 20 takes two words, and the upper 12 bits of the second are dropped. 0x0005 adds
  // 1010 after sixteen black pixels; 0x8001 blackens x = 0 and x = 15, and the low four bits of
  // 0xfff0 add only white.
  ASSERT_EQ(decode("#define t_width 20\n#define t_height 2\nstatic short t_bits[] = {\n0xffff, 0x0005, 0x8001, 0xfff0};\n"), 1);
  EXPECT_TRUE(boxes.seen.empty());
  const char *rows[2] = {"11111111111111111010", "10000000000000010000"};
  for (int y = 0; y < 2; y++)
    for (int x = 0; x < 20; x++) EXPECT_EQ(black(x, y), rows[y][x] == '1') << x << "," << y;
}

TEST_F(Xbm, BothDefinesOnOneLine) {
  // Neither #define, a name prefix, an array declaration nor a closing brace is required, and
  // numbers may be decimal: 5 is binary 101, so the outer two of three pixels are black.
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
  // The added line tells the user that processing goes on, which matches the return value of 1.
  EXPECT_EQ(boxes.seen[0].text, vt::stringRes(13) + "\n(処理は続行します)");
  for (int x = 0; x < 8; x++) {
    EXPECT_EQ(black(x, 0), 1);
    EXPECT_EQ(black(x, 1), 0);
    EXPECT_EQ(black(x, 2), 0);
  }
}

// ---- the picture limit, header-only reads, files cut short -------------------

std::string sampleText(const std::string &name) {
  std::vector<unsigned char> d = vt::readFile(vt::sample("xbm/" + name));
  return std::string(d.begin(), d.end());
}

// The sample with the numbers of its width and height defines made others.
std::string withSize(const std::string &name, const std::string &w, const std::string &h) {
  std::string t = sampleText(name);
  for (const std::string &key : {std::string("_width "), std::string("_height ")}) {
    size_t at = t.find(key);
    EXPECT_NE(at, std::string::npos);
    at += key.size();
    size_t end = t.find('\n', at);
    // Only the number changes, up to the end of its line. The array keeps its length, far too
    // short for a huge size, so a refusal has to come from the header.
    t.replace(at, end - at, key[1] == 'w' ? w : h);
  }
  return t;
}

// Refused from the header through the error routine, as when the picture
// cannot be allocated: the old Gbuf goes with the load.
TEST_F(Xbm, SizesOverThePictureLimitAreRefusedFromTheHeader) {
  struct Case {
    const char *what;
    std::string file;
    uint64_t limit;
  } cases[] = {
      {"100000 x 100000", withSize("CHK.XBM", "100000", "100000"), DEFAULT_MAX_PIXELS},
      {"32767 x 32767 in hexadecimal", withSize("W13.XBM", "0x7fff", "0x7FFF"), DEFAULT_MAX_PIXELS},
      {"just over the default", withSize("HOT.XBM", "11314", "11314"), DEFAULT_MAX_PIXELS},
      {"one pixel over a small limit", sampleText("LINESIM.XBM"), 160 * 100 - 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A good picture is loaded first, before either limit is in force, so that the null Gbuf below
    // shows that the refusal released it.
    ASSERT_EQ(xbm_main(vt::sample("xbm/W13.XBM").c_str()), 1);
    vt::PixelLimit limit(c.limit);
    vt::AllocLimit small((size_t)1 << 20);
    // Reset so that the 1 expected below can only come from this refusal.
    Nofile = 0;
    EXPECT_EQ(decode(c.file), 0);
    EXPECT_TRUE(vt::refusedByTheLimit(boxes));
    EXPECT_EQ(Gbuf, nullptr);
    EXPECT_EQ(FlGbuf, 0);
    EXPECT_EQ(FileBuf, nullptr);
    EXPECT_EQ(Nofile, 1u);
    EXPECT_EQ(Condition, 0);
  }
  ASSERT_EQ(xbm_main(vt::sample("xbm/LINESIM.XBM").c_str()), 1);
  vt::Rgb whole = vt::gbufRgb();
  // The limit is inclusive: 160 x 100 passes at 16000 and was refused above at 15999.
  vt::PixelLimit limit(160 * 100);
  boxes.clear();
  ASSERT_EQ(xbm_main(vt::sample("xbm/LINESIM.XBM").c_str()), 1);
  EXPECT_TRUE(boxes.seen.empty());
  EXPECT_TRUE(vt::gbufRgb().px == whole.px) << "a picture of exactly the limit is decoded as ever";
}

TEST_F(Xbm, HeaderOnlyReadGivesTheDescriptionWithoutAPicture) {
  struct Case {
    const char *sample;
    LONG w, h;
    std::string file;
  } cases[] = {{"CHK.XBM", 64, 64, sampleText("CHK.XBM")},
               {"HOT.XBM", 13, 7, sampleText("HOT.XBM")},
               {"W13X10.XBM", 13, 7, sampleText("W13X10.XBM")},
               {"CHK.XBM patched", 100000, 100000, withSize("CHK.XBM", "100000", "100000")}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.sample);
    ASSERT_EQ(xbm_main(vt::sample("xbm/W13.XBM").c_str()), 1);
    unsigned char *was = Gbuf;
    // Stale values, so that a header read which failed to set the size or clear Info1 would show.
    CxOrg = CyOrg = 1;
    strcpy(Info1, "old");
    vt::HeaderOnlyRead headerOnly;
    vt::AllocLimit small((size_t)1 << 20);
    ASSERT_EQ(decode(c.file), 1);
    EXPECT_TRUE(boxes.seen.empty());
    EXPECT_EQ(CxOrg, c.w);
    EXPECT_EQ(CyOrg, c.h);
    EXPECT_EQ(Filetype, FT_XBM);
    EXPECT_STREQ(Info1, "");
    EXPECT_STREQ(Info2, "");
    EXPECT_STREQ(Author, "(N.A.)");
    EXPECT_EQ(Comment, 0u);
    EXPECT_EQ(N_colors_o, 2);
    // The old buffer stays allocated at the same address, yet FlGbuf drops to 0, so it no longer
    // counts as a loaded picture. The patched 100000 x 100000 header, refused in a full load, is
    // described here without a message.
    EXPECT_EQ(Gbuf, was) << "no picture buffer";
    EXPECT_EQ(FlGbuf, 0);
    EXPECT_EQ(FileBuf, nullptr);
  }
}

// A cut array: the bytes there are the whole file's, the rest is white. A
// cut may split the number of one data byte (word, for the X10 form).
TEST_F(Xbm, FileCutShortStopsWhereTheDataEndAndFillsTheRest) {
  struct Case {
    const char *sample;
    // Pixels that one split number can spoil: 0x1f cut to 0x1 is still a number, but a different
    // one. A char array risks 8 pixels, a short array 16.
    size_t slack;
  } cases[] = {{"CHK.XBM", 8}, {"LINESIM.XBM", 8}, {"W13X10.XBM", 16}, {"HOT.XBM", 8}};
  const unsigned char white[3] = {255, 255, 255};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.sample);
    std::string full = sampleText(c.sample);
    ASSERT_EQ(xbm_main(vt::sample(std::string("xbm/") + c.sample).c_str()), 1);
    vt::Rgb whole = vt::gbufRgb();
    // array is the offset just past the brace's line, where data begin, so the first cut below has
    // no data and the second ends inside the first number.
    size_t array = full.find('\n', full.find('{')) + 1, data = full.size() - array, last = 0;
    for (size_t len : {array, array + 3, array + data / 10, array + data / 4, array + data / 2, array + data * 3 / 4}) {
      SCOPED_TRACE(len);
      ASSERT_EQ(decode(full.substr(0, len)), 1);
      EXPECT_TRUE(vt::endWarnedOnce(boxes));
      EXPECT_EQ(FlGbuf, 1);
      vt::expectCutPicture(vt::gbufRgb(), whole, white, c.slack, len >= array + data / 2, &last);
    }
  }
}

TEST_F(Xbm, MissingFileDiscardsThePicture) {
  boxes.clear();
  EXPECT_EQ(xbm_main((dir + "/none.xbm").c_str()), 0);
  // An unopenable file has its own message, 14, apart from the 6 of a malformed header.
  EXPECT_EQ(boxes.count(14), 1u);
  EXPECT_EQ(Gbuf, nullptr);
  EXPECT_EQ(FlGbuf, 0);
  EXPECT_EQ(Nofile, 1u);
}

// message is the number of the one box expected for the file's text.
struct BadCase {
  const char *file;
  USHORT message;
};

// A missing brace, define or number and a size below 1 all give message 6. The last header is well
// formed but gives 7: its product needs 62 bits, and in 32-bit arithmetic would wrap to 1 and pass
// for a single pixel.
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
