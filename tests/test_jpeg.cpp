// The JPEG decoder module: sample fidelity against djpeg, the library's
// messages as the program shows them, colour spaces other than YCbCr, and
// damaged streams built here with a small baseline writer.
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <jpeglib.h>  // for the library's message codes only
#include <jerror.h>

#include "../decode2/jpegwork.h"
#include "hostile.h"
#include "testutil.h"

namespace {

// ---- a baseline writer: every 8x8 block one flat level per component --------
struct BitOut {
  std::vector<uint8_t> &o;
  uint32_t acc = 0;
  int n = 0;
  void put(uint32_t v, int len) {
    for (int i = len - 1; i >= 0; i--) {
      acc = (acc << 1) | ((v >> i) & 1);
      if (++n == 8) {
        o.push_back((uint8_t)acc);
        if (acc == 0xFF) o.push_back(0);
        acc = 0;
        n = 0;
      }
    }
  }
  void flush() {
    while (n) put(1, 1);
  }
};

struct JpegLayout {
  int w = 16, h = 16, ncomp = 3, precision = 8;
  bool jfif = true;
  int adobe = -1;      // Adobe marker with this transform, none when < 0
  int badCodeAt = -1;  // this block gets a DC code the table does not have
  // Level 0..255 of component c in block (bx, by).
  std::function<int(int c, int bx, int by)> level = [](int, int, int) { return 128; };
};

void seg(std::vector<uint8_t> &o, uint8_t marker, const std::vector<uint8_t> &body) {
  o.push_back(0xFF);
  o.push_back(marker);
  size_t len = body.size() + 2;
  o.push_back((uint8_t)(len >> 8));
  o.push_back((uint8_t)len);
  o.insert(o.end(), body.begin(), body.end());
}

std::vector<uint8_t> makeJpeg(const JpegLayout &s) {
  std::vector<uint8_t> o = {0xFF, 0xD8};
  if (s.jfif) seg(o, 0xE0, {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});
  if (s.adobe >= 0) seg(o, 0xEE, {'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, (uint8_t)s.adobe});
  std::vector<uint8_t> q = {0};
  q.resize(65, 1);
  seg(o, 0xDB, q);
  std::vector<uint8_t> sof = {(uint8_t)s.precision, (uint8_t)(s.h >> 8), (uint8_t)s.h,
                              (uint8_t)(s.w >> 8), (uint8_t)s.w, (uint8_t)s.ncomp};
  for (int c = 0; c < s.ncomp; c++) sof.insert(sof.end(), {(uint8_t)(c + 1), 0x11, 0});
  seg(o, 0xC0, sof);
  // DC: categories 0..11 as four-bit codes 0..11; AC: only end-of-block, "0".
  std::vector<uint8_t> dht = {0x00, 0, 0, 0, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 12; i++) dht.push_back((uint8_t)i);
  dht.insert(dht.end(), {0x10, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00});
  seg(o, 0xC4, dht);
  std::vector<uint8_t> sos = {(uint8_t)s.ncomp};
  for (int c = 0; c < s.ncomp; c++) sos.insert(sos.end(), {(uint8_t)(c + 1), 0x00});
  sos.insert(sos.end(), {0, 63, 0});
  seg(o, 0xDA, sos);
  BitOut b{o};
  int prev[4] = {0, 0, 0, 0};
  int bw = (s.w + 7) / 8, bh = (s.h + 7) / 8, block = 0;
  for (int by = 0; by < bh; by++)
    for (int bx = 0; bx < bw; bx++)
      for (int c = 0; c < s.ncomp; c++, block++) {
        if (block == s.badCodeAt) b.put(0xF, 4);
        int dc = 8 * (s.level(c, bx, by) - 128);
        int diff = dc - prev[c];
        prev[c] = dc;
        int mag = diff < 0 ? -diff : diff, cat = 0;
        while (mag >> cat) cat++;
        b.put((uint32_t)cat, 4);
        if (cat) b.put((uint32_t)(diff >= 0 ? diff : diff + (1 << cat) - 1), cat);
        b.put(0, 1);
      }
  b.flush();
  o.insert(o.end(), {0xFF, 0xD9});
  return o;
}

// ---- running the module -----------------------------------------------------------
std::string detail(int code, const char *tmpl) { return std::to_string(code) + "(" + tmpl + ")"; }

// The text of a box showing message id with an extra text.
std::string boxText(USHORT id, const std::string &extra) { return vt::stringRes(id) + "\n" + extra; }

int decodeFile(const std::string &path) {
  DecoderParams dp;
  fillDecoderParams(&dp, path.c_str());
  readInput(&dp, path.c_str());
  int result = jpeg_main(&dp, Filename);
  freeInput(&dp);
  return result;
}

int decodeBytes(const std::vector<uint8_t> &data, const char *name = "T.JPG") {
  static std::string dir = vt::tempDir();
  std::string p = dir + "/" + name;
  vt::writeFile(p, data);
  return decodeFile(p);
}

// The box that says the data ended, decoding going on.
std::string endOfDataBox() { return boxText(13, "(処理は続行します)"); }

// Warning boxes (message 19) in the order shown.
std::vector<std::string> warnings(const vt::Boxes &boxes) {
  std::vector<std::string> w;
  std::string head = vt::stringRes(19) + "\n";
  for (const vt::Box &b : boxes.seen)
    if (b.text.compare(0, head.size(), head) == 0) w.push_back(b.text.substr(head.size()));
  return w;
}

// ---- fidelity ------------------------------------------------------------------------
class JpegSample : public ::testing::TestWithParam<const char *> {};

TEST_P(JpegSample, DecodesToTheDjpegPixels) {
  vt::Boxes boxes;
  std::string name = GetParam();
  ASSERT_EQ(decodeFile(vt::sample("jpeg/" + name)), 1);
  EXPECT_TRUE(boxes.seen.empty()) << boxes.seen[0].text;
  EXPECT_EQ(FlGbuf, 2);
  EXPECT_TRUE(vt::sameAsReference(vt::gbufRgb(), name + ".djpeg.ppm"));
}

// Every sample of the corpus that has a stored decode.
INSTANTIATE_TEST_SUITE_P(Corpus, JpegSample,
                         ::testing::Values("PLAS.JPG", "ROSE.JPG", "ODD5.JPG", "W641.JPG", "GRAY.JPG", "PROG.JPG",
                                           "S444.JPG", "S422.JPG", "RST.JPG", "OPT.JPG", "ARITH.JPG", "EXIF.JPG"));

// The converter's raw output: the whole load path, type detection included.
TEST_P(JpegSample, ConverterWritesTheDjpegPixels) {
  std::string name = GetParam();
  std::string out = vt::tempDir() + "/out.ppm", err;
  int rc = vt::runConv({"--format", "raw", vt::sample("jpeg/" + name), out}, &err);
  ASSERT_EQ(rc, 0) << err;
  EXPECT_EQ(err, "");
  vt::Rgb got;
  ASSERT_TRUE(vt::readPpm(out, got));
  EXPECT_TRUE(vt::sameAsReference(got, name + ".djpeg.ppm"));
}

TEST(Jpeg, BenchmarkPictureMatchesItsDigest) {
  vt::Boxes boxes;
  ASSERT_EQ(decodeFile(vt::sample("jpeg/BIG.JPG")), 1);
  EXPECT_EQ(CxOrg, 1600);
  EXPECT_EQ(CyOrg, 1200);
  // The manifest's digest prefix, completed from djpeg's output.
  EXPECT_EQ(vt::sha256Hex(vt::gbufRgb().px), "ff0b065dc8a224a2e369a2fb8b1b3a9939dcc962070059952fe1bc2a97171c84");
}

// ---- the load path --------------------------------------------------------------------
// Whatever marker follows the start of image, the file is a JPEG picture
// and loads with the pixels of the JFIF original: camera files (Exif
// first), Adobe files, and files with no application marker at all.
TEST(Jpeg, AnyMarkerAfterTheStartOfImageIsJpeg) {
  vt::Boxes boxes;
  std::string dir = vt::tempDir();
  std::vector<uint8_t> orig = vt::readFile(vt::sample("jpeg/PLAS.JPG"));
  ASSERT_EQ(decodeFile(vt::sample("jpeg/PLAS.JPG")), 1);
  vt::Rgb want = vt::gbufRgb();
  // Start of image, the JFIF segment, then the tables and the scan.
  ASSERT_EQ(orig[3], 0xE0);
  size_t app0End = 4 + ((size_t)orig[4] << 8 | orig[5]);
  ASSERT_EQ(orig[app0End + 1], 0xDB);
  std::vector<uint8_t> soi(orig.begin(), orig.begin() + 2), app0(orig.begin() + 2, orig.begin() + (long)app0End),
      tables(orig.begin() + (long)app0End, orig.end());
  std::vector<uint8_t> exif, adobe, comment;
  // A big-endian TIFF header and an empty directory.
  seg(exif, 0xE1, {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0});
  seg(adobe, 0xEE, {'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, 1});  // transform 1: YCbCr
  seg(comment, 0xFE, {'m', 'a', 'd', 'e', ' ', 'h', 'e', 'r', 'e'});
  struct Case {
    const char *what;
    std::vector<std::vector<uint8_t>> parts;
  } cases[] = {
      {"Exif instead of JFIF", {soi, exif, tables}},
      {"Exif before JFIF", {soi, exif, app0, tables}},
      {"Adobe instead of JFIF", {soi, adobe, tables}},
      {"tables right after the start", {soi, tables}},
      {"a comment first", {soi, comment, app0, tables}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> file;
    for (const auto &p : c.parts) file.insert(file.end(), p.begin(), p.end());
    std::string path = dir + "/CAMERA.JPG";
    ASSERT_TRUE(vt::writeFile(path, file));
    EXPECT_EQ(checkFiletype(path.c_str()), FT_JPEG);
    // Nothing left over from the last load to compare.
    myfree(Gbuf);
    Gbuf = nullptr;
    FlGbuf = 0;
    boxes.clear();
    ASSERT_EQ(loadRun(path.c_str()), 1);
    EXPECT_TRUE(boxes.seen.empty()) << boxes.seen[0].text;
    EXPECT_EQ(Filetype, FT_JPEG);
    vt::Rgb got = vt::gbufRgb();
    ASSERT_EQ(got.w, want.w);
    ASSERT_EQ(got.h, want.h);
    EXPECT_TRUE(got.px == want.px);
  }
  // The camera sample of the corpus through the load path.
  boxes.clear();
  EXPECT_EQ(checkFiletype(vt::sample("jpeg/EXIF.JPG").c_str()), FT_JPEG);
  EXPECT_EQ(loadRun(vt::sample("jpeg/EXIF.JPG").c_str()), 1);
  EXPECT_TRUE(boxes.seen.empty());
}

// ---- description of the picture ----------------------------------------------------
TEST(Jpeg, SetsTheDescriptionAndReplacesAComment) {
  vt::Boxes boxes;
  Comment = 1;
  mystrlcpy(Author, "someone", sizeof Author);
  mystrlcpy(Info1, "x", sizeof Info1);
  mystrlcpy(Info2, "y", sizeof Info2);
  Filetype = 1;
  JpegLayout s;
  s.w = 24;
  s.h = 13;
  s.level = [](int c, int bx, int by) { return c ? 128 : 16 + 40 * bx + 120 * by; };
  ASSERT_EQ(decodeBytes(makeJpeg(s), "DESC.JPG"), 1);
  EXPECT_EQ(Comment, 0u);
  EXPECT_STREQ(Author, "(N.A.)");
  EXPECT_STREQ(Info1, "");
  EXPECT_STREQ(Info2, "");
  EXPECT_EQ(Filetype, FT_JPEG);
  EXPECT_EQ(CxOrg, 24);
  EXPECT_EQ(CyOrg, 13);
  EXPECT_EQ(Cndit_p, 13);
  EXPECT_EQ(Cndit_p2, 13);
  EXPECT_EQ(Title, std::string(TitleVumex) + " - DESC.JPG -");
  // Six flat blocks of grey, each level its own colour key.
  vt::Rgb got = vt::gbufRgb();
  for (int y = 0; y < 13; y++)
    for (int x = 0; x < 24; x++) {
      int v = 16 + 40 * (x / 8) + 120 * (y / 8);
      const unsigned char *p = &got.px[3 * (y * 24 + x)];
      ASSERT_EQ(p[0], v) << x << "," << y;
      ASSERT_EQ(p[1], v);
      ASSERT_EQ(p[2], v);
    }
  EXPECT_EQ(N_colors_o, 6);
  unsigned long sum = 0;
  int nonzero = 0;
  for (int i = 0; i < 32768; i++) {
    sum += C_map_Org[i];
    nonzero += C_map_Org[i] != 0;
  }
  EXPECT_EQ(sum, 24ul * 13);
  EXPECT_EQ(nonzero, 6);
  int key = ((16 >> 3) << 10) | ((16 >> 3) << 5) | (16 >> 3);
  EXPECT_EQ(C_map_Org[key], 64);
}

TEST(Jpeg, HistogramEntrySaturatesInsteadOfWrapping) {
  vt::Boxes boxes;
  JpegLayout s;
  s.w = 100;
  s.h = 656;  // 65600 pixels of one colour
  s.level = [](int c, int, int) { return c ? 128 : 200; };
  ASSERT_EQ(decodeBytes(makeJpeg(s)), 1);
  EXPECT_EQ(N_colors_o, 1);
  EXPECT_EQ(C_map_Org[(25 << 10) | (25 << 5) | 25], 0xFF00 + 64);
}

TEST(Jpeg, PictureOnePixelWideHasThreeByteRows) {
  vt::Boxes boxes;
  JpegLayout s;
  s.w = 1;
  s.h = 9;
  s.level = [](int c, int, int by) { return c ? 128 : 50 + 100 * by; };
  ASSERT_EQ(decodeBytes(makeJpeg(s)), 1);
  ASSERT_EQ(CxOrg, 1);
  ASSERT_EQ(CyOrg, 9);
  for (int y = 0; y < 9; y++) EXPECT_EQ(Gbuf[3 * y + 1], y < 8 ? 50 : 150) << y;
}

// ---- colour spaces -------------------------------------------------------------------------
struct ColourCase {
  const char *what;
  int ncomp, adobe;
  int levels[4];
  int r, g, b;
};

class JpegColour : public ::testing::TestWithParam<ColourCase> {};

TEST_P(JpegColour, DeliversRgb) {
  vt::Boxes boxes;
  const ColourCase &c = GetParam();
  JpegLayout s;
  s.ncomp = c.ncomp;
  s.adobe = c.adobe;
  s.jfif = c.adobe < 0;
  s.w = 10;
  s.h = 9;
  s.level = [&c](int comp, int, int) { return c.levels[comp]; };
  ASSERT_EQ(decodeBytes(makeJpeg(s)), 1);
  EXPECT_TRUE(boxes.seen.empty());
  ASSERT_EQ(CxOrg, 10);
  vt::Rgb got = vt::gbufRgb();
  for (size_t i = 0; i < got.px.size(); i += 3) {
    ASSERT_EQ(got.px[i], c.r) << i;
    ASSERT_EQ(got.px[i + 1], c.g) << i;
    ASSERT_EQ(got.px[i + 2], c.b) << i;
  }
  EXPECT_EQ(N_colors_o, 1);
}

// Four-colour files hold inverted CMYK: red = C x K / 255, truncated. YCCK is
// turned back into such CMYK by the library (neutral chroma: C = M = Y =
// 255 - luma).
INSTANTIATE_TEST_SUITE_P(
    Spaces, JpegColour,
    ::testing::Values(ColourCase{"grey", 1, -1, {77}, 77, 77, 77},
                      ColourCase{"ycbcr", 3, -1, {90, 128, 128}, 90, 90, 90},
                      ColourCase{"rgb", 3, 0, {200, 100, 50}, 200, 100, 50},
                      ColourCase{"cmyk", 4, -1, {200, 100, 50, 128}, 100, 50, 25},
                      ColourCase{"adobecmyk", 4, 0, {255, 30, 0, 255}, 255, 30, 0},
                      ColourCase{"ycck", 4, 2, {55, 128, 128, 200}, 156, 156, 156}),
    [](const ::testing::TestParamInfo<ColourCase> &i) { return std::string(i.param.what); });

TEST(Jpeg, TwoComponentFileIsUnsupportedAndKeepsThePicture) {
  vt::Boxes boxes;
  JpegLayout s;
  ASSERT_EQ(decodeBytes(makeJpeg(s)), 1);
  unsigned char *before = Gbuf;
  s.ncomp = 2;
  boxes.clear();
  EXPECT_EQ(decodeBytes(makeJpeg(s)), 0);
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text, vt::stringRes(6));
  EXPECT_EQ(Gbuf, before);
  EXPECT_EQ(FlGbuf, 2);
  EXPECT_EQ(Condition, 0);
}

// ---- library errors and warnings -------------------------------------------------------
TEST(Jpeg, FileThatIsNoJpegShowsTheLibraryCodeAndTemplate) {
  vt::Boxes boxes;
  ASSERT_EQ(decodeFile(vt::sample("jpeg/PLAS.JPG")), 1);
  unsigned char *before = Gbuf;
  boxes.clear();
  EXPECT_EQ(decodeBytes({'B', 'Z', 'h', '9', 1, 2, 3, 4, 5, 6, 7, 8}), 0);
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text, boxText(3, detail(JERR_NO_SOI, "Not a JPEG file: starts with 0x%02x 0x%02x")));
  EXPECT_EQ(boxes.seen[0].caption, std::string(TitleVumex));
  EXPECT_EQ(Gbuf, before);
  EXPECT_EQ(Condition, 0);
}

TEST(Jpeg, UnsupportedPrecisionIsAFatalLibraryError) {
  vt::Boxes boxes;
  JpegLayout s;
  s.precision = 12;
  EXPECT_EQ(decodeBytes(makeJpeg(s)), 0);
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text, boxText(3, detail(JERR_BAD_PRECISION, "Unsupported JPEG data precision %d")));
}

TEST(Jpeg, MissingFileShowsMessage14) {
  vt::Boxes boxes;
  EXPECT_EQ(decodeFile(vt::tempDir() + "/NONE.JPG"), 0);
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text, vt::stringRes(14));
}

// Past the picture limit the allocation is tried, and fails.
TEST(Jpeg, PictureTooLargeForMemoryFails) {
  vt::Boxes boxes;
  vt::PixelLimit unlimited(UINT64_MAX);
  JpegLayout s;
  s.ncomp = 1;
  s.w = 65500;
  s.h = 65500;
  std::vector<uint8_t> d = makeJpeg(s);
  d.resize(d.size() / 2);  // the header is enough
  EXPECT_EQ(decodeBytes(d), 0);
  EXPECT_TRUE(boxes.has(7));
  EXPECT_EQ(Gbuf, nullptr);
  EXPECT_EQ(Condition, 0);
}

// 14000 x 14000 with three full-size components: 1.2 GB of coefficients,
// with the picture limit above its size.
TEST(Jpeg, MultiScanFileNeedingTooMuchMemoryFails) {
  vt::Boxes boxes;
  vt::PixelLimit above(200000000);
  std::vector<uint8_t> d = {0xFF, 0xD8};
  seg(d, 0xE0, {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});
  std::vector<uint8_t> q = {0};
  q.resize(65, 1);
  seg(d, 0xDB, q);
  seg(d, 0xC2, {8, 0x36, 0xB0, 0x36, 0xB0, 3, 1, 0x11, 0, 2, 0x11, 0, 3, 0x11, 0});
  std::vector<uint8_t> dht = {0x00, 0, 0, 0, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 12; i++) dht.push_back((uint8_t)i);
  seg(d, 0xC4, dht);
  seg(d, 0xDA, {3, 1, 0x00, 2, 0x00, 3, 0x00, 0, 0, 0});
  d.insert(d.end(), {0x00, 0xFF, 0xD9});
  EXPECT_EQ(decodeBytes(d), 0);
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text, boxText(3, detail(JERR_NO_BACKING_STORE, "Backing store not supported")));
  EXPECT_EQ(Condition, 0);
}

TEST(Jpeg, CorruptEntropyDataWarnsAndStillGivesAPicture) {
  vt::Boxes boxes;
  JpegLayout s;
  s.w = 64;
  s.h = 64;
  s.badCodeAt = 40;
  ASSERT_EQ(decodeBytes(makeJpeg(s)), 1);
  EXPECT_EQ(FlGbuf, 2);
  EXPECT_EQ(CxOrg, 64);
  std::vector<std::string> w = warnings(boxes);
  ASSERT_FALSE(w.empty());
  EXPECT_EQ(w[0], detail(JWRN_HUFF_BAD_CODE, "Corrupt JPEG data: bad Huffman code"));
  // Each complaint once, however often the damaged data repeats it.
  EXPECT_EQ(std::set<std::string>(w.begin(), w.end()).size(), w.size());
  EXPECT_EQ(boxes.seen.size(), w.size());
}

TEST(Jpeg, StreamEndingEarlyIsFinishedWithAnEndMarker) {
  vt::Boxes boxes;
  std::vector<unsigned char> d = vt::readFile(vt::sample("jpeg/PLAS.JPG"));
  d.resize(d.size() / 2);
  ASSERT_EQ(decodeBytes(d), 1);
  EXPECT_EQ(CxOrg, 256);
  EXPECT_EQ(CyOrg, 256);
  EXPECT_EQ(Cndit_p, 256);
  // The end of the file, once; the library's complaints about the end
  // marker put there in its place are not shown.
  EXPECT_TRUE(vt::endWarnedOnce(boxes));
  // The rows decoded before the end are those of the whole file.
  ASSERT_EQ(decodeFile(vt::sample("jpeg/PLAS.JPG")), 1);
  vt::Rgb full = vt::gbufRgb();
  ASSERT_EQ(decodeBytes(d), 1);
  vt::Rgb cut = vt::gbufRgb();
  EXPECT_TRUE(std::equal(cut.px.begin(), cut.px.begin() + 256 * 3 * 32, full.px.begin()));
}

TEST(Jpeg, ConverterShowsWarningsOfADamagedFileAndSucceeds) {
  std::vector<unsigned char> d = vt::readFile(vt::sample("jpeg/PROG.JPG"));
  d.resize(d.size() * 2 / 3);
  std::string dir = vt::tempDir(), err;
  ASSERT_TRUE(vt::writeFile(dir + "/CUT.JPG", d));
  EXPECT_EQ(vt::runConv({"--format", "raw", dir + "/CUT.JPG", dir + "/out.ppm"}, &err), 0);
  EXPECT_NE(err.find(endOfDataBox()), std::string::npos) << err;
  vt::Rgb got;
  ASSERT_TRUE(vt::readPpm(dir + "/out.ppm", got));
  EXPECT_EQ(got.w, 640);
  EXPECT_EQ(got.h, 480);
}

TEST(Jpeg, MarkerLongerThanTheFileIsNotSkippedPastTheEnd) {
  vt::Boxes boxes;
  std::vector<uint8_t> d = {0xFF, 0xD8};
  seg(d, 0xE0, {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});
  d.insert(d.end(), {0xFF, 0xE5, 0x40, 0x00, 'x', 'y', 'z'});
  EXPECT_EQ(decodeBytes(d), 0);
  ASSERT_EQ(boxes.seen.size(), 2u);
  EXPECT_EQ(boxes.seen[0].text, endOfDataBox());
  EXPECT_EQ(boxes.seen.back().text, boxText(3, detail(JERR_NO_IMAGE, "JPEG datastream contains no image")));
}

// A progressive grey picture of nothing but repeated DC scans.
std::vector<uint8_t> manyScans(int scans, int w = 16, int h = 16) {
  std::vector<uint8_t> d = {0xFF, 0xD8};
  seg(d, 0xE0, {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});
  std::vector<uint8_t> q = {0};
  q.resize(65, 1);
  seg(d, 0xDB, q);
  seg(d, 0xC2, {8, (uint8_t)(h >> 8), (uint8_t)h, (uint8_t)(w >> 8), (uint8_t)w, 1, 1, 0x11, 0});
  std::vector<uint8_t> dht = {0x00, 0, 0, 0, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 12; i++) dht.push_back((uint8_t)i);
  seg(d, 0xC4, dht);
  for (int i = 0; i < scans; i++) {
    seg(d, 0xDA, {1, 1, 0x00, 0, 0, 0});
    d.insert(d.end(), {0x00, 0x00});
  }
  d.insert(d.end(), {0xFF, 0xD9});
  return d;
}

TEST(Jpeg, FileOfEndlessScansIsRefused) {
  vt::Boxes boxes;
  EXPECT_EQ(decodeBytes(manyScans(500)), 1);
  EXPECT_FALSE(boxes.has(6));
  EXPECT_EQ(Gbuf[3 * 255], 128);
  boxes.clear();
  EXPECT_EQ(decodeBytes(manyScans(501)), 0);
  ASSERT_FALSE(boxes.seen.empty());
  EXPECT_EQ(boxes.seen.back().text, vt::stringRes(6));
  EXPECT_EQ(Condition, 0);
}

TEST(Jpeg, EmptyFileReportsTheFailedReadAndTheLibraryError) {
  vt::Boxes boxes;
  EXPECT_EQ(decodeBytes({}), 0);
  ASSERT_GE(boxes.seen.size(), 2u);
  EXPECT_EQ(boxes.seen[0].text, boxText(3, "(処理は続行します)"));
  EXPECT_EQ(boxes.seen.back().text, boxText(3, detail(JERR_NO_SOI, "Not a JPEG file: starts with 0x%02x 0x%02x")));
}

// ---- hostile files made from the samples ------------------------------------------
std::vector<uint8_t> jpegSample(const std::string &name) { return vt::readFile(vt::sample("jpeg/" + name)); }

// Offset of the frame header's height field.
size_t frameSizeAt(const std::vector<uint8_t> &d) {
  size_t i = 2;
  while (i + 9 < d.size() && d[i] == 0xFF) {
    uint8_t m = d[i + 1];
    if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) return i + 5;
    i += 2 + ((size_t)d[i + 2] << 8 | d[i + 3]);
  }
  return 0;
}

