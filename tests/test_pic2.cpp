// The PIC2 decoder: the samples against xv's decodes, and files made here by
// a small encoder of the P2SS coding for the container, the coder's edge
// cases and bad input.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "../app/pic2.h"
#include "hostile.h"
#include "testutil.h"

namespace {

typedef std::vector<unsigned char> Bytes;

// ---- encoder of the coded stream ----------------------------------------------
// Binary arithmetic encoder that mirrors the decoder: the low end of the
// interval is kept as a bit string whose last 16 bits line up with the
// decoder's code window.
struct ArithEnc {
  std::vector<unsigned char> bits = std::vector<unsigned char>(16, 0);
  unsigned a = 0xFFFF;
  std::vector<unsigned> table = std::vector<unsigned>(128 * 128);
  void init(const unsigned p[128]) {
    for (int k = 0; k < 128; k++)
      for (unsigned r = 0; r < 128; r++) {
        unsigned q = (p[k] * (r + 128)) >> 8;
        table[r << 7 | k] = q ? q : 1;
      }
  }
  void add(unsigned q) {
    size_t n = bits.size();
    int carry = 0;
    for (size_t i = 0; i < n; i++) {
      int b = bits[n - 1 - i] + (i < 16 ? (q >> i) & 1 : 0) + carry;
      bits[n - 1 - i] = (unsigned char)(b & 1);
      carry = b >> 1;
      if (i >= 16 && !carry) break;
    }
  }
  void put(int k, int bit) {
    unsigned q = table[((a >> 8) & 0x7F) << 7 | (unsigned)k];
    if (!bit) {
      a = q;
    } else {
      add(q);
      a -= q;
    }
    while (a <= 0x7FFF) {
      a <<= 1;
      bits.push_back(0);
    }
  }
  Bytes finish() const {
    Bytes out((bits.size() + 7) / 8, 0);
    for (size_t i = 0; i < bits.size(); i++)
      if (bits[i]) out[i / 8] |= (unsigned char)(0x80 >> (i % 8));
    return out;
  }
  // The number coder: unary class, then the offset, low bit first.
  void putN(int k, int v) {
    if (v == 255) {
      for (int j = 0; j < 8; j++) put(k + j, 0);
      return;
    }
    int j = 0;
    while ((1 << (j + 1)) - 1 <= v) j++;
    for (int i = 0; i < j; i++) put(k + i, 0);
    put(k + j, 1);
    int e = v - ((1 << j) - 1);
    for (int i = 0; i < j; i++) put(k + 8 + i, (e >> i) & 1);
  }
};

// Channel value for coded number v around prediction p, as the format
// defines it.
int numValue(int p, int v, int m) {
  if (p <= (m - 1) / 2 && v > 2 * p) return v;
  if (p > (m - 1) / 2 && v > 2 * (m - p)) return m - v;
  return v % 2 ? p + (v + 1) / 2 : p - v / 2;
}

int numCode(int p, int value, int m) {
  for (int v = 0; v < 256; v++)
    if (numValue(p, v, m) == value) return v;
  ADD_FAILURE() << "no code for " << value << " around " << p;
  return 0;
}

// Encoder of a whole block: it runs the decoder's model and chooses every
// decision from the picture it is given. Chains go to the first pixel of
// the next line with the same colour; cache hits are used when the colour
// is in its class.
struct BlockEnc {
  ArithEnc ae;
  int depth, w, h;
  std::mt19937 rng{7};
  bool chains = true, cacheHits = true;
  std::vector<unsigned> lines[3];
  std::vector<signed char> chl[2];
  std::vector<unsigned char> cnt[3];
  unsigned *above, *cur, *next;
  signed char *chCur, *chNext;
  unsigned char *cThis, *cNext, *cAfter;
  unsigned cache[512][32] = {};
  unsigned head[512] = {};
  int cflag = 16;
  int nChain = 0, nHit = 0, nNew = 0, nSame = 0;
  unsigned prob[128];

