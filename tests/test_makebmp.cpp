// The display bitmap frame: layout, modes, locks, failure, pixel aspect,
// gamma tables, and whole conversions of sample pictures.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <string>
#include <vector>

#include "makebmp.h"
#include "testutil.h"

namespace {

// The cast comes before the last shift because p[3] is promoted to a signed int, and a byte of 128
// or more shifted by 24 would not fit in one. Bytes 78 00 00 00 (hex) read as 0x78 = 120.
ULONG rd32(const unsigned char *p) { return p[0] | p[1] << 8 | p[2] << 16 | (ULONG)p[3] << 24; }
unsigned rd16(const unsigned char *p) { return p[0] | p[1] << 8; }

// What the window would have seen.
struct WinLog {
  // Message numbers in order of arrival, including those of earlier conversions in the same test.
  // Tests that check one conversion replace Log just before it.
  std::vector<ULONG> posts;
  std::vector<std::string> titles;
};
WinLog Log;
std::mutex LogLock;  // conversion threads post at the same time
BOOL logPost(HWND, ULONG msg, MPARAM, MPARAM) {
  std::lock_guard<std::mutex> hold(LogLock);
  Log.posts.push_back(msg);
  return TRUE;
}
BOOL logTitle(HWND, PCSZ t) {
  Log.titles.push_back(t);
  return TRUE;
}

// An OS/2 mutex may be requested again by the thread that owns it, so the count tells more than
// held or free: it shows whether a conversion released exactly as often as it requested. 0 means
// nobody holds it.
ULONG lockCount(HMTX h) {
  PID pid;
  TID tid;
  ULONG n = 0;
  DosQueryMutexSem(h, &pid, &tid, &n);
  return n;
}

// Puts an R, G, B picture where a decoder would leave it, with its size and its colour histogram.
// Aspect is cleared, so a test that wants pixel correction must set it after this call. The old
// Gbuf is freed here, so pointers into it end.
void setPicture(LONG w, LONG h, const std::vector<unsigned char> &rgb) {
  myfree(Gbuf);
  Gbuf = (unsigned char *)mymalloc(rgb.size() + 2);
  memcpy(Gbuf, rgb.data(), rgb.size());
  FlGbuf = 2;
  CxOrg = w;
  CyOrg = h;
  Aspect = 0;
  // 65536 bytes are 32768 two-byte counts, one for each 15-bit colour key. Without this, colours
  // of the previous picture would still count towards the palette.
  memset(C_map_Org, 0, 65536);
  N_colors_o = 0;
  // The histogram is filled from the unreduced bytes; i + 2 keeps the loop from reading past an
  // incomplete last triple.
  for (size_t i = 0; i + 2 < rgb.size(); i += 3) histAdd(C_map_Org, rgb[i], rgb[i + 1], rgb[i + 2], &N_colors_o);
}

// Red runs 0 to 255 from left to right and green from top to bottom, so a mirrored or shifted row
// shows up. At width 5 red is 0, 63, 127, 191, 255. Blue wraps at 256 to make neighbours differ. A
// width or height of 1 divides by 1 instead of 0.
std::vector<unsigned char> gradient(LONG w, LONG h) {
  std::vector<unsigned char> p;
  for (LONG y = 0; y < h; y++)
    for (LONG x = 0; x < w; x++)
      p.insert(p.end(), {(unsigned char)(x * 255 / (w > 1 ? w - 1 : 1)), (unsigned char)(y * 255 / (h > 1 ? h - 1 : 1)),
                         (unsigned char)((x * 7 + y * 13) & 255)});
  return p;
}

// Tests drive the conversion through globals: setPicture supplies the source, make_bmp runs on the
// test's thread with Deco_or_Conv 1, and convertAgain runs make_bmpThread with Deco_or_Conv 0 at a
// chosen size. Results are read back from MakeBmpResult, the Vbuf bytes, CxV, CyV and the window
// log. SetUp puts the modes back to 24-bit, View 0 and identity maps for each test.
class Frame : public ::testing::Test {
 protected:
  vt::Boxes boxes;
  // The conversion code is handed a pointer to this member, so TearDown must detach it before the
  // fixture is destroyed.
  PmWindowBackend backend{};
  HWND savedHwnd = 0;
  void SetUp() override {
    backend.postMsg = logPost;
    backend.setWindowText = logTitle;
    pmSetWindowBackend(&backend);
    savedHwnd = Hwnd;
    Hwnd = 0x4711;
    Log = WinLog();
    setIdentityMaps();
    MaxColor = 2;
    View = 0;
    Systemcolor = 0;
    X68kDir = 1;
    Deco_or_Conv = 1;
  }
  void TearDown() override {
    pmSetWindowBackend(nullptr);
    Hwnd = savedHwnd;
    // Repeated here because a failed ASSERT leaves the test body early, and a limit still in force
    // would starve the tests that follow.
    pmSetAllocLimit(0);
    MaxColor = 2;
    View = 0;
  }
  // Asks for a w x h bitmap of the picture already in Gbuf. The globals must be set before the
  // thread starts, and MakeBmpResult may be read only after the wait. Deco_or_Conv goes back to 1
  // so that a later direct make_bmp converts as after a load.
  int convertAgain(LONG w, LONG h) {
    CxV1 = w;
    CyV1 = h;
    Condition = 2;
    Deco_or_Conv = 0;
    TID tid;
    EXPECT_EQ(DosCreateThread(&tid, make_bmpThread, nullptr, 0, 65536), (APIRET)NO_ERROR);
    DosWaitThread(&tid, DCWW_WAIT);
    Deco_or_Conv = 1;
    return MakeBmpResult;
  }
  // The offset is taken from the header because it depends on the depth: 78 at 24 bits, 78 plus 4
  // bytes per colour at 8 bits.
  const unsigned char *bits() { return Vbuf + rd32(Vbuf + 10); }
};

TEST_F(Frame, Layout24) {
  setPicture(5, 3, gradient(5, 3));
  make_bmp();
  ASSERT_EQ(MakeBmpResult, 1);
  EXPECT_EQ(CxV, 5);
  EXPECT_EQ(CyV, 3);
  // 5 pixels of 3 bytes make 15, rounded up to the next multiple of 4. The image is then 3 x 16 =
  // 48 bytes and the file 78 + 48 = 126.
  EXPECT_EQ(CxVr, 16);
  EXPECT_EQ(N_colors, 256);
  EXPECT_EQ(FlVbuf, 1u);
  const unsigned char *h = Vbuf;
  EXPECT_EQ(rd16(h), 0x4D42u);
  EXPECT_EQ(rd32(h + 2), 78u + 16 * 3);
  EXPECT_EQ(rd32(h + 6), 0u);
  EXPECT_EQ(rd32(h + 10), 78u);
  EXPECT_EQ(rd32(h + 14), 64u);
  EXPECT_EQ(rd32(h + 18), 5u);
  EXPECT_EQ(rd32(h + 22), 3u);
  EXPECT_EQ(rd16(h + 26), 1u);
  EXPECT_EQ(rd16(h + 28), 24u);
  EXPECT_EQ(rd32(h + 30), 0u);
  EXPECT_EQ(rd32(h + 34), 48u);
  for (int off = 38; off < 78; off += 2) EXPECT_EQ(rd16(h + off), 0u) << off;  // colours used 0 too
  // The top row is stored last; B, G, R; one zero byte per row.
  std::vector<unsigned char> p = gradient(5, 3);
  for (int y = 0; y < 3; y++) {
    const unsigned char *row = bits() + (2 - y) * 16;
    for (int x = 0; x < 5; x++) {
      EXPECT_EQ(row[3 * x], p[(y * 5 + x) * 3 + 2]);
      EXPECT_EQ(row[3 * x + 1], p[(y * 5 + x) * 3 + 1]);
      EXPECT_EQ(row[3 * x + 2], p[(y * 5 + x) * 3]);
    }
    EXPECT_EQ(row[15], 0);
  }
  EXPECT_EQ(Log.posts, (std::vector<ULONG>{WM_BMPREADY}));
  EXPECT_EQ(Condition, 0);
  // The progress counters end at the number of rows, here 3.
  EXPECT_EQ(Cndit_p, 3);
  EXPECT_EQ(Cndit_p2, 3);
}

TEST_F(Frame, Layout8) {
  std::vector<unsigned char> p;
  const unsigned char cols[3][3] = {{255, 0, 0}, {0, 0, 255}, {16, 32, 48}};
  for (int i = 0; i < 15; i++) p.insert(p.end(), cols[i % 3], cols[i % 3] + 3);
  setPicture(5, 3, p);
  MaxColor = 0;
  make_bmp();
  ASSERT_EQ(MakeBmpResult, 1);
  ASSERT_EQ(N_colors, 3);
  // One byte per pixel: 5 rounds up to 8. Three palette entries of 4 bytes move the pixels from 78
  // to 90.
  EXPECT_EQ(CxVr, 8);
  const unsigned char *h = Vbuf;
  EXPECT_EQ(rd32(h + 2), 78u + 12 + 24);
  EXPECT_EQ(rd32(h + 10), 78u + 12);
  EXPECT_EQ(rd16(h + 28), 8u);
  EXPECT_EQ(rd32(h + 34), 24u);
  EXPECT_EQ(rd32(h + 46), 3u);
  EXPECT_EQ(rd32(h + 50), 3u);
  EXPECT_EQ(0, memcmp(h + 78, Palette, 12));
  // Descending key: (248, 0, 0), (16, 32, 48), (0, 0, 248).
  EXPECT_EQ(Palette[0].bRed, 248);
  EXPECT_EQ(Palette[2].bBlue, 248);
  for (int y = 0; y < 3; y++) {
    const unsigned char *row = bits() + (2 - y) * 8;
    for (int x = 0; x < 5; x++) {
      const RGB2 &e = Palette[row[x]];
      const unsigned char *c = cols[(y * 5 + x) % 3];
      EXPECT_EQ(e.bRed, c[0] & 0xF8);
      EXPECT_EQ(e.bGreen, c[1] & 0xF8);
      EXPECT_EQ(e.bBlue, c[2] & 0xF8);
    }
    EXPECT_EQ(row[5] | row[6] | row[7], 0);
  }
}

TEST_F(Frame, EmptyHistogramGivesOneBlackEntry) {
  setPicture(3, 2, gradient(3, 2));
  // Cleared after setPicture, which has just filled it, so the pixels are there but no colour is
  // counted. Each pixel must then fall on index 0.
  memset(C_map_Org, 0, 65536);
  MaxColor = 0;
  make_bmp();
  ASSERT_EQ(MakeBmpResult, 1);
  EXPECT_EQ(N_colors, 1);
  EXPECT_EQ(rd32(Vbuf + 46), 1u);
  EXPECT_EQ(rd32(Vbuf + 78), 0u);
  for (int y = 0; y < 2; y++) EXPECT_EQ(bits()[y * 4] | bits()[y * 4 + 1] | bits()[y * 4 + 2], 0);
  EXPECT_TRUE(boxes.seen.empty());
}

TEST_F(Frame, EveryDepthAndDitherConverts) {
  const LONG w = 37, hgt = 23;
  std::vector<unsigned char> p = gradient(w, hgt);
  // The display's colours: 16 greys.
  LONG savedColors = N_colors_s;
  for (int i = 0; i < 16; i++) DtPalette[i].bRed = DtPalette[i].bGreen = DtPalette[i].bBlue = (BYTE)(i * 17);
  N_colors_s = 16;
  for (int combo = 0; combo < 12; combo++) {
    // Combos 0 to 8 pair each depth with each view, so 5 gives depth 1, view 2. Combos 9 to 11
    // repeat the three views at depth 0 with the display's palette.
    USHORT depth = (USHORT)(combo < 9 ? combo / 3 : 0), view = (USHORT)(combo % 3);
    Systemcolor = combo >= 9;
    setPicture(w, hgt, p);
    MaxColor = depth;
    View = view;
    make_bmp();
    ASSERT_EQ(MakeBmpResult, 1) << depth << "/" << view << "/" << Systemcolor;
    if (Systemcolor) {
      EXPECT_EQ(N_colors, 16);
    }
    EXPECT_EQ(rd16(Vbuf + 28), depth == 0 ? 8u : 24u);
    for (LONG y = 0; y < hgt; y++)
      for (LONG x = 0; x < w; x++) {
        const unsigned char *s = &p[(y * w + x) * 3];
        const unsigned char *d = bits() + (hgt - 1 - y) * CxVr;
        if (depth == 0) {
          ASSERT_LT(d[x], N_colors);
          continue;
        }
        const unsigned char *q = d + 3 * x;
        // Depth 2, or view 0 at depth 1, must copy the bytes exactly. The other views at depth 1
        // may alter the low three bits, so red and blue are compared by their top five.
        if (depth == 2 || view == 0) {
          ASSERT_EQ(q[2], s[0]);
          ASSERT_EQ(q[1], s[1]);
          ASSERT_EQ(q[0], s[2]);
        } else {
          ASSERT_EQ(q[2] & 0xF8, s[0] & 0xF8);
          ASSERT_EQ(q[0] & 0xF8, s[2] & 0xF8);
        }
      }
  }
  Systemcolor = 0;
  N_colors_s = savedColors;
}

TEST_F(Frame, PixelAspectIsAppliedOnce) {
  struct Case {
    LONG w, h, aspect;
    ULONG dir;
    LONG wantW, wantH;
  };
  // Direction 0 shrinks the height to about three quarters, 100 to 75; direction 1 widens by about
  // a third, 100 to 133. Fractions are dropped, as 512 to 682 shows. An aspect of 0 leaves the
  // size alone.
  const Case cases[] = {{100, 100, 2730, 0, 100, 75}, {100, 100, 2730, 1, 133, 100},
                        {512, 512, 2730, 1, 682, 512}, {512, 512, 2730, 0, 512, 384}, {8, 8, 0, 1, 8, 8}};
  for (const Case &c : cases) {
    setPicture(c.w, c.h, std::vector<unsigned char>((size_t)c.w * c.h * 3, 77));
    Aspect = c.aspect;
    X68kDir = c.dir;
    make_bmp();
    ASSERT_EQ(MakeBmpResult, 1);
    EXPECT_EQ(CxV, c.wantW);
    EXPECT_EQ(CyV, c.wantH);
    // The correction is used up by the first conversion; if it stayed set, the next one could
    // stretch the picture again.
    EXPECT_EQ(Aspect, 0);
    // A later conversion of its own keeps the corrected size.
    ASSERT_EQ(convertAgain(CxV, CyV), 1);
    EXPECT_EQ(CxV, c.wantW);
    EXPECT_EQ(CyV, c.wantH);
  }
}

TEST_F(Frame, OwnThreadLeavesEverythingFree) {
  setPicture(20, 10, gradient(20, 10));
  make_bmp();
  // Drops the message of the first conversion, so the single WM_BMPREADY expected below belongs to
  // the thread.
  Log = WinLog();
  ASSERT_EQ(convertAgain(7, 30), 1);
  EXPECT_EQ(CxV, 7);
  EXPECT_EQ(CyV, 30);
  EXPECT_EQ(CxVr, 24);
  EXPECT_EQ(Condition, 0);
  EXPECT_EQ(Cndit_p, 30);
  EXPECT_EQ(Log.posts, (std::vector<ULONG>{WM_BMPREADY}));
  EXPECT_EQ(lockCount(HmtxLoad), 0u);
  EXPECT_EQ(lockCount(HmtxConv), 0u);
  EXPECT_EQ(lockCount(HmtxVbuf), 0u);
}

// Runs the same shortage twice: first a freshly loaded large picture converted directly, then the
// small picture enlarged on a thread. Both must leave the old bitmap at the same address with the
// same bytes, post nothing and end with the locks free.
TEST_F(Frame, FailureKeepsTheOldBitmap) {
  for (int ownThread = 0; ownThread < 2; ownThread++) {
    setPicture(40, 40, gradient(40, 40));
    make_bmp();
    ASSERT_EQ(MakeBmpResult, 1);
    unsigned char *old = Vbuf;
    // The size field at offset 2 covers header and pixels, so the copy holds the complete old
    // bitmap.
    std::vector<unsigned char> oldBytes(old, old + rd32(old + 2));
    Log = WinLog();
    boxes.clear();
    // Must come before the limit is set, since the picture itself needs 3000002 bytes from
    // mymalloc.
    if (!ownThread) setPicture(1000, 1000, std::vector<unsigned char>(3000000, 5));
    pmSetAllocLimit(100000);  // a 1000 x 1000 bitmap cannot be had
    int ok;
    if (ownThread) {
      ok = convertAgain(1000, 1000);
    } else {
      // The load thread holds the load lock around the conversion.
      DosRequestMutexSem(HmtxLoad, SEM_INDEFINITE_WAIT);
      make_bmp();
      ok = MakeBmpResult;
      EXPECT_EQ(lockCount(HmtxLoad), 1u) << "make_bmp released more than its own hold";
      DosReleaseMutexSem(HmtxLoad);
    }
    pmSetAllocLimit(0);
    EXPECT_EQ(ok, 0);
    EXPECT_TRUE(boxes.has(7));
    EXPECT_EQ(Condition, 0);
    EXPECT_EQ(Vbuf, old);
    EXPECT_EQ(std::vector<unsigned char>(Vbuf, Vbuf + oldBytes.size()), oldBytes);
    EXPECT_EQ(CxV, 40);
    EXPECT_EQ(Log.titles, (std::vector<std::string>{TitleVumex}));
    EXPECT_TRUE(Log.posts.empty());
    EXPECT_EQ(lockCount(HmtxLoad), 0u);
    EXPECT_EQ(lockCount(HmtxConv), 0u);
  }
}

TEST_F(Frame, NoValidPictureIsNotRead) {
  setPicture(4, 4, gradient(4, 4));
  make_bmp();
  // Gbuf stays allocated, so the refusal has to come from the flag and not from a missing buffer.
  FlGbuf = 0;
  boxes.clear();
  EXPECT_EQ(convertAgain(4, 4), 0);
  EXPECT_TRUE(boxes.has(4));
  FlGbuf = 2;
}

// The argument is the slider position divided by 20, and Gamma holds its reciprocal. The expected
// values fit 256 * (v / 256) ^ Gamma with the fraction dropped: at 0.5, 64 gives 128; at 20, 194
// gives 0.99 and so 0, 195 gives 1, and 255 gives 236. The C_map tables hold the same results
// shifted right by 3.
TEST_F(Frame, GammaTablesAtSliderPositions) {
  setGammaMaps(1.0f);  // position 20
  for (int v = 0; v < 256; v++) {
    ASSERT_EQ(C_map8_R[v], v);
    ASSERT_EQ(C_map_B[v], v >> 3);
  }
  EXPECT_FLOAT_EQ(Gamma, 1.0f);
  setGammaMaps(2.0f);  // position 40, exponent 0.5
  EXPECT_FLOAT_EQ(Gamma, 0.5f);
  EXPECT_EQ(C_map8_G[64], 128);
  EXPECT_EQ(C_map8_G[255], 255);
  EXPECT_EQ(C_map_G[64], 16);
  EXPECT_EQ(C_map8_R[0], 0);
  setGammaMaps(0.05f);  // position 1, exponent 20
  EXPECT_FLOAT_EQ(Gamma, 20.0f);
  for (int v = 0; v < 195; v++) ASSERT_EQ(C_map8_B[v], 0) << v;
  EXPECT_EQ(C_map8_B[195], 1);
  EXPECT_EQ(C_map8_B[255], 236);
  EXPECT_EQ(C_map_B[255], 236 >> 3);
  for (int v = 0; v < 256; v++) {
    ASSERT_EQ(C_map8_R[v], C_map8_G[v]);
    ASSERT_EQ(C_map8_R[v], C_map8_B[v]);
    ASSERT_EQ(C_map_R[v], C_map8_R[v] >> 3);
  }
  // The 24-bit conversion applies the 8-bit tables.
  setGammaMaps(2.0f);
  setPicture(1, 1, {64, 0, 255});
  make_bmp();
  // Pixels are stored B, G, R, so the red 64 is found at byte 2.
  EXPECT_EQ(bits()[2], 128);
  EXPECT_EQ(bits()[0], 255);
  setIdentityMaps();
}

TEST_F(Frame, ConversionsStartedTogetherTakeTurns) {
  setPicture(64, 48, gradient(64, 48));
  make_bmp();
  // The four threads share these globals, so the request is complete before the first one starts
  // and is not touched until all have been waited for.
  CxV1 = 33;
  CyV1 = 33;
  Deco_or_Conv = 0;
  MaxColor = 0;
  View = 2;
  TID tids[4];
  for (int i = 0; i < 4; i++) ASSERT_EQ(DosCreateThread(&tids[i], make_bmpThread, nullptr, 0, 65536), (APIRET)NO_ERROR);
  for (int i = 0; i < 4; i++) DosWaitThread(&tids[i], DCWW_WAIT);
  Deco_or_Conv = 1;
  EXPECT_EQ(CxV, 33);
  EXPECT_EQ(rd32(Vbuf + 18), 33u);
  // One message from the direct make_bmp and one from each of the four threads.
  EXPECT_EQ(Log.posts.size(), 5u);
  EXPECT_EQ(lockCount(HmtxLoad), 0u);
  EXPECT_EQ(lockCount(HmtxConv), 0u);
  EXPECT_TRUE(boxes.seen.empty());
}

// The converter's --size and --gamma run a conversion thread of their own.
TEST_F(Frame, ConverterScalesAndCorrects) {
  std::string dir = vt::tempDir();
  std::string in = dir + "/in.ppm", out = dir + "/out.ppm";
  std::vector<unsigned char> ppm = {'P', '6', '\n', '4', ' ', '1', '\n', '2', '5', '5', '\n'};
  for (int v : {0, 32, 64, 96}) ppm.insert(ppm.end(), {(unsigned char)v, (unsigned char)v, (unsigned char)v});
  ASSERT_TRUE(vt::writeFile(in, ppm));
  std::string err;
  ASSERT_EQ(vt::runConv({"--format", "ppm", "--size", "8x2", in, out}, &err), 0) << err;
  vt::Rgb r;
  ASSERT_TRUE(vt::readPpm(out, r));
  ASSERT_EQ(r.w, 8);
  ASSERT_EQ(r.h, 2);
  // The ends keep the source values 0 and 96. Both output rows are equal because the source has a
  // single row to scale from.
  const int want[8] = {0, 8, 29, 36, 58, 66, 85, 96};
  for (int y = 0; y < 2; y++)
    for (int x = 0; x < 8; x++) EXPECT_EQ(r.px[(y * 8 + x) * 3 + 1], want[x]) << x << "," << y;
  ASSERT_EQ(vt::runConv({"--format", "ppm", "--gamma", "2.0", in, out}, &err), 0) << err;
  ASSERT_TRUE(vt::readPpm(out, r));
  ASSERT_EQ(r.w, 4);
  EXPECT_EQ(r.px[2 * 3], 128);  // t(64) at exponent 0.5
  // A refused size must end with exit code 1 and the text of message 4, not with a picture.
  EXPECT_EQ(vt::runConv({"--size", "20000x2", in, out}, &err), 1);
  EXPECT_NE(err.find(vt::stringRes(4)), std::string::npos) << err;
}

// ---- sample pictures ------------------------------------------------------

// The reference decodes are the pictures here: each sample as the converter
// reads it, the same pixels as its reference.
TEST_F(Frame, SampleAt16mIsExact) {
  vt::Rgb ref;
  ASSERT_TRUE(vt::decodedReference("mag/BIG256.MAG", "BIG256.MAG.xv.ppm", ref));
  setPicture(ref.w, ref.h, ref.px);
  make_bmp();
  ASSERT_EQ(MakeBmpResult, 1);
  for (LONG y = 0; y < ref.h; y++) {
    // Rows are stored bottom up, so picture row 0 is read from stored row h - 1.
    const unsigned char *row = bits() + (size_t)(ref.h - 1 - y) * CxVr;
    for (LONG x = 0; x < ref.w; x++) {
      const unsigned char *s = &ref.px[((size_t)y * ref.w + x) * 3];
      ASSERT_TRUE(row[3 * x] == s[2] && row[3 * x + 1] == s[1] && row[3 * x + 2] == s[0]) << x << "," << y;
    }
  }
}

// Mean absolute difference per channel between the 8-bit bitmap and the picture.
double meanError(const vt::Rgb &ref) {
  unsigned long long sum = 0;
  const unsigned char *pal = Vbuf + 78;
  for (LONG y = 0; y < ref.h; y++) {
    const unsigned char *row = Vbuf + rd32(Vbuf + 10) + (size_t)(ref.h - 1 - y) * CxVr;
    for (LONG x = 0; x < ref.w; x++) {
      const unsigned char *s = &ref.px[((size_t)y * ref.w + x) * 3];
      const unsigned char *e = pal + 4 * row[x];
      sum += (unsigned long long)abs(e[2] - s[0]) + abs(e[1] - s[1]) + abs(e[0] - s[2]);
    }
  }
  // The 3.0 makes the whole product floating point, so large pictures cannot overflow it.
  return (double)sum / (3.0 * ref.w * ref.h);
}

TEST_F(Frame, SampleAt256ColoursOpensElsewhere) {
  const struct {
    const char *sample, *name;
  } pictures[] = {{"pic2/BIGSS24.P2", "BIGSS24.P2.xv.ppm"}, {"jpeg/ROSE.JPG", "ROSE.JPG.djpeg.ppm"}};
  for (const auto &[sample, name] : pictures) {
    vt::Rgb ref;
    ASSERT_TRUE(vt::decodedReference(sample, name, ref));
    for (USHORT view = 0; view <= 2; view++) {
      setPicture(ref.w, ref.h, ref.px);
      MaxColor = 0;
      View = view;
      make_bmp();
      ASSERT_EQ(MakeBmpResult, 1);
      double err = meanError(ref);
      EXPECT_LT(err, 12.0) << name << " view " << view;
      // The check with an outside reader is optional: where identify is not installed, the error
      // bound above is all that is tested.
      if (system("command -v identify >/dev/null 2>&1") != 0) continue;
      std::string path = vt::tempDir() + "/out.bmp";
      ASSERT_TRUE(vt::writeFile(path, std::vector<unsigned char>(Vbuf, Vbuf + rd32(Vbuf + 2))));
      std::string cmd = "identify -format '%w %h %z' '" + path + "' 2>/dev/null";
      FILE *f = popen(cmd.c_str(), "r");
      char buf[128] = {};
      // One byte is held back for the terminator written at buf[n]. If identify prints nothing, n
      // is 0 and the comparison fails on an empty string.
      size_t n = fread(buf, 1, sizeof buf - 1, f);
      pclose(f);
      buf[n] = 0;
      EXPECT_EQ(std::string(buf), std::to_string(ref.w) + " " + std::to_string(ref.h) + " 8") << name;
    }
  }
}

}  // namespace

