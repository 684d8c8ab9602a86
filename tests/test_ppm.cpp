// The portable anymap decoder: sample pictures against their reference
// decodes, and small hand-made files for the edge cases.
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "hostile.h"
#include "testutil.h"

namespace {

using Bytes = std::vector<unsigned char>;

// A string made from a plain literal ends at its first NUL, so rasters with zero bytes are
// appended to the result or built with an explicit length.
Bytes bytes(const std::string &s) { return Bytes(s.begin(), s.end()); }

class Ppm : public ::testing::Test {
protected:
  // Holds the message boxes seen since the last clear. decode() clears it itself; a test that
  // calls ppm_main directly and counts boxes has to clear it first.
  vt::Boxes boxes;
  std::string dir = vt::tempDir();
  // Writes data to a file in dir and decodes it, returning what ppm_main returns: 1 for a picture,
  // 0 for a refusal. The name is reused from call to call, so each file replaces the one before,
  // and the boxes afterwards belong to this decode alone. The results are read from the globals.
  int decode(const Bytes &data, const std::string &name = "T.PPM") {
    std::string path = dir + "/" + name;
    EXPECT_TRUE(vt::writeFile(path, data));
    boxes.clear();
    return ppm_main(path.c_str());
  }
  int decode(const std::string &text) { return decode(bytes(text)); }
  // Pixels are three bytes each, rows top first without padding, so in a picture 4 wide px(1, 1)
  // is Gbuf + 15. It uses the CxOrg of the latest decode and holds only after a successful one.
  const unsigned char *px(int x, int y) { return Gbuf + ((size_t)y * CxOrg + x) * 3; }
  // The whole text of a warning box: the resource string and a second line saying that processing
  // continues. Tests compare it for equality, so a change of that suffix breaks them.
  std::string warnText(USHORT id) { return vt::stringRes(id) + "\n(処理は続行します)"; }
};

// A null reference marks a sample that has to be refused instead of compared.
struct SampleCase {
  const char *file, *reference;
};

// Every sample with one byte a sample decodes to the peers' pixels.
TEST_F(Ppm, SamplesMatchReferences) {
  const SampleCase cases[] = {
      {"CHK_A.PBM", "CHK_A.PBM.netpbm.ppm"},   {"CHK_R.PBM", "CHK_R.PBM.netpbm.ppm"},
      {"W13_A.PBM", "W13_A.PBM.netpbm.ppm"},   {"W13_R.PBM", "W13_R.PBM.netpbm.ppm"},
      {"WIZ_A.PGM", "WIZ_A.PGM.netpbm.ppm"},   {"WIZ_R.PGM", "WIZ_R.PGM.netpbm.ppm"},
      {"MAX15.PGM", "MAX15.PGM.netpbm.ppm"},   {"ROSE_A.PPM", "ROSE_A.PPM.netpbm.ppm"},
      {"ROSE_R.PPM", "ROSE_R.PPM.netpbm.ppm"}, {"CMT_R.PPM", "CMT_R.PPM.netpbm.ppm"},
      {"CMT_A.PGM", "CMT_A.PGM.netpbm.ppm"},   {"ODD5_A.PPM", "ODD5_A.PPM.netpbm.ppm"},
  };
  for (const SampleCase &c : cases) {
    SCOPED_TRACE(c.file);
    boxes.clear();
    ASSERT_EQ(ppm_main(vt::sample(std::string("pnm/") + c.file).c_str()), 1);
    // The message after << is evaluated only when the expectation fails, so seen[0] is not read
    // from an empty list.
    EXPECT_TRUE(boxes.seen.empty()) << boxes.seen[0].text;
    // Bitmaps and graymaps also end up as three bytes a pixel, with no palette form for them.
    EXPECT_EQ(FlGbuf, 2);
    EXPECT_TRUE(vt::sameAsReference(vt::gbufRgb(), c.reference));
  }
}

// Maxval 100 maps each sample to v * 255 / 100 with the remainder dropped,
// whatever the peers round to.
TEST_F(Ppm, Max100TruncatesAsTheTable) {
  std::string path = vt::sample("pnm/MAX100.PPM");
  Bytes raw = vt::readFile(path);
  ASSERT_EQ(ppm_main(path.c_str()), 1);
  size_t n = (size_t)CxOrg * CyOrg * 3;
  // Has to stop the test on a mismatch, because start and the loop below index both buffers by n.
  ASSERT_EQ(n, 256u * 256u * 3u);
  // The raster is one byte a sample and runs to the end of the file, so its start is found from
  // the end without parsing the header.
  const size_t start = raw.size() - n;
  size_t diffs = 0;
  // Integer division drops the remainder: a sample of 50 gives 12750 / 100 = 127, not 128.
  for (size_t i = 0; i < n; i++)
    if (Gbuf[i] != raw[start + i] * 255 / 100) diffs++;
  EXPECT_EQ(diffs, 0u);
  EXPECT_STREQ(Info2, "datarange : 0 - 100");
  // Of the peers, ImageMagick truncates the same way.
  EXPECT_TRUE(vt::sameAsReference(vt::gbufRgb(), "MAX100.PPM.imagemagick.ppm"));
}

// Two bytes a sample (maxval above 255) are not supported.
TEST_F(Ppm, SixteenBitSamplesAreRefused) {
  for (const char *f : {"GRAY16.PGM", "ROSE16B.PPM"}) {
    SCOPED_TRACE(f);
    boxes.clear();
    EXPECT_EQ(ppm_main(vt::sample(std::string("pnm/") + f).c_str()), 0);
    EXPECT_EQ(boxes.count(6), 1u);
    EXPECT_EQ(Nofile, 1u);
  }
}

// The whole load path from a shell: the converter's raw output is the
// decoded picture; refused pictures exit with status 1 and their message.
TEST_F(Ppm, ConverterRawOutputMatchesReferences) {
  const SampleCase cases[] = {
      {"CHK_A.PBM", "CHK_A.PBM.netpbm.ppm"},   {"CHK_R.PBM", "CHK_R.PBM.netpbm.ppm"},
      {"W13_A.PBM", "W13_A.PBM.netpbm.ppm"},   {"W13_R.PBM", "W13_R.PBM.netpbm.ppm"},
      {"WIZ_A.PGM", "WIZ_A.PGM.netpbm.ppm"},   {"WIZ_R.PGM", "WIZ_R.PGM.netpbm.ppm"},
      {"MAX15.PGM", "MAX15.PGM.netpbm.ppm"},   {"ROSE_A.PPM", "ROSE_A.PPM.netpbm.ppm"},
      {"ROSE_R.PPM", "ROSE_R.PPM.netpbm.ppm"}, {"CMT_R.PPM", "CMT_R.PPM.netpbm.ppm"},
      {"CMT_A.PGM", "CMT_A.PGM.netpbm.ppm"},   {"ODD5_A.PPM", "ODD5_A.PPM.netpbm.ppm"},
      {"MAX100.PPM", "MAX100.PPM.imagemagick.ppm"}, {"GRAY16.PGM", nullptr},
      {"ROSE16B.PPM", nullptr},
  };
  for (const SampleCase &c : cases) {
    SCOPED_TRACE(c.file);
    std::string out = dir + "/out.ppm", err;
    // The cases share one output path. Without this, a conversion that wrote nothing could pass on
    // the picture of the case before.
    unlink(out.c_str());
    int rc = vt::runConv({"--format", "raw", vt::sample(std::string("pnm/") + c.file), out}, &err);
    // For a refused sample the exit status and message 6 are the whole check; there is no output
    // to read.
    if (!c.reference) {
      EXPECT_EQ(rc, 1);
      EXPECT_NE(err.find(vt::stringRes(6)), std::string::npos) << err;
      continue;
    }
    ASSERT_EQ(rc, 0) << err;
    vt::Rgb got;
    ASSERT_TRUE(vt::readPpm(out, got));
    EXPECT_TRUE(vt::sameAsReference(got, c.reference));
  }
}

TEST_F(Ppm, ConverterRefusesBadInput) {
  // Each file fails at another point: no size at all, a maxval of zero, an unknown magic number, a
  // negative width, and a size far too large. Only the exit status and the presence of some
  // message are checked here.
  const char *files[] = {"P6\n", "P6\n5 5\n0\n", "P9\n1 1\n", "P5\n-1 3\n255\n", "P6\n99999 99999\n255\n"};
  for (const char *f : files) {
    SCOPED_TRACE(f);
    std::string in = dir + "/bad.ppm", err;
    ASSERT_TRUE(vt::writeFile(in, bytes(f)));
    EXPECT_EQ(vt::runConv({in, dir + "/bad.bmp"}, &err), 1);
    EXPECT_FALSE(err.empty());
  }
}

TEST_F(Ppm, BinaryHeaderCommentAndInfo) {
  Bytes f = bytes("P6\n# made by hand\n2 1\n255\n");
  const unsigned char raster[6] = {1, 2, 3, 250, 128, 0};
  // The raster contains a zero byte, which the string literal above could not carry.
  f.insert(f.end(), raster, raster + 6);
  // A value other than zero, so that the check below shows the decoder resets it.
  Aspect = 2730;
  ASSERT_EQ(decode(f), 1);
  EXPECT_TRUE(boxes.seen.empty());
  EXPECT_EQ(Aspect, 0);
  EXPECT_EQ(Comment, 1u);
  ASSERT_NE(Com_text, nullptr);
  // Only the # is taken off; the blank after it and the line's newline are kept.
  EXPECT_STREQ(Com_text, " made by hand\n");
  EXPECT_STREQ(Info1, "Portable pixmap (binary)");
  EXPECT_STREQ(Info2, "datarange : 0 - 255");
  EXPECT_STREQ(Author, "(N.A.)");
  EXPECT_EQ(Filetype, FT_PPM);
  EXPECT_EQ(CxOrg, 2);
  EXPECT_EQ(CyOrg, 1);
  EXPECT_EQ(memcmp(Gbuf, raster, 6), 0);
  // The two pixels differ in their histogram keys, so both are counted.
  EXPECT_EQ(N_colors_o, 2);
  EXPECT_EQ(Cndit_p2, 1);
  EXPECT_EQ(Condition, 1);
  EXPECT_NE(strstr(Title, " - T.PPM -"), nullptr);
}

TEST_F(Ppm, CommentOnMagicLineIsNotCollected) {
  // The rest of the magic line is skipped, not collected, and the size is still found on the next
  // line.
  ASSERT_EQ(decode("P3 # not this one\n1 1\n255\n1 2 3\n"), 1);
  EXPECT_EQ(Comment, 0u);
  EXPECT_EQ(px(0, 0)[0], 1);
  EXPECT_EQ(px(0, 0)[2], 3);
}

// A comment that would pass 32,767 collected characters is dropped, and so
// is every one after it.
TEST_F(Ppm, CommentCollectorLimit) {
  std::string f = "P2\n", kept;
  // With its # and newline such a line has 4,002 characters, so it fits in one read of 4,095 and
  // arrives as a single comment.
  for (int i = 0; i < 8; i++) kept += std::string(4000, 'a') + "\n";
  kept += std::string(700, 'c') + "\n";  // 32,709 characters
  // Puts a # before each line of kept. The loop ends when at passes the last newline, so kept has
  // to end in one: otherwise find gives npos, at wraps to 0 and the loop starts over.
  for (size_t at = 0; at < kept.size(); at = kept.find('\n', at) + 1)
    f += "#" + kept.substr(at, kept.find('\n', at) + 1 - at);
  // The d line would bring 32,709 characters to 32,810, over the limit. The e line's two
  // characters would still fit, but come after a dropped comment and are dropped too.
  f += "#" + std::string(100, 'd') + "\n#e\n1 1 255\n7\n";
  ASSERT_EQ(decode(f), 1);
  ASSERT_EQ(Comment, 1u);
  EXPECT_EQ(std::string(Com_text), kept);
  EXPECT_EQ(px(0, 0)[0], 7);
}

// Raster numbers on the line of the last header value are ignored.
TEST_F(Ppm, RasterStartsOnTheLineAfterTheHeader) {
  // The height and maxval share a line, so its two nines are skipped and the raster begins with
  // 10.
  ASSERT_EQ(decode("P2\n2\n1 255 9 9\n10 20\n"), 1);
  EXPECT_EQ(px(0, 0)[0], 10);
  EXPECT_EQ(px(1, 0)[0], 20);
}

TEST_F(Ppm, TextNumbersFollowTheParsingRule) {
  // Five words give six numbers: 0x10 is hexadecimal 16, 010 is octal 8, the comma splits 0,1 in
  // two, and 0X1f is 31.
  ASSERT_EQ(decode("P2\n6 1\n255\n0x10 010 0,1 01 0X1f\n"), 1);
  const int want[6] = {16, 8, 0, 1, 1, 31};
  for (int x = 0; x < 6; x++) EXPECT_EQ(px(x, 0)[0], want[x]) << x;
  EXPECT_TRUE(boxes.seen.empty());
}

TEST_F(Ppm, TextCommentsInsideTheRaster) {
  // A # in the middle of a line hides the rest of it, so 77 and 88 are not samples; the 9 is
  // hidden in the same way.
  ASSERT_EQ(decode("P2\n3 1\n255\n5 # 77 88\n6\n#9\n7\n"), 1);
  EXPECT_EQ(px(0, 0)[0], 5);
  EXPECT_EQ(px(1, 0)[0], 6);
  EXPECT_EQ(px(2, 0)[0], 7);
}

// Text is read a line at a time, in pieces of at most 4,095 characters: a
// number across a piece's end reads as two, and a NUL ends the line.
TEST_F(Ppm, TextLinesAreReadInPiecesAndEndAtANul) {
  // Builds head, n fill characters and tail, to place a number at a chosen distance from the start
  // of its line.
  auto text = [](const char *head, size_t n, char fill, const char *tail) {
    std::string s(head);
    s.append(n, fill);
    s.append(tail);
    return s;
  };
  // After 4,093 blanks only 12 fits in the first piece, and the 3 becomes a sample of its own. One
  // blank fewer and 123 fits exactly, which leaves the third pixel to be filled with 0. In the NUL
  // case the 99 is lost and reading goes on with the next line. The last case crosses a piece of
  // nothing but tabs and takes a plus sign and an octal 010.
  struct Case {
    std::string file;
    // For a P2 file these are three pixels; for a P3 file, the three samples of its one pixel.
    int want[3];
  } cases[] = {
      {text("P2\n3 1\n255\n", 4093, ' ', "123\n7\n"), {12, 3, 7}},
      {text("P2\n3 1\n255\n", 4092, ' ', "123\n7\n"), {123, 7, 0}},
      {std::string("P2\n3 1\n255\n5\0 99\n6 7\n", 22), {5, 6, 7}},
      {text("P3\n1 1\n255\n", 5000, '\t', "9 +8\t010\n"), {9, 8, 8}},
  };
  for (const Case &c : cases) {
    // The header is enough to label the case; the whole line would put thousands of blanks in a
    // failure report.
    SCOPED_TRACE(c.file.substr(0, 12));
    ASSERT_EQ(decode(c.file), 1);
    if (c.file[1] == '3') {
      for (int k = 0; k < 3; k++) EXPECT_EQ(px(0, 0)[k], c.want[k]) << k;
    } else {
      for (int x = 0; x < 3; x++) EXPECT_EQ(px(x, 0)[0], c.want[x]) << x;
    }
  }
}

// The pixel at x of the top row is checked for want in red and green.
struct ScaleCase {
  const char *file;
  int x, want;
};

// Samples through the truncating table; out-of-range samples clamped.
TEST_F(Ppm, MaxvalScaling) {
  // With maxval 15 a sample of 7 gives 7 * 255 / 15 = 119, while 99 is clamped to 15 and gives
  // 255. Negative samples give 0. 65536 and 99999999999 have to clamp as well: cut to 16 bits, the
  // first would turn into 0.
  const ScaleCase cases[] = {
      {"P2\n4 1\n15\n7 15 0 99\n", 0, 119}, {"P2\n4 1\n15\n7 15 0 99\n", 1, 255},
      {"P2\n4 1\n15\n7 15 0 99\n", 2, 0},   {"P2\n4 1\n15\n7 15 0 99\n", 3, 255},
      {"P2\n2 1\n100\n50 -3\n", 0, 127},    {"P2\n2 1\n100\n50 -3\n", 1, 0},
      {"P2\n1 1\n1\n1\n", 0, 255},          {"P5\n1 1\n15\n\xc8", 0, 255},
      {"P2\n1 1\n255\n65536\n", 0, 255},    {"P2\n1 1\n255\n99999999999\n", 0, 255},
  };
  for (const ScaleCase &c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_EQ(decode(c.file), 1);
    EXPECT_EQ(px(c.x, 0)[0], c.want);
    EXPECT_EQ(px(c.x, 0)[1], c.want);
  }
}

TEST_F(Ppm, PlainBitmapZeroIsWhite) {
  // In a bitmap 1 is black. There is no maxval line, so the raster follows the size directly, and
  // the range reported is 0 - 1.
  ASSERT_EQ(decode("P1\n2 1\n0 1\n"), 1);
  EXPECT_EQ(px(0, 0)[0], 255);
  EXPECT_EQ(px(1, 0)[0], 0);
  EXPECT_STREQ(Info1, "Portable bitmap (ascii)");
  EXPECT_STREQ(Info2, "datarange : 0 - 1");
}

TEST_F(Ppm, AllWhiteBitmapCountsTwoColours) {
  // Digits of a plain bitmap need no blanks between them. The histogram is not counted from the
  // pixels: black's key 0 and white's key 0x7FFF get the same fixed value, though no pixel here is
  // black.
  ASSERT_EQ(decode("P1\n3 2\n000\n000\n"), 1);
  EXPECT_EQ(N_colors_o, 2);
  EXPECT_EQ(C_map_Org[0], 0xFF00);
  EXPECT_EQ(C_map_Org[0x7FFF], 0xFF00);
}

// Rows of a raw bitmap start at a new byte: the low 6 bits of each row's
// second byte are padding.
TEST_F(Ppm, RawBitmapRowPadding) {
  Bytes f = bytes("P4\n10 2\n");
  // A row of 10 pixels takes two bytes. All padding bits are set, so a decoder that read on
  // through them would start the second row with black pixels instead of white ones.
  const unsigned char raster[4] = {0x81, 0x7F, 0x00, 0x80 | 0x3F};
  f.insert(f.end(), raster, raster + 4);
  ASSERT_EQ(decode(f), 1);
  EXPECT_TRUE(boxes.seen.empty());
  const char *rows[2] = {"1000000101", "0000000010"};
  for (int y = 0; y < 2; y++)
    for (int x = 0; x < 10; x++) EXPECT_EQ(px(x, y)[0], rows[y][x] == '1' ? 0 : 255) << x << "," << y;
}

// A P5 raster beyond one 64 KB block reads on without losing or repeating a
// byte, whatever the header's length puts at the boundary.
TEST_F(Ppm, BinaryRasterAcrossBlockBoundary) {
  const int w = 331, h = 401;  // 132,731 bytes: two boundaries
  // The comment moves the raster by four bytes, so the block boundaries fall on other samples.
  for (const char *comment : {"", "# x\n"}) {
    SCOPED_TRACE(comment);
    Bytes f = bytes(std::string("P5\n") + comment + std::to_string(w) + " " + std::to_string(h) + "\n255\n");
    // i * 7 alone repeats every 256 bytes, and a block read twice or skipped would look right. The
    // slow i / 251 term makes the bytes differ after such a shift.
    for (int i = 0; i < w * h; i++) f.push_back((unsigned char)((i * 7 + i / 251) & 0xFF));
    ASSERT_EQ(decode(f), 1);
    EXPECT_TRUE(boxes.seen.empty());
    // Mismatches are counted so that a shifted raster gives one failure, not a hundred thousand.
    int bad = 0;
    for (int i = 0; i < w * h; i++)
      if (Gbuf[3 * i] != (unsigned char)((i * 7 + i / 251) & 0xFF) || Gbuf[3 * i + 2] != Gbuf[3 * i]) bad++;
    EXPECT_EQ(bad, 0);
  }
}

// The raster ends early: one warning 13, the picture is still made, and
// the rest is black (pixmaps, graymaps) or white (bitmaps).
TEST_F(Ppm, EarlyEndWarnsOnceAndFills) {
  struct Case {
    std::string file;
    // The value of the bottom right pixel, which none of these files reaches.
    int lastValue;
  } cases[] = {
      {"P6\n4 2\n255\n\x10\x20\x30\x40\x50", 0},
      {"P5\n4 2\n255\n", 0},
      {"P3\n4 2\n255\n1 2 3 4 5 6\n", 0},
      {"P2\n4 2\n255\n", 0},
      {"P1\n4 2\n1 1 1\n", 255},
      {"P4\n4 2\n\xf0", 255},
      {"P4\n4 2\n", 255},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_EQ(decode(c.file), 1);
    // Exactly one box, however many rows or samples are missing.
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, warnText(13));
    EXPECT_EQ(px(3, 1)[0], c.lastValue);
    EXPECT_EQ(FlGbuf, 2);
  }
  // The five bytes end inside the second pixel: it keeps the red and green it got, and only its
  // blue is filled with 0.
  ASSERT_EQ(decode(bytes("P6\n4 2\n255\n\x10\x20\x30\x40\x50")), 1);
  EXPECT_EQ(px(0, 0)[0], 0x10);
  EXPECT_EQ(px(1, 0)[0], 0x40);
  EXPECT_EQ(px(1, 0)[1], 0x50);
  EXPECT_EQ(px(1, 0)[2], 0);
}

