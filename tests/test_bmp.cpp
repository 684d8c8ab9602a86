// The BMP decoder: samples against ImageMagick's and netpbm's readings,
// small files made here for every layout, depth and run-length code, the
// refusals, damaged files, bitmaps handed over in memory, and files written
// by the program's own writers.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "../decode1/decowork.h"
#include "hostile.h"
#include "testutil.h"

namespace {

using Bytes = std::vector<unsigned char>;

void put16(Bytes &b, size_t at, unsigned v) {
  b[at] = (unsigned char)v;
  b[at + 1] = (unsigned char)(v >> 8);
}
void put32(Bytes &b, size_t at, uint32_t v) {
  put16(b, at, v & 0xFFFF);
  put16(b, at + 2, v >> 16);
}
uint32_t get32(const unsigned char *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

struct BmpLayout {
  uint32_t hdr = 40;   // 12, 40, 64 or 124
  int32_t w = 1, h = 1;
  int bpp = 8;
  uint32_t comp = 0;
  int planes = 1;
  std::vector<uint32_t> pal;   // 0xRRGGBB
  uint32_t clrUsed = 0;
  Bytes data;                  // the pixel data as stored
  long offBits = -1;           // default: right after the palette
};

Bytes build(const BmpLayout &s) {
  Bytes f(14 + s.hdr, 0);
  f[0] = 'B';
  f[1] = 'M';
  put32(f, 14, s.hdr);
  if (s.hdr == 12) {
    put16(f, 18, (unsigned)s.w);
    put16(f, 20, (unsigned)s.h);
    put16(f, 22, (unsigned)s.planes);
    put16(f, 24, (unsigned)s.bpp);
  } else {
    put32(f, 18, (uint32_t)s.w);
    put32(f, 22, (uint32_t)s.h);
    put16(f, 26, (unsigned)s.planes);
    put16(f, 28, (unsigned)s.bpp);
    put32(f, 30, s.comp);
    put32(f, 46, s.clrUsed);
  }
  for (uint32_t c : s.pal) {
    f.push_back((unsigned char)c);
    f.push_back((unsigned char)(c >> 8));
    f.push_back((unsigned char)(c >> 16));
    if (s.hdr != 12) f.push_back(0);
  }
  put32(f, 10, s.offBits >= 0 ? (uint32_t)s.offBits : (uint32_t)f.size());
  f.insert(f.end(), s.data.begin(), s.data.end());
  put32(f, 2, (uint32_t)f.size());
  return f;
}

// Rows of pixels (indices, or 0xRRGGBB at 24 bits), top row first, stored
// bottom up and padded with 0xEE so that a decoder reading the padding
// shows it.
Bytes pack(int w, int h, int bpp, const std::vector<uint32_t> &px, bool topDown = false) {
  size_t rowLen = ((size_t)w * bpp + 31) / 32 * 4;
  Bytes out;
  for (int r = 0; r < h; r++) {
    int y = topDown ? r : h - 1 - r;
    Bytes row(rowLen, 0);
    size_t used = ((size_t)w * bpp + 7) / 8;
    for (size_t i = used; i < rowLen; i++) row[i] = 0xEE;
    for (int x = 0; x < w; x++) {
      uint32_t v = px[(size_t)y * w + x];
      switch (bpp) {
      case 1: row[x / 8] |= (unsigned char)((v & 1) << (7 - x % 8)); break;
      case 4: row[x / 2] |= (unsigned char)((v & 15) << (x % 2 ? 0 : 4)); break;
      case 8: row[x] = (unsigned char)v; break;
      default:
        row[3 * x] = (unsigned char)v;
        row[3 * x + 1] = (unsigned char)(v >> 8);
        row[3 * x + 2] = (unsigned char)(v >> 16);
      }
    }
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

// A 24-bit file of w x h pixels (0xRRGGBB, top row first) and where its
// pixel data begin.
Bytes rgbFile(int w, int h, const std::vector<uint32_t> &px, size_t *dataAt) {
  BmpLayout s;
  s.bpp = 24;
  s.w = w;
  s.h = h;
  s.data = pack(w, h, 24, px);
  Bytes f = build(s);
  *dataAt = f.size() - s.data.size();
  return f;
}

std::vector<uint32_t> greys(int n) {
  std::vector<uint32_t> p;
  for (int i = 0; i < n; i++) {
    uint32_t v = (uint32_t)(i * 255 / (n > 1 ? n - 1 : 1));
    p.push_back(v << 16 | (255 - v) << 8 | (v / 2));
  }
  return p;
}

class Bmp : public ::testing::Test {
protected:
  vt::Boxes boxes;
  std::string dir = vt::tempDir();
  int decode(const Bytes &file) {
    std::string p = dir + "/T.BMP";
    EXPECT_TRUE(vt::writeFile(p, file));
    return decodePath(p);
  }
  int decodePath(const std::string &p) {
    boxes.clear();
    DecoderParams dp;
    fillDecoderParams(&dp, p.c_str());
    readInput(&dp, p.c_str());
    int result = bmp_main(&dp, Filename);
    freeInput(&dp);
    return result;
  }
  int idx(int x, int y) { return Gbuf[1024 + (size_t)y * CxOrg + x]; }
  uint32_t rgb(int x, int y) {
    const unsigned char *p = FlGbuf == 2 ? Gbuf + 3 * ((size_t)y * CxOrg + x) : Gbuf + 4 * idx(x, y);
    return (uint32_t)p[0] << 16 | p[1] << 8 | p[2];
  }
  void currentPicture() {
    myfree(Gbuf);
    Gbuf = (unsigned char *)mycalloc(4 * 4 * 3, 1);
    CxOrg = CyOrg = 4;
    FlGbuf = 2;
  }
};

TEST_F(Bmp, SamplesMatchReferences) {
  for (const char *f : {"B1.BMP", "B1ODD.BMP", "B4.BMP", "B8.BMP", "B24.BMP", "B24ODD.BMP", "OS2_1.BMP", "OS2_4.BMP",
                        "OS2_8.BMP", "OS2_24.BMP", "RLE8.BMP", "RLE8B.BMP", "RLE4.BMP", "RLE4B.BMP", "BV5.BMP",
                        "TOPDOWN.BMP"}) {
    SCOPED_TRACE(f);
    ASSERT_EQ(decodePath(vt::sample(std::string("bmp/") + f)), 1);
    EXPECT_TRUE(boxes.seen.empty());
    EXPECT_EQ(Filetype, FT_BMP);
    EXPECT_TRUE(vt::sameAsReference(vt::gbufRgb(), std::string(f) + ".imagemagick.ppm"));
  }
}

// 16- and 32-bit files are not read; the picture shown stays.
TEST_F(Bmp, SixteenAndThirtyTwoBitSamplesRefused) {
  for (const char *f : {"B555.BMP", "B565.BMP", "B565V5.BMP", "B32A.BMP"}) {
    SCOPED_TRACE(f);
    currentPicture();
    unsigned char *before = Gbuf;
    EXPECT_EQ(decodePath(vt::sample(std::string("bmp/") + f)), 0);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, vt::stringRes(6) + "\n(cBitCount)");
    EXPECT_EQ(Gbuf, before);
    EXPECT_EQ(FlGbuf, 2);
    EXPECT_EQ(Condition, 0);
  }
}

struct Layout {
  uint32_t hdr;
  int bpp, w, h;
};

// Bit order, nibble order, row padding and byte order for every depth and
// header; rows come out top first.
TEST_F(Bmp, UncompressedLayouts) {
  const Layout cases[] = {
      {40, 1, 9, 3},  {40, 1, 32, 2}, {12, 1, 17, 2},  {40, 4, 13, 3}, {64, 4, 2, 2},  {12, 4, 5, 3},
      {40, 8, 5, 4},  {12, 8, 3, 2},  {124, 8, 7, 2},  {40, 24, 1, 3}, {12, 24, 3, 2}, {64, 24, 5, 5},
  };
  for (const Layout &c : cases) {
    SCOPED_TRACE(std::to_string(c.hdr) + "/" + std::to_string(c.bpp) + "/" + std::to_string(c.w));
    BmpLayout s;
    s.hdr = c.hdr;
    s.bpp = c.bpp;
    s.w = c.w;
    s.h = c.h;
    if (c.bpp < 24) s.pal = greys(1 << c.bpp);
    std::vector<uint32_t> px;
    for (int y = 0; y < c.h; y++)
      for (int x = 0; x < c.w; x++)
        px.push_back(c.bpp == 24 ? (uint32_t)(x * 40 << 16 | y * 50 << 8 | (x + y) * 9)
                                 : (uint32_t)((x * 7 + y * 3) % (1 << c.bpp)));
    s.data = pack(c.w, c.h, c.bpp, px);
    ASSERT_EQ(decode(build(s)), 1);
    EXPECT_TRUE(boxes.seen.empty());
    ASSERT_EQ(CxOrg, c.w);
    ASSERT_EQ(CyOrg, c.h);
    ASSERT_EQ(FlGbuf, c.bpp == 24 ? 2 : 1);
    for (int y = 0; y < c.h; y++)
      for (int x = 0; x < c.w; x++) {
        uint32_t v = px[(size_t)y * c.w + x];
        if (c.bpp == 24) ASSERT_EQ(rgb(x, y), v) << x << "," << y;
        else ASSERT_EQ(idx(x, y), (int)v) << x << "," << y;
      }
    if (c.bpp < 24) {
      for (int i = 0; i < (1 << c.bpp); i++) {
        uint32_t e = (uint32_t)Gbuf[4 * i] << 16 | Gbuf[4 * i + 1] << 8 | Gbuf[4 * i + 2];
        ASSERT_EQ(e, s.pal[i]) << i;
      }
    }
    std::string info1 = std::to_string(c.bpp) + "bit/pixel  ";
    if (c.bpp < 24) info1 += c.hdr == 12 ? "(3byte/palette)" : "(4byte/palette)";
    EXPECT_EQ(std::string(Info1), info1);
    EXPECT_STREQ(Info2, "Uncompressed");
    EXPECT_STREQ(Author, "(N.A.)");
    EXPECT_EQ(Comment, 0u);
  }
}

TEST_F(Bmp, PaletteSizeAndColourCount) {
  // Colours used 0: 2^bits entries, all marked.
  BmpLayout s;
  s.bpp = 4;
  s.w = 4;
  s.pal = greys(16);
  s.data = pack(4, 1, 4, {0, 0, 0, 0});
  ASSERT_EQ(decode(build(s)), 1);
  EXPECT_EQ(N_colors_o, 16);

  // 200 entries of an 8-bit file: those are read and marked; the rest of
  // the palette is 0.
  s = BmpLayout();
  s.bpp = 8;
  s.w = 2;
  s.clrUsed = 200;
  for (uint32_t i = 0; i < 200; i++) s.pal.push_back(i << 16 | 0x0800);
  s.data = pack(2, 1, 8, {0, 199});
  ASSERT_EQ(decode(build(s)), 1);
  EXPECT_EQ(N_colors_o, 200 / 8);  // distinct 15-bit keys
  EXPECT_EQ(rgb(1, 0), 199u << 16 | 0x0800);
  for (int i = 4 * 200; i < 1024; i++) ASSERT_EQ(Gbuf[i], 0) << i;
  EXPECT_EQ(C_map_Org[(199 >> 3) << 10 | 1 << 5], 0xFFF0 + 1);

  // 256 entries: only the colours the pixels use are counted.
  s = BmpLayout();
  s.bpp = 8;
  s.w = 5;
  for (uint32_t i = 0; i < 256; i++) s.pal.push_back(i << 16 | i << 8 | i);
  s.data = pack(5, 1, 8, {8, 8, 16, 255, 8});
  ASSERT_EQ(decode(build(s)), 1);
  EXPECT_EQ(N_colors_o, 3);
  EXPECT_EQ(C_map_Org[1 << 10 | 1 << 5 | 1], 3);

  // 24 bits: each pixel counted on its key.
  s = BmpLayout();
  s.bpp = 24;
  s.w = 3;
  s.data = pack(3, 1, 24, {0xFF0000, 0xF80000, 0x00FF00});
  ASSERT_EQ(decode(build(s)), 1);
  EXPECT_EQ(N_colors_o, 2);
  EXPECT_EQ(C_map_Org[31 << 10], 2);
}

// The saturating count of one key after n pixels of it.
unsigned keyCount(uint64_t n) { return n <= 0xFFFF ? (unsigned)n : 0xFF00 + (unsigned)((n - 0x10000) % 0x100); }

// 24-bit counts beyond 16 bits wrap as one pixel at a time would, whole or
// with the file cut short (the rest then counted as black).
TEST_F(Bmp, TwentyFourBitCountsPastSixteenBits) {
  const int w = 256, h = 600;
  const uint32_t colours[3] = {0x102030, 0xF0E0D0, 0x808080};
  const size_t ends[3] = {65535, 65535 + 65536, (size_t)w * h};
  std::vector<uint32_t> px((size_t)w * h);
  // Bottom up, so that the stored order is the order of the colours.
  for (size_t i = 0; i < px.size(); i++) {
    size_t stored = (size_t)(h - 1 - i / w) * w + i % w;
    px[stored] = colours[i < ends[0] ? 0 : i < ends[1] ? 1 : 2];
  }
  size_t off;
  Bytes full = rgbFile(w, h, px, &off);
  for (size_t pixels : {(size_t)w * h, ends[1] + 1000, (size_t)70000, (size_t)100}) {
    SCOPED_TRACE(pixels);
    ASSERT_EQ(decode(vt::cut(full, off + 3 * pixels)), 1);
    uint64_t n[4] = {0, 0, 0, (uint64_t)w * h - pixels};  // the last: black
    for (int c = 0, from = 0; c < 3; from = (int)ends[c++]) {
      size_t to = ends[c] < pixels ? ends[c] : pixels;
      if (to > (size_t)from) n[c] = to - (size_t)from;
    }
    int colourCount = 0;
    for (int c = 0; c < 4; c++) {
      uint32_t v = c < 3 ? colours[c] : 0;
      unsigned key = (v >> 19 & 31) << 10 | (v >> 11 & 31) << 5 | (v >> 3 & 31);
      EXPECT_EQ(C_map_Org[key], keyCount(n[c])) << c;
      colourCount += n[c] > 0;
    }
    EXPECT_EQ(N_colors_o, colourCount);
  }
}

// Told that no display conversion follows, a 24-bit decode gives the same
// picture with the histogram clear, and counting the picture afterwards
// gives the decoder's own histogram: samples, counts past 16 bits, files
// cut inside a row. Palette pictures are counted as before. The load path
// counts such a picture before a conversion, once.
TEST_F(Bmp, UncountedDecodeGivesThePictureAndTheCountsLater) {
  const int w = 256, h = 600;
  std::vector<uint32_t> px((size_t)w * h);
  for (size_t i = 0; i < px.size(); i++) px[i] = i < 70000 ? 0x102030 : i < 140000 ? 0xF0E0D0 : (uint32_t)i * 2654435761u;
  size_t off;
  Bytes wrapped = rgbFile(w, h, px, &off);
  struct Case {
    const char *what;
    Bytes file;
    bool rgb;
  } cases[] = {
      {"B24", vt::readFile(vt::sample("bmp/B24.BMP")), true},
      {"B24ODD", vt::readFile(vt::sample("bmp/B24ODD.BMP")), true},
      {"OS2_24", vt::readFile(vt::sample("bmp/OS2_24.BMP")), true},
      {"top down", vt::readFile(vt::sample("bmp/TOPDOWN.BMP")), true},
      {"past 16 bits", wrapped, true},
      {"cut inside a row", vt::cut(wrapped, off + 3 * 100000 + 2), true},
      {"cut in the first row", vt::cut(wrapped, off + 3 * 10 + 1), true},
      {"8 bits", vt::readFile(vt::sample("bmp/B8.BMP")), false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(vt::coloursCountedLater([&] { return decode(c.file); }, c.rgb));
  }
  EXPECT_TRUE(vt::loadCountsBeforeAConversion(vt::sample("bmp/B24.BMP")));
}

struct RleCase {
  const char *what;
  int bpp, w, h;
  Bytes codes;
  std::vector<int> want;  // top row first
};

TEST_F(Bmp, RunLengthCodes) {
  const RleCase cases[] = {
      {"RLE8 runs and end of row before the last column", 8, 4, 2,
       {3, 7, 0, 0, 2, 5, 2, 6, 0, 1},
       {5, 5, 6, 6, 7, 7, 7, 0}},
      {"RLE8 literal with pad byte, run past the width", 8, 4, 2,
       {0, 3, 1, 2, 3, 0x99, 6, 4, 0, 0, 1, 9, 0, 1},
       {9, 0, 0, 0, 1, 2, 3, 4}},
      {"RLE8 delta leaves index 0", 8, 4, 3,
       {1, 1, 0, 2, 2, 1, 1, 2, 0, 0, 1, 3, 0, 1},
       {3, 0, 0, 0, 0, 0, 0, 2, 1, 0, 0, 0}},
      {"RLE8 end of picture leaves the rows above at 0", 8, 2, 3,
       {2, 4, 0, 1, 2, 9},
       {0, 0, 0, 0, 4, 4}},
      {"RLE4 runs alternate nibbles", 4, 5, 1,
       {5, 0x12, 0, 1},
       {1, 2, 1, 2, 1}},
      {"RLE4 literal padded to two bytes", 4, 6, 2,
       {0, 3, 0xAB, 0xC0, 0, 0, 0, 5, 0x12, 0x34, 0x50, 0x00, 1, 0xF0, 0, 1},
       {1, 2, 3, 4, 5, 15, 10, 11, 12, 0, 0, 0}},
  };
  for (const RleCase &c : cases) {
    SCOPED_TRACE(c.what);
    BmpLayout s;
    s.bpp = c.bpp;
    s.comp = c.bpp == 8 ? 1 : 2;
    s.w = c.w;
    s.h = c.h;
    s.pal = greys(16);
    s.clrUsed = 16;
    s.data = c.codes;
    ASSERT_EQ(decode(build(s)), 1);
    EXPECT_TRUE(boxes.seen.empty()) << boxes.seen[0].text;
    EXPECT_STREQ(Info2, "Compressed (RLE)");
    for (int y = 0; y < c.h; y++)
      for (int x = 0; x < c.w; x++) EXPECT_EQ(idx(x, y), c.want[(size_t)y * c.w + x]) << x << "," << y;
  }
}

// RLE8 counts the pixels it stores; RLE4 does not count.
TEST_F(Bmp, RunLengthCounting) {
  BmpLayout s;
  s.bpp = 8;
  s.comp = 1;
  s.w = 4;
  s.pal.assign(256, 0);
  for (int i = 0; i < 256; i++) s.pal[i] = (uint32_t)i << 16;
  s.data = {3, 16, 0, 3, 24, 32, 40, 0, 0, 1};
  ASSERT_EQ(decode(build(s)), 1);
  EXPECT_EQ(C_map_Org[2 << 10], 3);
  EXPECT_EQ(C_map_Org[3 << 10], 1);
  // Pixels right of the picture are read, not stored and not counted.
  EXPECT_EQ(C_map_Org[4 << 10], 0);
  EXPECT_EQ(N_colors_o, 2);
}

TEST_F(Bmp, Refusals) {
  struct Case {
    const char *what;
    int bpp, planes;
    uint32_t comp, hdr;
    const char *extra;
  } cases[] = {
      {"16 bits", 16, 1, 0, 40, "(cBitCount)"},
      {"32 bits", 32, 1, 0, 40, "(cBitCount)"},
      {"2 bits", 2, 1, 0, 40, "(cBitCount)"},
      {"two planes", 8, 2, 0, 40, "(cPlanes!=1)"},
      {"two planes, short header", 8, 2, 0, 12, "(cPlanes!=1)"},
      {"huffman", 1, 1, 3, 64, "(huffman compress)"},
      {"24-bit RLE", 24, 1, 4, 64, "(24bit RLE)"},
      {"RLE8 code on 24 bits", 24, 1, 1, 40, "(24bit RLE)"},
      {"unknown compression", 8, 1, 9, 40, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    currentPicture();
    unsigned char *before = Gbuf;
    BmpLayout s;
    s.bpp = c.bpp;
    s.planes = c.planes;
    s.comp = c.comp;
    s.hdr = c.hdr;
    if (c.bpp <= 8) s.pal = greys(1 << c.bpp);
    s.w = s.h = 2;
    s.data.assign(64, 0);
    EXPECT_EQ(decode(build(s)), 0);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, vt::stringRes(6) + (c.extra ? std::string("\n") + c.extra : std::string()));
    EXPECT_EQ(Gbuf, before);
    EXPECT_EQ(CxOrg, 4);
  }
}

// Sizes and offsets that point nowhere: refused or read as far as the data
// goes, never outside the buffers.
TEST_F(Bmp, BrokenHeaders) {
  struct Case {
    const char *what;
    int32_t w, h;
    long offBits;
    uint32_t hdr;
    int result;
    USHORT message;
  } cases[] = {
      {"width 0", 0, 2, -1, 40, 0, 6},
      {"negative width", -4, 2, -1, 40, 0, 6},
      {"height 0", 4, 0, -1, 40, 0, 6},
      {"palette behind the end", 4, 2, -1, 0x7FFFFFF0, 0, 6},
      {"pixels behind the end", 4, 2, 1 << 30, 40, 1, 13},
      {"huge picture", 0x7FFFFFFF, 0x7FFFFFFF, -1, 40, 0, 7},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    currentPicture();
    BmpLayout s;
    s.w = c.w;
    s.h = c.h;
    s.hdr = c.hdr > 64 ? 40 : c.hdr;
    s.pal = greys(256);
    s.offBits = c.offBits;
    s.data.assign(16, 1);
    Bytes f = build(s);
    if (c.hdr > 64) put32(f, 14, c.hdr), f.resize(14 + 40 + 4);
    EXPECT_EQ(decode(f), c.result);
    ASSERT_FALSE(boxes.seen.empty());
    EXPECT_TRUE(boxes.has(c.message)) << boxes.seen[0].text;
    if (c.result) {
      EXPECT_EQ(boxes.count(13), 1u);
      EXPECT_EQ(idx(0, 0), 0);
    }
  }
  for (const char *bad : {"BM", "BMxx", ""}) {
    boxes.clear();
    EXPECT_EQ(decode(Bytes(bad, bad + strlen(bad))), 0) << bad;
    EXPECT_FALSE(boxes.seen.empty());
  }
  boxes.clear();
  EXPECT_EQ(decodePath(dir + "/MISSING.BMP"), 0);
  EXPECT_TRUE(boxes.has(14));
}

// A file that ends early: one warning, every row decoded, the rest 0.
TEST_F(Bmp, TruncatedFileWarnsOnce) {
  for (int comp : {0, 1}) {
    SCOPED_TRACE(comp);
    BmpLayout s;
    s.w = 300;
    s.h = 400;
    s.comp = (uint32_t)comp;
    s.pal = greys(256);
    std::vector<uint32_t> px(300 * 400, 7);
    s.data = comp ? Bytes() : pack(300, 400, 8, px);
    if (comp)
      for (int y = 0; y < 200; y++) s.data.insert(s.data.end(), {255, 7, 45, 7, 0, 0});
    s.data.resize(s.data.size() / 2 + 1);
    ASSERT_EQ(decode(build(s)), 1);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].text, vt::stringRes(13) + "\n(処理は続行します)");
    EXPECT_EQ(Cndit_p, comp ? 400 : 399);
    EXPECT_EQ(idx(0, 399), 7);
    EXPECT_EQ(idx(0, 0), 0);
  }
}

// Rows far longer than what a refill keeps, in files far larger than the
// buffer, and a pixel offset far into the file.
TEST_F(Bmp, LongRowsAndLargeFiles) {
  struct Case {
    int bpp, w, h;
    long gap;
  } cases[] = {{24, 9000, 7, 0}, {1, 300000, 3, 0}, {8, 70000, 3, 0}, {8, 333, 700, 0}, {24, 50, 50, 200000}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.bpp) + "/" + std::to_string(c.w));
    BmpLayout s;
    s.bpp = c.bpp;
    s.w = c.w;
    s.h = c.h;
    if (c.bpp < 24) s.pal = greys(1 << c.bpp);
    std::vector<uint32_t> px((size_t)c.w * c.h);
    for (size_t i = 0; i < px.size(); i++) px[i] = c.bpp == 24 ? (uint32_t)(i * 2654435761u) & 0xFFFFFF : (uint32_t)(i * 7 + i / 13) % (1u << c.bpp);
    Bytes data = pack(c.w, c.h, c.bpp, px);
    if (c.gap) {
      s.offBits = 14 + 40 + c.gap;
      s.data.assign((size_t)c.gap, 0x55);
    }
    s.data.insert(s.data.end(), data.begin(), data.end());
    ASSERT_EQ(decode(build(s)), 1);
    EXPECT_TRUE(boxes.seen.empty());
    long bad = 0;
    for (int y = 0; y < c.h; y++)
      for (int x = 0; x < c.w; x++) {
        uint32_t v = px[(size_t)y * c.w + x];
        if (c.bpp == 24 ? rgb(x, y) != v : idx(x, y) != (int)v) bad++;
      }
    EXPECT_EQ(bad, 0);
  }
}