// Offset of the first scan's data.
size_t scanDataAt(const std::vector<uint8_t> &d) {
  size_t i = 2;
  while (i + 3 < d.size() && d[i] == 0xFF) {
    size_t next = i + 2 + ((size_t)d[i + 2] << 8 | d[i + 3]);
    if (d[i + 1] == 0xDA) return next;
    i = next;
  }
  return 0;
}

std::vector<uint8_t> jpegWithSize(const std::string &name, unsigned w, unsigned h) {
  std::vector<uint8_t> d = jpegSample(name);
  size_t at = frameSizeAt(d);
  EXPECT_NE(at, 0u);
  vt::putBe16(d, at, h);
  vt::putBe16(d, at + 2, w);
  return d;
}

// Refused from the frame header, before the library starts decompressing
// and before the picture shown is let go, with the limit's own message 7.
TEST(JpegHostile, SizesOverThePictureLimitAreRefusedFromTheHeader) {
  vt::Boxes boxes;
  struct Case {
    const char *what;
    std::vector<uint8_t> file;
    uint64_t limit;
  } cases[] = {
      {"baseline, 16385 x 16385", jpegWithSize("ROSE.JPG", 16385, 16385), DEFAULT_MAX_PIXELS},
      {"progressive, 16385 x 16385", jpegWithSize("PROG.JPG", 16385, 16385), DEFAULT_MAX_PIXELS},
      {"grey, 65500 x 65500", jpegWithSize("GRAY.JPG", 65500, 65500), DEFAULT_MAX_PIXELS},
      {"arithmetic, just over", jpegWithSize("ARITH.JPG", vt::OverDefaultSide, vt::OverDefaultSide), DEFAULT_MAX_PIXELS},
      {"restarts, a wide one", jpegWithSize("RST.JPG", 65500, 2000), DEFAULT_MAX_PIXELS},
      {"one pixel over a small limit", jpegSample("PLAS.JPG"), 256 * 256 - 1},
      {"progressive over a small limit", jpegSample("PROG.JPG"), 100000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(decodeFile(vt::sample("jpeg/ODD5.JPG")), 1);
    unsigned char *before = Gbuf;
    std::vector<unsigned char> was(Gbuf, Gbuf + 5 * 7 * 3);
    vt::PixelLimit limit(c.limit);
    vt::AllocLimit small((size_t)1 << 20);
    boxes.clear();
    EXPECT_EQ(decodeBytes(c.file), 0);
    EXPECT_TRUE(vt::refusedByTheLimit(boxes));
    EXPECT_EQ(Gbuf, before);
    EXPECT_TRUE(std::equal(was.begin(), was.end(), Gbuf));
    EXPECT_EQ(FlGbuf, 2);
    EXPECT_EQ(CxOrg, 5);
    EXPECT_EQ(CyOrg, 7);
    EXPECT_EQ(Condition, 0);
    EXPECT_EQ(jpeg_work(), 0u);
  }
  // Exactly at the limit: decoded as ever.
  for (const char *f : {"PLAS.JPG", "PROG.JPG", "ARITH.JPG"}) {
    SCOPED_TRACE(f);
    std::vector<uint8_t> d = jpegSample(f);
    size_t at = frameSizeAt(d);
    vt::PixelLimit limit((uint64_t)(d[at] << 8 | d[at + 1]) * (uint64_t)(d[at + 2] << 8 | d[at + 3]));
    boxes.clear();
    ASSERT_EQ(decodeFile(vt::sample(std::string("jpeg/") + f)), 1);
    EXPECT_TRUE(boxes.seen.empty());
    EXPECT_TRUE(vt::sameAsReference(vt::gbufRgb(), std::string(f) + ".djpeg.ppm"));
  }
}

// The library's memory is capped by the picture limit, at what the largest
// picture it allows needs: four full-size components of a multi-scan file,
// two bytes a sample. Such a picture at exactly the limit decodes.
TEST(JpegHostile, LibraryMemoryCapLetsEveryPictureOfTheLimitDecode) {
  vt::Boxes boxes;
  // 3000 x 3000 CMYK, progressive: 72 MB of coefficients.
  std::vector<uint8_t> d = {0xFF, 0xD8};
  std::vector<uint8_t> q = {0};
  q.resize(65, 1);
  seg(d, 0xDB, q);
  seg(d, 0xC2, {8, 0x0B, 0xB8, 0x0B, 0xB8, 4, 1, 0x11, 0, 2, 0x11, 0, 3, 0x11, 0, 4, 0x11, 0});
  std::vector<uint8_t> dht = {0x00, 0, 0, 0, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 12; i++) dht.push_back((uint8_t)i);
  seg(d, 0xC4, dht);
  seg(d, 0xDA, {4, 1, 0x00, 2, 0x00, 3, 0x00, 4, 0x00, 0, 0, 0});
  d.insert(d.end(), {0x00, 0xFF, 0xD9});
  for (uint64_t limit : {(uint64_t)3000 * 3000, (uint64_t)UINT64_MAX}) {
    SCOPED_TRACE(limit);
    vt::PixelLimit pictureLimit(limit);
    boxes.clear();
    ASSERT_EQ(decodeBytes(d), 1);
    EXPECT_FALSE(boxes.has(3)) << boxes.seen[0].text;
    EXPECT_EQ(CxOrg, 3000);
  }
}

TEST(JpegHostile, HeaderOnlyReadGivesTheDescriptionWithoutAPicture) {
  vt::Boxes boxes;
  struct Case {
    const char *sample;
    unsigned w, h;  // patched into the header when not 0
  } cases[] = {{"PLAS.JPG", 0, 0}, {"PROG.JPG", 0, 0}, {"GRAY.JPG", 0, 0},         {"ARITH.JPG", 0, 0},
               {"EXIF.JPG", 0, 0}, {"RST.JPG", 0, 0},  {"ROSE.JPG", 16385, 16385}, {"PROG.JPG", 65500, 65500}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.sample) + (c.w ? " patched" : ""));
    ASSERT_EQ(decodeFile(vt::sample(std::string("jpeg/") + c.sample)), 1);
    LONG w = c.w ? (LONG)c.w : CxOrg, h = c.h ? (LONG)c.h : CyOrg;
    std::vector<uint8_t> file = c.w ? jpegWithSize(c.sample, c.w, c.h) : jpegSample(c.sample);
    ASSERT_EQ(decodeFile(vt::sample("jpeg/ODD5.JPG")), 1);
    unsigned char *before = Gbuf;
    std::vector<unsigned char> was(Gbuf, Gbuf + 5 * 7 * 3);
    Comment = 1;
    Condition = 4;
    vt::HeaderOnlyRead headerOnly;
    vt::AllocLimit small((size_t)1 << 20);
    boxes.clear();
    ASSERT_EQ(decodeBytes(file), 1);
    EXPECT_TRUE(boxes.seen.empty()) << boxes.seen[0].text;
    EXPECT_EQ(CxOrg, w);
    EXPECT_EQ(CyOrg, h);
    EXPECT_EQ(Filetype, FT_JPEG);
    EXPECT_STREQ(Info1, "");
    EXPECT_STREQ(Info2, "");
    EXPECT_STREQ(Author, "(N.A.)");
    EXPECT_EQ(Comment, 0u);
    EXPECT_EQ(Gbuf, before) << "no picture buffer";
    EXPECT_TRUE(std::equal(was.begin(), was.end(), Gbuf));
    EXPECT_EQ(FlGbuf, 2);
    EXPECT_EQ(Condition, 4) << "nothing decoded";
    EXPECT_EQ(jpeg_work(), 0u);
  }
}