  BlockEnc(int d, int width, int height, unsigned p = 0x9000) : depth(d), w(width), h(height) {
    for (int k = 0; k < 128; k++) prob[k] = p;
  }
  void setup() {
    ae.init(prob);
    for (auto &l : lines) l.assign(w + 4, 0);
    for (auto &l : chl) l.assign(w + 4, 0);
    for (auto &l : cnt) l.assign(w + 4, 0);
    above = lines[0].data() + 2, cur = lines[1].data() + 2, next = lines[2].data() + 2;
    chCur = chl[0].data() + 2, chNext = chl[1].data() + 2;
    cThis = cnt[0].data() + 2, cNext = cnt[1].data() + 2, cAfter = cnt[2].data() + 2;
  }
  int m() const { return depth == 24 ? 255 : 31; }
  int ch(unsigned c, int i) const {  // i: 0 red, 1 green, 2 blue
    return depth == 24 ? (c >> (16 - 8 * i)) & 255 : (c >> (19 - 8 * i)) & 31;
  }
  unsigned make(int r, int g, int b) const {
    return depth == 24 ? (unsigned)(r << 16 | g << 8 | b) : (unsigned)(r << 19 | g << 11 | b << 3);
  }
  int cls(unsigned u) const {
    unsigned hi = depth == 24 ? (u >> 21) & 7 : (u >> 13) & 7;
    unsigned mid = depth == 24 ? (u >> 13) & 7 : (u >> 21) & 7;
    return (int)(hi << 6 | mid << 3 | ((u >> 5) & 7));
  }
  void colour(int x, unsigned col) {
    unsigned u = above[x], l = cur[x - 1];
    int s = cls(u);
    int found = -1;
    for (int n = 0; cacheHits && n < 32 && found < 0; n++)
      if (cache[s][(head[s] + n) & 31] == col) found = n;
    if (found >= 0) {
      ae.put(cflag, 0);
      cflag = 15;
      ae.putN(17, found);
      int hh = head[s], i = (hh + found) & 31, j = (hh + found / 2) & 31;
      unsigned oi = cache[s][i], oj = cache[s][j], oh = cache[s][hh];
      cache[s][i] = oj;
      cache[s][j] = oh;
      cache[s][hh] = oi;
      nHit++;
      return;
    }
    ae.put(cflag, 1);
    cflag = 16;
    int M = m();
    int pG = (ch(u, 1) + ch(l, 1)) / 2, aR = (ch(u, 0) + ch(l, 0)) / 2, aB = (ch(u, 2) + ch(l, 2)) / 2;
    int g = ch(col, 1), r = ch(col, 0), b = ch(col, 2);
    auto clamp = [M](int v) { return v < 0 ? 0 : v > M ? M : v; };
    ae.putN(32, numCode(pG, g, M));
    ae.putN(48, numCode(clamp(aR + g - pG), r, M));
    ae.putN(64, numCode(clamp(aB + g - pG), b, M));
    head[s] = (head[s] + 31) & 31;
    cache[s][head[s]] = col;
    nNew++;
  }
  void chain(int x, unsigned c, const unsigned *below) {
    static const int grp[6] = {80, 86, 92, 98, 104, 110};
    int g = grp[-chCur[x]];
    static const int dx[5] = {0, -1, 1, -2, 2};
    int pick = -1;
    if (chains && rng() % 8)
      for (int i = 0; i < 5 && pick < 0; i++) {
        int t = x + dx[i];
        if (t >= 0 && t < w && below[t] == c) pick = i;
      }
    if (pick < 0) {
      ae.put(g, 1);
      return;
    }
    ae.put(g, 0);
    for (int i = 0; i < 4; i++) {
      ae.put(g + 1 + i, i == pick);
      if (i == pick) break;
    }
    next[x + dx[pick]] = c;
    chNext[x + dx[pick]] = (signed char)(-1 - pick);
    nChain++;
  }
  void line(int y, const unsigned *row, const unsigned *below) {
    unsigned c = y == 0 ? 0 : above[w - 1];
    cur[-1] = c;
    memset(chNext, 0, w);
    memset(cAfter, 0, w);
    bool more = y < h - 1;
    for (int x = 0; x < w; x++) {
      if (chCur[x] < 0) {
        c = cur[x];
        EXPECT_EQ(c, row[x]);
        if (more) chain(x, c, below);
        continue;
      }
      int f = row[x] != c;
      ae.put(cThis[x], f);
      if (!f) {
        cur[x] = c;
        nSame++;
        continue;
      }
      cThis[x + 1]++, cThis[x + 2]++;
      cNext[x - 1]++, cNext[x]++, cNext[x + 1]++;
      cAfter[x - 1]++, cAfter[x]++, cAfter[x + 1]++;
      colour(x, row[x]);
      c = row[x];
      cur[x] = c;
      if (more) chain(x, c, below);
    }
    std::swap(above, cur);
    std::swap(cur, next);  // above <- cur, cur <- next, next <- old above
    std::swap(chCur, chNext);
    unsigned char *o = cThis;
    cThis = cNext, cNext = cAfter, cAfter = o;
  }
  // Probabilities and code of a block showing px (w*h colour values).
  Bytes encode(const std::vector<unsigned> &px) {
    setup();
    for (int y = 0; y < h; y++) line(y, &px[(size_t)y * w], y + 1 < h ? &px[(size_t)(y + 1) * w] : nullptr);
    Bytes out;
    for (int k = 0; k < 128; k++) out.push_back((unsigned char)(prob[k] >> 8)), out.push_back((unsigned char)prob[k]);
    Bytes code = ae.finish();
    out.insert(out.end(), code.begin(), code.end());
    return out;
  }
};

// ---- file builder -------------------------------------------------------------------
void be16(Bytes &b, size_t at, unsigned v) {
  b[at] = (unsigned char)(v >> 8);
  b[at + 1] = (unsigned char)v;
}
void be32(Bytes &b, size_t at, unsigned v) {
  be16(b, at, v >> 16);
  be16(b, at + 2, v & 0xFFFF);
}
void field(Bytes &b, size_t at, size_t len, const std::string &s) {
  for (size_t i = 0; i < len; i++) b[at + i] = i < s.size() ? (unsigned char)s[i] : ' ';
}

struct Block {
  std::string kind = "P2SS";
  unsigned flags = 0, w = 0, h = 0, x = 0, y = 0, trans = 0;
  Bytes payload;
  long size = -1;  // stored block size when set
};

struct File {
  std::string author = "author", src = "SRCNAME", title = "the title", saver = "saver";
  unsigned flags = 0, depth = 24, aspx = 1, aspy = 1, width = 0, height = 0;
  int no = 0;
  unsigned stamp = 0;
  Bytes palette;  // raw palette block when flags bit 0
  std::string comment;
  long first = -1;
  std::vector<Block> blocks;
  bool terminator = true;
};

Bytes build(const File &f) {
  Bytes b(124, 0);
  memcpy(&b[0], "P2DT", 4);
  field(b, 4, 18, f.author);
  field(b, 22, 8, f.src);
  field(b, 32, 30, f.title);
  field(b, 64, 30, f.saver);
  be16(b, 98, f.flags);
  be16(b, 100, (unsigned)f.no & 0xFFFF);
  be32(b, 102, f.stamp);
  be16(b, 110, f.depth);
  be16(b, 112, f.aspx);
  be16(b, 114, f.aspy);
  be16(b, 116, f.width);
  be16(b, 118, f.height);
  b.insert(b.end(), f.palette.begin(), f.palette.end());
  b.insert(b.end(), f.comment.begin(), f.comment.end());
  b.push_back(0);
  be32(b, 106, f.first >= 0 ? (unsigned)f.first : (unsigned)b.size());
  for (const Block &k : f.blocks) {
    size_t at = b.size();
    Bytes hd(26, 0);
    memcpy(&hd[0], k.kind.data(), 4);
    be16(hd, 8, k.flags);
    be16(hd, 10, k.w);
    be16(hd, 12, k.h);
    be16(hd, 14, k.x);
    be16(hd, 16, k.y);
    be16(hd, 18, k.trans);
    b.insert(b.end(), hd.begin(), hd.end());
    b.insert(b.end(), k.payload.begin(), k.payload.end());
    be32(b, at + 4, k.size >= 0 ? (unsigned)k.size : (unsigned)(b.size() - at));
  }
  if (f.terminator) b.insert(b.end(), 8, 0);
  return b;
}

// A picture of few colours in patches, so that runs, chains and cache hits
// all occur.
std::vector<unsigned> patches(int w, int h, int depth, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<unsigned> pal;
  for (int i = 0; i < 12; i++) {
    unsigned c = rng() & 0xFFFFFF;
    if (depth == 15) c &= 0xF8F8F8;
    pal.push_back(c);
  }
  std::vector<unsigned> px((size_t)w * h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      unsigned r = rng() % 16;
      size_t i = (size_t)y * w + x;
      if (r < 9 && x > 0) px[i] = px[i - 1];
      else if (r < 13 && y > 0) px[i] = px[i - w + (x > 0 && r == 12 ? -1 : 0)];
      else px[i] = pal[rng() % pal.size()];
    }
  return px;
}

Block ssBlock(int depth, int w, int h, const std::vector<unsigned> &px, unsigned prob = 0x9000) {
  BlockEnc e(depth, w, h, prob);
  Block k;
  k.w = w, k.h = h;
  k.payload = e.encode(px);
  return k;
}

class Pic2 : public ::testing::Test {
protected:
  vt::Boxes boxes;
  std::string dir = vt::tempDir();
  void SetUp() override {
    setenv("TZ", "UTC0", 1);
    tzset();
  }
  int decode(const Bytes &data) {
    std::string path = dir + "/T.P2";
    EXPECT_TRUE(vt::writeFile(path, data));
    boxes.clear();
    return p2_main(path.c_str());
  }
  unsigned pixel(int x, int y) {
    const unsigned char *p = Gbuf + ((size_t)y * CxOrg + x) * 3;
    return (unsigned)p[0] << 16 | p[1] << 8 | p[2];
  }
  void expectPixels(const std::vector<unsigned> &px, int w, int h, int x0 = 0, int y0 = 0) {
    int bad = 0;
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++)
        if (pixel(x0 + x, y0 + y) != px[(size_t)y * w + x] && bad++ < 5)
          ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << pixel(x0 + x, y0 + y) << " != "
                        << px[(size_t)y * w + x];
  }
};