// A negative height stores the rows top down.
TEST_F(Bmp, TopDownRows) {
  for (int bpp : {8, 24}) {
    BmpLayout s;
    s.bpp = bpp;
    s.w = 3;
    s.h = -4;
    if (bpp == 8) s.pal = greys(256);
    std::vector<uint32_t> px;
    for (int i = 0; i < 12; i++) px.push_back((uint32_t)i * 20);
    s.data = pack(3, 4, bpp, px, true);
    ASSERT_EQ(decode(build(s)), 1);
    ASSERT_EQ(CyOrg, 4);
    for (int y = 0; y < 4; y++)
      for (int x = 0; x < 3; x++) {
        if (bpp == 8) EXPECT_EQ(idx(x, y), (int)px[(size_t)y * 3 + x]);
        else EXPECT_EQ(rgb(x, y), px[(size_t)y * 3 + x]);
      }
  }
}

// A bitmap handed over in memory (paste, capture): result 2, the image is
// released, and the picture is named as if it lay beside the one before.
TEST_F(Bmp, BitmapFromMemory) {
  struct Case {
    const char *prev, *want;
  } cases[] = {{"/pictures/old/CAT.MAG", "/pictures/old/CLIPBRD.BMP"}, {"CAT.MAG", "CLIPBRD.BMP"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.prev);
    BmpLayout s;
    s.hdr = 64;
    s.w = 3;
    s.h = 2;
    s.pal = greys(16);
    s.clrUsed = 16;
    s.data = pack(3, 2, 8, {1, 2, 3, 4, 5, 6});
    Bytes f = build(s);
    unsigned char *img = (unsigned char *)mymalloc(f.size());
    memcpy(img, f.data(), f.size());
    DecoderParams dp;
    fillDecoderParams(&dp, "*CLIPBRD.BMP");
    dp.data = img;
    dp.size = f.size();
    dp.dataTaken = 1;
    boxes.clear();
    ASSERT_EQ(bmp_main(&dp, c.prev), 2);
    EXPECT_TRUE(boxes.seen.empty());
    EXPECT_STREQ(dp.filename, c.want);
    EXPECT_EQ(dp.data, nullptr);
    EXPECT_STREQ(Title, "Vumex - CLIPBRD.BMP -");
    EXPECT_EQ(idx(2, 1), 6);
    EXPECT_EQ(FlGbuf, 1);
  }
}