// Offsets of the restart markers of a file.
std::vector<size_t> restartMarkers(const std::vector<uint8_t> &d) {
  std::vector<size_t> at;
  for (size_t i = 0; i + 1 < d.size(); i++)
    if (d[i] == 0xFF && d[i + 1] >= 0xD0 && d[i + 1] <= 0xD7) at.push_back(i);
  return at;
}

// RST.JPG restarts at every row of macroblocks (15 of 16 x 16 pixels, 20
// rows): a file cut inside row k holds rows 0 to k - 1 whole. Those come as
// in the whole file (but for the last pixel row of row k - 1, whose colour
// is taken in part from row k); the library is asked for nothing after row
// k, and the rest is its level for missing data, mid grey.
TEST(JpegHostile, FileCutShortStopsInTheRowWhereTheDataEnds) {
  vt::Boxes boxes;
  std::vector<uint8_t> full = jpegSample("RST.JPG");
  ASSERT_EQ(decodeFile(vt::sample("jpeg/RST.JPG")), 1);
  vt::Rgb whole = vt::gbufRgb();
  ASSERT_EQ(whole.w, 240);
  ASSERT_EQ(whole.h, 320);
  std::vector<size_t> rst = restartMarkers(full);
  ASSERT_EQ(rst.size(), 19u);
  const size_t rowBytes = 3 * 240;
  const unsigned char grey[3] = {128, 128, 128};
  for (size_t k : {0u, 1u, 4u, 10u, 18u, 19u}) {
    size_t from = k ? rst[k - 1] + 2 : scanDataAt(full), to = k < rst.size() ? rst[k] : full.size() - 2;
    size_t len = (from + to) / 2;
    SCOPED_TRACE("cut in row " + std::to_string(k) + " at " + std::to_string(len));
    boxes.clear();
    ASSERT_EQ(decodeBytes(vt::cut(full, len)), 1);
    EXPECT_TRUE(vt::endWarnedOnce(boxes));
    EXPECT_EQ(Cndit_p, 320);
    vt::Rgb got = vt::gbufRgb();
    size_t wholeRows = k ? 16 * k - 1 : 0;
    EXPECT_EQ(memcmp(got.px.data(), whole.px.data(), wholeRows * rowBytes), 0);
    size_t asked = std::min<size_t>(16 * (k + 1), 320);
    EXPECT_EQ(jpeg_work(), asked * 240) << "rows the library delivered";
    for (size_t y = asked; y < 320; y++)
      for (size_t x = 0; x < 240; x++) ASSERT_EQ(memcmp(&got.px[y * rowBytes + 3 * x], grey, 3), 0) << x << "," << y;
    // The histogram counts the grey rows as pixels.
    size_t greyKey = (16 << 10) | (16 << 5) | 16, greys = 0;
    for (size_t i = 0; i < got.px.size(); i += 3)
      greys += (size_t)((got.px[i] >> 3) << 10 | (got.px[i + 1] >> 3) << 5 | got.px[i + 2] >> 3) == greyKey;
    EXPECT_EQ(C_map_Org[greyKey], greys <= 0xFFFF ? greys : 0xFF00 + (greys - 0x10000) % 0x100);
  }
}