// ---- samples -------------------------------------------------------------------
struct SampleCase {
  const char *file;
  enum { Exact, Top5, Skipped } kind;
};

// xv widens 5-bit channels by repeating their top bits; the decoder keeps
// the 5 bits in the top of the byte, so the 15-bit files match xv in those.
TEST_F(Pic2, SamplesMatchReferences) {
  const SampleCase cases[] = {
      {"ROSESS24.P2", SampleCase::Exact},  {"PLASSS24.P2", SampleCase::Exact},  {"LOGOSS24.P2", SampleCase::Exact},
      {"GRADSS24.P2", SampleCase::Exact},  {"ODD5SS24.P2", SampleCase::Exact},  {"COL1SS24.P2", SampleCase::Exact},
      {"ROW1SS24.P2", SampleCase::Exact},  {"DOT1SS24.P2", SampleCase::Exact},  {"BIGSS24.P2", SampleCase::Exact},
      {"ROSESS15.P2", SampleCase::Top5},   {"ROSESS12.P2", SampleCase::Skipped}, {"ROSESS9.P2", SampleCase::Skipped},
      {"ROSESS3.P2", SampleCase::Skipped}, {"PLASSS18.P2", SampleCase::Skipped}, {"PLASSS21.P2", SampleCase::Skipped},
      {"PLASSS6.P2", SampleCase::Skipped}, {"ROSESF24.P2", SampleCase::Skipped}, {"ROSESF15.P2", SampleCase::Skipped},
      {"PLASSF24.P2", SampleCase::Skipped}, {"ODD5SF24.P2", SampleCase::Skipped}, {"W13SF24.P2", SampleCase::Skipped},
      {"ROSEBM24.P2", SampleCase::Skipped}, {"ROSEBM15.P2", SampleCase::Skipped}, {"ROSEBI15.P2", SampleCase::Skipped},
      {"ROSEBI12.P2", SampleCase::Skipped}, {"ROSEBI9.P2", SampleCase::Skipped},
  };
  for (const SampleCase &c : cases) {
    SCOPED_TRACE(c.file);
    boxes.clear();
    ASSERT_EQ(p2_main(vt::sample(std::string("pic2/") + c.file).c_str()), 1);
    std::string refName = std::string(c.file) + ".xv.ppm";
    vt::Digest ref;
    ASSERT_TRUE(vt::referenceDigest(refName, ref));
    vt::Rgb got = vt::gbufRgb();
    EXPECT_EQ(FlGbuf, 2);
    EXPECT_EQ(Filetype, FT_PIC2);
    ASSERT_EQ(got.w, ref.w);
    ASSERT_EQ(got.h, ref.h);
    if (c.kind == SampleCase::Skipped) {
      EXPECT_EQ(boxes.count(6), 1u);
      EXPECT_EQ(boxes.seen.size(), 1u);
      EXPECT_TRUE(std::all_of(got.px.begin(), got.px.end(), [](unsigned char v) { return v == 0; }));
      EXPECT_EQ(N_colors_o, 1);
      continue;
    }
    EXPECT_TRUE(boxes.seen.empty());
    if (c.kind == SampleCase::Top5) {
      vt::Rgb top;
      ASSERT_TRUE(vt::readReference(refName, top));
      for (unsigned char &v : top.px) v &= 0xF8;
      EXPECT_TRUE(got.px == top.px);
    } else {
      EXPECT_TRUE(vt::sameAsReference(got, refName));
    }
    EXPECT_EQ(Cndit_p, Cndit_p2);
  }
}

TEST_F(Pic2, SampleHeaderAndComment) {
  ASSERT_EQ(p2_main(vt::sample("pic2/ROSESS15.P2").c_str()), 1);
  EXPECT_STREQ(Info1, "15 bit/pix.  aspect = 1:1");
  EXPECT_STREQ(Info2, "1 datablocks");
  EXPECT_STREQ(Author, "XV Version 3.10a-2");
  EXPECT_EQ(Aspect, 0);
  ASSERT_EQ(Comment, 1u);
  EXPECT_STREQ(Com_text,
               "XV Version 3.10a-2\nタイトル : sample rose P2SS 15           \n作品番号 : 0   原ファイル名 : "
               "ROSESS15\n作成日時 : Mon Apr 24 00:00:00 1995\n使用セーバー : XV "
               "3.10a-20081216/UNIX/Bradley\n----------------------------------------------\n\nsample rose P2SS 15");
}

