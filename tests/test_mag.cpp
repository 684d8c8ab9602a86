// The MAG decoder: samples against the peers' decodes, and small files made
// here by a tiny encoder for the copy table, geometry, 200-line pictures,
// the overlay, comments and damaged input.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../decode1/decowork.h"
#include "hostile.h"
#include "testutil.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Units to the left and lines up per flag value, as the format defines them.
const int kDx[16] = {0, 1, 2, 4, 0, 1, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0};
const int kDy[16] = {0, 0, 0, 0, 1, 1, 2, 2, 2, 4, 4, 4, 8, 8, 8, 16};

struct MagLayout {
  bool c256 = false;
  unsigned modeBits = 0;
  int left = 0, top = 0, right = 7, bottom = 0;
  std::string comment = std::string("XV  ") + "SAMPLE              ";  // machine, user
  std::vector<unsigned char> pal;                  // R, G, B per entry
  std::vector<std::vector<unsigned char>> flags;   // per line: flag byte per position
  Bytes words;                                     // pixel data
  long cutAt = -1;                                 // file cut to this length
  uint32_t offsetBias = 0;                         // added to the stream offsets
};

void put16(Bytes &b, size_t at, unsigned v) {
  b[at] = (unsigned char)v;
  b[at + 1] = (unsigned char)(v >> 8);
}
void put32(Bytes &b, size_t at, uint32_t v) {
  put16(b, at, v & 0xFFFF);
  put16(b, at + 2, v >> 16);
}

Bytes encode(const MagLayout &s) {
  Bytes f = {'M', 'A', 'K', 'I', '0', '2', ' ', ' '};
  f.reserve(8 + s.comment.size() + 1 + 32 + 3 * 256);
  f.insert(f.end(), s.comment.begin(), s.comment.end());
  f.push_back(0x1A);
  size_t h = f.size();
  f.resize(h + 32, 0);
  f[h + 3] = (unsigned char)((s.c256 ? 0x80 : 0) | s.modeBits);
  put16(f, h + 4, (unsigned)s.left);
  put16(f, h + 6, (unsigned)s.top);
  put16(f, h + 8, (unsigned)s.right);
  put16(f, h + 10, (unsigned)s.bottom);
  size_t ncol = s.c256 ? 256 : 16;
  for (size_t i = 0; i < ncol; i++) {
    unsigned char r = 0, g = 0, b = 0;
    if (3 * i + 2 < s.pal.size()) {
      r = s.pal[3 * i];
      g = s.pal[3 * i + 1];
      b = s.pal[3 * i + 2];
    }
    f.push_back(g);
    f.push_back(r);
    f.push_back(b);
  }
  // Flag A marks the positions whose flag changes from the line before;
  // flag B holds the change.
  Bytes a, bb;
  std::vector<unsigned char> prev;
  int bit = 0;
  for (const auto &line : s.flags) {
    prev.resize(line.size(), 0);
    for (size_t p = 0; p < line.size(); p++) {
      unsigned char d = prev[p] ^ line[p];
      if (bit == 0) a.push_back(0);
      if (d) {
        a.back() |= (unsigned char)(0x80 >> bit);
        bb.push_back(d);
      }
      bit = (bit + 1) & 7;
      prev[p] = line[p];
    }
  }
  if (bb.size() & 1) bb.push_back(0);
  uint32_t offA = (uint32_t)(f.size() - h);
  f.insert(f.end(), a.begin(), a.end());
  uint32_t offB = (uint32_t)(f.size() - h);
  f.insert(f.end(), bb.begin(), bb.end());
  uint32_t offP = (uint32_t)(f.size() - h);
  f.insert(f.end(), s.words.begin(), s.words.end());
  put32(f, h + 12, offA + s.offsetBias);
  put32(f, h + 16, offB + s.offsetBias);
  put32(f, h + 20, (uint32_t)bb.size());
  put32(f, h + 24, offP + s.offsetBias);
  put32(f, h + 28, (uint32_t)s.words.size());
  if (s.cutAt >= 0) f.resize((size_t)s.cutAt);
  return f;
}

// 16 palette entries that all differ in their top five bits.
std::vector<unsigned char> pal16() {
  std::vector<unsigned char> p;
  for (int i = 0; i < 16; i++) {
    p.push_back((unsigned char)(i * 16));
    p.push_back((unsigned char)(255 - i * 16));
    p.push_back((unsigned char)(i * 8));
  }
  return p;
}

class Mag : public ::testing::Test {
protected:
  vt::Boxes boxes;
  std::string dir = vt::tempDir();
  int decode(const Bytes &file, ULONG overlay = 0) {
    std::string p = dir + "/T.MAG";
    EXPECT_TRUE(vt::writeFile(p, file));
    return decodePath(p, overlay);
  }
  int decodePath(const std::string &p, ULONG overlay = 0) {
    boxes.clear();
    DecoderParams dp;
    fillDecoderParams(&dp, p.c_str());
    readInput(&dp, p.c_str());
    int result = mag_main(&dp, overlay);
    freeInput(&dp);
    return result;
  }
  int px(int x, int y) { return Gbuf[1024 + (size_t)y * CxOrg + x]; }
  // A palette picture with every pixel set to f(x, y).
  void currentPicture(int w, int h, int (*f)(int, int)) {
    myfree(Gbuf);
    Gbuf = (unsigned char *)mycalloc((size_t)w * h + 1024, 1);
    for (int i = 0; i < 1024; i++) Gbuf[i] = (unsigned char)(i * 7);
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) Gbuf[1024 + (size_t)y * w + x] = (unsigned char)f(x, y);
    CxOrg = w;
    CyOrg = h;
    FlGbuf = 1;
  }
};