// A refused bitmap from memory is left to its owner.
TEST_F(Bmp, RefusedBitmapFromMemoryStaysWithItsOwner) {
  BmpLayout s;
  s.bpp = 16;
  s.w = s.h = 2;
  s.data.assign(8, 0);
  Bytes f = build(s);
  unsigned char *img = (unsigned char *)mymalloc(f.size());
  memcpy(img, f.data(), f.size());
  DecoderParams dp;
  fillDecoderParams(&dp, "*CLIPBRD.BMP");
  dp.data = img;
  dp.size = f.size();
  dp.dataTaken = 1;
  boxes.clear();
  EXPECT_EQ(bmp_main(&dp, "/pictures/CAT.MAG"), 0);
  EXPECT_TRUE(boxes.has(6));
  EXPECT_EQ(memcmp(img, f.data(), f.size()), 0);
  myfree(img);
}

// The load path for "*" names: no display conversion, FileBuf let go,
// Filename beside the previous picture.
TEST_F(Bmp, CaptureThroughTheLoadPath) {
  ASSERT_EQ(loadRun(vt::sample("bmp/B8.BMP").c_str()), 1);
  unsigned char *vbuf = Vbuf;
  // The capture layout: 64-byte header, 256 palette entries reserved,
  // fewer of them used, rows at 1102.
  BmpLayout s;
  s.hdr = 64;
  s.w = 5;
  s.h = 3;
  s.pal = greys(16);
  s.pal.resize(256, 0);
  s.clrUsed = 16;
  s.offBits = 14 + 64 + 1024;
  std::vector<uint32_t> px;
  for (int i = 0; i < 15; i++) px.push_back((uint32_t)i);
  s.data = pack(5, 3, 8, px);
  Bytes f = build(s);
  FileBuf = (unsigned char *)mymalloc(f.size());
  memcpy(FileBuf, f.data(), f.size());
  boxes.clear();
  ASSERT_EQ(loadRun("*DESKTOP.BMP"), 1);
  EXPECT_TRUE(boxes.seen.empty());
  EXPECT_EQ(FileBuf, nullptr);
  EXPECT_EQ(Vbuf, vbuf);
  EXPECT_EQ(std::string(Filename), vt::sample("bmp/") + "DESKTOP.BMP");
  EXPECT_EQ(CxOrg, 5);
  for (int i = 0; i < 15; i++) EXPECT_EQ(idx(i % 5, i / 5), i);
  EXPECT_EQ(N_colors_o, 16);
}