TEST_F(Pic2, ConverterWritesDecodedPixels) {
  std::string out = dir + "/o.ppm", err;
  ASSERT_EQ(vt::runConv({"--format", "raw", vt::sample("pic2/ODD5SS24.P2"), out}, &err), 0) << err;
  vt::Rgb got;
  ASSERT_TRUE(vt::readPpm(out, got));
  EXPECT_TRUE(vt::sameAsReference(got, "ODD5SS24.P2.xv.ppm"));
}

// ---- the coded stream, by round trips through the encoder above ------------------
struct TripCase {
  int depth, w, h;
  unsigned prob;
  bool chains, hits;
};

TEST_F(Pic2, RoundTripsOfBothDepths) {
  const TripCase cases[] = {
      {24, 1, 1, 0x9000, true, true},   {24, 1, 40, 0x9000, true, true},  {24, 40, 1, 0x9000, true, true},
      {24, 5, 7, 0x9000, true, true},   {24, 61, 37, 0x9000, true, true}, {24, 61, 37, 0x9000, false, true},
      {24, 61, 37, 0x9000, true, false}, {24, 33, 20, 0, true, true},     {24, 33, 20, 0xFFFF, true, true},
      {15, 1, 1, 0x9000, true, true},   {15, 2, 9, 0x9000, true, true},   {15, 61, 37, 0x9000, true, true},
      {15, 61, 37, 0x4000, false, false}, {15, 17, 23, 0, true, true},
  };
  int seed = 1;
  for (const TripCase &c : cases) {
    SCOPED_TRACE(testing::Message() << c.depth << " bit " << c.w << "x" << c.h << " p=" << c.prob);
    std::vector<unsigned> px = patches(c.w, c.h, c.depth, (unsigned)seed++);
    BlockEnc e(c.depth, c.w, c.h, c.prob);
    e.chains = c.chains;
    e.cacheHits = c.hits;
    Block k;
    k.w = c.w, k.h = c.h;
    k.payload = e.encode(px);
    if (c.w * c.h > 200) {
      EXPECT_GT(e.nNew, 0);
      EXPECT_GT(e.nSame, 0);
      EXPECT_EQ(e.nChain > 0, c.chains);
      EXPECT_EQ(e.nHit > 0, c.hits);
    }
    File f;
    f.depth = c.depth, f.width = c.w, f.height = c.h;
    f.blocks = {k};
    ASSERT_EQ(decode(build(f)), 1);
    EXPECT_TRUE(boxes.seen.empty());
    expectPixels(px, c.w, c.h);
  }
}

// A stream that needs every bit up to its last: without the terminator or
// anything else after it, it ends at the end of the file and decodes whole.
TEST_F(Pic2, StreamEndingAtFileEnd) {
  std::vector<unsigned> px = patches(20, 10, 24, 99);
  File f;
  f.width = 20, f.height = 10;
  f.blocks = {ssBlock(24, 20, 10, px)};
  f.terminator = false;
  ASSERT_EQ(decode(build(f)), 1);
  expectPixels(px, 20, 10);
  // The list runs into the end of the file without its end mark.
  EXPECT_EQ(boxes.count(13), 1u);
  EXPECT_EQ(boxes.seen.size(), 1u);
}

// Values around a prediction alternate above and below it until the near
// edge of the channel, beyond which they count from the far one.
TEST_F(Pic2, NumberCoderAroundPrediction) {
  struct Case {
    int depth, p;
    std::vector<int> codes, values;
  } cases[] = {
      {15, 3, {0, 1, 2, 3, 4, 5, 6, 7, 8, 31}, {3, 4, 2, 5, 1, 6, 0, 7, 8, 31}},
      {15, 28, {0, 1, 2, 3, 4, 5, 6, 7, 8, 31}, {28, 29, 27, 30, 26, 31, 25, 24, 23, 0}},
      {24, 0, {0, 1, 2, 200, 255}, {0, 1, 2, 200, 255}},
      {24, 255, {0, 1, 2, 254, 255}, {255, 254, 253, 1, 0}},
      {24, 127, {0, 1, 2, 253, 254, 255}, {127, 128, 126, 254, 0, 255}},
      // Only a damaged stream codes more than 31 at 15 bits: kept to the
      // channel's 5 bits.
      {15, 3, {200, 255}, {200 & 31, 31}},
      {15, 28, {200, 40}, {(31 - 200) & 31, (31 - 40) & 31}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.depth << " bit p=" << c.p);
    unsigned prob[128];
    for (unsigned &p : prob) p = 0x7000;
    ArithEnc ae;
    ae.init(prob);
    for (int v : c.codes) ae.putN(32, v);
    Bytes blk(26, 0);
    be16(blk, 10, 1);
    for (int k = 0; k < 128; k++) blk.push_back(0x70), blk.push_back(0);
    Bytes code = ae.finish();
    blk.insert(blk.end(), code.begin(), code.end());
    ASSERT_EQ(p2_SSInit(c.depth, blk.data(), blk.data() + blk.size()), 1);
    for (size_t i = 0; i < c.codes.size(); i++)
      EXPECT_EQ(c.depth == 15 ? p2_GetNum15(32, c.p) : p2_GetNum24(32, c.p), c.values[i]) << i;
    p2_SSEnd();
  }
}

// Eight zero bits give 255 and nothing more is read for that number; a
// probability of 0 still leaves a sub-range of width 1.
TEST_F(Pic2, NumberCoderLimitsAndZeroProbability) {
  unsigned prob[128];
  for (int k = 0; k < 128; k++) prob[k] = k % 3 ? 0 : 0xFFFF;
  ArithEnc ae;
  ae.init(prob);
  const int values[] = {255, 0, 254, 255, 127, 1, 2, 255, 30};
  for (int v : values) ae.putN(17, v);
  for (int i = 0; i < 40; i++) ae.put(i % 9, (i * 7) % 3 == 0);
  Bytes blk(26, 0);
  for (int k = 0; k < 128; k++) blk.push_back((unsigned char)(prob[k] >> 8)), blk.push_back((unsigned char)prob[k]);
  Bytes code = ae.finish();
  blk.insert(blk.end(), code.begin(), code.end());
  ASSERT_EQ(p2_SSInit(24, blk.data(), blk.data() + blk.size()), 1);
  for (int v : values) EXPECT_EQ(p2_ArthDecoN(17), v);
  for (int i = 0; i < 40; i++) EXPECT_EQ(p2_ArthDecoBit(i % 9), (i * 7) % 3 == 0) << i;
  p2_SSEnd();
}