struct SampleCase {
  const char *file, *ref;
  int width;      // CxOrg: the rectangle rounded out to whole flag bytes
  int ox;         // the reference's column 0 in Gbuf
  int rowsPer;    // rows of Gbuf per reference row
};

// The peers crop the padding columns; everything inside must be equal.
// 256-colour rows align to 4 pixels, so the xv-written ODD9, W641B, W100B
// and W3B read as deark reads them; XOFS3 keeps its hidden columns (RECOIL);
// ASP200 is doubled (RECOIL).
const SampleCase kSamples[] = {
    {"ROSE16.MAG", "xv", 72, 0, 1},      {"ROSE256.MAG", "xv", 72, 0, 1},   {"LOGO16.MAG", "xv", 640, 0, 1},
    {"LOGO256.MAG", "xv", 640, 0, 1},    {"WIZ16.MAG", "xv", 240, 0, 1},    {"WIZ256.MAG", "xv", 240, 0, 1},
    {"PLAS16.MAG", "xv", 256, 0, 1},     {"PLAS256.MAG", "xv", 256, 0, 1},  {"GRAN256.MAG", "xv", 128, 0, 1},
    {"NETSC256.MAG", "xv", 216, 0, 1},   {"GRAD16.MAG", "xv", 256, 0, 1},   {"LINES16.MAG", "xv", 160, 0, 1},
    {"CHK2.MAG", "xv", 64, 0, 1},        {"BARS16.MAG", "xv", 128, 0, 1},   {"P640A.MAG", "xv", 640, 0, 1},
    {"P640B.MAG", "xv", 640, 0, 1},      {"ODD5.MAG", "xv", 8, 0, 1},       {"W13.MAG", "xv", 16, 0, 1},
    {"W641A.MAG", "xv", 648, 0, 1},      {"W100A.MAG", "xv", 104, 0, 1},    {"COL1.MAG", "xv", 8, 0, 1},
    {"ROW1.MAG", "xv", 64, 0, 1},        {"DOT1.MAG", "xv", 8, 0, 1},       {"JCMT16.MAG", "xv", 72, 0, 1},
    {"MC68K.MAG", "xv", 128, 0, 1},      {"PYLOGO16.MAG", "xv", 640, 0, 1}, {"PYLIN16.MAG", "xv", 160, 0, 1},
    {"BIG256.MAG", "xv", 1600, 0, 1},    {"ODD9.MAG", "deark", 12, 0, 1},   {"W641B.MAG", "deark", 644, 0, 1},
    {"W100B.MAG", "deark", 100, 0, 1},   {"W3B.MAG", "deark", 4, 0, 1},     {"XOFS3.MAG", "recoil", 80, 0, 1},
    {"XOFS3.MAG", "xv", 80, 3, 1},       {"ASP200.MAG", "xv", 640, 0, 2},
};

TEST_F(Mag, SamplesMatchReferences) {
  for (const SampleCase &c : kSamples) {
    SCOPED_TRACE(std::string(c.file) + " vs " + c.ref);
    ASSERT_EQ(decodePath(vt::sample(std::string("mag/") + c.file)), 1);
    EXPECT_TRUE(boxes.seen.empty());
    EXPECT_EQ(FlGbuf, 1);
    EXPECT_EQ(Filetype, FT_MAG);
    std::string refName = std::string(c.file) + "." + c.ref + ".ppm";
    vt::Digest ref;
    ASSERT_TRUE(vt::referenceDigest(refName, ref));
    ASSERT_EQ(CxOrg, c.width);
    ASSERT_EQ(CyOrg, ref.h * c.rowsPer);
    ASSERT_LE(c.ox + ref.w, CxOrg);
    // The reference's window of Gbuf, its first row of each repeated group;
    // the repeats must equal that row.
    vt::Rgb got = vt::gbufRgb(), window;
    window.w = ref.w;
    window.h = ref.h;
    long repeatsDiffering = 0;
    for (int y = 0; y < CyOrg; y++) {
      const unsigned char *row = &got.px[3 * ((size_t)y * got.w + c.ox)];
      if (y % c.rowsPer == 0) window.px.insert(window.px.end(), row, row + 3 * (size_t)ref.w);
      else if (memcmp(row, &window.px[3 * (size_t)(y / c.rowsPer) * ref.w], 3 * (size_t)ref.w)) repeatsDiffering++;
    }
    EXPECT_EQ(repeatsDiffering, 0);
    EXPECT_TRUE(vt::sameAsReference(window, refName));
  }
}

TEST_F(Mag, SampleDescription) {
  ASSERT_EQ(decodePath(vt::sample("mag/XOFS3.MAG")), 1);
  EXPECT_STREQ(Info1, "Saved position (3, 10)-(79, 55)");
  EXPECT_STREQ(Info2, "");
  EXPECT_EQ(std::string(Author), "SAMPLE" + std::string(12, ' '));
  EXPECT_EQ(Comment, 1u);
  ASSERT_NE(Com_text, nullptr);
  // The 24 bytes of machine code and user name, then the line feed.
  EXPECT_EQ(std::string(Com_text), "XV   SAMPLE" + std::string(13, ' ') + "\n");
  ASSERT_EQ(decodePath(vt::sample("mag/ASP200.MAG")), 1);
  EXPECT_STREQ(Info2, "Pixel aspect ratio = 1:2");
}