// The threads a conversion takes follow the machine and how busy it is, and
// never pass the most there may be: a machine with more threads waiting
// than processors has none idle, which once gave the wide diffusion more
// threads than it had room for.
TEST(ConvThreads, TheMachineDecidesWithinTheLimits) {
  struct Case {
    int all, usable, runnable, diffusion;
    LONG width;
    int want;
  } cases[] = {
      {15, 15, 1, 1, 1600, 6},     // the most rows in flight
      {15, 15, 13, 1, 5000, 3},    // as many as are idle
      {15, 15, 16, 1, 5000, 0},    // none idle
      {15, 15, 40, 1, 5000, 0},    // more waiting than processors
      {15, 15, 40, 0, 1600, 4},    // rows of their own: a few all the same
      {32, 32, 1, 0, 1600, 16},    // no more than the most
      {15, 4, 1, 0, 1600, 4},      // bound to some processors
      {2, 2, 1, 1, 300, 2},        // a narrow picture: the groups at work
      {1, 1, 1, 0, 1600, 0},
      {0, 0, 1, 0, 1600, 0},       // a system that does not say
  };
  for (const Case &c : cases)
    EXPECT_EQ(convThreadsOnMachine(c.all, c.usable, c.runnable, c.diffusion, c.width), c.want)
        << c.all << " " << c.usable << " " << c.runnable << " " << c.diffusion << " " << c.width;
  for (int all = 0; all <= 40; all++)
    for (int runnable = 0; runnable <= 100; runnable += 3)
      for (int diffusion = 0; diffusion < 2; diffusion++)
        for (LONG width : {256L, 5000L, 100000L}) {
          int n = convThreadsOnMachine(all, all, runnable, diffusion, width);
          EXPECT_TRUE(n == 0 || (n >= 2 && n <= all && n <= 16 && (!diffusion || n <= 6)))
              << n << " threads of " << all << " with " << runnable << " runnable";
        }
}