// ---- the container ------------------------------------------------------------------
TEST_F(Pic2, CommentTextHasFixedParts) {
  std::vector<unsigned> px = patches(4, 3, 24, 5);
  File f;
  f.width = 4, f.height = 3;
  f.author = "\x82\xa0\x82\xa2 name";  // Shift_JIS
  f.title = "\x83\x5e\x83\x43\x83\x67\x83\x8b";
  f.src = "PIC.P2";
  f.saver = "SAVER 1.0";
  f.no = -5;
  f.stamp = 86400 * 365 + 3661;  // 1971-01-01 01:01:01 UTC
  f.comment = "line1\r\n\x93\xfa\x96\x7b";
  f.blocks = {ssBlock(24, 4, 3, px)};
  ASSERT_EQ(decode(build(f)), 1);
  EXPECT_TRUE(boxes.seen.empty());
  ASSERT_EQ(Comment, 1u);
  EXPECT_STREQ(Com_text, ("あい name" + std::string(9, ' ') + "\nタイトル : タイトル" + std::string(22, ' ') +
                          "\n作品番号 : -5   原ファイル名 : PIC.P2  \n作成日時 : Fri Jan  1 01:01:01 1971\n"
                          "使用セーバー : SAVER 1.0" + std::string(21, ' ') +
                          "\n----------------------------------------------\n\nline1\r\n日本")
                             .c_str());
  EXPECT_STREQ(Author, ("あい name" + std::string(9, ' ')).c_str());
}

TEST_F(Pic2, EmptyCommentKeepsOldTextAndBlankAuthor) {
  std::vector<unsigned> px = patches(4, 3, 24, 5);
  File f;
  f.width = 4, f.height = 3;
  f.comment = "old";
  f.blocks = {ssBlock(24, 4, 3, px)};
  ASSERT_EQ(decode(build(f)), 1);
  ASSERT_EQ(Comment, 1u);
  std::string before = Com_text;
  f.comment = "";
  f.author = " spaced";
  ASSERT_EQ(decode(build(f)), 1);
  EXPECT_EQ(Comment, 0u);
  EXPECT_EQ(before, Com_text);
  EXPECT_STREQ(Author, "(N.A.)");
}

TEST_F(Pic2, AspectAndInformation) {
  struct Case {
    unsigned x, y;
    LONG aspect;
  } cases[] = {{1, 1, 0}, {4, 3, 2730}, {0, 3, 0}, {3, 0, 0}, {3, 4, 1536}, {2, 2, 0}};
  for (const Case &c : cases) {
    File f;
    f.width = 2, f.height = 2, f.aspx = c.x, f.aspy = c.y;
    f.blocks = {ssBlock(24, 2, 2, {1, 2, 3, 4})};
    ASSERT_EQ(decode(build(f)), 1);
    EXPECT_EQ(Aspect, c.aspect) << c.x << ":" << c.y;
    EXPECT_EQ(Info1, "24 bit/pix.  aspect = " + std::to_string(c.x) + ":" + std::to_string(c.y));
  }
}

// A palette block is skipped over to find the comment.
TEST_F(Pic2, PaletteBeforeComment) {
  File f;
  f.width = 2, f.height = 1, f.flags = 1;
  f.palette = {0, 0, 2, 10, 20, 30, 40, 50, 60};
  f.comment = "after palette";
  f.blocks = {ssBlock(24, 2, 1, {0x102030, 0x405060})};
  ASSERT_EQ(decode(build(f)), 1);
  EXPECT_TRUE(boxes.seen.empty());
  ASSERT_EQ(Comment, 1u);
  EXPECT_NE(strstr(Com_text, "\n\nafter palette"), nullptr);
  expectPixels({0x102030, 0x405060}, 2, 1);
}

// Blocks land at their place; uncovered pixels stay black; a foreign block
// between two others is skipped with one warning and counted.
TEST_F(Pic2, BlocksPlacedAroundForeignBlock) {
  std::vector<unsigned> a = patches(6, 4, 24, 11), b = patches(5, 3, 24, 12);
  File f;
  f.width = 16, f.height = 9;
  Block k1 = ssBlock(24, 6, 4, a);
  k1.x = 1, k1.y = 2;
  Block foreign;
  foreign.kind = "P2SF";
  foreign.w = 4, foreign.h = 4;
  foreign.payload = Bytes(40, 0xAB);
  Block k2 = ssBlock(24, 5, 3, b);
  k2.x = 10, k2.y = 5;
  f.blocks = {k1, foreign, k2};
  ASSERT_EQ(decode(build(f)), 1);
  EXPECT_EQ(boxes.count(6), 1u);
  EXPECT_EQ(boxes.seen.size(), 1u);
  EXPECT_NE(boxes.seen[0].text.find("(処理は続行します)"), std::string::npos);
  EXPECT_STREQ(Info2, "3 datablocks");
  expectPixels(a, 6, 4, 1, 2);
  expectPixels(b, 5, 3, 10, 5);
  for (int y = 0; y < 9; y++)
    for (int x = 0; x < 16; x++) {
      bool inA = x >= 1 && x < 7 && y >= 2 && y < 6, inB = x >= 10 && x < 15 && y >= 5 && y < 8;
      if (!inA && !inB) {
        EXPECT_EQ(pixel(x, y), 0u) << x << "," << y;
      }
    }
  // Progress counts the lines of the coded blocks only.
  EXPECT_EQ(Cndit_p2, 7);
  EXPECT_EQ(Cndit_p, 7);
}

