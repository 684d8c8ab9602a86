// Colour reduction: the three palette methods, the box division, the nearest
// colour search and the display's own palette.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "makebmp.h"
#include "testutil.h"

namespace {

unsigned key(unsigned r, unsigned g, unsigned b) { return r << 10 | g << 5 | b; }
unsigned palKey(const RGB2 &p) { return key(p.bRed >> 3, p.bGreen >> 3, p.bBlue >> 3); }

class Palettes : public ::testing::Test {
 protected:
  vt::Boxes boxes;
  void SetUp() override {
    setIdentityMaps();
    Systemcolor = 0;
    memset(C_map_Org, 0, 65536);
    convTables();
  }
  // Keys of the palette, checking the layout every optimised palette has.
  std::vector<unsigned> paletteKeys() {
    std::vector<unsigned> keys;
    for (LONG i = 0; i < N_colors; i++) {
      const RGB2 &p = Palette[i];
      EXPECT_EQ(p.bRed % 8, 0);
      EXPECT_EQ(p.bGreen % 8, 0);
      EXPECT_EQ(p.bBlue % 8, 0);
      EXPECT_EQ(p.fcOptions, 0);
      keys.push_back(palKey(p));
    }
    for (size_t i = 1; i < keys.size(); i++) EXPECT_GT(keys[i - 1], keys[i]) << "not in descending key order";
    for (LONG i = N_colors; i < 256; i++) EXPECT_EQ(palKey(Palette[i]) | Palette[i].fcOptions, 0u);
    return keys;
  }
};

// Keys whose levels are multiples of 3 are never neighbours of each other.
std::vector<unsigned> gridKeys() {
  std::vector<unsigned> k;
  for (unsigned r = 0; r < 32; r += 3)
    for (unsigned g = 0; g < 32; g += 3)
      for (unsigned b = 0; b < 32; b += 3) k.push_back(key(r, g, b));
  return k;
}

TEST_F(Palettes, FewColoursAreTheirOwnPalette) {
  std::vector<unsigned> keys = gridKeys();
  std::mt19937 rng(5);
  std::shuffle(keys.begin(), keys.end(), rng);
  keys.resize(200);
  for (unsigned k : keys) C_map_Org[k] = (USHORT)(1 + rng() % 5000);
  make_palette();
  ASSERT_EQ(N_colors, 200);
  std::vector<unsigned> got = paletteKeys();
  std::sort(keys.rbegin(), keys.rend());
  EXPECT_EQ(got, keys);
}

TEST_F(Palettes, WhiteBecomes248) {
  C_map_Org[0x7FFF] = 10;
  C_map_Org[0] = 3;
  make_palette();
  ASSERT_EQ(N_colors, 2);
  EXPECT_EQ(Palette[0].bRed, 248);
  EXPECT_EQ(Palette[0].bGreen, 248);
  EXPECT_EQ(Palette[0].bBlue, 248);
  EXPECT_EQ(palKey(Palette[1]), 0u);
}

TEST_F(Palettes, GammaMergesColoursBeforeCounting) {
  std::vector<unsigned> keys = gridKeys();
  for (size_t i = 0; i < 300; i++)
    if ((keys[i] >> 10) * 8 < 195 && ((keys[i] >> 5) & 31) * 8 < 195 && (keys[i] & 31) * 8 < 195)
      C_map_Org[keys[i]] = 100;
  C_map_Org[0x7FFF] = 1;
  setGammaMaps(0.05f);  // everything below 195 becomes 0
  make_palette();
  setIdentityMaps();
  ASSERT_EQ(N_colors, 2);
  // White's key is re-keyed from 248, not 255: t(248) = 135, level 16.
  EXPECT_EQ(Palette[0].bRed, 128);
  EXPECT_EQ(palKey(Palette[1]), 0u);
}

// 300 colours: A, its neighbour B = A + 1, 245 colours of count 500 and 53
// of another count. B, listed second, is halved as A's neighbour.
TEST_F(Palettes, PopularityHalvesNeighboursOnce) {
  struct Case {
    USHORT b, other;
    bool bIn;
  };
  const Case cases[] = {{900, 400, true}, {900, 460, false}, {700, 400, false}};
  for (const Case &c : cases) {
    memset(C_map_Org, 0, 65536);
    std::vector<unsigned> grid = gridKeys();
    unsigned a = key(9, 9, 0), b = a + 1;
    grid.erase(std::find(grid.begin(), grid.end(), a));
    std::vector<unsigned> big(grid.begin(), grid.begin() + 245), other(grid.begin() + 245, grid.begin() + 298);
    C_map_Org[a] = 1000;
    C_map_Org[b] = c.b;
    for (unsigned k : big) C_map_Org[k] = 500;
    for (unsigned k : other) C_map_Org[k] = c.other;
    make_palette();
    ASSERT_EQ(N_colors, 248);
    std::vector<unsigned> want = big;
    want.push_back(a);
    std::sort(other.rbegin(), other.rend());  // among equal counts the higher key wins
    want.push_back(other[0]);
    want.push_back(c.bIn ? b : other[1]);
    std::sort(want.rbegin(), want.rend());
    EXPECT_EQ(paletteKeys(), want) << "B " << c.b << " against " << c.other;
  }
}

TEST_F(Palettes, MergedCountsSaturateInsteadOfWrapping) {
  // Blue level 2 maps onto level 1: two keys become one with 0xFFF0 + 0x20.
  std::vector<unsigned> grid = gridKeys();
  for (size_t i = 0; i < 298; i++) C_map_Org[grid[i]] = 1000;
  C_map_Org[key(5, 5, 1)] = 0xFFF0;
  C_map_Org[key(5, 5, 2)] = 0x20;
  C_map_B[16] = 1;
  make_palette();
  setIdentityMaps();
  ASSERT_EQ(N_colors, 248);
  std::vector<unsigned> keys = paletteKeys();
  EXPECT_NE(std::find(keys.begin(), keys.end(), key(5, 5, 1)), keys.end()) << "the merged colour counts 0xFF00";
}

TEST_F(Palettes, ManyColoursAreDividedIntoBoxes) {
  std::mt19937 rng(11);
  std::vector<unsigned> all(32768);
  for (unsigned i = 0; i < 32768; i++) all[i] = i;
  std::shuffle(all.begin(), all.end(), rng);
  all.resize(10000);
  unsigned long long sum = 0, cnt = 0;
  for (unsigned k : all) {
    USHORT c = (USHORT)(1 + rng() % 300 + ((k >> 10) > 20 ? 2000 : 0));
    C_map_Org[k] = c;
    sum += (unsigned long long)(k >> 10) * c;
    cnt += c;
  }
  int m = (int)(sum / cnt);  // the count-weighted mean red level
  // The first split of the whole cube is along red, at m.
  memcpy(C_map_Prc, C_map_Org, 65536);
  ccDivide(2);
  ASSERT_EQ(CcBoxN, 2);
  const signed char first[2][6] = {{0, 31, 0, (signed char)m, 0, 31}, {0, 31, (signed char)(m + 1), 31, 0, 31}};
  EXPECT_EQ(0, memcmp(CcBox, first, 12));
  // The second pass cuts both halves along green, their longest side.
  ccDivide(4);
  ASSERT_EQ(CcBoxN, 4);
  EXPECT_EQ(CcBox[0][2], 0);
  EXPECT_EQ(CcBox[0][3], m);
  EXPECT_LT(CcBox[0][1], 31);
  EXPECT_EQ(CcBox[2][2], 0);
  EXPECT_EQ(CcBox[2][0], CcBox[0][1] + 1);
  make_palette();
  ASSERT_EQ(CcBoxN, 248);
  ASSERT_EQ(N_colors, 248);
  std::vector<unsigned> keys = paletteKeys();
  // Every colour lies in exactly one box, and no box crosses the first cut.
  for (int i = 0; i < CcBoxN; i++) {
    const signed char *bx = CcBox[i];
    EXPECT_TRUE(bx[3] <= m || bx[2] >= m + 1) << "box " << i << " crosses red " << m;
  }
  for (unsigned k : all) {
    int in = 0;
    for (int i = 0; i < CcBoxN; i++) {
      const signed char *bx = CcBox[i];
      int r = (int)(k >> 10), g = (int)((k >> 5) & 31), b = (int)(k & 31);
      in += g >= bx[0] && g <= bx[1] && r >= bx[2] && r <= bx[3] && b >= bx[4] && b <= bx[5];
    }
    ASSERT_EQ(in, 1) << "key " << k;
  }
  // Each palette colour lies inside its own box.
  for (unsigned pk : keys) {
    int in = 0;
    for (int i = 0; i < CcBoxN; i++) {
      const signed char *bx = CcBox[i];
      int r = (int)(pk >> 10), g = (int)((pk >> 5) & 31), b = (int)(pk & 31);
      in += g >= bx[0] && g <= bx[1] && r >= bx[2] && r <= bx[3] && b >= bx[4] && b <= bx[5];
    }
    EXPECT_EQ(in, 1);
  }
}

TEST_F(Palettes, SplitAtTheHighEndKeepsBothSides) {
  // 600 colours, all of red level 31: the first cut along red has m = high.
  int n = 0;
  for (unsigned g = 0; g < 32 && n < 600; g++)
    for (unsigned b = 0; b < 32 && n < 600; b++, n++) C_map_Org[key(31, g, b)] = (USHORT)(1 + (g * b) % 7);
  signed char whole[6] = {0, 31, 0, 31, 0, 31};
  memcpy(C_map_Prc, C_map_Org, 65536);
  EXPECT_EQ(cc_split(whole, 1), 31);
  make_palette();
  ASSERT_EQ(N_colors, 248);
  for (int i = 0; i < CcBoxN; i++) {
    EXPECT_EQ(CcBox[i][2], 31);
    EXPECT_EQ(CcBox[i][3], 31);
  }
}

TEST_F(Palettes, BoxColourIsTheMeanOfItsKeys) {
  memset(C_map_Prc, 0, 65536);
  C_map_Prc[key(0, 0, 0)] = 5000;  // the count does not weigh
  C_map_Prc[key(2, 4, 6)] = 1;
  C_map_Prc[key(2, 1, 0)] = 7;
  const signed char bx[6] = {0, 7, 0, 3, 0, 7};
  memcpy(CcBox[0], bx, 6);
  const signed char empty[6] = {10, 12, 10, 12, 10, 12};
  memcpy(CcBox[1], empty, 6);
  N_colors = 2;
  EXPECT_EQ(cc_check(bx), 1);
  EXPECT_EQ(cc_check(empty), 0);
  EXPECT_EQ(cc_split(bx, 0), (0 * 5000 + 4 * 1 + 1 * 7) / 5008);
  EXPECT_EQ(cc_split(bx, 2), (6 * 1) / 5008);
  palette_set();
  EXPECT_EQ(N_colors, 1);
  EXPECT_EQ(C_map_Prc[key(1, 1, 2)], 0xFFFF);  // (4/3, 5/3, 6/3) truncated
  EXPECT_EQ(C_map_Prc[key(0, 0, 0)], 0);
  EXPECT_EQ(C_map_Prc[key(2, 4, 6)], 0);
}

TEST_F(Palettes, NearestColourAnswers) {
  memset(Palette, 0, sizeof Palette);
  auto set = [](int i, int r, int g, int b) {
    Palette[i].bRed = (BYTE)r;
    Palette[i].bGreen = (BYTE)g;
    Palette[i].bBlue = (BYTE)b;
  };
  set(0, 80, 0, 0);    // level (10, 0, 0)
  set(1, 96, 0, 0);    // level (12, 0, 0)
  set(2, 255, 255, 255);
  set(3, 88, 7, 0);    // level (11, 0, 0), exactly
  N_colors = 4;
  EXPECT_EQ(get_nearest_palette((USHORT)key(11, 0, 0)), 0x1003);
  N_colors = 3;
  EXPECT_EQ(get_nearest_palette((USHORT)key(11, 0, 0)), 0);  // a tie goes to the lower index
  EXPECT_EQ(get_nearest_palette((USHORT)key(12, 1, 0)), 1);
  EXPECT_EQ(get_nearest_palette(0x7FFF), 0x1002);
  N_colors = 0;
  EXPECT_EQ(get_nearest_palette(0x7FFF), 0x100);
}

// The whole cache filled at once answers for every key what the search over
// the whole palette answers, ties and exact colours included: palettes of
// the display (any byte), crowded and sparse ones, duplicates, one entry
// and none.
TEST_F(Palettes, CacheFilledAtOnceMatchesTheSearch) {
  struct Case {
    const char *name;
    int colours;
    bool anyByte;     // display colours, not multiples of 8
    int duplicates;  // entries copied from earlier ones
  };
  const Case cases[] = {{"none", 0, false, 0},      {"one", 1, true, 0},        {"sparse", 7, false, 0},
                        {"ties", 40, false, 20},    {"display", 256, true, 30}, {"full", 256, false, 0},
                        {"crowded", 248, false, 100}};
  std::mt19937 rng(11);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    memset(Palette, 0, sizeof Palette);
    for (int i = 0; i < c.colours; i++) {
      RGB2 &p = Palette[i];
      if (i >= c.colours - c.duplicates && i > 0) {
        p = Palette[rng() % i];
        continue;
      }
      p.bRed = (BYTE)(c.anyByte ? rng() & 255 : (rng() % 32) * 8);
      p.bGreen = (BYTE)(c.anyByte ? rng() & 255 : (rng() % 32) * 8);
      p.bBlue = (BYTE)(c.anyByte ? rng() & 255 : (rng() % 32) * 8);
    }
    N_colors = c.colours;
    for (int u = NEAR_UNITS - 1; u >= 0; u--) nearestFill(u);
    int wrong = 0;
    for (unsigned k = 0; k < 32768; k++) {
      USHORT want = get_nearest_palette((USHORT)k);
      if (C_map_Prc[k] != want || PalNear[k] != palNearPack(want)) wrong++;
    }
    EXPECT_EQ(wrong, 0);
  }
}