// Other kinds of file cut short: warned once, the picture has its size,
// and a file of one scan is decoded no further than its data.
TEST(JpegHostile, FilesOfEveryKindCutShort) {
  vt::Boxes boxes;
  for (const char *sample : {"PLAS.JPG", "S422.JPG", "GRAY.JPG", "ARITH.JPG", "PROG.JPG", "OPT.JPG", "W641.JPG"}) {
    SCOPED_TRACE(sample);
    std::vector<uint8_t> full = jpegSample(sample);
    ASSERT_EQ(decodeFile(vt::sample(std::string("jpeg/") + sample)), 1);
    LONG w = CxOrg, h = CyOrg;
    bool progressive = full[frameSizeAt(full) - 4] == 0xC2;
    for (size_t len : {scanDataAt(full), scanDataAt(full) + 100, full.size() / 3, full.size() * 2 / 3, full.size() - 3}) {
      SCOPED_TRACE(len);
      boxes.clear();
      int r = decodeBytes(vt::cut(full, len));
      if (!r) {
        // Cut before the scan: no picture at all.
        EXPECT_TRUE(boxes.has(3));
        continue;
      }
      EXPECT_TRUE(vt::endWarnedOnce(boxes));
      EXPECT_EQ(CxOrg, w);
      EXPECT_EQ(CyOrg, h);
      EXPECT_EQ(Cndit_p, h);
      if (!progressive) {
        EXPECT_LE(jpeg_work(), (uint64_t)w * h);
      }
    }
  }
}