// Every flag value copies the unit at its table position; literals give
// four pixels per word, high nibble first.
TEST_F(Mag, CopyTable16) {
  MagLayout s;
  s.pal = pal16();
  s.right = 63;  // 8 flag bytes, 16 units a line
  const int lines = 18;
  s.bottom = lines - 1;
  std::vector<std::vector<int>> want(lines, std::vector<int>(64, 0));
  for (int y = 0; y < lines; y++) {
    std::vector<int> nib(16, 0);
    if (y == 16)
      for (int n = 1; n <= 12; n++) nib[3 + n] = n;
    if (y == 17)
      for (int n = 13; n <= 15; n++) nib[n - 9] = n;
    std::vector<unsigned char> fl;
    for (int p = 0; p < 8; p++) fl.push_back((unsigned char)(nib[2 * p] << 4 | nib[2 * p + 1]));
    s.flags.push_back(fl);
    for (int u = 0; u < 16; u++) {
      if (nib[u] == 0) {
        unsigned char b0 = (unsigned char)((y & 15) << 4 | u), b1 = (unsigned char)((y >> 4) << 4 | ((u * 5) & 15));
        s.words.push_back(b0);
        s.words.push_back(b1);
        int v[4] = {b0 >> 4, b0 & 15, b1 >> 4, b1 & 15};
        for (int k = 0; k < 4; k++) want[y][4 * u + k] = v[k];
      } else {
        for (int k = 0; k < 4; k++) want[y][4 * u + k] = want[y - kDy[nib[u]]][4 * (u - kDx[nib[u]]) + k];
      }
    }
  }
  ASSERT_EQ(decode(encode(s)), 1);
  EXPECT_TRUE(boxes.seen.empty());
  ASSERT_EQ(CxOrg, 64);
  ASSERT_EQ(CyOrg, lines);
  for (int y = 0; y < lines; y++)
    for (int x = 0; x < 64; x++) ASSERT_EQ(px(x, y), want[y][x]) << x << "," << y;
  // Palette: R, G, B from the file's G, R, B; entries past 16 are 0.
  for (int i = 0; i < 16; i++) {
    EXPECT_EQ(Gbuf[4 * i], i * 16);
    EXPECT_EQ(Gbuf[4 * i + 1], 255 - i * 16);
    EXPECT_EQ(Gbuf[4 * i + 2], i * 8);
  }
  for (int i = 64; i < 1024; i++) ASSERT_EQ(Gbuf[i], 0) << i;
  EXPECT_EQ(N_colors_o, 16);
}

// 256 colours: two pixels a word, a flag byte covers 4 pixels.
TEST_F(Mag, Literals256AndAlignment) {
  MagLayout s;
  s.c256 = true;
  s.left = 5;    // 4
  s.right = 9;   // 8 + 4 = 12
  s.bottom = 1;
  s.flags = {{0x00, 0x00}, {0x40, 0x04}};
  s.words = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  ASSERT_EQ(decode(encode(s)), 1);
  ASSERT_EQ(CxOrg, 8);
  ASSERT_EQ(CyOrg, 2);
  const int want[2][8] = {{1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 9, 10, 11, 12, 7, 8}};
  for (int y = 0; y < 2; y++)
    for (int x = 0; x < 8; x++) EXPECT_EQ(px(x, y), want[y][x]) << x << "," << y;
  EXPECT_STREQ(Info1, "Saved position (5, 0)-(11, 1)");
}

