// The JPEG decoder module: sample fidelity against djpeg, the library's
// messages as the program shows them, colour spaces other than YCbCr, and
// damaged streams built here with a small baseline writer.
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include <jpeglib.h>  // for the library's message codes only
#include <jerror.h>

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
  return jpeg_main(&dp, Filename);
}

int decodeBytes(const std::vector<uint8_t> &data, const char *name = "T.JPG") {
  static std::string dir = vt::tempDir();
  std::string p = dir + "/" + name;
  vt::writeFile(p, data);
  return decodeFile(p);
}

// The picture limit set for one test.
struct PictureLimit {
  uint64_t old = MaxPixels;
  explicit PictureLimit(uint64_t n) { MaxPixels = n; }
  ~PictureLimit() { MaxPixels = old; }
};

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
  PictureLimit unlimited(UINT64_MAX);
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
  PictureLimit above(200000000);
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
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].text, endOfDataBox());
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
std::vector<uint8_t> manyScans(int scans) {
  std::vector<uint8_t> d = {0xFF, 0xD8};
  seg(d, 0xE0, {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});
  std::vector<uint8_t> q = {0};
  q.resize(65, 1);
  seg(d, 0xDB, q);
  seg(d, 0xC2, {8, 0, 16, 0, 16, 1, 1, 0x11, 0});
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

}  // namespace