// Scans beyond a few dozen passes over a large picture are refused, as are
// more than 500 over a small one; what a file is allowed costs a few times
// its area.
TEST(JpegHostile, ScansAreBoundedByThePicturesArea) {
  vt::Boxes boxes;
  struct Case {
    int scans, w, h;
    int result;
  } cases[] = {{500, 16, 16, 1},     {500, 256, 256, 1}, {40, 2048, 2048, 1},
               {60, 2048, 2048, 0},  {100, 1024, 1024, 0}, {12, 4000, 4000, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.scans) + " scans of " + std::to_string(c.w) + " x " + std::to_string(c.h));
    boxes.clear();
    EXPECT_EQ(decodeBytes(manyScans(c.scans, c.w, c.h)), c.result);
    if (c.result) {
      EXPECT_FALSE(boxes.has(6));
      uint64_t blocks = (uint64_t)((c.w + 7) / 8) * ((c.h + 7) / 8), area = (uint64_t)c.w * c.h;
      EXPECT_LE(jpeg_work(), std::max<uint64_t>(1u << 20, 48 * blocks) + blocks + area);
    } else {
      ASSERT_FALSE(boxes.seen.empty());
      EXPECT_EQ(boxes.seen.back().text, vt::stringRes(6));
      EXPECT_EQ(Condition, 0);
    }
  }
}