// The rectangle is rounded out to whole flag bytes: 8 pixels in 16
// colours, 4 in 256; the padding columns are kept.
TEST_F(Mag, GeometryRoundsOutToFlagBytes) {
  struct Case {
    bool c256;
    int left, right, width;
    const char *info1;
  } cases[] = {
      {false, 3, 12, 16, "Saved position (3, 2)-(15, 4)"},
      {false, 8, 8, 8, "Saved position (8, 2)-(15, 4)"},
      {false, 7, 8, 16, "Saved position (7, 2)-(15, 4)"},
      {true, 0, 0, 4, "Saved position (0, 2)-(3, 4)"},
      {true, 3, 4, 8, "Saved position (3, 2)-(7, 4)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.info1);
    MagLayout s;
    s.c256 = c.c256;
    s.left = c.left;
    s.right = c.right;
    s.top = 2;
    s.bottom = 4;
    int positions = c.width / (c.c256 ? 4 : 8);
    s.flags.assign(3, std::vector<unsigned char>((size_t)positions, 0));
    s.words.assign((size_t)positions * 2 * 2 * 3, 1);
    ASSERT_EQ(decode(encode(s)), 1);
    EXPECT_TRUE(boxes.seen.empty());
    EXPECT_EQ(CxOrg, c.width);
    EXPECT_EQ(CyOrg, 3);
    EXPECT_STREQ(Info1, c.info1);
    EXPECT_EQ(px(c.width - 1, 2), 1);
  }
}

// A copy from above the top: in 256 colours the row 16 lines further down,
// in 16 colours index 0. Painted over a picture whose rows hold their
// number, so the source rows are visible.
TEST_F(Mag, SourceAboveTheTop) {
  for (bool c256 : {true, false}) {
    SCOPED_TRACE(c256 ? "256" : "16");
    currentPicture(640, 400, [](int, int y) { return y; });
    MagLayout s;
    s.c256 = c256;
    s.right = c256 ? 3 : 7;
    s.bottom = 0;
    s.flags = {{0x49}};  // dy 1, then dy 4
    ASSERT_EQ(decode(encode(s), 1), 1);
    ASSERT_EQ(CxOrg, 640);
    int unit = c256 ? 2 : 4;
    for (int x = 0; x < unit; x++) {
      EXPECT_EQ(px(x, 0), c256 ? 15 : 0) << x;
      EXPECT_EQ(px(unit + x, 0), c256 ? 12 : 0) << x;
    }
    EXPECT_EQ(px(2 * unit, 0), 0);
    EXPECT_EQ(px(2 * unit, 1), 1);
  }
}

// Bit 0 of the screen mode: each line twice, and a copy's line distance
// counts the lines of the file.
TEST_F(Mag, TwoHundredLines) {
  MagLayout s;
  s.pal = pal16();
  s.modeBits = 1;
  s.top = 1;
  s.bottom = 3;
  s.flags = {{0x00}, {0x00}, {0x66}};
  s.words = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x11, 0x11, 0x22, 0x22};
  ASSERT_EQ(decode(encode(s)), 1);
  ASSERT_EQ(CyOrg, 6);
  ASSERT_EQ(CxOrg, 8);
  EXPECT_STREQ(Info2, "Pixel aspect ratio = 1:2");
  EXPECT_STREQ(Info1, "Saved position (0, 1)-(7, 3)");
  const int line0[8] = {1, 2, 3, 4, 5, 6, 7, 8}, line1[8] = {9, 10, 11, 12, 13, 14, 15, 0};
  for (int x = 0; x < 8; x++) {
    for (int r : {0, 1, 4, 5}) EXPECT_EQ(px(x, r), line0[x]) << x << "," << r;
    for (int r : {2, 3}) EXPECT_EQ(px(x, r), line1[x]) << x << "," << r;
  }
}

// The overlay paints the rectangle at its saved position into a 640 x 400
// palette picture and replaces the first palette entries only.
TEST_F(Mag, OverlayPaintsInPlace) {
  currentPicture(640, 400, [](int x, int y) { return (x + y) & 0xFF; });
  unsigned char *before = Gbuf;
  MagLayout s;
  s.pal = pal16();
  s.left = 10;   // 8
  s.top = 10;
  s.right = 22;  // 16 + 8 = 24
  s.bottom = 11;
  s.flags = {{0, 0}, {0x44, 0x44}};
  s.words = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF1};
  ASSERT_EQ(decode(encode(s), 1), 1);
  EXPECT_TRUE(boxes.seen.empty());
  EXPECT_EQ(Gbuf, before);
  ASSERT_EQ(CxOrg, 640);
  ASSERT_EQ(CyOrg, 400);
  EXPECT_EQ(FlGbuf, 1);
  const int row[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 1};
  for (int y = 0; y < 400; y++)
    for (int x = 0; x < 640; x++) {
      int want = (y == 10 || y == 11) && x >= 8 && x < 24 ? row[x - 8] : (x + y) & 0xFF;
      ASSERT_EQ(px(x, y), want) << x << "," << y;
    }
  for (int i = 0; i < 16; i++) EXPECT_EQ(Gbuf[4 * i], i * 16);
  for (int i = 64; i < 1024; i++)
    if (i % 4 != 3) {
      ASSERT_EQ(Gbuf[i], (unsigned char)(i * 7)) << i;
    }
}

