// Magnification: horizontal tables, vertical readers and whole conversions.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "makebmp.h"
#include "testutil.h"

namespace {

// Three parallel arrays that are read together by index. Entry i gives the weight for the source
// pixel at the current position, a code that is nonzero when an output pixel is complete (0xFF
// when the row is complete), and the signed byte step to the next source pixel.
struct HTables {
  std::vector<signed char> steps;
  std::vector<unsigned char> codes;
  std::vector<SHORT> weights;
};

// Builds the tables for src -> dst with the room convBmp gives them.
HTables buildH(LONG src, LONG dst) {
  // The table builder takes its sizes from these globals, not from arguments, so they must be set
  // before makeHMagTbl runs. They keep these values after the call.
  CxOrg = src;
  CxV1 = dst;
  // An output row is three bytes per pixel, rounded up to a multiple of 4: a width of 5 needs 15
  // bytes and gets 16.
  CxVr1 = (3 * dst + 3) & ~3;
  // For 5 -> 3 the row size 12 is the larger value, so each array gets 2 * (12 + 2) = 28 entries.
  size_t room = 2 * ((size_t)std::max(CxOrg, CxVr1) + 2);
  HTables t{std::vector<signed char>(room), std::vector<unsigned char>(room), std::vector<SHORT>(room)};
  makeHMagTbl(t.steps.data(), t.codes.data(), t.weights.data());
  return t;
}

// Scales a grey row; returns the red channel (all three checked equal).
std::vector<int> hscale(const std::vector<int> &src, LONG dst) {
  HTables t = buildH((LONG)src.size(), dst);
  // Both rows have one spare pixel. The spare output pixel is filled with 0xEE, so a write just
  // past the last real pixel shows up in the check at the end.
  std::vector<unsigned char> in((src.size() + 1) * 3), out(((size_t)dst + 1) * 3, 0xEE);
  for (size_t i = 0; i < src.size(); i++) in[3 * i] = in[3 * i + 1] = in[3 * i + 2] = (unsigned char)src[i];
  LONG sizes[2] = {(LONG)src.size(), dst};
  magnify_h(in.data(), out.data(), sizes, t.steps.data(), t.codes.data(), t.weights.data());
  std::vector<int> r;
  for (LONG j = 0; j < dst; j++) {
    EXPECT_EQ(out[3 * j], out[3 * j + 1]);
    EXPECT_EQ(out[3 * j], out[3 * j + 2]);
    r.push_back(out[3 * j]);
  }
  EXPECT_EQ(out[3 * dst], 0xEE) << "wrote past the output row";
  return r;
}

// One channel of a single row or column, the size to scale it to and the exact values expected.
// The horizontal and vertical tests share this form, and want must hold dst values.
struct Case {
  std::vector<int> src;
  LONG dst;
  std::vector<int> want;
};

// When shrinking, each source value is weighted by how much of the output pixel it covers, and the
// sum is divided by the source width. For 5 -> 3 the first output is (3*10 + 2*50) / 5 = 26 and
// the last is (2*130 + 3*250) / 5 = 202. Equal sizes must copy the row unchanged.
TEST(MagnifyH, WorkedExamples) {
  // 5 -> 3: (3s0+2s1)/5, (s1+3s2+s3)/5, (2s3+3s4)/5; 6 -> 4: (4s0+2s1)/6, (2s1+4s2)/6, ...
  const Case cases[] = {
      {{0, 32, 64, 96}, 8, {0, 8, 29, 36, 58, 66, 85, 96}},
      {{0, 100, 200}, 5, {0, 50, 100, 150, 200}},
      {{10, 50, 90, 130, 250}, 3, {26, 90, 202}},
      {{0, 60, 120, 180, 240, 255}, 4, {20, 100, 200, 250}},
      {{7, 9}, 1, {8}},
      {{77}, 6, {77, 77, 77, 77, 77, 77}},
      {{3, 200, 17}, 3, {3, 200, 17}},
  };
  for (const Case &c : cases) EXPECT_EQ(hscale(c.src, c.dst), c.want) << c.src.size() << " -> " << c.dst;
}

// The enlarging magnifier's pairs make what the table walk makes, at every
// pair of sizes, on rows of every value.
TEST(MagnifyH, PairsMakeWhatTheTablesMake) {
  const LONG sizes[][2] = {{1, 2}, {1, 7}, {2, 3}, {3, 1000}, {7, 8}, {100, 101}, {640, 1919}, {1600, 3200}, {1023, 4096}};
  unsigned seed = 1;
  for (const auto &sz : sizes) {
    SCOPED_TRACE(std::to_string(sz[0]) + " -> " + std::to_string(sz[1]));
    HTables t = buildH(sz[0], sz[1]);
    std::vector<HMagPair> pairs((size_t)sz[1]);
    makeHMagPairs(t.steps.data(), t.codes.data(), t.weights.data(), sz[1], pairs.data());
    std::vector<unsigned char> in((size_t)sz[0] * 3), want((size_t)sz[1] * 3), got((size_t)sz[1] * 3);
    for (unsigned char &c : in) c = (unsigned char)((seed = seed * 1103515245u + 12345u) >> 16);
    in[0] = 255;
    in.back() = 255;
    LONG s2[2] = {sz[0], sz[1]};
    magnify_h(in.data(), want.data(), s2, t.steps.data(), t.codes.data(), t.weights.data());
    magnifyPairs(in.data(), got.data(), sz[1], pairs.data());
    EXPECT_TRUE(got == want);
  }
}

// Red repeats the 5 -> 3 example while green stays 0 and blue stays 255. A step that is not a
// whole number of pixels would mix the channels and change these constants.
TEST(MagnifyH, ChannelsStaySeparate) {
  HTables t = buildH(5, 3);
  unsigned char in[18] = {10, 0, 255, 50, 0, 255, 90, 0, 255, 130, 0, 255, 250, 0, 255, 0, 0, 0};
  unsigned char out[12] = {};
  LONG sizes[2] = {5, 3};
  magnify_h(in, out, sizes, t.steps.data(), t.codes.data(), t.weights.data());
  const unsigned char want[9] = {26, 0, 255, 90, 0, 255, 202, 0, 255};
  EXPECT_EQ(0, memcmp(out, want, 9));
}

// Source pixels forming an output pixel with a single table entry.
int singleEntryOutputs(const HTables &t) {
  int n = 0, run = 0;
  for (size_t i = 0;; i++) {
    // The entry is counted before its code is tested, so the closing entry belongs to its own
    // pixel and the last pixel, marked 0xFF, is included in the result.
    run++;
    if (t.codes[i]) {
      if (run == 1) n++;
      run = 0;
      if (t.codes[i] == 0xFF) break;
    }
  }
  return n;
}

TEST(MagnifyH, DoublingHitsOnlyTheEnds) {
  HTables t = buildH(320, 640);
  EXPECT_EQ(singleEntryOutputs(t), 2);
  std::vector<int> src(320);
  // Since 37 is odd, the values run through 256 different ones before repeating, so neighbours
  // always differ and a blended end pixel would not match its source.
  for (int i = 0; i < 320; i++) src[i] = (i * 37) & 255;
  std::vector<int> out = hscale(src, 640);
  EXPECT_EQ(out.front(), src.front());
  EXPECT_EQ(out.back(), src.back());
}

// Every output pixel's weights add up to the source width (shrinking) or to
// 32 (enlarging): a white row stays white and nothing is read past the row.
TEST(MagnifyH, WeightsCoverEveryOutputPixel) {
  const LONG sizes[][2] = {{2, 1},    {3, 2},    {7, 3},    {100, 99}, {641, 640}, {1000, 7},
                           {2, 3},    {5, 17},   {99, 100}, {640, 641}, {13, 1000}, {1, 9},
                           {32767, 3}, {2, 16384}, {1600, 800}, {800, 1600}};
  for (const auto &s : sizes) {
    HTables t = buildH(s[0], s[1]);
    // The expected total depends on the direction: 7 -> 3 must give 7 for each output pixel, 2 ->
    // 3 must give 32.
    LONG want = s[1] < s[0] ? s[0] : 32;
    LONG sum = 0, outs = 0, pos = 0, maxPos = 0;
    size_t i = 0;
    for (;; i++) {
      // Stops the walk if the 0xFF end code is missing, before the arrays are read past their end.
      ASSERT_LT(i, t.codes.size());
      ASSERT_GE(t.weights[i], 0);
      sum += t.weights[i];
      // The position is recorded before the step is added, so it covers just those places where a
      // weight is applied. The step stored with the final 0xFF entry is never followed.
      maxPos = std::max(maxPos, pos);
      if (t.codes[i]) {
        ASSERT_EQ(sum, want) << s[0] << " -> " << s[1] << " output " << outs;
        sum = 0;
        outs++;
        if (t.codes[i] == 0xFF) break;
      }
      pos += t.steps[i];
      ASSERT_GE(pos, 0);
    }
    EXPECT_EQ(outs, s[1]) << s[0] << " -> " << s[1];
    // Positions are byte offsets, so 3 * s[0] is already the first byte after the source row and
    // must not be reached.
    EXPECT_LT(maxPos, 3 * s[0]) << s[0] << " -> " << s[1];
    std::vector<int> white(s[0], 255);
    std::vector<int> out = hscale(white, s[1]);
    for (int v : out) ASSERT_EQ(v, 255) << s[0] << " -> " << s[1];
  }
}

// Runs a vertical reader the way convBmp does; pixel rows of cx pixels.
std::vector<std::vector<unsigned char>> vscale(const std::vector<unsigned char> &rows, LONG cx, LONG cyOrg,
                                               LONG cyV1, const unsigned char *pal) {
  std::vector<ULONG> acc(3 * ((size_t)cx + 1));
  std::vector<unsigned char> expand(6 * ((size_t)cx + 1));
  VMagState st;
  // The state and the accumulator row live through the whole picture, because an output row may
  // need weights from several source rows. The expansion buffer is passed only along with a
  // palette.
  initVMag(&st, cx, cyOrg, cyV1, acc.data(), pal, pal ? expand.data() : nullptr);
  size_t stride = pal ? (size_t)cx : (size_t)cx * 3;
  std::vector<std::vector<unsigned char>> out;
  std::vector<unsigned char> row(((size_t)cx + 1) * 3);
  int pending = 0;
  for (LONG y = 0; y < cyOrg; y++) {
    const unsigned char *src = rows.data() + y * stride;
    // A nonzero return means that row holds a finished output row, and the reader is called again
    // with the same source row. Zero means it needs the next one. Enlarging can therefore give
    // several rows for one source row, and shrinking may give none.
    while (pal ? magnify_v8(src, row.data(), &st, &pending) : magnify_v24(src, row.data(), &st, &pending)) {
      out.emplace_back(row.begin(), row.begin() + 3 * cx);
      // A reader that never returns zero would loop forever. Leaving with too many rows lets the
      // caller's size check fail instead.
      if (out.size() > (size_t)cyV1 + 1) return out;
    }
  }
  return out;
}

// Both readers must give the same values as the horizontal tables for the same numbers. The 4 -> 1
// case also fixes the rounding: 375 / 4 = 93.75 must come out as 93.
TEST(MagnifyV, WorkedExamplesOnBothReaders) {
  const Case cases[] = {
      {{0, 32, 64, 96}, 8, {0, 8, 29, 36, 58, 66, 85, 96}},
      {{0, 100, 200}, 5, {0, 50, 100, 150, 200}},
      {{10, 50, 90, 130, 250}, 3, {26, 90, 202}},
      {{0, 60, 120, 180, 240, 255}, 4, {20, 100, 200, 250}},
      {{77}, 4, {77, 77, 77, 77}},
      {{5, 6, 7}, 3, {5, 6, 7}},
      {{200, 100, 50, 25}, 1, {93}},
  };
  for (const Case &c : cases) {
    LONG cy = (LONG)c.src.size();
    // Column 0 carries the values in red, column 1 the complement in blue.
    std::vector<unsigned char> rgb, idx, pal(1024);
    for (LONG y = 0; y < cy; y++) {
      unsigned char v = (unsigned char)c.src[y];
      unsigned char px[6] = {v, 0, 0, 0, 0, (unsigned char)(255 - v)};
      rgb.insert(rgb.end(), px, px + 6);
      // Palette entries 2y and 2y+1 hold the two pixels of row y.
      memcpy(&pal[8 * y], px, 3);
      memcpy(&pal[8 * y + 4], px + 3, 3);
      // Row y is stored as indices 2y and 2y+1, whose palette entries start at bytes 8y and 8y+4.
      // The 8-bit reader must look up the colours before it weights them to match the 24-bit
      // result.
      idx.push_back((unsigned char)(2 * y));
      idx.push_back((unsigned char)(2 * y + 1));
    }
    for (int eight = 0; eight < 2; eight++) {
      auto out = eight ? vscale(idx, 2, cy, c.dst, pal.data()) : vscale(rgb, 2, cy, c.dst, nullptr);
      ASSERT_EQ(out.size(), (size_t)c.dst) << cy << " -> " << c.dst;
      for (LONG j = 0; j < c.dst; j++) {
        EXPECT_EQ(out[j][0], c.want[j]) << cy << " -> " << c.dst << " row " << j << (eight ? " (8-bit)" : "");
        EXPECT_EQ(out[j][1], 0);
        EXPECT_EQ(out[j][3], 0);
        EXPECT_EQ(out[j][2], 0);
        EXPECT_EQ(out[j][4], 0);
      }
    }
  }
}

TEST(MagnifyV, EveryOutputRowOnceAndWhiteStaysWhite) {
  const LONG sizes[][2] = {{2, 1}, {3, 2}, {7, 3}, {100, 99}, {1, 9}, {2, 3}, {5, 17}, {99, 100}, {480, 1000}};
  for (const auto &s : sizes) {
    std::vector<unsigned char> rows((size_t)s[0] * 3, 255);
    auto out = vscale(rows, 1, s[0], s[1], nullptr);
    ASSERT_EQ(out.size(), (size_t)s[1]) << s[0] << " -> " << s[1];
    for (auto &r : out) ASSERT_EQ(r, std::vector<unsigned char>(3, 255)) << s[0] << " -> " << s[1];
  }
}

// ---- whole conversions --------------------------------------------------

struct Picture {
  LONG w, h;
  std::vector<unsigned char> rgb;
};

// Installs a 24-bit picture as the global source. Gbuf owns its block and is released with myfree
// on the next load, so it has to come from the matching allocator. FlGbuf is 2 for RGB triples and
// 1 for a 1024-byte palette followed by indices.
void loadGbuf(const Picture &p) {
  myfree(Gbuf);
  Gbuf = (unsigned char *)mymalloc(p.rgb.size() + 2);
  memcpy(Gbuf, p.rgb.data(), p.rgb.size());
  FlGbuf = 2;
  CxOrg = p.w;
  CyOrg = p.h;
  Aspect = 0;
}

// The display bitmap's pixel (x, y from the top) as R, G, B in 24 bits.
std::vector<unsigned char> vbufPixel(LONG x, LONG y) {
  // Bytes 10 to 13 of a BMP file hold the offset of the pixel data, lowest byte first.
  ULONG off = Vbuf[10] | Vbuf[11] << 8 | Vbuf[12] << 16 | (ULONG)Vbuf[13] << 24;
  // Rows are stored bottom up, so with CyV = 10 the top row is stored row 9. CxVr is the length of
  // a stored row in bytes, and pixels are stored as B, G, R.
  const unsigned char *p = Vbuf + off + (size_t)(CyV - 1 - y) * CxVr + 3 * x;
  return {p[2], p[1], p[0]};
}

// The conversion works on globals that outlive each test, so SetUp puts the mode settings back to
// a known state. Tests load a picture, call make_bmp for the first bitmap and then use resize.
class Convert : public ::testing::Test {
 protected:
  vt::Boxes boxes;
  void SetUp() override {
    setIdentityMaps();
    MaxColor = 2;
    View = 0;
    Deco_or_Conv = 1;
  }
  // A conversion of its own to w x h, on a thread as the dialogs start it.
  int resize(LONG w, LONG h) {
    CxV1 = w;
    CyV1 = h;
    Condition = 2;
    Deco_or_Conv = 0;
    TID tid;
    EXPECT_EQ(DosCreateThread(&tid, make_bmpThread, nullptr, 0, 65536), (APIRET)NO_ERROR);
    // The result is a global written by the conversion thread, so it may be read only after the
    // thread has ended.
    DosWaitThread(&tid, DCWW_WAIT);
    Deco_or_Conv = 1;
    return MakeBmpResult;
  }
};

TEST_F(Convert, OnePixelToTenByTen) {
  loadGbuf({1, 1, {10, 200, 30}});
  make_bmp();
  ASSERT_EQ(MakeBmpResult, 1);
  ASSERT_EQ(resize(10, 10), 1);
  ASSERT_EQ(CxV, 10);
  ASSERT_EQ(CyV, 10);
  for (LONG y = 0; y < 10; y++)
    for (LONG x = 0; x < 10; x++) ASSERT_EQ(vbufPixel(x, y), (std::vector<unsigned char>{10, 200, 30}));
}

TEST_F(Convert, ShrinkOneAxisWhileEnlargingTheOther) {
  // 4 x 2: rows 0, 32, 64, 96 across; columns 0 and 100 down.
  Picture p{4, 2, {}};
  for (int y = 0; y < 2; y++)
    for (int x = 0; x < 4; x++) {
      p.rgb.push_back((unsigned char)(32 * x));
      // Green is 0 in the upper row and 200 in the lower one, so shrinking the height to 1 gives
      // (0 + 200) / 2 = 100, while red follows the 4 -> 8 example.
      p.rgb.push_back((unsigned char)(200 * y));
      p.rgb.push_back(0);
    }
  loadGbuf(p);
  make_bmp();
  ASSERT_EQ(resize(8, 1), 1);
  const int want[8] = {0, 8, 29, 36, 58, 66, 85, 96};
  for (int x = 0; x < 8; x++) {
    EXPECT_EQ(vbufPixel(x, 0)[0], want[x]);
    EXPECT_EQ(vbufPixel(x, 0)[1], 100);
  }
}

// Averaging red and blue gives 255 / 2 = 127 in both channels. Averaging the indices 0 and 1 could
// only pick one of the two entries, pure red or pure blue.
TEST_F(Convert, PalettePictureAveragesColoursNotIndices) {
  myfree(Gbuf);
  Gbuf = (unsigned char *)mycalloc(1024 + 4, 1);
  Gbuf[0] = 255;      // entry 0: red
  Gbuf[4 + 2] = 255;  // entry 1: blue
  Gbuf[1024] = 0;
  Gbuf[1025] = 1;
  FlGbuf = 1;
  CxOrg = 2;
  CyOrg = 1;
  Aspect = 0;
  make_bmp();
  ASSERT_EQ(resize(1, 1), 1);
  EXPECT_EQ(vbufPixel(0, 0), (std::vector<unsigned char>{127, 0, 127}));
}

// Pairs on each side of the limits: a source width of 32767 and a target width of 16384 still
// pass, one more is refused. Zero and negative targets are refused too. A refusal must leave the
// old bitmap in place and bring Condition back to 0.
TEST_F(Convert, TableLimitsAreRefused) {
  struct Lim {
    LONG w, h, toW, toH;
    bool ok;
  };
  const Lim lims[] = {
      {32768, 1, 100, 1, false}, {32767, 1, 100, 1, true}, {2, 1, 16385, 1, false}, {2, 1, 16384, 1, true},
      {3, 3, 0, 3, false},       {3, 3, 3, -1, false},
  };
  for (const Lim &l : lims) {
    loadGbuf({l.w, l.h, std::vector<unsigned char>((size_t)l.w * l.h * 3, 9)});
    make_bmp();
    ASSERT_EQ(MakeBmpResult, 1);
    unsigned char *old = Vbuf;
    // Drops what earlier rounds left behind, so the check for box 4 concerns this resize alone.
    boxes.clear();
    EXPECT_EQ(resize(l.toW, l.toH), l.ok ? 1 : 0) << l.w << " -> " << l.toW;
    if (!l.ok) {
      EXPECT_TRUE(boxes.has(4));
      EXPECT_EQ(Vbuf, old);
      EXPECT_EQ(Condition, 0);
    } else {
      EXPECT_EQ(CxV, l.toW);
    }
  }
}

// Small pictures to every small size, both layouts, every mode: nothing is
// read or written out of place (the sanitizers watch), and a flat picture
// stays flat.
TEST_F(Convert, EverySmallSizeStaysFlat) {
  std::vector<unsigned char> pal(1024 + 64, 0);
  for (int i = 0; i < 256; i++) {
    pal[4 * i] = 90;
    pal[4 * i + 1] = 140;
    pal[4 * i + 2] = 230;
  }
  for (LONG w = 1; w <= 9; w += 2)
    for (LONG h = 1; h <= 9; h += 4)
      for (int eight = 0; eight < 2; eight++) {
        if (eight) {
          myfree(Gbuf);
          Gbuf = (unsigned char *)mycalloc(1024 + (size_t)w * h, 1);
          memcpy(Gbuf, pal.data(), 1024);
          // The indices vary, but the 256 palette entries are the same colour, so the picture
          // stays flat while the lookup is still exercised.
          for (LONG i = 0; i < w * h; i++) Gbuf[1024 + i] = (unsigned char)(i * 31);
          FlGbuf = 1;
          CxOrg = w;
          CyOrg = h;
          Aspect = 0;
        } else {
          Picture p{w, h, {}};
          for (LONG i = 0; i < w * h; i++) p.rgb.insert(p.rgb.end(), {90, 140, 230});
          loadGbuf(p);
        }
        MaxColor = 2;
        make_bmp();
        ASSERT_EQ(MakeBmpResult, 1);
        for (LONG tw : {1, 2, 5, 13})
          for (LONG th : {1, 3, 8}) {
            ASSERT_EQ(resize(tw, th), 1);
            for (LONG y = 0; y < th; y++)
              for (LONG x = 0; x < tw; x++)
                ASSERT_EQ(vbufPixel(x, y), (std::vector<unsigned char>{90, 140, 230}))
                    << w << "x" << h << " -> " << tw << "x" << th << (eight ? " 8-bit" : "");
          }
      }
}

// Busy pictures of odd sizes through every 256-colour method while scaling.
TEST_F(Convert, ScaledPalettePicturesStayInRange) {
  unsigned seed = 3;
  auto rnd = [&seed]() {
    // A fixed seed makes the pictures the same on each run. The upper bits are used because the
    // low bits of such a generator repeat after short periods.
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
  };
  const LONG dims[][4] = {{1, 1, 7, 3}, {3, 5, 1, 9}, {17, 2, 5, 5}, {6, 13, 40, 2}, {33, 9, 33, 20}, {2, 2, 1, 1}};
  for (const auto &d : dims) {
    Picture p{d[0], d[1], {}};
    for (LONG i = 0; i < d[0] * d[1] * 3; i++) p.rgb.push_back((unsigned char)rnd());
    for (USHORT view = 0; view <= 2; view++) {
      loadGbuf(p);
      // loadGbuf fills in the pixels but not the colour histogram, so the map is cleared and
      // counted again from the same pixels before each conversion.
      memset(C_map_Org, 0, 65536);
      for (size_t i = 0; i < p.rgb.size(); i += 3) histAdd(C_map_Org, p.rgb[i], p.rgb[i + 1], p.rgb[i + 2], &N_colors_o);
      MaxColor = 0;
      View = view;
      make_bmp();
      ASSERT_EQ(MakeBmpResult, 1);
      ASSERT_EQ(resize(d[2], d[3]), 1);
      // The indices follow the colour table, which takes 4 bytes per colour: with 16 colours they
      // start at byte 142. This is computed after resize because it depends on the new Vbuf and
      // N_colors.
      const unsigned char *bits = Vbuf + 78 + 4 * N_colors;
      for (LONG y = 0; y < d[3]; y++)
        for (LONG x = 0; x < d[2]; x++) ASSERT_LT(bits[y * CxVr + x], N_colors);
      for (LONG x = d[2]; x < CxVr; x++) ASSERT_EQ(bits[x], 0) << "row padding";
    }
  }
  MaxColor = 2;
  View = 0;
}

}  // namespace