TEST_F(Ppm, UnknownVariantKeepsThePreviousPicture) {
  ASSERT_EQ(decode("P2\n1 1\n255\n42\n"), 1);
  // The refusal has to come before the old buffer is released or replaced, so both the address and
  // the contents are compared.
  unsigned char *before = Gbuf;
  ASSERT_EQ(decode("P7\n1 1\n255\n1\n"), 0);
  EXPECT_EQ(boxes.count(6), 1u);
  EXPECT_EQ(Gbuf, before);
  EXPECT_EQ(Gbuf[0], 42);
  EXPECT_EQ(Nofile, 1u);
  EXPECT_EQ(Condition, 0);
  EXPECT_EQ(FileBuf, nullptr);
}

struct BadCase {
  std::string file;
  USHORT message;
};

TEST_F(Ppm, BadHeadersAreRefused) {
  // Message 6 stands for a header that is incomplete or has a value out of range, message 7 for a
  // size that is too large. A maxval of 256 is the first that needs two bytes. 100000 x 100000 is
  // 10,000,000,000 pixels, which in 32 bits would wrap to 1,410,065,408, so the product needs a
  // wider type.
  const BadCase cases[] = {
      {"", 6},
      {"P", 6},
      {"P6\n", 6},
      {"P6\n3 2\n", 6},
      {"P2\n# only a comment\n", 6},
      {"P5\n2 2\n0\n\x01\x01\x01\x01", 6},
      {"P5\n2 2\n256\n\x01\x01\x01\x01", 6},
      {"P2\n2 2\n65535\n1 1 1 1\n", 6},
      {"P2\n2 2\n-5\n1 1 1 1\n", 6},
      {"P5\n0 2\n255\n\x01\x01", 6},
      {"P5\n2 -2\n255\n\x01\x01", 6},
      {"P4\n0 0\n", 6},
      {"P6\n2147483647 2147483647\n255\n", 7},
      {"P6\n100000 100000\n255\n", 7},
      {"P1\n99999999999 3\n", 7},
  };
  for (const BadCase &c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(decode(c.file), 0);
    EXPECT_GE(boxes.count(c.message), 1u);
    EXPECT_EQ(Nofile, 1u);
    EXPECT_EQ(Condition, 0);
    EXPECT_EQ(FileBuf, nullptr);
  }
}