TEST_F(Bmp, ConverterNamesTheType) {
  std::string out = dir + "/out.txt";
  std::string cmd = std::string(VUMEX_BIN) + "/vumexconv --info --format raw " + vt::sample("bmp/OS2_4.BMP") + " " + dir +
                    "/o.ppm > " + out;
  ASSERT_EQ(system(cmd.c_str()), 0);
  Bytes t = vt::readFile(out);
  std::string text(t.begin(), t.end());
  EXPECT_NE(text.find("File type: BitMap"), std::string::npos) << text;
  EXPECT_NE(text.find("Info1: 4bit/pixel  (3byte/palette)"), std::string::npos) << text;
  EXPECT_NE(text.find("Info2: Uncompressed"), std::string::npos) << text;
}

// Files the program's own writers made from display bitmaps read back to
// the same pixels: 8-bit, RLE8 and 24-bit.
TEST_F(Bmp, ReadsTheProgramsOwnFiles) {
  struct Case {
    const char *name;
    int depth;     // MaxColor
    int (*writer)(const char *);
  } cases[] = {{"8.BMP", 0, save_bmp}, {"R8.BMP", 0, save_R8bmp}, {"24.BMP", 2, save_bmp}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    MaxColor = (USHORT)c.depth;
    View = 0;
    ASSERT_EQ(loadRun(vt::sample("bmp/B24ODD.BMP").c_str()), 1);
    // The display bitmap as RGB, top row first.
    int bits = Vbuf[28];
    ASSERT_EQ(bits, c.depth == 0 ? 8 : 24);
    uint32_t off = get32(Vbuf + 10);
    std::vector<uint32_t> want;
    for (int y = 0; y < CyV; y++) {
      const unsigned char *row = Vbuf + off + (size_t)(CyV - 1 - y) * CxVr;
      for (int x = 0; x < CxV; x++) {
        const unsigned char *p = bits == 8 ? Vbuf + 78 + 4 * row[x] : row + 3 * x;
        want.push_back((uint32_t)p[2] << 16 | p[1] << 8 | p[0]);
      }
    }
    std::string p = dir + "/" + c.name;
    ASSERT_EQ(c.writer(p.c_str()), 1);
    ASSERT_EQ(decodePath(p), 1);
    EXPECT_TRUE(boxes.seen.empty());
    ASSERT_EQ(CxOrg, CxV);
    ASSERT_EQ(CyOrg, CyV);
    for (int y = 0; y < CyOrg; y++)
      for (int x = 0; x < CxOrg; x++) ASSERT_EQ(rgb(x, y), want[(size_t)y * CxOrg + x]) << x << "," << y;
  }
  MaxColor = 2;
}