// Later blocks overwrite earlier ones, except where a transparent block
// holds its transparent colour; the pixels after those keep their columns.
TEST_F(Pic2, TransparencyKeepsEarlierPixels) {
  // The transparent colour is 16 bits, sign-extended: 0x9234 stands for
  // 0xFFFF9234, which no pixel has, and not for U.
  const unsigned T = 0x001234, U = 0x009234;
  std::vector<unsigned> under(8 * 2, 0x808080);
  std::vector<unsigned> over = {0x0000FF, T, T, U, T, 0xFF0000, 0xFF0000, T,
                                T,        T, U, T, T, T,        T,        0x222222};
  struct Case {
    unsigned flags, trans;
    bool kept;
  } cases[] = {{1, T, true}, {0, T, false}, {1, 0x9234, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "flags " << c.flags << " colour " << std::hex << c.trans);
    File f;
    f.width = 8, f.height = 2;
    Block k2 = ssBlock(24, 8, 2, over);
    k2.flags = c.flags, k2.trans = c.trans;
    f.blocks = {ssBlock(24, 8, 2, under), k2};
    ASSERT_EQ(decode(build(f)), 1);
    for (size_t i = 0; i < over.size(); i++) {
      unsigned want = over[i] == T && c.kept ? 0x808080 : over[i];
      EXPECT_EQ(pixel((int)i % 8, (int)i / 8), want) << i;
    }
    // The histogram counts what was written: all the grey, and T only
    // where it was not transparent.
    EXPECT_EQ(N_colors_o, 1 + (c.kept ? 5 : 6));
    EXPECT_EQ(C_map_Org[(0x80 >> 3) << 10 | (0x80 >> 3) << 5 | (0x80 >> 3)], 16);
    EXPECT_EQ(C_map_Org[(0x12 >> 3) << 5 | (0x34 >> 3)], c.kept ? 0 : 10);
  }
}

// Rectangles that reach outside the picture are cut at its edges.
TEST_F(Pic2, BlocksOutsideAreClipped) {
  std::vector<unsigned> px = patches(12, 10, 24, 21);
  File f;
  f.width = 8, f.height = 6;
  Block k = ssBlock(24, 12, 10, px);
  k.x = 3, k.y = 2;
  Block away = ssBlock(24, 12, 10, px);
  away.x = 9;
  f.blocks = {k, away};
  ASSERT_EQ(decode(build(f)), 1);
  EXPECT_EQ(boxes.count(19), 1u);
  EXPECT_EQ(boxes.seen.size(), 1u);
  for (int y = 0; y < 6; y++)
    for (int x = 0; x < 8; x++) {
      unsigned want = x >= 3 && y >= 2 ? px[(size_t)(y - 2) * 12 + (x - 3)] : 0;
      EXPECT_EQ(pixel(x, y), want) << x << "," << y;
    }
  EXPECT_EQ(Cndit_p, Cndit_p2);
}

// A block far larger than the picture would cost more to decode than its
// visible part is worth: it is skipped, and the blocks after it still show.
TEST_F(Pic2, BlockFarLargerThanPictureSkipped) {
  std::vector<unsigned> px = patches(100, 100, 24, 51);
  File f;
  f.width = 100, f.height = 100;
  Block wide;
  wide.w = 65535, wide.h = 100;
  wide.payload = Bytes(300, 0x5A);
  f.blocks = {wide, ssBlock(24, 100, 100, px)};
  ASSERT_EQ(decode(build(f)), 1);
  EXPECT_EQ(boxes.count(19), 1u);
  EXPECT_EQ(boxes.seen.size(), 1u);
  expectPixels(px, 100, 100);
  EXPECT_EQ(Cndit_p, Cndit_p2);
}

// Line buffers that cannot be had: the allocator says so, the block is
// skipped and the load goes on.
TEST_F(Pic2, LineBuffersUnavailableSkipBlock) {
  std::vector<unsigned> px = patches(100, 1, 24, 61);
  File f;
  f.width = 100, f.height = 1;
  Block wide;
  wide.w = 65535, wide.h = 1;
  wide.payload = Bytes(300, 0x5A);
  f.blocks = {wide, ssBlock(24, 100, 1, px)};
  pmSetAllocLimit(1 << 20);
  int r = decode(build(f));
  pmSetAllocLimit(0);
  ASSERT_EQ(r, 1);
  EXPECT_EQ(boxes.count(7), 1u);
  EXPECT_EQ(boxes.count(19), 1u);
  EXPECT_EQ(boxes.seen.size(), 2u);
  expectPixels(px, 100, 1);
}

// Unsupported depths warn once however many blocks they have.
TEST_F(Pic2, OtherDepthWarnsOnce) {
  File f;
  f.width = 4, f.height = 4, f.depth = 18;
  Block k = ssBlock(24, 4, 2, patches(4, 2, 24, 3));
  Block k2 = k;
  k2.y = 2;
  f.blocks = {k, k2};
  ASSERT_EQ(decode(build(f)), 1);
  EXPECT_EQ(boxes.count(6), 1u);
  EXPECT_EQ(boxes.seen.size(), 1u);
  EXPECT_STREQ(Info2, "2 datablocks");
  for (int i = 0; i < 16; i++) EXPECT_EQ(pixel(i % 4, i / 4), 0u);
}

// Offsets and sizes that leave the file end the list with warning 6; what
// lies inside is still shown.
TEST_F(Pic2, BlockListLeavingTheFile) {
  std::vector<unsigned> px = patches(6, 5, 24, 31);
  struct Case {
    long first, size;
    bool shown;
  } cases[] = {{100000, -1, false}, {-1, 0x7FFFFFF0, true}, {-1, 3, true}, {-1, 0, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << " " << c.size);
    File f;
    f.width = 6, f.height = 5, f.first = c.first;
    Block k = ssBlock(24, 6, 5, px);
    k.size = c.size;
    f.blocks = {k, k};
    ASSERT_EQ(decode(build(f)), 1);
    EXPECT_EQ(boxes.count(6), 1u);
    EXPECT_EQ(boxes.seen.size(), 1u);
    if (c.shown) expectPixels(px, 6, 5);
    else EXPECT_EQ(pixel(0, 0), 0u);
  }
}