// ---- the picture limit, header-only reads, files cut short -------------------

Bytes sampleFile(const std::string &name) { return vt::readFile(vt::sample("pnm/" + name)); }

// The sample with its size line "W H" made another.
Bytes withSize(const std::string &name, LONG w, LONG h, const std::string &size) {
  Bytes d = sampleFile(name);
  std::string was = std::to_string(w) + " " + std::to_string(h);
  std::string text(d.begin(), d.end());
  // The search starts after the two characters of the magic number, so its digit cannot be taken
  // for part of the size.
  size_t at = text.find(was, 2);
  EXPECT_NE(at, std::string::npos);
  // The raster stays as it was, so the file is far shorter than its new size line claims.
  text.replace(at, was.size(), size);
  return bytes(text);
}

// Where the raster starts: after the magic line and the lines of the size
// (and of maxval), in samples without comments.
size_t rasterAt(const Bytes &d) {
  // Bitmaps have no maxval line. For "P5\n4 2\n255\n" three newlines are passed and the result is
  // 11.
  int lines = d[1] == '1' || d[1] == '4' ? 2 : 3;
  size_t i = 0;
  while (lines > 0)
    if (d[i++] == '\n') lines--;
  return i;
}

TEST_F(Ppm, SizesOverThePictureLimitAreRefusedFromTheHeaderAndThePictureStays) {
  struct Case {
    const char *what;
    Bytes file;
    // The largest number of pixels allowed for this case. 240 * 320 - 1 refuses a picture of 240 x
    // 320 by a single pixel.
    uint64_t limit;
  } cases[] = {
      {"32767 x 32767", withSize("ROSE_R.PPM", 70, 46, "32767 32767"), DEFAULT_MAX_PIXELS},
      {"a tiny bitmap of 100000 x 100000", bytes("P4\n100000 100000\n\x01"), DEFAULT_MAX_PIXELS},
      {"just over the default", withSize("WIZ_R.PGM", 240, 320, "11314 11314"), DEFAULT_MAX_PIXELS},
      {"one pixel over a small limit", sampleFile("WIZ_A.PGM"), 240 * 320 - 1},
      {"a bitmap over a small limit", sampleFile("CHK_R.PBM"), 64 * 64 - 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Gives each case a known picture to lose. It is decoded before the two limits below are set,
    // so they apply to the refused file only.
    ASSERT_EQ(decode("P3\n2 1\n255\n1 2 3 4 5 6\n"), 1);
    unsigned char *was = Gbuf;
    vt::PixelLimit limit(c.limit);
    vt::AllocLimit small((size_t)1 << 20);
    EXPECT_EQ(decode(c.file), 0);
    EXPECT_TRUE(vt::refusedByTheLimit(boxes));
    // Stops here if the buffer was changed, before its contents are read.
    ASSERT_EQ(Gbuf, was);
    EXPECT_EQ(Gbuf[0], 1);
    EXPECT_EQ(Gbuf[5], 6) << "the previous picture is untouched";
    EXPECT_EQ(FileBuf, nullptr);
    EXPECT_EQ(Nofile, 1u);
    EXPECT_EQ(Condition, 0);
  }
  ASSERT_EQ(ppm_main(vt::sample("pnm/ROSE_R.PPM").c_str()), 1);
  vt::Rgb whole = vt::gbufRgb();
  // The sample is 70 x 46, so this shows that the limit itself is still allowed.
  vt::PixelLimit limit(70 * 46);
  boxes.clear();
  ASSERT_EQ(ppm_main(vt::sample("pnm/ROSE_R.PPM").c_str()), 1);
  EXPECT_TRUE(boxes.seen.empty());
  EXPECT_TRUE(vt::gbufRgb().px == whole.px) << "a picture of exactly the limit is decoded as ever";
}

TEST_F(Ppm, HeaderOnlyReadGivesTheDescriptionWithoutAPicture) {
  struct Case {
    const char *sample;
    const char *size;  // a size line put in when set
  } cases[] = {{"ROSE_R.PPM", nullptr}, {"CMT_R.PPM", nullptr}, {"CMT_A.PGM", nullptr}, {"CHK_A.PBM", nullptr},
               {"W13_R.PBM", nullptr}, {"ROSE_A.PPM", "100000 100000"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.sample) + (c.size ? " patched" : ""));
    // A full decode first, to learn what the header-only read should report.
    ASSERT_EQ(ppm_main(vt::sample(std::string("pnm/") + c.sample).c_str()), 1);
    std::string info1 = Info1, info2 = Info2, author = Author, com = Comment ? Com_text : "";
    ULONG comment = Comment;
    // The patched size is one that a normal decode refuses; a header-only read has to accept it,
    // as no picture is made.
    LONG w = c.size ? 100000 : CxOrg, h = c.size ? 100000 : CyOrg;
    // "Portable " is nine characters long, so the tenth tells bitmap, graymap and pixmap apart.
    LONG colours = Info1[9] == 'b' ? 2 : 0;  // bitmaps count two colours, others are not counted
    // withSize needs the real size to find the size line, so this has to run before CxOrg and
    // CyOrg are overwritten below.
    Bytes file = c.size ? withSize(c.sample, CxOrg, CyOrg, c.size) : sampleFile(c.sample);
    unsigned char *was = Gbuf;
    // Wipes what the full decode left, so the checks below cannot pass on old values.
    CxOrg = CyOrg = 1;
    Info1[0] = Info2[0] = 0;
    // Lives until the end of this pass; the next case begins with a full decode again.
    vt::HeaderOnlyRead headerOnly;
    vt::AllocLimit small((size_t)1 << 20);
    ASSERT_EQ(decode(file), 1);
    EXPECT_TRUE(boxes.seen.empty());
    EXPECT_EQ(CxOrg, w);
    EXPECT_EQ(CyOrg, h);
    EXPECT_EQ(Filetype, FT_PPM);
    EXPECT_EQ(Info1, info1);
    EXPECT_EQ(Info2, info2);
    EXPECT_EQ(Author, author);
    EXPECT_EQ(Comment, comment);
    if (comment) {
      EXPECT_EQ(Com_text, com);
    }
    EXPECT_EQ(N_colors_o, colours);
    // The old buffer is still there, but FlGbuf 0 says that it holds no picture for this file.
    EXPECT_EQ(Gbuf, was) << "no picture buffer";
    EXPECT_EQ(FlGbuf, 0);
    EXPECT_EQ(FileBuf, nullptr);
  }
}