// ---- hostile files made from the samples ------------------------------------------
Bytes bmpSample(const std::string &name) { return vt::readFile(vt::sample("bmp/" + name)); }

// A sample with other sizes in its header fields.
Bytes withSize(const std::string &name, int64_t w, int64_t h) {
  Bytes f = bmpSample(name);
  if (get32(&f[14]) <= 24) {
    put16(f, 18, (unsigned)w);
    put16(f, 20, (unsigned)h);
  } else {
    put32(f, 18, (uint32_t)w);
    put32(f, 22, (uint32_t)h);
  }
  return f;
}

// Refused from the header before the picture shown is let go, with the
// limit's own message 7: no allocation was tried for the picture.
TEST_F(Bmp, SizesOverThePictureLimitAreRefusedFromTheHeader) {
  struct Case {
    const char *what;
    Bytes file;
    uint64_t limit;
  } cases[] = {
      {"OS/2 header, 32767 x 32767", withSize("OS2_1.BMP", 32767, 32767), DEFAULT_MAX_PIXELS},
      {"OS/2 header, 24 bits, 65535 x 65535", withSize("OS2_24.BMP", 65535, 65535), DEFAULT_MAX_PIXELS},
      {"RLE4, a flipped byte in the width", withSize("RLE4.BMP", 13697184, 100), DEFAULT_MAX_PIXELS},
      {"RLE8, a tall one", withSize("RLE8.BMP", 640, 13697184), DEFAULT_MAX_PIXELS},
      {"a row of two billion", withSize("B24.BMP", 0x7FFFFFFF, 1), DEFAULT_MAX_PIXELS},
      {"top down, just over", withSize("TOPDOWN.BMP", vt::OverDefaultSide, -vt::OverDefaultSide), DEFAULT_MAX_PIXELS},
      {"one pixel over a small limit", bmpSample("B24.BMP"), 70 * 46 - 1},
      {"RLE8 over a small limit", withSize("RLE8B.BMP", 2000, 2000), 1000000},
      {"1 bit over a small limit", bmpSample("B1.BMP"), 64 * 64 - 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    currentPicture();
    unsigned char *before = Gbuf;
    vt::PixelLimit limit(c.limit);
    vt::AllocLimit small((size_t)1 << 20);
    EXPECT_EQ(decode(c.file), 0);
    EXPECT_TRUE(vt::refusedByTheLimit(boxes));
    EXPECT_EQ(Gbuf, before);
    EXPECT_EQ(FlGbuf, 2);
    EXPECT_EQ(CxOrg, 4);
    EXPECT_EQ(CyOrg, 4);
    EXPECT_EQ(Condition, 0);
    EXPECT_EQ(bmp_work(), 0u);
  }
  // Exactly at the limit: decoded as ever.
  for (const char *f : {"B24.BMP", "RLE8B.BMP", "OS2_4.BMP", "TOPDOWN.BMP"}) {
    SCOPED_TRACE(f);
    Bytes file = bmpSample(f);
    int64_t w = get32(&file[14]) <= 24 ? (file[18] | file[19] << 8) : (int32_t)get32(&file[18]);
    int64_t h = get32(&file[14]) <= 24 ? (file[20] | file[21] << 8) : (int32_t)get32(&file[22]);
    vt::PixelLimit limit((uint64_t)(w * (h < 0 ? -h : h)));
    ASSERT_EQ(decode(file), 1);
    EXPECT_TRUE(boxes.seen.empty());
    EXPECT_TRUE(vt::sameAsReference(vt::gbufRgb(), std::string(f) + ".imagemagick.ppm"));
  }
}

TEST_F(Bmp, HeaderOnlyReadGivesTheDescriptionWithoutAPicture) {
  struct Case {
    const char *sample;
    int64_t w, h;  // patched into the header when not 0
  } cases[] = {{"B1.BMP", 0, 0},      {"B4.BMP", 0, 0},    {"B8.BMP", 0, 0},          {"B24.BMP", 0, 0},
               {"OS2_4.BMP", 0, 0},   {"RLE8.BMP", 0, 0},  {"RLE4.BMP", 0, 0},        {"TOPDOWN.BMP", 0, 0},
               {"BV5.BMP", 0, 0},     {"OS2_1.BMP", 32767, 32767}, {"RLE4.BMP", 13697184, 100}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.sample) + (c.w ? " patched" : ""));
    ASSERT_EQ(decodePath(vt::sample(std::string("bmp/") + c.sample)), 1);
    std::string info1 = Info1, info2 = Info2;
    int64_t w = c.w ? c.w : CxOrg, h = c.h ? c.h : CyOrg;
    int bits = atoi(Info1);
    LONG colours = N_colors_o;
    Bytes file = c.w ? withSize(c.sample, c.w, c.h) : bmpSample(c.sample);
    currentPicture();
    unsigned char *before = Gbuf;
    Condition = 4;
    vt::HeaderOnlyRead headerOnly;
    vt::AllocLimit small((size_t)1 << 20);
    ASSERT_EQ(decode(file), 1);
    EXPECT_TRUE(boxes.seen.empty()) << boxes.seen[0].text;
    EXPECT_EQ(CxOrg, w);
    EXPECT_EQ(CyOrg, h);
    EXPECT_EQ(Filetype, FT_BMP);
    EXPECT_EQ(Info1, info1);
    EXPECT_EQ(Info2, info2);
    EXPECT_STREQ(Author, "(N.A.)");
    EXPECT_EQ(Comment, 0u);
    // Palettes of fewer than 256 colours are counted from the header.
    if (bits < 8) {
      EXPECT_EQ(N_colors_o, colours);
    }
    EXPECT_EQ(Gbuf, before) << "no picture buffer";
    EXPECT_EQ(FlGbuf, 2);
    EXPECT_EQ(Condition, 4) << "nothing decoded";
    EXPECT_EQ(bmp_work(), 0u);
  }
}