// A file cut inside a block: the lines whose code is there decode as
// before, and the decoder stops a few zero bits past the end.
TEST_F(Pic2, TruncatedStream) {
  std::vector<unsigned> px = patches(200, 120, 24, 41);
  File f;
  f.width = 200, f.height = 120;
  f.blocks = {ssBlock(24, 200, 120, px)};
  Bytes full = build(f);
  ASSERT_EQ(decode(full), 1);
  expectPixels(px, 200, 120);
  Bytes cut(full.begin(), full.begin() + (long)full.size() / 3);
  ASSERT_EQ(decode(cut), 1);
  EXPECT_EQ(boxes.count(13), 1u);
  EXPECT_EQ(boxes.count(6), 1u);  // the block's size leaves the file
  expectPixels(std::vector<unsigned>(px.begin(), px.begin() + 200 * 10), 200, 10);
  EXPECT_EQ(Cndit_p, Cndit_p2);
  // Cut in the header's comment end, at the block list, in the block
  // header, in the probabilities and in the last code byte.
  struct Cut {
    size_t at;
    std::vector<USHORT> ids;
  } cuts[] = {{124, {6}}, {125, {13}}, {150, {13}}, {160, {6, 13}}, {full.size() - 9, {6}}};
  for (const Cut &c : cuts) {
    SCOPED_TRACE(c.at);
    EXPECT_EQ(decode(Bytes(full.begin(), full.begin() + (long)c.at)), 1);
    EXPECT_EQ(boxes.seen.size(), c.ids.size());
    for (USHORT id : c.ids) EXPECT_EQ(boxes.count(id), 1u) << id;
  }
}

// ---- the picture limit, header-only reads, files cut short -------------------

Bytes p2WithSize(const std::string &sample, unsigned w, unsigned h) {
  Bytes d = vt::readFile(vt::sample("pic2/" + sample));
  be16(d, 116, w);
  be16(d, 118, h);
  return d;
}

TEST_F(Pic2, SizesOverThePictureLimitAreRefusedFromTheHeaderAndThePictureStays) {
  struct Case {
    const char *what;
    Bytes file;
    uint64_t limit;
  } cases[] = {
      {"32767 x 32767", p2WithSize("ROSESS24.P2", 32767, 32767), DEFAULT_MAX_PIXELS},
      {"16385 x 16385 from 437 bytes", p2WithSize("DOT1SS24.P2", 16385, 16385), DEFAULT_MAX_PIXELS},
      {"just over the default", p2WithSize("DOT1SS24.P2", vt::OverDefaultSide, vt::OverDefaultSide), DEFAULT_MAX_PIXELS},
      {"one pixel over a small limit", vt::readFile(vt::sample("pic2/ROSESS24.P2")), 70 * 46 - 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(p2_main(vt::sample("pic2/ODD5SS24.P2").c_str()), 1);
    vt::Rgb before = vt::gbufRgb();
    unsigned char *was = Gbuf;
    vt::PixelLimit limit(c.limit);
    vt::AllocLimit small((size_t)1 << 20);
    Nofile = 0;
    EXPECT_EQ(decode(c.file), 0);
    EXPECT_TRUE(vt::refusedByTheLimit(boxes));
    ASSERT_EQ(Gbuf, was);
    EXPECT_EQ(FlGbuf, 2);
    CxOrg = before.w, CyOrg = before.h;
    EXPECT_TRUE(vt::gbufRgb().px == before.px) << "the previous picture is untouched";
    EXPECT_EQ(FileBuf, nullptr);
    EXPECT_EQ(Nofile, 1u);
    EXPECT_EQ(Condition, 0);
  }
  ASSERT_EQ(p2_main(vt::sample("pic2/ROSESS24.P2").c_str()), 1);
  vt::Rgb whole = vt::gbufRgb();
  vt::PixelLimit limit(70 * 46);
  boxes.clear();
  ASSERT_EQ(p2_main(vt::sample("pic2/ROSESS24.P2").c_str()), 1);
  EXPECT_TRUE(boxes.seen.empty());
  EXPECT_TRUE(vt::gbufRgb().px == whole.px) << "a picture of exactly the limit is decoded as ever";
}

TEST_F(Pic2, HeaderOnlyReadGivesTheDescriptionWithoutAPicture) {
  struct Case {
    const char *sample;
    unsigned w, h;  // patched into the header when not 0
  } cases[] = {{"ROSESS24.P2", 0, 0}, {"ROSESS15.P2", 0, 0}, {"LOGOSS24.P2", 0, 0}, {"ROSESF24.P2", 0, 0},
               {"DOT1SS24.P2", 32767, 32767}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.sample) + (c.w ? " patched" : ""));
    ASSERT_EQ(p2_main(vt::sample(std::string("pic2/") + c.sample).c_str()), 1);
    std::string info1 = Info1, info2 = Info2, author = Author, com = Comment ? Com_text : "";
    ULONG comment = Comment;
    LONG aspect = Aspect, w = c.w ? (LONG)c.w : CxOrg, h = c.h ? (LONG)c.h : CyOrg;
    Bytes file = c.w ? p2WithSize(c.sample, c.w, c.h) : vt::readFile(vt::sample(std::string("pic2/") + c.sample));
    unsigned char *was = Gbuf;
    CxOrg = CyOrg = 1;
    Info1[0] = Info2[0] = 0;
    vt::HeaderOnlyRead headerOnly;
    vt::AllocLimit small((size_t)1 << 20);
    ASSERT_EQ(decode(file), 1);
    EXPECT_TRUE(boxes.seen.empty()) << "no block is looked into";
    EXPECT_EQ(CxOrg, w);
    EXPECT_EQ(CyOrg, h);
    EXPECT_EQ(Filetype, FT_PIC2);
    EXPECT_EQ(Info1, info1);
    EXPECT_EQ(Info2, info2);
    EXPECT_EQ(Author, author);
    EXPECT_EQ(Comment, comment);
    if (comment) {
      EXPECT_EQ(Com_text, com);
    }
    EXPECT_EQ(Aspect, aspect);
    EXPECT_EQ(Gbuf, was) << "no picture buffer";
    EXPECT_EQ(FlGbuf, 0);
    EXPECT_EQ(FileBuf, nullptr);
  }
}