// A cut raster: the samples there are the whole file's, the rest is black
// (white for bitmaps). A cut may split a pixel's samples or a number of a
// text raster: that one pixel is neither. The fill is counted in the
// histogram as if pixel by pixel.
TEST_F(Ppm, FileCutShortStopsWhereTheDataEndAndFillsTheRest) {
  struct Case {
    const char *sample;
    size_t slack;
  } cases[] = {{"ROSE_R.PPM", 1}, {"WIZ_R.PGM", 0}, {"MAX100.PPM", 1}, {"MAX15.PGM", 1}, {"CHK_R.PBM", 0},
               {"W13_R.PBM", 0}, {"ROSE_A.PPM", 1}, {"WIZ_A.PGM", 1}, {"CHK_A.PBM", 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.sample);
    Bytes full = sampleFile(c.sample);
    ASSERT_EQ(ppm_main(vt::sample(std::string("pnm/") + c.sample).c_str()), 1);
    vt::Rgb whole = vt::gbufRgb();
    size_t total = (size_t)whole.w * whole.h;
    bool bitmap = std::string(c.sample).find(".PBM") != std::string::npos;
    const unsigned char fill[3] = {(unsigned char)(bitmap ? 255 : 0), (unsigned char)(bitmap ? 255 : 0),
                                   (unsigned char)(bitmap ? 255 : 0)};
    size_t raster = rasterAt(full), data = full.size() - raster, last = 0;
    for (size_t len : {raster, raster + 1, raster + data / 10, raster + data / 4, raster + data / 2, raster + data * 9 / 10}) {
      SCOPED_TRACE(len);
      ASSERT_EQ(decode(vt::cut(full, len)), 1);
      EXPECT_TRUE(vt::endWarnedOnce(boxes));
      EXPECT_EQ(FlGbuf, 2);
      vt::Rgb got = vt::gbufRgb();
      vt::expectCutPicture(got, whole, fill, c.slack, len >= raster + data / 4, &last);
      if (bitmap) continue;
      std::vector<USHORT> hist(32768, 0);
      LONG colours = 0;
      for (size_t i = 0; i < total; i++) histAdd(hist.data(), got.px[3 * i], got.px[3 * i + 1], got.px[3 * i + 2], &colours);
      EXPECT_TRUE(std::equal(hist.begin(), hist.end(), C_map_Org));
      EXPECT_EQ(N_colors_o, colours);
    }
  }
}