// Where the data of a file cut at len ends, as a pixel in the order the
// file stores them (rows bottom up unless the height is negative): every
// pixel before it was in the data. Run-length files are walked code by
// code.
size_t dataReach(const Bytes &f, size_t len) {
  uint32_t off = get32(&f[10]);
  bool os2 = get32(&f[14]) <= 24;
  int64_t w = os2 ? (f[18] | f[19] << 8) : (int32_t)get32(&f[18]);
  int64_t h = os2 ? (f[20] | f[21] << 8) : (int32_t)get32(&f[22]);
  if (h < 0) h = -h;
  int bpp = os2 ? f[24] : f[28];
  uint32_t comp = os2 ? 0 : get32(&f[30]);
  if (len <= off) return 0;
  size_t bytes = len - off;
  if (comp == 0) {
    size_t rowLen = ((size_t)w * bpp + 31) / 32 * 4;
    size_t x = (bytes % rowLen) * 8 / (size_t)bpp;
    return bytes / rowLen * (size_t)w + (x < (size_t)w ? x : (size_t)w);
  }
  int64_t x = 0, y = 0;
  size_t p = off;
  while (y < h && p + 2 <= len) {
    unsigned n = f[p], b = f[p + 1];
    if (n) {
      x += n;
      p += 2;
    } else if (b == 0) {
      x = 0;
      y++;
      p += 2;
    } else if (b == 1) {
      return (size_t)(w * h);
    } else if (b == 2) {
      if (p + 4 > len) break;
      x += f[p + 2];
      y += f[p + 3];
      p += 4;
    } else {
      size_t n8 = comp == 1 ? b : (b + 1) / 2;
      if (p + 2 + n8 > len) break;
      x += b;
      p += 2 + n8 + (n8 & 1);
    }
  }
  if (y >= h) return (size_t)(w * h);
  return (size_t)(y * w + (x < w ? x : w));
}

