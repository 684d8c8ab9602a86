// Dithering row converters: the 32K pattern, the ordered dither and the
// edge-keeping error diffusion of the 256-colour mode; whole conversions
// with their rows on several threads.
#include <gtest/gtest.h>
#include <string.h>

#include <array>
#include <string>
#include <vector>

#include "makebmp.h"
#include "testutil.h"

namespace {

unsigned key(unsigned r, unsigned g, unsigned b) { return r << 10 | g << 5 | b; }

void setPal(std::initializer_list<std::array<int, 3>> cols) {
  memset(Palette, 0, sizeof Palette);
  int i = 0;
  for (auto &c : cols) {
    Palette[i].bRed = (BYTE)c[0];
    Palette[i].bGreen = (BYTE)c[1];
    Palette[i].bBlue = (BYTE)c[2];
    i++;
  }
  N_colors = i;
}

class Dither : public ::testing::Test {
 protected:
  vt::Boxes boxes;
  void SetUp() override {
    setIdentityMaps();
    convTables();
    for (int i = 0; i < 32768; i++) C_map_Prc[i] = 0x0FFF;
  }
  std::vector<unsigned char> flat(LONG w, int r, int g, int b) {
    std::vector<unsigned char> row;
    for (LONG x = 0; x < w; x++) row.insert(row.end(), {(unsigned char)r, (unsigned char)g, (unsigned char)b});
    return row;
  }
};

TEST_F(Dither, Pattern32kSetsOnlyTheLowBits) {
  CxV1 = 2;
  struct Case {
    int v, want[4];  // at (even x, even y), (odd, even), (even, odd), (odd, odd)
  };
  const Case cases[] = {{0x6B, {0x6F, 0x68, 0x6F, 0x68}}, {0x40, {0x40, 0x40, 0x40, 0x40}},
                        {0x47, {0x47, 0x47, 0x47, 0x47}}, {0x01, {0x07, 0x00, 0x00, 0x00}},
                        {0x0D, {0x0F, 0x0F, 0x0F, 0x08}}, {0xFA, {0xFF, 0xF8, 0xF8, 0xF8}}};
  for (const Case &c : cases)
    for (int y = 0; y < 2; y++) {
      std::vector<unsigned char> row = {(unsigned char)c.v, 1, 0x47, (unsigned char)c.v, 1, 0x47};
      unsigned char out[6];
      EXPECT_EQ(convBmpDith24(row.data(), out, y, nullptr, nullptr), out + 6);
      for (int x = 0; x < 2; x++) {
        EXPECT_EQ(out[3 * x + 2], c.want[2 * y + x]) << std::hex << c.v << " at " << x << "," << y;  // red
        EXPECT_EQ(out[3 * x], 0x47);                                                                // blue
      }
    }
  // Over a 2 x 2 cell the number of 7s follows the low bits: 0, 1, 1, 2, 2, 3, 3, 4.
  const int sevens[8] = {0, 1, 1, 2, 2, 3, 3, 4};
  for (int v = 0; v < 256; v++) {
    int n = 0;
    for (int y = 0; y < 2; y++) {
      unsigned char row[6] = {0, (unsigned char)v, 0, 0, (unsigned char)v, 0}, out[6];
      convBmpDith24(row, out, y + 2, nullptr, nullptr);
      for (int x = 0; x < 2; x++) {
        ASSERT_EQ(out[3 * x + 1] & 0xF8, v & 0xF8);
        ASSERT_TRUE((out[3 * x + 1] & 7) == 0 || (out[3 * x + 1] & 7) == 7);
        n += (out[3 * x + 1] & 7) == 7;
      }
    }
    EXPECT_EQ(n, sevens[v & 7]) << v;
  }
}

TEST_F(Dither, OrderedDitherShiftsTheLevel) {
  // Level 10 is not in the palette: 0 is nearest to 10, 1 is level 9, 2 is 11.
  setPal({{80, 80, 88}, {72, 72, 72}, {88, 88, 88}});
  CxV1 = 6;
  std::vector<unsigned char> row = flat(6, 80, 80, 80), out(6);
  convBmpDith8(row.data(), out.data(), 0, nullptr, nullptr);
  EXPECT_EQ(out, (std::vector<unsigned char>{0, 1, 0, 1, 0, 1}));
  convBmpDith8(row.data(), out.data(), 1, nullptr, nullptr);
  EXPECT_EQ(out, (std::vector<unsigned char>{2, 0, 2, 0, 2, 0}));
}

TEST_F(Dither, OrderedDitherClampsAtTheEnds) {
  CxV1 = 4;
  std::vector<unsigned char> out(4);
  // Level 0 at -1 stays 0 (nearest: level 1), never wraps to 31.
  setPal({{248, 248, 248}, {8, 8, 8}});
  for (int y = 0; y < 2; y++) {
    std::vector<unsigned char> row = flat(4, 0, 0, 0);
    convBmpDith8(row.data(), out.data(), y, nullptr, nullptr);
    EXPECT_EQ(out, (std::vector<unsigned char>(4, 1)));
  }
  // Level 31 at +1 stays 31 (nearest: level 30), never wraps to 0.
  for (int i = 0; i < 32768; i++) C_map_Prc[i] = 0x0FFF;
  setPal({{0, 0, 0}, {240, 240, 240}});
  for (int y = 0; y < 2; y++) {
    std::vector<unsigned char> row = flat(4, 255, 255, 255);
    convBmpDith8(row.data(), out.data(), y, nullptr, nullptr);
    EXPECT_EQ(out, (std::vector<unsigned char>(4, 1)));
  }
}

TEST_F(Dither, ExactColoursAreNotDithered) {
  setPal({{72, 72, 72}, {88, 88, 88}, {80, 80, 80}});
  CxV1 = 4;
  std::vector<unsigned char> row = flat(4, 80, 80, 80), out(4);
  for (int y = 0; y < 2; y++) {
    convBmpDith8(row.data(), out.data(), y, nullptr, nullptr);
    EXPECT_EQ(out, (std::vector<unsigned char>(4, 2)));
  }
  EXPECT_EQ(C_map_Prc[key(10, 10, 10)], 0x1002);
  // Once the cache says "exact", the entry is used even where the pattern
  // would look elsewhere.
  C_map_Prc[key(10, 10, 10)] = 0x1001;
  convBmpDith8(row.data(), out.data(), 0, nullptr, nullptr);
  EXPECT_EQ(out, (std::vector<unsigned char>(4, 1)));
}

struct EdifRows {
  std::vector<SHORT> col, err;
  explicit EdifRows(LONG w) : col(3 * ((size_t)w + 2)), err(3 * ((size_t)w + 2)) {}
  // Red of pixel x.
  SHORT colAt(LONG x) { return edifAt(col.data(), x, 0); }
  SHORT errAt(LONG x) { return edifAt(err.data(), x, 0); }
};

TEST_F(Dither, DiffusionStopsAtSharpEdges) {
  // Greys by level: 0: 5, 1: 6, 2: 24, 3: 25.
  setPal({{40, 40, 40}, {48, 48, 48}, {192, 192, 192}, {200, 200, 200}});
  CxV1 = 6;
  EdifRows rows(6);
  std::vector<unsigned char> row, out(6);
  for (int v : {199, 199, 199, 47, 47, 47}) row.insert(row.end(), {(unsigned char)v, (unsigned char)v, (unsigned char)v});
  convBmpEdif8(row.data(), out.data(), 0, rows.col.data(), rows.err.data());
  // x 0: unlike the black row above: its truncated level 24.
  // x 1: the left residual -7 gives e = 7 and level (199 + 7 + 4) >> 3 = 26: 25.
  // x 3: after the edge, no neighbour is similar: truncated level 5, not 6.
  // x 4: left residual 40 - 47 = -7 gives level (47 + 7 + 4) >> 3 = 7: 6.
  EXPECT_EQ(out[0], 2);
  EXPECT_EQ(out[1], 3);
  EXPECT_EQ(out[3], 0);
  EXPECT_EQ(out[4], 1);
  // Stored: colours as they were, residuals palette - v - (e >> 1).
  EXPECT_EQ(rows.colAt(0), 199);
  EXPECT_EQ(rows.errAt(0), 192 - 199);
  EXPECT_EQ(rows.errAt(1), 200 - 199 - 3);
  EXPECT_EQ(rows.colAt(3), 47);
  EXPECT_EQ(rows.errAt(3), 40 - 47);
  EXPECT_EQ(rows.colAt(5), 47);
}

TEST_F(Dither, DarkFirstRowTakesTheBlackRowAbove) {
  // (5, 5, 5) is similar to black: e = 0 but the level is rounded, 1 not 0.
  setPal({{0, 0, 0}, {8, 8, 8}});
  CxV1 = 1;
  EdifRows rows(1);
  std::vector<unsigned char> row = flat(1, 5, 5, 5), out(1);
  convBmpEdif8(row.data(), out.data(), 0, rows.col.data(), rows.err.data());
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(rows.errAt(0), 3);
}

TEST_F(Dither, ErrorLimitAndFirstPixelRules) {
  // Greys: 0, level 16, level 28. A flat grey 100 two pixels wide.
  setPal({{0, 0, 0}, {128, 128, 128}, {224, 224, 224}});
  CxV1 = 2;
  EdifRows rows(2);
  std::vector<unsigned char> row = flat(2, 100, 100, 100), out(2);
  convBmpEdif8(row.data(), out.data(), 0, rows.col.data(), rows.err.data());
  // x 0: plain level 12 -> 128, residual 28. x 1: e = -28 held at -24,
  // residual 128 - 100 + 12 = 40 (42 without the limit).
  EXPECT_EQ(out, (std::vector<unsigned char>{1, 1}));
  EXPECT_EQ(rows.errAt(0), 28);
  EXPECT_EQ(rows.errAt(1), 40);
  convBmpEdif8(row.data(), out.data(), 1, rows.col.data(), rows.err.data());
  // x 0: e = -(2*28 + 40) / 3 = -32, not limited, kept whole: 128 - 100 + 32.
  EXPECT_EQ(rows.errAt(0), 60);
  // x 1: e = -(28 + 2*40 + 2*60) / 5 = -45, held at -24: 128 - 100 + 12.
  EXPECT_EQ(rows.errAt(1), 40);
  EXPECT_EQ(out, (std::vector<unsigned char>{1, 1}));
}

TEST_F(Dither, OnePixelWideUsesOnlyThePixelAbove) {
  setPal({{0, 0, 0}, {128, 128, 128}});
  CxV1 = 1;
  EdifRows rows(1);
  std::vector<unsigned char> row = flat(1, 100, 100, 100), out(1);
  // Each e is minus the residual above, whole: 100 -> 128 (28), then
  // e = -28 -> 128 (56), then e = -56 reaches level 6 -> 0 (-44).
  int want[] = {28, 56, -44};
  for (int y = 0; y < 3; y++) {
    convBmpEdif8(row.data(), out.data(), y, rows.col.data(), rows.err.data());
    EXPECT_EQ(rows.errAt(0), want[y]) << y;
    EXPECT_EQ(rows.colAt(0), 100);
  }
}

// ---- rows on several threads -------------------------------------------------

// A picture of noise over gradients, cut by hard edges, so that the
// diffusion both carries errors far and stops at edges.
struct Noise {
  LONG w, h;
  std::vector<unsigned char> rgb;
  Noise(LONG w_, LONG h_, unsigned seed) : w(w_), h(h_) {
    rgb.resize((size_t)w * h * 3);
    for (LONG y = 0; y < h; y++)
      for (LONG x = 0; x < w; x++) {
        seed = seed * 1103515245u + 12345u;
        unsigned char *p = &rgb[((size_t)y * w + x) * 3];
        int edge = ((x / 37 + y / 23) & 3) == 0 ? 96 : 0;
        p[0] = (unsigned char)((x * 200 / w + (seed >> 27) + edge) & 255);
        p[1] = (unsigned char)((y * 180 / h + (seed >> 22 & 31)) & 255);
        p[2] = (unsigned char)(((x ^ y) * 3 + (seed >> 16 & 15) + edge) & 255);
      }
  }
};

enum Source { RGB24, INDEXED8 };

void loadNoise(const Noise &n, Source src) {
  myfree(Gbuf);
  memset(C_map_Org, 0, 65536);
  N_colors_o = 0;
  CxOrg = n.w;
  CyOrg = n.h;
  Aspect = 0;
  size_t px = (size_t)n.w * n.h;
  if (src == RGB24) {
    Gbuf = (unsigned char *)mymalloc(px * 3 + 2);
    ASSERT_NE(Gbuf, nullptr);
    memcpy(Gbuf, n.rgb.data(), px * 3);
    FlGbuf = 2;
    for (size_t i = 0; i < px; i++) histAdd(C_map_Org, n.rgb[3 * i], n.rgb[3 * i + 1], n.rgb[3 * i + 2], &N_colors_o);
    return;
  }
  // 256 colours of the noise's own, each pixel the one its red picks.
  Gbuf = (unsigned char *)mymalloc(1024 + px + 2);
  ASSERT_NE(Gbuf, nullptr);
  for (int i = 0; i < 256; i++) {
    Gbuf[4 * i] = (unsigned char)i;
    Gbuf[4 * i + 1] = (unsigned char)(255 - i);
    Gbuf[4 * i + 2] = (unsigned char)(i * 5);
    Gbuf[4 * i + 3] = 0;
  }
  for (size_t i = 0; i < px; i++) {
    unsigned char c = (unsigned char)(n.rgb[3 * i] ^ n.rgb[3 * i + 1]);
    Gbuf[1024 + i] = c;
    histAdd(C_map_Org, Gbuf[4 * c], Gbuf[4 * c + 1], Gbuf[4 * c + 2], &N_colors_o);
  }
  FlGbuf = 1;
}

class Threads : public ::testing::Test {
 protected:
  vt::Boxes boxes;
  void SetUp() override {
    setIdentityMaps();
    Systemcolor = 0;
    FitSide = 0;
    Deco_or_Conv = 1;
  }
  void TearDown() override {
    convSetThreads(CONV_THREADS_AUTO);
    MaxColor = 2;
    View = 0;
    Deco_or_Conv = 1;
  }
  // The whole bitmap file of one conversion to w x h (0: the picture's size)
  // on `threads`.
  std::vector<unsigned char> convert(int threads, USHORT depth, USHORT view, LONG w = 0, LONG h = 0) {
    convSetThreads(threads);
    MaxColor = depth;
    View = view;
    Condition = 2;
    if (w) {
      CxV1 = w;
      CyV1 = h;
      Deco_or_Conv = 0;
      TID tid;
      EXPECT_EQ(DosCreateThread(&tid, make_bmpThread, nullptr, 0, 65536), (APIRET)NO_ERROR);
      DosWaitThread(&tid, DCWW_WAIT);
      Deco_or_Conv = 1;
    } else {
      make_bmp();
    }
    EXPECT_EQ(MakeBmpResult, 1);
    if (!MakeBmpResult || !Vbuf) return {};
    ULONG size = Vbuf[2] | Vbuf[3] << 8 | Vbuf[4] << 16 | (ULONG)Vbuf[5] << 24;
    return std::vector<unsigned char>(Vbuf, Vbuf + size);
  }
  // Every thread count gives the bitmap of the rows one after another.
  void expectSameOnEveryCount(const std::string &what, USHORT depth, USHORT view, LONG w = 0, LONG h = 0,
                              std::initializer_list<int> counts = {1, 2, 3, 8}) {
    std::vector<unsigned char> seq = convert(CONV_THREADS_NONE, depth, view, w, h);
    ASSERT_FALSE(seq.empty()) << what;
    for (int n : counts) {
      std::vector<unsigned char> par = convert(n, depth, view, w, h);
      ASSERT_EQ(par.size(), seq.size()) << what << " on " << n;
      size_t diff = 0;
      while (diff < seq.size() && par[diff] == seq[diff]) diff++;
      EXPECT_EQ(diff, seq.size()) << what << " on " << (n == CONV_THREADS_AUTO ? "the chosen" : std::to_string(n))
                                  << " threads: first difference at byte " << diff;
    }
  }
};

TEST_F(Threads, DiffusionIsTheSameOnEveryThreadCount) {
  // 3.2 million pixels: large enough to be shared out without being told.
  loadNoise(Noise(2000, 1600, 11), RGB24);
  expectSameOnEveryCount("diffusion", 0, 2, 0, 0, {1, 2, 3, 5, 8, CONV_THREADS_AUTO});
  Systemcolor = 1;
  LONG savedColors = N_colors_s;
  for (int i = 0; i < 16; i++) DtPalette[i].bRed = DtPalette[i].bGreen = DtPalette[i].bBlue = (BYTE)(i * 17);
  N_colors_s = 16;
  expectSameOnEveryCount("diffusion to system colours", 0, 2, 0, 0, {1, 4});
  Systemcolor = 0;
  N_colors_s = savedColors;
}

TEST_F(Threads, DiffusionThroughTheMagnifiers) {
  loadNoise(Noise(900, 1300, 5), RGB24);
  struct Size {
    LONG w, h;
  };
  // Each way of the two magnifiers, and the width alone.
  const Size sizes[] = {{1700, 1100}, {600, 2100}, {2000, 1300}, {1300, 900}};
  for (const Size &z : sizes)
    expectSameOnEveryCount("diffusion to " + std::to_string(z.w) + "x" + std::to_string(z.h), 0, 2, z.w, z.h,
                           {1, 3, 8});
}

TEST_F(Threads, DiffusionOfAnIndexedPicture) {
  loadNoise(Noise(1500, 1000, 3), INDEXED8);
  expectSameOnEveryCount("indexed diffusion", 0, 2, 0, 0, {1, 4});
  expectSameOnEveryCount("indexed diffusion, shrunk", 0, 2, 1400, 800, {1, 4});
}

// The diffusion takes its rows in groups, chunk by chunk and partly eight
// pixels at a time: every way of cutting a picture gives the bitmap that
// the rows one after another gave (their hashes, kept from then), also where
// the residuals grow far (a coarse palette).
TEST_F(Threads, DiffusionInGroupsIsRowAfterRow) {
  struct Case {
    LONG w, h;
    uint64_t hash, coarseHash;
  };
  const Case cases[] = {
      {1, 7, 0x86fa4587c0837646ull, 0x09aa5fabe1fa3a76ull},
      {2, 5, 0xdb8dc47c025f190bull, 0x884547c0aa2d5849ull},
      {3, 2, 0xf2a0f145970843cbull, 0x83f06f06aabef096ull},
      {9, 3, 0x69afac962ea147caull, 0x4789d30a83a9a987ull},
      {10, 1, 0xd71e1c9cd3d67bf9ull, 0x18b5c83fcc250aa5ull},
      {63, 5, 0xffc877b421b0206eull, 0x15bb617cb322510bull},
      {64, 4, 0x2f47b927deff0405ull, 0x010bcadb35cdc77full},
      {65, 7, 0xc8dd152ac229d168ull, 0xf5e070df1fbe5e16ull},
      {72, 6, 0x82841569c85d7591ull, 0x8fb931276866cc51ull},
      {130, 9, 0xb8f87a1b464196feull, 0x849213e2dc143b04ull},
      {300, 301, 0x9b75df406319eb97ull, 0xfeb2f0c93652c040ull},
      {1100, 900, 0x00949f8f97e6f640ull, 0xb8f50d65dc5b07bfull},
  };
  LONG savedColors = N_colors_s;
  for (int i = 0; i < 16; i++) DtPalette[i].bRed = DtPalette[i].bGreen = DtPalette[i].bBlue = (BYTE)(i * 17);
  for (int coarse = 0; coarse < 2; coarse++)
    for (const Case &c : cases) {
      SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + (coarse ? ", 16 greys" : ""));
      Systemcolor = coarse;
      N_colors_s = coarse ? 16 : savedColors;
      loadNoise(Noise(c.w, c.h, 17 + (unsigned)c.w), RGB24);
      for (int threads : {CONV_THREADS_NONE, 3}) {
        std::vector<unsigned char> bmp = convert(threads, 0, 2);
        uint64_t h = 14695981039346656037ull;
        for (unsigned char v : bmp) h = (h ^ v) * 1099511628211ull;
        EXPECT_EQ(h, coarse ? c.coarseHash : c.hash) << "on " << threads;
      }
    }
  Systemcolor = 0;
  N_colors_s = savedColors;
}