TEST_F(Mag, OverlayConditions) {
  struct Case {
    const char *what;
    int w, h, fl;
    ULONG overlay;
    int right, bottom;
    bool painted;
  } cases[] = {
      {"fits", 640, 400, 1, 1, 15, 1, true},
      {"option off", 640, 400, 1, 0, 15, 1, false},
      {"24-bit picture", 640, 400, 2, 1, 15, 1, false},
      {"taller than 400", 640, 401, 1, 1, 15, 1, false},
      {"too narrow", 8, 400, 1, 1, 15, 1, false},
      {"too low", 640, 1, 1, 1, 15, 1, false},
      {"exactly the picture", 16, 2, 1, 1, 15, 1, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    currentPicture(c.w, c.h, [](int, int) { return 200; });
    FlGbuf = (USHORT)c.fl;
    MagLayout s;
    s.pal = pal16();
    s.right = c.right;
    s.bottom = c.bottom;
    s.flags = {{0, 0}, {0x44, 0x44}};
    s.words = {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11};
    ASSERT_EQ(decode(encode(s), c.overlay), 1);
    if (c.painted) {
      EXPECT_EQ(CxOrg, c.w);
      EXPECT_EQ(CyOrg, c.h);
    } else {
      EXPECT_EQ(CxOrg, 16);
      EXPECT_EQ(CyOrg, 2);
    }
    EXPECT_EQ(px(0, 0), 1);
    EXPECT_EQ(FlGbuf, 1);
  }
}

TEST_F(Mag, CommentAndAuthor) {
  struct Case {
    std::string comment, text, author;
  } cases[] = {
      {"XV  SAMPLE USER 1234    ", "XV  SAMPLE USER 1234    \n", "AMPLE USER 1234   "},
      {"XV  short", "XV  short", "hort"},
      {"XV  SAMPLE USER 1234    long comment", "XV  SAMPLE USER 1234    \nlong comment", "AMPLE USER 1234   "},
      {"XV    SAMPLE", "XV    SAMPLE", "(N.A.)"},
      {"XV", "XV", "(N.A.)"},
      // Shift_JIS text becomes UTF-8.
      {std::string("XV  \x83\x65\x83\x58\x83\x67   ", 13), "XV  \xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88   ", "e\xe3\x82\xb9\xe3\x83\x88   "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.comment);
    MagLayout s;
    s.comment = c.comment;
    s.flags = {{0}};
    s.words = {0, 0, 0, 0};
    ASSERT_EQ(decode(encode(s)), 1);
    EXPECT_EQ(Comment, 1u);
    ASSERT_NE(Com_text, nullptr);
    EXPECT_EQ(std::string(Com_text), c.text);
    EXPECT_EQ(std::string(Author), c.author);
  }
}

// Two palette entries that differ only below the top five bits of each
// component count as one colour.
TEST_F(Mag, ColourCountOnFifteenBitKeys) {
  MagLayout s;
  s.pal.assign(48, 0);
  s.pal[3] = 8, s.pal[4] = 16, s.pal[5] = 24;
  s.pal[6] = 15, s.pal[7] = 23, s.pal[8] = 31;
  s.flags = {{0}};
  s.words = {0, 0, 0, 0};
  ASSERT_EQ(decode(encode(s)), 1);
  EXPECT_EQ(N_colors_o, 2);
  EXPECT_EQ(C_map_Org[1 << 10 | 2 << 5 | 3], 0xFFF0);
  EXPECT_EQ(C_map_Org[0], 0xFFF0);
}

TEST_F(Mag, DamagedInput) {
  MagLayout good;
  good.pal = pal16();
  good.right = 15;
  good.bottom = 3;
  good.flags.assign(4, {0, 0});
  for (int i = 0; i < 32; i++) good.words.push_back((unsigned char)(0x11 * (i & 15)));
  size_t full = encode(good).size();
  struct Case {
    const char *what;
    MagLayout layout;
    std::string raw;  // used instead of the layout when not empty
    int result;
    USHORT message;
  };
  std::vector<Case> cases;
  {
    MagLayout s = good;
    s.cutAt = (long)full - 6;
    cases.push_back({"pixels end early", s, "", 1, 13});
  }
  {
    MagLayout s = good;
    s.offsetBias = 100000;
    cases.push_back({"offsets past the end", s, "", 0, 6});
  }
  {
    MagLayout s = good;
    s.top = 5;
    s.bottom = 2;
    cases.push_back({"bottom above the top", s, "", 0, 6});
  }
  {
    MagLayout s = good;
    s.cutAt = 60;
    cases.push_back({"palette cut", s, "", 0, 6});
  }
  cases.push_back({"no end of comment", good, "MAKI02  no end mark", 0, 6});
  cases.push_back({"another form", good, "MAKI01A some old file\x1a", 0, 6});
  cases.push_back({"empty", good, std::string(), 0, 3});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    currentPicture(32, 32, [](int x, int) { return x; });
    unsigned char *before = Gbuf;
    Bytes f = c.raw.empty() && strcmp(c.what, "empty") ? encode(c.layout) : Bytes(c.raw.begin(), c.raw.end());
    ASSERT_EQ(decode(f), c.result);
    ASSERT_FALSE(boxes.seen.empty());
    EXPECT_TRUE(boxes.has(c.message)) << boxes.seen[0].text;
    if (c.result) {
      EXPECT_NE(boxes.seen[0].text.find("\n(処理は続行します)"), std::string::npos);
      EXPECT_EQ(CyOrg, 4);
    } else {
      // Refused before anything of the current picture was touched.
      EXPECT_EQ(Gbuf, before);
      EXPECT_EQ(CxOrg, 32);
      EXPECT_EQ(FlGbuf, 1);
      EXPECT_EQ(Condition, 0);
    }
  }
  boxes.clear();
  EXPECT_EQ(decodePath(dir + "/MISSING.MAG"), 0);
  EXPECT_TRUE(boxes.has(14));
}

// For each line of a MAG file, the file length its decoding needs: the
// furthest byte of flag A, flag B or pixel words read up to its end. Walks
// the streams only; it decodes no pixel.
size_t headerAt(const Bytes &f) { return (size_t)(std::find(f.begin() + 8, f.end(), 0x1A) - f.begin()) + 1; }