// A binary raster gives the picture that the same samples give as text, at
// every maxval and with samples past it, across the blocks it is read in.
TEST_F(Ppm, BinaryRasterGivesWhatItsTextGives) {
  const int w = 300, h = 301;
  std::mt19937 rng(7);
  for (int colour = 0; colour < 2; colour++)
    for (int maxval : {1, 100, 254, 255}) {
      SCOPED_TRACE(std::to_string(maxval) + (colour ? " colour" : " grey"));
      size_t n = (size_t)w * h * (colour ? 3 : 1);
      std::string head = std::to_string(w) + " " + std::to_string(h) + "\n" + std::to_string(maxval) + "\n";
      std::string text = (colour ? "P3\n" : "P2\n") + head;
      Bytes binary;
      std::string bhead = (colour ? "P6\n" : "P5\n") + head;
      binary.assign(bhead.begin(), bhead.end());
      for (size_t i = 0; i < n; i++) {
        // Mostly within maxval, some past it.
        unsigned v = rng() % 8 ? (unsigned)(rng() % (maxval + 1)) : (unsigned)(rng() % 256);
        binary.push_back((unsigned char)v);
        text += std::to_string(v) + (i % 17 == 16 ? "\n" : " ");
      }
      ASSERT_EQ(decode(Bytes(text.begin(), text.end())), 1);
      vt::Rgb want = vt::gbufRgb();
      ASSERT_EQ(decode(binary), 1);
      vt::Rgb got = vt::gbufRgb();
      EXPECT_TRUE(got.w == want.w && got.h == want.h && got.px == want.px);
    }
}