// A tiny file that declares a large area: the rows of its data, then grey,
// without the library decoding the area behind them. Whole, the file's
// scan meets its end marker, which the library names; cut, the file ends.
TEST(JpegHostile, TinyFileOfALargeAreaStopsAtTheEndOfItsData) {
  vt::Boxes boxes;
  struct Case {
    const char *sample;
    bool cut;  // the last 100 bytes gone
  } cases[] = {{"ROSE.JPG", false}, {"ODD5.JPG", false}, {"S444.JPG", false}, {"ROSE.JPG", true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.sample) + (c.cut ? " cut" : ""));
    std::vector<uint8_t> d = jpegWithSize(c.sample, 4000, 4000);
    if (c.cut) d.resize(d.size() - 100);
    boxes.clear();
    ASSERT_EQ(decodeBytes(d), 1);
    if (c.cut) {
      EXPECT_TRUE(vt::endWarnedOnce(boxes));
    } else {
      ASSERT_EQ(boxes.seen.size(), 1u);
      EXPECT_EQ(warnings(boxes),
                std::vector<std::string>{detail(JWRN_HIT_MARKER, "Corrupt JPEG data: premature end of data segment")});
    }
    ASSERT_EQ(CxOrg, 4000);
    EXPECT_LE(jpeg_work(), 4000u * 64) << "at most the rows of a few rows of blocks";
    const unsigned char *last = Gbuf + (size_t)3 * 4000 * 3999;
    for (int x = 0; x < 4000; x++) ASSERT_EQ(last[3 * x], 128) << x;
    EXPECT_EQ(Cndit_p, 4000);
  }
}