// Rows in the order the file stores them.
vt::Rgb fileOrder(vt::Rgb p, bool topDown) {
  if (topDown) return p;
  vt::Rgb o = p;
  for (int y = 0; y < p.h; y++)
    memcpy(&o.px[3 * (size_t)y * p.w], &p.px[3 * (size_t)(p.h - 1 - y) * p.w], 3 * (size_t)p.w);
  return o;
}

// A file cut in its pixel data: warned once, every pixel the data held is
// the whole file's, the rest index 0 (black at 24 bits); nothing after
// the end is decoded.
TEST_F(Bmp, FileCutShortStopsWhereTheDataEndsAndFillsTheRest) {
  for (const char *sample : {"B1.BMP", "B4.BMP", "B8.BMP", "B24.BMP", "OS2_8.BMP", "OS2_24.BMP", "TOPDOWN.BMP",
                             "RLE8.BMP", "RLE8B.BMP", "RLE4.BMP"}) {
    SCOPED_TRACE(sample);
    Bytes full = bmpSample(sample);
    ASSERT_EQ(decodePath(vt::sample(std::string("bmp/") + sample)), 1);
    bool topDown = (int32_t)get32(&full[22]) < 0 && get32(&full[14]) > 24;
    bool rle = get32(&full[14]) > 24 && get32(&full[30]) != 0;
    vt::Rgb whole = fileOrder(vt::gbufRgb(), topDown);
    size_t total = (size_t)whole.w * whole.h;
    unsigned char fill[3] = {0, 0, 0};
    if (FlGbuf == 1) memcpy(fill, Gbuf, 3);
    uint32_t off = get32(&full[10]);
    size_t data = full.size() - off, last = 0;
    for (size_t len : {(size_t)off, (size_t)off + 1, off + data / 7, off + data / 3 + 2, off + data / 2 + 1,
                       off + data * 9 / 10}) {
      SCOPED_TRACE(len);
      ASSERT_EQ(decode(vt::cut(full, len)), 1);
      EXPECT_TRUE(vt::endWarnedOnce(boxes));
      ASSERT_EQ((size_t)CxOrg * CyOrg, total);
      size_t at, reach = dataReach(full, len);
      // A 24-bit pixel cut inside has what bytes it had.
      EXPECT_TRUE(vt::wholeThenFill(fileOrder(vt::gbufRgb(), topDown), whole, fill, 1, &at));
      EXPECT_GE(at, reach) << "a pixel the data held differs";
      EXPECT_GE(at, last) << "more data, more of the picture";
      last = at;
      // What was taken from the data: the pixels it held (and a code's
      // worth past them), not the area behind them.
      if (rle) EXPECT_LE(bmp_work(), reach + (size_t)CxOrg + len) << "of " << total;
      else EXPECT_LE(bmp_work(), reach + 1) << "of " << total;
    }
  }
}