// A cut block decodes its lines while their code is in the file; the line
// that runs out and those after it stay black. The cut block's size also
// leaves the file (warning 6).
TEST_F(Pic2, FileCutShortStopsWhereTheDataEndAndFillsTheRest) {
  for (const char *sample : {"ROSESS24.P2", "ROSESS15.P2", "PLASSS24.P2", "LOGOSS24.P2"}) {
    SCOPED_TRACE(sample);
    Bytes full = vt::readFile(vt::sample(std::string("pic2/") + sample));
    ASSERT_EQ(p2_main(vt::sample(std::string("pic2/") + sample).c_str()), 1);
    vt::Rgb whole = vt::gbufRgb();
    const unsigned char black[3] = {0, 0, 0};
    size_t stream = ::be32(&full[106]) + 26 + 256;  // after the block header and probabilities
    size_t last = 0;
    for (size_t len : {stream, stream + 1, full.size() / 4, full.size() / 2, full.size() * 3 / 4, full.size() * 9 / 10}) {
      SCOPED_TRACE(len);
      ASSERT_EQ(decode(vt::cut(full, len)), 1);
      EXPECT_TRUE(vt::endWarnedOnce(boxes, {6}));
      EXPECT_EQ(FlGbuf, 2);
      EXPECT_EQ(Cndit_p, Cndit_p2);
      vt::expectCutPicture(vt::gbufRgb(), whole, black, 0, len >= full.size() / 2, &last);
    }
  }
}

// Zero bits past the end decide every bit 0; with probabilities that make
// those nearly free they would decode a whole block of black pixels from
// nothing. The block stops a few lines in: few pixels are counted.
TEST_F(Pic2, ZeroBitsPastTheEndDecodeNoMoreThanAFewLines) {
  File f;
  f.width = 200, f.height = 200;
  Block k;
  k.w = 200, k.h = 200;
  k.payload = Bytes(256, 0xFF);  // the probabilities, and no code at all
  f.blocks = {k};
  f.terminator = false;
  ASSERT_EQ(decode(build(f)), 1);
  EXPECT_TRUE(vt::endWarnedOnce(boxes));
  EXPECT_LT(C_map_Org[0], 200 * 20) << "black pixels decoded";
  EXPECT_EQ(Cndit_p, Cndit_p2);
}

// Every block costs its set-up besides its pixels: thousands of tiny
// blocks over one pixel stop at the work bound with warning 19, and the
// blocks after it are skipped.
TEST_F(Pic2, ManyTinyBlocksAreBoundedByTheArea) {
  const unsigned A = 0x204060, B = 0xC08040;
  Block a = ssBlock(24, 1, 1, {A}), b = ssBlock(24, 1, 1, {B});
  b.x = 1;
  const int fits = (int)((4ull * 4 + (4ull << 20)) / (1 + 1024));
  for (int many : {fits - 1, fits + 8}) {
    SCOPED_TRACE(many);
    File f;
    f.width = 4, f.height = 4;
    f.blocks.assign((size_t)many, a);
    f.blocks.push_back(b);
    ASSERT_EQ(decode(build(f)), 1);
    EXPECT_EQ(pixel(0, 0), A);
    if (many < fits) {
      EXPECT_TRUE(boxes.seen.empty());
      EXPECT_EQ(pixel(1, 0), B);
    } else {
      EXPECT_EQ(boxes.count(19), 1u);
      EXPECT_EQ(boxes.seen.size(), 1u);
      EXPECT_EQ(pixel(1, 0), 0u) << "the last block is skipped";
    }
  }
}

// Fatal errors: nothing is shown and the previous picture's description is
// left to the load path.
TEST_F(Pic2, FatalErrors) {
  std::string missing = dir + "/none.P2";
  boxes.clear();
  EXPECT_EQ(p2_main(missing.c_str()), 0);
  EXPECT_TRUE(boxes.has(14));
  EXPECT_EQ(Nofile, 1u);
  EXPECT_EQ(Condition, 0);
  EXPECT_EQ(FileBuf, nullptr);

  struct Case {
    Bytes data;
    USHORT id;
  };
  File ok;
  ok.width = 2, ok.height = 2;
  Bytes good = build(ok);
  Bytes zeroW = good, negH = good, huge = good;
  be16(zeroW, 116, 0);
  be16(negH, 118, 0x8001);
  be16(huge, 116, 32767);
  be16(huge, 118, 32767);
  Case cases[] = {{Bytes(good.begin(), good.begin() + 100), 6}, {zeroW, 6}, {negH, 6}, {huge, 7}};
  // A good picture first: a failed load must not release it.
  ASSERT_EQ(decode(good), 1);
  unsigned char *before = Gbuf;
  for (const Case &c : cases) {
    Nofile = 0;
    Condition = 1;
    EXPECT_EQ(decode(c.data), 0);
    EXPECT_EQ(Gbuf, before);
    EXPECT_TRUE(boxes.has(c.id)) << c.id;
    EXPECT_EQ(Nofile, 1u);
    EXPECT_EQ(Condition, 0);
    EXPECT_EQ(FileBuf, nullptr);
  }
  std::string empty = dir + "/empty.P2";
  ASSERT_TRUE(vt::writeFile(empty, {}));
  boxes.clear();
  EXPECT_EQ(p2_main(empty.c_str()), 0);
  EXPECT_TRUE(boxes.has(3));
}

// The load path: the type is recognised and a failed load keeps nothing.
TEST_F(Pic2, LoadPath) {
  File f;
  f.width = 3, f.height = 2;
  std::vector<unsigned> px = {1, 2, 3, 4, 5, 6};
  f.blocks = {ssBlock(24, 3, 2, px)};
  std::string path = dir + "/L.P2";
  ASSERT_TRUE(vt::writeFile(path, build(f)));
  EXPECT_EQ(checkFiletype(path.c_str()), FT_PIC2);
  boxes.clear();
  ASSERT_EQ(p2_main(path.c_str()), 1);
  EXPECT_STREQ(Title, (std::string(TitleVumex) + " - L.P2 -").c_str());
  mystrlcpy(FilenameOpen, path.c_str(), sizeof FilenameOpen);
  ASSERT_EQ(loadRun(path.c_str()), 1);
  EXPECT_TRUE(boxes.seen.empty());
  EXPECT_EQ(Filetype, FT_PIC2);
  EXPECT_EQ(FlGbuf, 2);
  EXPECT_EQ(CxOrg, 3);
  expectPixels(px, 3, 2);
}

}  // namespace