std::vector<size_t> lengthNeededPerLine(const Bytes &f) {
  size_t h = headerAt(f);
  auto le16 = [&](size_t at) { return (unsigned)f[at] | (unsigned)f[at + 1] << 8; };
  auto le32 = [&](size_t at) { return (size_t)le16(at) | (size_t)le16(at + 2) << 16; };
  bool c256 = (f[h + 3] & 0x80) != 0;
  int mask = c256 ? 0x7FFC : 0x7FF8, align = c256 ? 4 : 8;
  int x0 = (int16_t)le16(h + 4) & mask, x1 = ((int16_t)le16(h + 8) & mask) + align;
  int lines = (int16_t)le16(h + 10) - (int16_t)le16(h + 6) + 1;
  size_t a = h + le32(h + 12), b = h + le32(h + 16), p = h + le32(h + 24), need = 0;
  unsigned bit = 0x80;
  std::vector<unsigned char> flags((size_t)(x1 - x0) / (size_t)align, 0);
  std::vector<size_t> out;
  for (int y = 0; y < lines; y++) {
    for (unsigned char &fl : flags) {
      bool set = (f[a] & bit) != 0;
      need = std::max(need, a + 1);
      bit >>= 1;
      if (!bit) bit = 0x80, a++;
      if (set) fl ^= f[b++], need = std::max(need, b);
      for (int nib : {fl >> 4, fl & 15})
        if (!nib) p += 2, need = std::max(need, p);
    }
    out.push_back(need);
  }
  return out;
}

// A file cut inside its data streams is decoded as far as it goes, once
// warned; the picture keeps its declared size, every line whose data was
// all there equals the whole file's decode, and index 0 fills the rest from
// the point where the data ran out. Cut inside the header, it is refused.
TEST_F(Mag, FileCutShortShowsWhatIsThere) {
  struct Case {
    const char *file;
    long cutAt;
    ULONG overlay;  // painted over a 640 x 400 palette picture
    const char *what;
  } cases[] = {
      {"P640B.MAG", 20000, 0, "inside flag B"},
      {"P640B.MAG", 833, 0, "right after the palette"},
      {"P640B.MAG", 5000, 0, "inside flag A"},
      {"P640B.MAG", 65033, 0, "at the pixel data"},
      {"P640B.MAG", 120000, 0, "inside the pixel data"},
      {"P640B.MAG", 176872, 0, "half the last word"},
      {"P640A.MAG", 40000, 0, "16 colours"},
      {"P640A.MAG", 40000, 1, "painted over"},
      {"ASP200.MAG", 30000, 0, "200 lines"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.file) + " cut at " + std::to_string(c.cutAt) + ", " + c.what);
    Bytes whole = vt::readFile(vt::sample(std::string("mag/") + c.file));
    ASSERT_GT(whole.size(), (size_t)c.cutAt);
    ASSERT_EQ(decode(whole), 1);
    Bytes full(Gbuf + 1024, Gbuf + 1024 + (size_t)CxOrg * CyOrg), fullPal(Gbuf, Gbuf + 1024);
    std::vector<size_t> need = lengthNeededPerLine(whole);
    int w = CxOrg, h = CyOrg, rowsPerLine = h / (int)need.size();
    ASSERT_EQ(need.back(), whole.size()) << "the walk reads every stream to its end";

    if (c.overlay) currentPicture(640, 400, [](int x, int y) { return 1 + (x + y) % 200; });
    Bytes cut(whole.begin(), whole.begin() + c.cutAt);
    ASSERT_EQ(decode(cut, c.overlay), 1);
    EXPECT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.count(13), 1u);
    ASSERT_FALSE(boxes.seen.empty());
    EXPECT_NE(boxes.seen[0].text.find("\n(処理は続行します)"), std::string::npos);
    ASSERT_EQ(CxOrg, w);
    ASSERT_EQ(CyOrg, h);
    EXPECT_EQ(FlGbuf, 1);
    int entries = whole[headerAt(whole) + 3] & 0x80 ? 256 : 16;
    for (int i = 0; i < entries; i++) ASSERT_EQ(memcmp(Gbuf + 4 * i, &fullPal[4 * (size_t)i], 3), 0) << "entry " << i;
    size_t complete = 0;
    while (complete < need.size() && need[complete] <= (size_t)c.cutAt) complete++;
    ASSERT_LT(complete, need.size());
    for (int y = 0; y < h; y++) {
      const unsigned char *got = Gbuf + 1024 + (size_t)y * w, *want = full.data() + (size_t)y * w;
      size_t line = (size_t)(y / rowsPerLine);
      int x = 0;
      if (line <= complete) {
        while (x < w && got[x] == want[x]) x++;
      }
      if (line < complete) {
        ASSERT_EQ(x, w) << "row " << y << " differs from the whole file's at " << x;
      }
      while (x < w && got[x] == 0) x++;
      ASSERT_EQ(x, w) << "row " << y << " is not index 0 from where the data ran out";
    }
  }
  // The user's file through the whole load path.
  Bytes whole = vt::readFile(vt::sample("mag/P640B.MAG"));
  std::string p = dir + "/CUT.MAG";
  ASSERT_TRUE(vt::writeFile(p, Bytes(whole.begin(), whole.begin() + 20000)));
  boxes.clear();
  EXPECT_EQ(loadRun(p.c_str()), 1);
  EXPECT_EQ(boxes.count(13), 1u);
  EXPECT_FALSE(boxes.has(6));
  EXPECT_EQ(Filetype, FT_MAG);
  EXPECT_EQ(CyOrg, 400);

  // Cut inside the comment, the header or the palette: refused as before,
  // the current picture untouched.
  for (long cutAt : {20L, 50L, 400L, 832L}) {
    SCOPED_TRACE("header cut at " + std::to_string(cutAt));
    currentPicture(32, 32, [](int x, int) { return x; });
    unsigned char *before = Gbuf;
    ASSERT_EQ(decode(Bytes(whole.begin(), whole.begin() + cutAt)), 0);
    EXPECT_EQ(boxes.seen.size(), 1u);
    EXPECT_TRUE(boxes.has(6));
    EXPECT_EQ(Gbuf, before);
    EXPECT_EQ(CxOrg, 32);
    EXPECT_EQ(FlGbuf, 1);
  }
}