TEST_F(Threads, DiffusionOneToThreePixelsWide) {
  // Every row waits for the whole row above.
  for (LONG w = 1; w <= 3; w++) {
    loadNoise(Noise(w, 4000 / w, 7 + w), RGB24);
    expectSameOnEveryCount("width " + std::to_string(w), 0, 2, 0, 0, {1, 2, 3, 8});
    expectSameOnEveryCount("width " + std::to_string(w) + ", taller", 0, 2, w, 5000 / w, {2, 8});
  }
}

TEST_F(Threads, RowConvertersWithoutStateAreTheSame) {
  loadNoise(Noise(1600, 1200, 9), RGB24);
  struct Mode {
    const char *what;
    USHORT depth, view;
  };
  const Mode modes[] = {{"256 nearest", 0, 0}, {"256 ordered", 0, 1}, {"32K", 1, 0}, {"32K ordered", 1, 1},
                        {"16M", 2, 0}};
  for (const Mode &m : modes) {
    expectSameOnEveryCount(m.what, m.depth, m.view, 0, 0, {1, 3, 8});
    expectSameOnEveryCount(std::string(m.what) + ", magnified", m.depth, m.view, 1900, 1000, {1, 3, 8});
  }
}

// The ordered dither to 256 colours gives a pixel of an exact palette colour
// that colour only once some earlier pixel has looked it up for its dither;
// rows side by side must find the same first look-ups. Grey 80 all over
// first, whose dither looks up 88 where 80 itself is known already, which
// does not make 88 known; then 88, first met where its dither looks up 80;
// then runs of greys between and beside, which look both up surely.
TEST_F(Threads, OrderedDitherFindsTheFirstLookUpAcrossBands) {
  static const unsigned char greys[] = {72, 80, 88, 96, 104, 0};
  const LONG w = 301, h = 517;
  Noise n(w, h, 1);
  unsigned seed = 5;
  for (LONG y = 0; y < h; y++) {
    LONG x = 0;
    while (x < w) {
      seed = seed * 1103515245u + 12345u;
      LONG run = 1 + (LONG)(seed >> 26);
      unsigned char g = greys[(seed >> 8) % 6];
      if (y < 150) g = 80;
      else if (y < 300) g = 88;
      for (; run > 0 && x < w; run--, x++) {
        unsigned char *p = &n.rgb[((size_t)y * w + x) * 3];
        p[0] = p[1] = p[2] = y >= 150 && y < 300 && x == 0 ? 0 : g;
      }
    }
  }
  loadNoise(n, RGB24);
  Systemcolor = 1;
  LONG savedColors = N_colors_s;
  static const unsigned char pal[] = {80, 88, 0, 255};
  for (int i = 0; i < 4; i++) DtPalette[i].bRed = DtPalette[i].bGreen = DtPalette[i].bBlue = pal[i];
  N_colors_s = 4;
  expectSameOnEveryCount("ordered to exact greys", 0, 1, 0, 0, {2, 3, 5, 8, 16});
  expectSameOnEveryCount("ordered to exact greys, magnified", 0, 1, 450, 380, {2, 7});
  Systemcolor = 0;
  N_colors_s = savedColors;
}

}  // namespace