TEST_F(Ppm, MissingFile) {
  boxes.clear();
  EXPECT_EQ(ppm_main((dir + "/none.ppm").c_str()), 0);
  EXPECT_EQ(boxes.count(14), 1u);
}

// Comments from a file are Shift_JIS; the program keeps UTF-8.
TEST_F(Ppm, ShiftJisCommentBecomesUtf8) {
  // The second character's last byte, 0x7b, is an ASCII brace when taken alone, so the text has to
  // be converted as pairs of bytes.
  ASSERT_EQ(decode(bytes("P2\n#\x93\xfa\x96\x7b\n1 1\n255\n0\n")), 1);
  ASSERT_EQ(Comment, 1u);
  EXPECT_STREQ(Com_text, "日本\n");
}

// Told that no display conversion follows, a PPM or PGM decode leaves the
// colours uncounted (text and binary, a file cut short and filled); a
// bitmap counts its two colours all the same.
TEST_F(Ppm, UncountedDecodeGivesThePictureAndTheCountsLater) {
  struct Case {
    const char *what;
    Bytes file;
    bool uncounted;
  } cases[] = {
      {"binary PPM", vt::readFile(vt::sample("pnm/ROSE_R.PPM")), true},
      {"text PPM", vt::readFile(vt::sample("pnm/ROSE_A.PPM")), true},
      {"binary PGM", vt::readFile(vt::sample("pnm/WIZ_R.PGM")), true},
      {"text PGM", vt::readFile(vt::sample("pnm/WIZ_A.PGM")), true},
      {"cut short", bytes("P6\n4 2\n255\n\x10\x20\x30\x40\x50"), true},
      {"grey cut short", bytes("P2\n4 2\n255\n7 7 9\n"), true},
      {"bitmap", vt::readFile(vt::sample("pnm/CHK_R.PBM")), false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(vt::coloursCountedLater([&] { return decode(c.file); }, c.uncounted));
  }
  EXPECT_TRUE(vt::loadCountsBeforeAConversion(vt::sample("pnm/WIZ_A.PGM")));
}

TEST_F(Ppm, HistogramCountsDistinctKeys) {
  // 8 and 15 share a key; 16 does not.
  ASSERT_EQ(decode("P3\n3 1\n255\n8 8 8 15 15 15 16 16 16\n"), 1);
  // A key has the top five bits of each sample: 8 and 15 both give 1, and 16 gives 2. Grey 1 is 1
  // << 10 | 1 << 5 | 1 = 0x421, so that entry counts two pixels and its double counts one.
  EXPECT_EQ(N_colors_o, 2);
  EXPECT_EQ(C_map_Org[0x421], 2);
  EXPECT_EQ(C_map_Org[2 * 0x421], 1);
}

}  // namespace