// Through the load path: the Overlay option reaches the decoder and the
// converter names the type.
TEST_F(Mag, LoadPathAndConverter) {
  currentPicture(640, 400, [](int, int) { return 3; });
  Overlap = 1;
  int loaded = loadRun(vt::sample("mag/ROSE16.MAG").c_str());
  Overlap = 0;
  ASSERT_EQ(loaded, 1);
  EXPECT_EQ(CxOrg, 640);
  EXPECT_EQ(px(100, 100), 3);
  EXPECT_EQ(Filetype, FT_MAG);
  std::string out = dir + "/out.txt", err;
  std::string cmd = std::string(VUMEX_BIN) + "/vumexconv --info --format raw " + vt::sample("mag/ROSE16.MAG") + " " + dir +
                    "/o.ppm > " + out;
  ASSERT_EQ(system(cmd.c_str()), 0);
  Bytes t = vt::readFile(out);
  std::string text(t.begin(), t.end());
  EXPECT_NE(text.find("File type: MAG"), std::string::npos) << text;
  EXPECT_NE(text.find("Size: 72 x 46"), std::string::npos) << text;
}

// ---- hostile files made from the samples ------------------------------------------
Bytes magSample(const std::string &name) { return vt::readFile(vt::sample("mag/" + name)); }

// A sample with another saved rectangle (inclusive corners) and screen
// mode bits added.
Bytes withRect(const std::string &name, int left, int top, int right, int bottom, unsigned modeBits = 0) {
  Bytes f = magSample(name);
  size_t h = headerAt(f);
  f[h + 3] = (unsigned char)(f[h + 3] | modeBits);
  put16(f, h + 4, (unsigned)left);
  put16(f, h + 6, (unsigned)top);
  put16(f, h + 8, (unsigned)right);
  put16(f, h + 10, (unsigned)bottom);
  return f;
}

// Refused from the header before the picture shown is let go, with the
// limit's own message 7: no allocation was tried for the picture.
TEST_F(Mag, SizesOverThePictureLimitAreRefusedFromTheHeader) {
  struct Case {
    const char *what;
    Bytes file;
    uint64_t limit;
  } cases[] = {
      {"32768 x 32768 from 1,575 bytes", withRect("ROSE16.MAG", 0, 0, 32767, 32767), DEFAULT_MAX_PIXELS},
      {"200 lines, from the top of the range", withRect("ROSE16.MAG", 0, -32768, 32767, 32767, 1), DEFAULT_MAX_PIXELS},
      {"256 colours, just over", withRect("ROSE256.MAG", 0, 0, vt::OverDefaultSide - 1, vt::OverDefaultSide + 3),
       DEFAULT_MAX_PIXELS},
      {"over a small limit", withRect("ROSE256.MAG", 0, 0, 32767, 3000), 1000000},
      {"one pixel over", magSample("ROSE16.MAG"), 72 * 46 - 1},
      {"200 lines, one pixel over", magSample("ASP200.MAG"), 640 * 800 - 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    currentPicture(32, 32, [](int x, int) { return x; });
    unsigned char *before = Gbuf;
    Bytes pal(Gbuf, Gbuf + 1024);
    vt::PixelLimit limit(c.limit);
    vt::AllocLimit small((size_t)1 << 20);
    EXPECT_EQ(decode(c.file), 0);
    EXPECT_TRUE(vt::refusedByTheLimit(boxes));
    EXPECT_EQ(Gbuf, before);
    EXPECT_TRUE(std::equal(pal.begin(), pal.end(), Gbuf)) << "the palette is the old picture's";
    EXPECT_EQ(FlGbuf, 1);
    EXPECT_EQ(CxOrg, 32);
    EXPECT_EQ(CyOrg, 32);
    EXPECT_EQ(Condition, 0);
    EXPECT_EQ(FileBuf, nullptr);
    EXPECT_EQ(mag_work(), 0u);
  }
  // Exactly at the limit: decoded as ever.
  for (const char *f : {"ROSE16.MAG", "ASP200.MAG"}) {
    SCOPED_TRACE(f);
    ASSERT_EQ(decodePath(vt::sample(std::string("mag/") + f)), 1);
    Bytes whole(Gbuf, Gbuf + 1024 + (size_t)CxOrg * CyOrg);
    vt::PixelLimit limit((uint64_t)CxOrg * (uint64_t)CyOrg);
    ASSERT_EQ(decodePath(vt::sample(std::string("mag/") + f)), 1);
    EXPECT_TRUE(boxes.seen.empty());
    EXPECT_TRUE(std::equal(whole.begin(), whole.end(), Gbuf));
  }
  // Painted over a picture that holds it, nothing is allocated.
  currentPicture(640, 400, [](int, int) { return 3; });
  vt::PixelLimit limit(1000);
  ASSERT_EQ(decode(magSample("ROSE16.MAG"), 1), 1);
  EXPECT_EQ(CxOrg, 640);
}

TEST_F(Mag, HeaderOnlyReadGivesTheDescriptionWithoutAPicture) {
  struct Case {
    const char *sample;
    int right, bottom;  // patched into the header when not 0
    int w, h;           // the size read then
  } cases[] = {{"ROSE16.MAG", 0, 0, 0, 0},        {"ROSE256.MAG", 0, 0, 0, 0}, {"ASP200.MAG", 0, 0, 0, 0},
               {"XOFS3.MAG", 0, 0, 0, 0},         {"JCMT16.MAG", 0, 0, 0, 0},  {"NETSC256.MAG", 0, 0, 0, 0},
               {"ROSE16.MAG", 32767, 32767, 32768, 32768}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.sample) + (c.right ? " patched" : ""));
    ASSERT_EQ(decodePath(vt::sample(std::string("mag/") + c.sample)), 1);
    std::string info1 = Info1, info2 = Info2, author = Author, com = Com_text;
    LONG colours = N_colors_o, w = c.w ? c.w : CxOrg, h = c.h ? c.h : CyOrg;
    Bytes file = magSample(c.sample);
    if (c.right) {
      file = withRect(c.sample, 0, 0, c.right, c.bottom);
      info1 = "Saved position (0, 0)-(" + std::to_string(c.right) + ", " + std::to_string(c.bottom) + ")";
    }
    currentPicture(32, 32, [](int x, int) { return x; });
    unsigned char *before = Gbuf;
    Bytes was(Gbuf, Gbuf + 1024 + 32 * 32);
    Condition = 4;
    vt::HeaderOnlyRead headerOnly;
    vt::AllocLimit small((size_t)1 << 20);
    ASSERT_EQ(decode(file), 1);
    EXPECT_TRUE(boxes.seen.empty()) << boxes.seen[0].text;
    EXPECT_EQ(CxOrg, w);
    EXPECT_EQ(CyOrg, h);
    EXPECT_EQ(Filetype, FT_MAG);
    EXPECT_EQ(Info1, info1);
    EXPECT_EQ(Info2, info2);
    EXPECT_EQ(Author, author);
    EXPECT_EQ(Comment, 1u);
    EXPECT_EQ(Com_text, com);
    EXPECT_EQ(N_colors_o, colours) << "counted from the palette";
    EXPECT_EQ(Gbuf, before) << "no picture buffer";
    EXPECT_TRUE(std::equal(was.begin(), was.end(), Gbuf)) << "nor the palette written into the old one";
    EXPECT_EQ(FlGbuf, 1);
    EXPECT_EQ(Condition, 4) << "nothing decoded";
    EXPECT_EQ(FileBuf, nullptr);
    EXPECT_EQ(mag_work(), 0u);
  }
}