// Runs that reach far past the end of their row cost what they store, not
// their length; a tiny file of a large area stops at the end of its data.
TEST_F(Bmp, WorkIsBoundedByTheAreaAndTheData) {
  for (int bpp : {8, 4}) {
    SCOPED_TRACE(bpp);
    BmpLayout s;
    s.bpp = bpp;
    s.comp = bpp == 8 ? 1 : 2;
    s.w = 2;
    s.h = 3;
    s.pal = greys(16);
    for (int y = 0; y < 3; y++) {
      for (int i = 0; i < 10000; i++) s.data.insert(s.data.end(), {255, 0x35});
      s.data.insert(s.data.end(), {0, 0});
    }
    s.data.insert(s.data.end(), {0, 1});
    ASSERT_EQ(decode(build(s)), 1);
    EXPECT_TRUE(boxes.seen.empty());
    for (int y = 0; y < 3; y++) EXPECT_EQ(idx(1, y), bpp == 8 ? 0x35 : 5);
    EXPECT_LE(bmp_work(), s.data.size() / 2 + 6) << "one per code and per pixel stored";
  }
  struct Case {
    const char *sample;
    int64_t w, h;
    size_t len;  // the file cut to this length when not 0
  } cases[] = {{"B8.BMP", 4000, 4000, 0},
               {"B24.BMP", 3000, 3000, 0},
               {"OS2_1.BMP", 4000, 4000, 0},
               {"RLE8.BMP", 4000, 4000, 30000},
               {"RLE4.BMP", 3000, 5000, 1500}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.sample);
    Bytes f = withSize(c.sample, c.w, c.h);
    if (c.len) f = vt::cut(f, c.len);
    ASSERT_EQ(decode(f), 1);
    EXPECT_TRUE(vt::endWarnedOnce(boxes));
    ASSERT_EQ(CxOrg, c.w);
    EXPECT_EQ(Cndit_p, get32(&f[30]) && get32(&f[14]) > 24 ? (int)c.h : (int)c.h - 1);
    size_t reach = dataReach(f, f.size());
    EXPECT_LE(bmp_work(), reach + (size_t)c.w + f.size());
    EXPECT_LT(bmp_work(), (size_t)(c.w * c.h) / 20) << "the area behind the data was not decoded";
  }
}

}  // namespace