TEST_F(Palettes, DisplayPaletteServesAsIs) {
  for (int i = 0; i < 256; i++) {
    DtPalette[i].bRed = (BYTE)(i * 16);
    DtPalette[i].bGreen = (BYTE)(255 - i);
    DtPalette[i].bBlue = (BYTE)i;
  }
  Systemcolor = 1;
  LONG saved = N_colors_s;
  N_colors_s = 16;
  make_palette();
  EXPECT_EQ(N_colors, 16);
  EXPECT_EQ(0, memcmp(Palette, DtPalette, 16 * sizeof(RGB2)));
  N_colors_s = 16777216;
  make_palette();
  EXPECT_EQ(N_colors, 256);
  EXPECT_EQ(0, memcmp(Palette, DtPalette, sizeof Palette));

  // A whole conversion maps every pixel to one of the 16 colours.
  N_colors_s = 16;
  myfree(Gbuf);
  const LONG w = 40, h = 30;
  Gbuf = (unsigned char *)mymalloc(w * h * 3 + 2);
  for (LONG i = 0; i < w * h; i++) {
    Gbuf[3 * i] = (unsigned char)(i * 7);
    Gbuf[3 * i + 1] = (unsigned char)(i * 3);
    Gbuf[3 * i + 2] = (unsigned char)(i >> 2);
  }
  FlGbuf = 2;
  CxOrg = w;
  CyOrg = h;
  Aspect = 0;
  MaxColor = 0;
  View = 0;
  Deco_or_Conv = 1;
  make_bmp();
  ASSERT_EQ(MakeBmpResult, 1);
  EXPECT_EQ(Vbuf[46], 16);
  const unsigned char *bits = Vbuf + 78 + 16 * 4;
  for (LONG y = 0; y < h; y++)
    for (LONG x = 0; x < w; x++) ASSERT_LT(bits[y * CxVr + x], 16);
  Systemcolor = 0;
  N_colors_s = saved;
  MaxColor = 2;
}

}  // namespace