// Nothing is decoded past the end of the data: the pixels made are those of
// the lines the data held and the line it ends in; a tiny file that
// declares a large area makes no more than its data can describe.
TEST_F(Mag, DecodingStopsWhereTheDataEnds) {
  for (const char *sample : {"P640B.MAG", "P640A.MAG", "ASP200.MAG", "WIZ256.MAG"}) {
    SCOPED_TRACE(sample);
    Bytes whole = magSample(sample);
    std::vector<size_t> need = lengthNeededPerLine(whole);
    ASSERT_EQ(decode(whole), 1);
    uint64_t w = (uint64_t)CxOrg, rowsPerLine = (uint64_t)CyOrg / need.size();
    EXPECT_EQ(mag_work(), (uint64_t)CxOrg * (uint64_t)CyOrg / rowsPerLine) << "every pixel of every line";
    for (size_t len : {whole.size() / 5, whole.size() / 2, whole.size() - 2}) {
      SCOPED_TRACE(len);
      ASSERT_EQ(decode(vt::cut(whole, len)), 1);
      EXPECT_TRUE(vt::endWarnedOnce(boxes));
      size_t complete = 0;
      while (complete < need.size() && need[complete] <= len) complete++;
      EXPECT_LE(mag_work(), (complete + 1) * w);
      EXPECT_GE(mag_work(), complete * w);
      EXPECT_EQ((uint64_t)Cndit_p, complete * rowsPerLine) << "stopped in the line the data ended in";
    }
  }
  struct Case {
    const char *sample;
    int right, bottom;
    unsigned modeBits;
  } cases[] = {{"ROSE16.MAG", 4095, 4095, 0}, {"ROSE256.MAG", 4095, 3999, 0}, {"ROSE16.MAG", 2047, 1999, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.sample) + " as " + std::to_string(c.right + 1) + " x " + std::to_string(c.bottom + 1));
    Bytes f = withRect(c.sample, 0, 0, c.right, c.bottom, c.modeBits);
    ASSERT_EQ(decode(f), 1);
    EXPECT_TRUE(vt::endWarnedOnce(boxes));
    ASSERT_EQ(CxOrg, c.right + 1);
    // Each bit of flag A, at most, names two units; the streams run to the
    // end of the file.
    int unit = (f[headerAt(f) + 3] & 0x80) ? 2 : 4;
    EXPECT_LE(mag_work(), 8 * 2 * (uint64_t)unit * f.size());
    EXPECT_LT(Cndit_p, CyOrg / 4);
    size_t past = (size_t)(Cndit_p + 2) * CxOrg, n = (size_t)CxOrg * CyOrg, other = 0;
    for (size_t i = past; i < n; i++) other += Gbuf[1024 + i] != 0;
    EXPECT_EQ(other, 0u) << "index 0 below the line the data ended in";
  }
}

}  // namespace