// ---- colours left uncounted ------------------------------------------------------
struct Decoded {
  int result = 0;
  LONG ncol = 0;
  int32_t progress = 0;
  vt::Rgb px;
  std::vector<USHORT> hist;
};

Decoded decodeCounting(const std::vector<uint8_t> &data, bool count) {
  static std::string dir = vt::tempDir();
  std::string p = dir + "/COUNT.JPG";
  vt::writeFile(p, data);
  DecoderParams dp;
  fillDecoderParams(&dp, p.c_str());
  dp.noColourCount = !count;
  readInput(&dp, p.c_str());
  Decoded d;
  d.result = jpeg_main(&dp, Filename);
  freeInput(&dp);
  d.ncol = N_colors_o;
  d.progress = Cndit_p;
  d.px = vt::gbufRgb();
  d.hist.assign(C_map_Org, C_map_Org + 32768);
  return d;
}

// A decode told that no conversion follows gives the same picture with the
// histogram clear; counted from the picture afterwards, the histogram is
// the one the decoder makes, for every colour space, a file cut short
// (the grey rows filled in) and one entry past 65535.
TEST(JpegColours, UncountedDecodeGivesThePictureAndTheHistogramLater) {
  vt::Boxes boxes;
  JpegLayout cmyk;
  cmyk.ncomp = 4;
  cmyk.w = 24;
  cmyk.h = 17;
  cmyk.level = [](int c, int bx, int by) { return (40 * c + 60 * bx + 90 * by) % 256; };
  JpegLayout flat;
  flat.w = 320;
  flat.h = 240;
  std::vector<uint8_t> rst = jpegSample("RST.JPG");
  struct Case {
    const char *what;
    std::vector<uint8_t> data;
  } cases[] = {
      {"plas", jpegSample("PLAS.JPG")},
      {"grey", jpegSample("GRAY.JPG")},
      {"progressive", jpegSample("PROG.JPG")},
      {"h2v1", jpegSample("S422.JPG")},
      {"cmyk", makeJpeg(cmyk)},
      {"one colour, wrapped", makeJpeg(flat)},
      {"cut short", vt::cut(rst, rst.size() / 2)},
      {"cut in the first row", vt::cut(rst, scanDataAt(rst) + 40)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Decoded counted = decodeCounting(c.data, true);
    ASSERT_EQ(counted.result, 1);
    ASSERT_GT(counted.ncol, 0);
    Decoded plain = decodeCounting(c.data, false);
    ASSERT_EQ(plain.result, 1);
    EXPECT_EQ(plain.ncol, 0);
    EXPECT_EQ(plain.hist, std::vector<USHORT>(32768, 0));
    EXPECT_EQ(plain.progress, counted.progress);
    ASSERT_EQ(plain.px.w, counted.px.w);
    ASSERT_EQ(plain.px.h, counted.px.h);
    EXPECT_TRUE(plain.px.px == counted.px.px);
    int32_t n = -1;
    jpeg_countColours(Gbuf, (size_t)CxOrg * (size_t)CyOrg, C_map_Org, &n);
    EXPECT_EQ(n, counted.ncol);
    EXPECT_TRUE(std::equal(counted.hist.begin(), counted.hist.end(), C_map_Org));
  }
}

// The load path leaves the colours uncounted only while no display
// conversion follows; one started afterwards counts them first.
TEST(JpegColours, LoadWithoutDisplayCountsBeforeAConversion) {
  vt::Boxes boxes;
  std::string path = vt::sample("jpeg/PLAS.JPG");
  ASSERT_EQ(decodeFile(path), 1);
  LONG want = N_colors_o;
  std::vector<USHORT> hist(C_map_Org, C_map_Org + 32768);
  ULONG saved = NoDisplay;
  NoDisplay = 1;
  ASSERT_EQ(loadRun(path.c_str()), 1);
  EXPECT_EQ(N_colors_o, 0);
  countPendingColours();
  EXPECT_EQ(N_colors_o, want);
  EXPECT_TRUE(std::equal(hist.begin(), hist.end(), C_map_Org));
  // Once only: a second call finds nothing pending.
  C_map_Org[0] ^= 1;
  countPendingColours();
  EXPECT_EQ(C_map_Org[0], hist[0] ^ 1);
  C_map_Org[0] ^= 1;
  NoDisplay = saved;
}

}  // namespace
