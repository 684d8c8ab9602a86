// PIC decoder: the sample corpus through the converter, and streams made by a
// small encoder for the header, colour codes, colour cache, runs and chains.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "hostile.h"
#include "testutil.h"

namespace {

// ---- fidelity over the samples ---------------------------------------------

enum Rule {
  EXACT,     // every byte equals the reference
  TOP5,      // 5-bit components: our channel is the reference's top 5 bits, low bits 0
  LEADING2,  // only the pixels before the first chain that leaves the picture are known
};

struct Sample {
  const char *file;
  const char *ref;
  Rule rule;
  // Counted in pixels, so 238 for LOGOF8.PIC means that its first 714 bytes must be 0 whatever the
  // reference holds.
  int blackLead;  // pixels before the first colour code: black here, palette[0] in the reference
};

// Where the peers widen 5-bit values differently, any of them gives the
// stored bits; the palette files whose first run differs follow RECOIL's
// black start; LOGOF8 has only xv, which starts with palette[0].
const Sample PicSamples[] = {
    {"BIG16.PIC", "BIG16.PIC.xv.ppm", TOP5, 0},
    {"CHK4.PIC", "CHK4.PIC.xv.ppm", TOP5, 0},
    {"COL1.PIC", "COL1.PIC.xv.ppm", TOP5, 0},
    {"DOT1.PIC", "DOT1.PIC.xv.ppm", TOP5, 0},
    {"GRAD16.PIC", "GRAD16.PIC.xv.ppm", TOP5, 0},
    {"GRAN15.PIC", "GRAN15.PIC.xv.ppm", TOP5, 0},
    {"GRAN15W.PIC", "GRAN15W.PIC.xv.ppm", LEADING2, 0},
    {"JCMT15.PIC", "JCMT15.PIC.xv.ppm", TOP5, 0},
    {"JGRAD.PIC", "JGRAD.PIC.xv.ppm", TOP5, 0},
    {"JLINES.PIC", "JLINES.PIC.xv.ppm", TOP5, 0},
    {"JODD9.PIC", "JODD9.PIC.xv.ppm", TOP5, 0},
    {"JROSE.PIC", "JROSE.PIC.xv.ppm", TOP5, 0},
    {"LINES15.PIC", "LINES15.PIC.xv.ppm", TOP5, 0},
    {"LOGO4.PIC", "LOGO4.PIC.recoil.ppm", TOP5, 0},
    {"LOGO8.PIC", "LOGO8.PIC.recoil.ppm", TOP5, 0},
    {"LOGOF8.PIC", "LOGOF8.PIC.xv.ppm", EXACT, 238},
    {"ODD5.PIC", "ODD5.PIC.xv.ppm", TOP5, 0},
    {"P51215.PIC", "P51215.PIC.xv.ppm", TOP5, 0},
    {"PLAS15.PIC", "PLAS15.PIC.xv.ppm", TOP5, 0},
    {"PLAS16.PIC", "PLAS16.PIC.xv.ppm", TOP5, 0},
    {"PLAS8.PIC", "PLAS8.PIC.recoil.ppm", TOP5, 0},
    {"PLASF24.PIC", "PLASF24.PIC.xv.ppm", EXACT, 0},
    {"ROSE15.PIC", "ROSE15.PIC.xv.ppm", TOP5, 0},
    {"ROSE16.PIC", "ROSE16.PIC.xv.ppm", TOP5, 0},
    {"ROSEF24.PIC", "ROSEF24.PIC.xv.ppm", EXACT, 0},
    {"ROW1.PIC", "ROW1.PIC.xv.ppm", TOP5, 0},
    {"W13.PIC", "W13.PIC.xv.ppm", TOP5, 0},
    {"W641.PIC", "W641.PIC.xv.ppm", TOP5, 0},
    {"WIZ4.PIC", "WIZ4.PIC.recoil.ppm", TOP5, 0},
};

TEST(PicSamples, ConverterRawOutputMatchesTheReferences) {
  std::string dir = vt::tempDir();
  for (const Sample &s : PicSamples) {
    SCOPED_TRACE(s.file);
    std::string out = dir + "/" + s.file + ".ppm", err;
    // Joining is off so that each file is read by itself. JGRAD.PIC ends in D, like the lower half
    // of a split pair in the join test below.
    ASSERT_EQ(vt::runConv({"--no-join", "--format", "raw", vt::sample(std::string("pic/") + s.file), out}, &err), 0) << err;
    EXPECT_EQ(err, "") << "no message for a good file";
    vt::Rgb got, ref;
    ASSERT_TRUE(vt::readPpm(out, got));
    ASSERT_TRUE(vt::readReference(s.ref, ref));
    ASSERT_EQ(got.w, ref.w);
    ASSERT_EQ(got.h, ref.h);
    size_t n = (size_t)ref.w * ref.h * 3, bad = 0, firstBad = n;
    // Six bytes are the two leading pixels.
    size_t upto = s.rule == LEADING2 ? 6 : n;
    for (size_t i = 0; i < upto; i++) {
      int want = ref.px[i];
      // The black lead comes first, as it overrides the rule. For five-bit files the mask removes
      // differences in widening: a stored 31 may be 255 in the reference and is 248 here, and the
      // masked reference is 248 as well.
      if (i < (size_t)s.blackLead * 3) want = 0;
      else if (s.rule != EXACT) want &= 0xF8;
      // bad is raised only on a mismatch, since the left side is tested first, and firstBad keeps
      // the first position alone.
      if (got.px[i] != want && bad++ == 0) firstBad = i;
    }
    EXPECT_EQ(bad, 0u) << "first at pixel " << firstBad / 3;
  }
}

// ---- a small PIC encoder ---------------------------------------------------

struct Bits {
  std::vector<unsigned char> b;
  int used = 0;  // bits used of the last byte
  // Fills bytes from the top bit down. A new byte starts as 0, so the unused end of the stream is
  // zero bits.
  void bit(int v) {
    if (used == 0) b.push_back(0);
    if (v) b.back() |= (unsigned char)(0x80 >> used);
    used = (used + 1) & 7;
  }
  void put(uint64_t v, int n) {
    for (int i = n - 1; i >= 0; i--) bit((int)((v >> i) & 1));
  }
  void text(const std::string &s) {
    for (unsigned char c : s) put(c, 8);
  }
  // The code is k ones, a 0 and k+1 bits, covering lengths from 2^(k+1)-1 to 2^(k+2)-2: 1 and 2
  // for k = 0, 3 to 6 for k = 1, 7 to 14 for k = 2. A length of 9 gives 110 and then 9 - 7 = 2 as
  // 010. The smallest length is 1.
  void len(uint64_t L) {
    int k = 0;
    while (L > ((uint64_t)1 << (k + 2)) - 2) k++;
    for (int i = 0; i < k; i++) bit(1);
    bit(0);
    put(L - (((uint64_t)1 << (k + 1)) - 1), k + 1);
  }
  // 15-bit colour code: a new colour, or a cache slot.
  void c15(int r, int g, int bl) {
    // A leading 0 announces a new colour and a 1 a cache slot. The fields go out as green, red,
    // blue, although the arguments come in the order red, green, blue.
    bit(0);
    put((uint64_t)((g << 10) | (r << 5) | bl), 15);
  }
  // Seven bits reach slots 0 to 127, the whole cache.
  void hit(int slot) {
    bit(1);
    put((uint64_t)slot, 7);
  }
};

Bits header(USHORT machine, int bpp, int w, int h, const std::string &comment = "") {
  Bits b;
  // Without a comment the machine word starts at byte 5, the depth at 7, the width at 9 and the
  // height at 11. Palette or picture codes go directly after it through the same Bits, since
  // everything here ends on a byte boundary.
  b.text("PIC");
  b.text(comment);
  b.put(0x1A, 8);
  b.put(0, 8);
  b.put(machine, 16);
  b.put((uint64_t)bpp, 16);
  // Masked to the 16 bits that the field holds. A height of 0x8000 passes unchanged and reads as
  // negative in a signed 16-bit field.
  b.put((uint64_t)(w & 0xFFFF), 16);
  b.put((uint64_t)(h & 0xFFFF), 16);
  return b;
}

// X68000 palette entry: green, red, blue 5 bits each, one unused bit.
USHORT grb(int r, int g, int b) { return (USHORT)((g << 11) | (r << 6) | (b << 1)); }

struct Pic : ::testing::Test {
  vt::Boxes boxes;
  std::string dir = vt::tempDir();
  // Numbers the files of one test so that no write replaces an earlier file. PicFile::put shares
  // the counter.
  int n = 0;
  std::string write(const Bits &b) {
    std::string p = dir + "/T" + std::to_string(n++) + ".PIC";
    vt::writeFile(p, b.b);
    return p;
  }
  // Mode 0 decodes the picture and mode 1 reads just the header, so with 1 the stream may be left
  // out.
  int decode(const Bits &b, int mode = 0) { return pic_main(write(b).c_str(), mode); }
  // Three bytes a pixel in the order red, green, blue, from the very start of Gbuf; there is no
  // palette in front as there is for Pi. The values are copied, so they stay good after another
  // decode.
  static std::vector<int> px(int x, int y) {
    const unsigned char *p = Gbuf + ((size_t)y * CxOrg + x) * 3;
    return {p[0], p[1], p[2]};
  }
  static std::vector<int> rgb(int r, int g, int b) { return {r, g, b}; }
};

// ---- the colour cache ------------------------------------------------------

TEST_F(Pic, CacheHitMovesTheSlotBehindTheHeadSoItIsOverwrittenLast) {
  // 128 new colours fill every slot (colour i in slot i+1, modulo 128); a hit
  // on slot 5 relinks it; 127 more new colours then go to every slot but 5.
  const int W = 128 + 1 + 127 + 2;
  Bits b = header(0, 15, W, 1);
  for (int i = 0; i < 128; i++) {
    // Length 1 puts the new colour on the very next pixel, with no run before it, so each group of
    // three calls makes one pixel.
    b.len(1);
    // The 128 colours all differ, and the blue of 7 keeps them apart from the later ones with 20.
    // A slot that was overwritten therefore shows at once.
    b.c15(i & 31, i >> 5, 7);
    b.bit(0);
  }
  b.len(1);
  // The last of the 128 colours is in slot 0, the head. The hit makes slot 5 the head after it, so
  // new colours go to 1 to 4, then 6 to 127, and to slot 0 last: 126 + 1 = 127 slots before 5
  // would be next.
  b.hit(5);
  b.bit(0);
  for (int j = 0; j < 127; j++) {
    b.len(1);
    b.c15(j & 31, 8 + (j >> 5), 20);
    b.bit(0);
  }
  b.len(1);
  b.hit(5);
  b.bit(0);
  b.len(1);
  b.hit(0);
  b.bit(0);
  ASSERT_EQ(decode(b), 1);
  EXPECT_TRUE(boxes.seen.empty());
  EXPECT_EQ(px(128, 0), rgb(4 << 3, 0, 7 << 3)) << "slot 5 holds the fifth colour";
  EXPECT_EQ(px(256, 0), rgb(4 << 3, 0, 7 << 3)) << "the hit slot outlived 127 new colours";
  // Index of the last new colour. With j = 126 red is 30, green 8 + 3 = 11 and blue 20, so the
  // pixel is 240, 88, 160.
  int j = 126;  // the last new colour went to slot 0, the old head
  EXPECT_EQ(px(257, 0), rgb((j & 31) << 3, (8 + (j >> 5)) << 3, 20 << 3));
}

TEST_F(Pic, CacheHitOnTheHeadChangesNothingAndUnwrittenSlotsAreBlack) {
  Bits b = header(0, 15, 4, 1);
  b.len(1);
  b.c15(31, 0, 0);  // slot 1, the head
  b.bit(0);
  b.len(1);
  // The slot is the head already, so it must not be linked behind itself. If the order changed
  // here, the next new colour could land on slot 1 in place of slot 2.
  b.hit(1);
  b.bit(0);
  b.len(1);
  b.c15(0, 31, 0);  // slot 2
  b.bit(0);
  b.len(1);
  // No colour has gone to slot 40 in this file, so a black pixel also shows that nothing is left
  // from the cache of an earlier decode.
  b.hit(40);
  b.bit(0);
  ASSERT_EQ(decode(b), 1);
  EXPECT_EQ(px(1, 0), rgb(248, 0, 0));
  EXPECT_EQ(px(2, 0), rgb(0, 248, 0)) << "the new colour did not overwrite slot 1";
  EXPECT_EQ(px(3, 0), rgb(0, 0, 0));
}

// ---- colour codes and header forms ------------------------------------------

TEST_F(Pic, EachColourCodeRowReadsItsFieldsIntoTheTopBits) {
  struct Case {
    const char *what;
    USHORT machine;
    int bpp;
    // Value and width in bits of each field, written in turn. A first field {0, 1} is the "new
    // colour" flag; the 8-bit row has none, as it does not use the cache.
    std::vector<std::pair<uint64_t, int>> fields;  // after the header
    // Components are shifted up to the top of the byte and the low bits stay 0. In the 3-3-2 row
    // green 5, red 2 and blue 3 become 160, 64 and 192; in the G6 R5 B5 row green 63 becomes 63 <<
    // 2 = 252.
    std::vector<int> want;
  } cases[] = {
      {"15-bit", 0, 15, {{0, 1}, {(1 << 10) | (2 << 5) | 3, 15}}, {16, 8, 24}},
      {"16-bit skips the intensity bit", 0, 16, {{0, 1}, {(31u << 11) | (1 << 6) | (30 << 1) | 1, 16}}, {8, 248, 240}},
      {"24-bit, machine 0", 0, 24, {{0, 1}, {0x102030, 24}}, {0x20, 0x10, 0x30}},
      {"8-bit without palette: 3-3-2, no cache bit", 0x0002, 8, {{(5 << 5) | (2 << 2) | 3, 8}}, {64, 160, 192}},
      {"machine class 3, 16 bits: skip bit, then R G B", 0x0003, 16, {{0, 1}, {1, 1}, {(1 << 10) | (2 << 5) | 3, 15}}, {8, 16, 24}},
      {"machine class 3, 24 bits: R G B", 0x0013, 24, {{0, 1}, {0x405060, 24}}, {0x40, 0x50, 0x60}},
      {"machine class 1, 16 bits: G6 R5 B5", 0x0001, 16, {{0, 1}, {(63u << 10) | (1 << 5) | 2, 16}}, {8, 252, 16}},
      {"12 bits: three 4-bit fields", 0x0002, 12, {{0, 1}, {0xABC, 12}}, {0xB0, 0xA0, 0xC0}},
      {"17 bits: three 5-bit fields and a skip bit", 0x0002, 17, {{0, 1}, {(1 << 10) | (2 << 5) | 3, 15}, {1, 1}}, {16, 8, 24}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Bits b = header(c.machine, c.bpp, 1, 1);
    b.len(1);
    for (auto &f : c.fields) b.put(f.first, f.second);
    // The bit after a colour says whether a chain follows; 0 means none.
    b.bit(0);
    boxes.clear();
    ASSERT_EQ(decode(b), 1);
    EXPECT_TRUE(boxes.seen.empty()) << "the code had exactly its bits";
    EXPECT_EQ(px(0, 0), c.want);
  }
}

TEST_F(Pic, ExtendedHeaderWithPaletteComponentWidths) {
  struct Case {
    int w;
    uint64_t g, r, bl;
    std::vector<int> want;
  } cases[] = {
      {5, 31, 1, 16, {8, 248, 128}},
      {8, 0x12, 0x34, 0x56, {0x34, 0x12, 0x56}},
      {3, 7, 0, 1, {0, 224, 32}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.w);
    Bits b = header(0x000F, 1, 1, 1);
    // The extended form puts two words and two bytes between the height and the palette, then the
    // width of a palette component in bits. The decoder has to read them all to find the palette.
    b.put(0xFFFF, 16);
    b.put(0xFFFF, 16);
    b.put(1, 8);
    b.put(1, 8);
    b.put((uint64_t)c.w, 8);
    // A depth of 1 gives two entries, each of green, red and blue. At a width of 3 they take 18
    // bits, so the picture codes after them do not start on a byte boundary.
    b.put(0, 3 * c.w);  // entry 0
    b.put(c.g, c.w);
    b.put(c.r, c.w);
    b.put(c.bl, c.w);
    b.len(1);
    b.put(1, 1);  // index 1
    b.bit(0);
    ASSERT_EQ(decode(b), 1);
    // A component of w bits is moved up by 8 - w: at width 3 a green of 7 is 7 << 5 = 224 and a
    // blue of 1 is 32.
    EXPECT_EQ(px(0, 0), c.want);
    EXPECT_STREQ(Info2, "machne 15   mode 00   (extended PIC)");
    EXPECT_EQ(Aspect, 0);
  }
}

TEST_F(Pic, FirstRunIsBlackEvenWhenPaletteEntryZeroIsNot) {
  Bits b = header(0, 4, 4, 1);
  b.put(grb(31, 31, 31), 16);
  b.put(grb(1, 2, 3), 16);
  for (int i = 2; i < 16; i++) b.put(0, 16);
  // Two pixels of run and then index 1 on the third. No colour has been read yet, so the run has
  // the decoder's starting colour and not the white of entry 0.
  b.len(3);
  b.put(1, 4);
  b.bit(0);
  b.len(1);
  // The same index 0 gives white once it is read as a code. Palette pictures send the bare index,
  // with no cache flag before it.
  b.put(0, 4);
  b.bit(0);
  ASSERT_EQ(decode(b), 1);
  EXPECT_EQ(px(0, 0), rgb(0, 0, 0));
  EXPECT_EQ(px(1, 0), rgb(0, 0, 0));
  EXPECT_EQ(px(2, 0), rgb(8, 16, 24));
  EXPECT_EQ(px(3, 0), rgb(248, 248, 248));
  EXPECT_STREQ(Info2, "machne 0   mode 00   (APIC)");
  EXPECT_STREQ(Info1, "4bit/pixel        ");
  EXPECT_EQ(Aspect, 0);
}

TEST_F(Pic, EightBitPaletteReachesItsUpperEntries) {
  Bits b = header(0, 8, 3, 1);
  // Three different ramps, so an index cut to fewer bits or a swapped component shows up. Entry
  // 200 has red 200 & 31 = 8, green 200 >> 3 = 25 and blue 31 - 8 = 23, which decode to 64, 200
  // and 184.
  for (int i = 0; i < 256; i++) b.put(grb(i & 31, (i >> 3) & 31, 31 - (i & 31)), 16);
  const int idx[] = {128, 200, 255};
  for (int i : idx) {
    b.len(1);
    b.put((uint64_t)i, 8);
    b.bit(0);
  }
  ASSERT_EQ(decode(b), 1);
  for (int x = 0; x < 3; x++) {
    int i = idx[x];
    EXPECT_EQ(px(x, 0), rgb((i & 31) << 3, ((i >> 3) & 31) << 3, (31 - (i & 31)) << 3)) << i;
  }
  // 4:3 in units of 2048: 8192 / 3, rounded down. At 4 bits a pixel the same machine gives 0.
  EXPECT_EQ(Aspect, 2730);
  EXPECT_STREQ(Info1, "8bit/pixel        aspect ratio = 4:3");
}

TEST_F(Pic, AspectFollowsMachineAndDepth) {
  struct Case {
    USHORT machine;
    int bpp;
    LONG aspect;
  } cases[] = {{0, 4, 0}, {0, 8, 2730}, {0, 15, 2730}, {0, 16, 2730}, {0x0F01, 16, 2730}, {0x0002, 16, 0}};
  for (const Case &c : cases) {
    Bits b = header(c.machine, c.bpp, 1, 1);
    // Machine 0 with up to 8 bits has a palette in the header, 16 or 256 words here. It must be
    // present even for a header read, or the file would end inside the header.
    if (c.machine == 0 && c.bpp <= 8)
      for (int i = 0; i < (1 << c.bpp); i++) b.put(0, 16);
    ASSERT_EQ(decode(b, 1), 1);
    EXPECT_EQ(Aspect, c.aspect) << c.machine << " " << c.bpp;
  }
  EXPECT_STREQ(Info2, "machne 2   mode 00");
}

// ---- comments ---------------------------------------------------------------

TEST_F(Pic, CommentsAndTheirMMTokens) {
  struct Case {
    std::string comment;
    ULONG wantComment;
    const char *wantText;
    // Tokens between "/MM/" and "/:" are removed from the text. XSS among them turns the pixel
    // aspect off, at whatever place it stands; without it the 2730 of machine 0 at 16 bits
    // remains.
    LONG aspect;
  } cases[] = {
      {"/MM/XSS/:short", 1, "short", 0},
      {"/MM/XSS/:", 0, nullptr, 0},
      {"/MM/ABC/XSS/:two tokens", 1, "two tokens", 0},
      {"/MM/ABC/:kept", 1, "kept", 2730},
      {"plain text", 1, "plain text", 2730},
      {"\x83\x65\x83\x58\x83\x67", 1, "テスト", 2730},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.comment);
    Bits b = header(0, 16, 1, 1, c.comment);
    ASSERT_EQ(decode(b, 1), 1);
    EXPECT_EQ(Comment, c.wantComment);
    if (c.wantText) {
      ASSERT_NE(Com_text, nullptr);
      EXPECT_STREQ(Com_text, c.wantText);
    }
    EXPECT_EQ(Aspect, c.aspect);
    // The words about the aspect are in Info1 exactly when Aspect is not 0.
    EXPECT_EQ(std::string(Info1).find("aspect") != std::string::npos, c.aspect != 0);
  }
  // No comment: the flag drops, the old text stays.
  char *old = Com_text;
  ASSERT_EQ(decode(header(0, 16, 1, 1), 1), 1);
  EXPECT_EQ(Comment, 0u);
  EXPECT_EQ(Com_text, old);
  EXPECT_STREQ(Author, "(N.A.)");
}

// ---- runs and chains --------------------------------------------------------

TEST_F(Pic, RunPastTheLastPixelEndsThePicture) {
  Bits b = header(0, 15, 3, 2);
  b.len(1);
  b.c15(31, 0, 0);
  b.bit(0);
  // Five pixels are left and no colour code follows in the stream. The run must stop at the last
  // pixel, and the decoder must not try to read the colour that would come after 100000.
  b.len(100000);
  ASSERT_EQ(decode(b), 1);
  EXPECT_TRUE(boxes.seen.empty()) << "nothing is read after the last pixel";
  for (int y = 0; y < 2; y++)
    for (int x = 0; x < 3; x++) EXPECT_EQ(px(x, y), rgb(248, 0, 0));
  // Progress is counted in rows here, so it ends at the height of 2.
  EXPECT_EQ(Cndit_p, 2);
}

TEST_F(Pic, ChainPaintsDownReadsPastTheBottomAndItsColourTakesOverRuns) {
  Bits b = header(0, 15, 4, 4);
  b.len(2);  // (0,0) black, (1,0) colour A with a chain
  b.c15(31, 0, 0);
  b.bit(1);
  b.put(2, 2);  // down: (1,1)
  b.put(3, 2);  // down right: (2,2)
  b.put(1, 2);  // down left: (1,3)
  b.put(2, 2);  // below the bottom: read, not painted
  b.put(0, 3);  // end
  b.len(1);     // (2,0) colour B
  b.c15(0, 31, 0);
  b.bit(0);
  // The run reaches (1,1), where the chain has left colour A, and goes on with A from there. Chain
  // pixels count towards the length like any others: the fifth is (3,1), where C begins.
  b.len(5);  // (3,0) (0,1) B, (1,1) chain A, (2,1) A, colour C at (3,1)
  b.c15(0, 0, 31);
  b.bit(0);
  // Eight pixels are left, so a length of 9 puts the next colour outside the picture and none has
  // to be written. C covers (0,2) and (1,2) before the chain pixel (2,2) turns the rest to A.
  b.len(9);  // run to the end: (2,2) and (1,3) are chain pixels
  ASSERT_EQ(decode(b), 1);
  EXPECT_TRUE(boxes.seen.empty());
  auto A = rgb(248, 0, 0), B = rgb(0, 248, 0), C = rgb(0, 0, 248), K = rgb(0, 0, 0);
  std::vector<std::vector<int>> want = {K, A, B, B, B, A, A, C, C, C, A, A, A, A, A, A};
  for (int i = 0; i < 16; i++) EXPECT_EQ(px(i % 4, i / 4), want[i]) << "pixel " << i;
}

TEST_F(Pic, ChainSteppingOutOfTheSideEndsAndTheStreamGoesOn) {
  struct Case {
    int startLen;  // the chain starts at pixel startLen - 1 of row 0
    uint64_t step;
    // The two-bit steps 1 and 3 move one pixel left or right, the four-bit codes 0010 and 0011 two
    // pixels. From pixel 1, a step of two to the left ends at -1 and so is outside.
    int stepBits;
  } cases[] = {{3, 3, 2}, {3, 3, 4}, {1, 1, 2}, {2, 2, 4}};  // right edge +1/+2, left edge -1/-2
  for (const Case &c : cases) {
    SCOPED_TRACE(c.startLen);
    Bits b = header(0, 15, 3, 3);
    b.len((uint64_t)c.startLen);
    b.c15(31, 0, 0);
    b.bit(1);
    b.put(c.step, c.stepBits);
    // No end code: the chain has ended, this is the next length code.
    b.len(1);
    b.c15(0, 31, 0);
    b.bit(0);
    // A decoder that still waited for the end code would take this length and the one before as
    // chain steps, and the green pixels would be missing.
    b.len(9);
    boxes.clear();
    ASSERT_EQ(decode(b), 1);
    EXPECT_TRUE(boxes.seen.empty());
    for (int i = c.startLen; i < 9; i++) EXPECT_EQ(px(i % 3, i / 3), rgb(0, 248, 0)) << "pixel " << i;
  }
}

// ---- damaged and hostile input ---------------------------------------------

TEST_F(Pic, TruncatedStreamWarnsOnceAndFinishesThePicture) {
  std::vector<unsigned char> full = vt::readFile(vt::sample("pic/ROSE15.PIC"));
  ASSERT_EQ(pic_main(vt::sample("pic/ROSE15.PIC").c_str(), 0), 1);
  vt::Rgb whole = vt::gbufRgb();
  std::string p = dir + "/CUT.PIC";
  vt::writeFile(p, std::vector<unsigned char>(full.begin(), full.begin() + (long)full.size() / 2));
  boxes.clear();
  ASSERT_EQ(pic_main(p.c_str(), 0), 1);
  EXPECT_EQ(boxes.count(13), 1u);
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_NE(boxes.seen[0].text.find("(処理は続行します)"), std::string::npos);
  EXPECT_EQ(FlGbuf, 2);
  EXPECT_EQ(Cndit_p, CyOrg);
  vt::Rgb cut = vt::gbufRgb();
  // Ten rows of 70 pixels in bytes, well before the half of the file where the data stop. The
  // pixel at (69,45) is the last of the 70 x 46 picture.
  size_t rows = 10 * 70 * 3;
  EXPECT_TRUE(std::equal(cut.px.begin(), cut.px.begin() + (long)rows, whole.px.begin())) << "the first rows are intact";
  EXPECT_EQ(px(69, 45), rgb(0, 0, 0)) << "the rest is filled";
}

TEST_F(Pic, BadHeadersAreRefusedWithTheirMessages) {
  auto raw = [](const std::string &s) {
    Bits b;
    b.text(s);
    return b;
  };
  // The length is passed because the string has zero bytes inside. It ends after the low byte of
  // the depth, so width and height are the fields that are cut off.
  Bits truncated = raw(std::string("PIC\x1a\0\0\0\0\x0f", 9));
  struct Case {
    const char *what;
    Bits file;
    USHORT message;
  } cases[] = {
      {"not PIC", raw("PIX\x1a"), 5},
      {"too short for the magic", raw("PI"), 5},
      {"comment without 0x1A", raw("PIC hello"), 13},
      {"no 0x00 after the comment", raw("PIC\x1a\x01\x02"), 13},
      {"header fields cut", truncated, 13},
      {"width 0", header(0, 15, 0, 5), 6},
      {"negative height", header(0, 15, 5, 0x8000), 6},
      {"palette too large for the table", header(0, 12, 2, 2), 6},
      {"palette of 0 bits", header(0, 0, 2, 2), 6},
      {"components wider than 8 bits", header(0x0002, 27, 2, 2), 6},
      {"negative depth", header(0x0002, 0xF0, 2, 2), 6},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.what);
    unsigned char *before = Gbuf;
    // The presets below make each effect visible: the values of the histogram, colour count,
    // progress, Nofile and Condition have to change, while FlGbuf and Gbuf have to stay. The reset
    // happens even when the file fails on its first bytes.
    FlGbuf = 2;
    Condition = 1;
    Nofile = 0;
    C_map_Org[5] = 7;
    N_colors_o = 9;
    Cndit_p = 3;
    boxes.clear();
    std::string p = write(c.file);
    EXPECT_EQ(pic_main(p.c_str(), 0), 0);
    EXPECT_EQ(C_map_Org[5], 0) << "the histogram was reset first";
    EXPECT_EQ(N_colors_o, 0);
    EXPECT_EQ(Cndit_p, 0);
    EXPECT_EQ(boxes.count(c.message), 1u);
    EXPECT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(Gbuf, before) << "the picture is not touched";
    EXPECT_EQ(FlGbuf, 2) << "the load thread resets the layout, not the decoder";
    EXPECT_EQ(FileBuf, nullptr);
    EXPECT_EQ(Nofile, 1u);
    EXPECT_EQ(Condition, 0);
    // The title carries the name of the refused file, so it is set before the header is accepted.
    EXPECT_EQ(std::string(Title), std::string(TitleVumex) + " - " + baseName(p.c_str()) + " -");
  }
  boxes.clear();
  EXPECT_EQ(pic_main((dir + "/missing.PIC").c_str(), 0), 0);
  EXPECT_TRUE(boxes.has(14));
}

TEST_F(Pic, HugeSizeFromATinyFileIsBoundedByTheAllocator) {
  // At three bytes a pixel the picture would need over 3 GB. The checks are EXPECT so that the
  // line lifting the limit is reached even after a failure.
  pmSetAllocLimit((size_t)64 << 20);
  Bits b = header(0, 15, 32767, 32767);
  EXPECT_EQ(decode(b), 0);
  EXPECT_TRUE(boxes.has(7));
  pmSetAllocLimit(0);
}

TEST_F(Pic, HeaderOnlyModeLeavesThePictureAlone) {
  unsigned char *before = Gbuf;
  // A marker value: reading just the header must leave the state of the running load as it was.
  // The file has no picture codes at all, which is enough in this mode.
  Condition = 4;
  Bits b = header(0, 15, 7, 9, "note");
  ASSERT_EQ(decode(b, 1), 1);
  EXPECT_EQ(Gbuf, before);
  EXPECT_EQ(CxOrg, 7);
  EXPECT_EQ(CyOrg, 9);
  EXPECT_EQ(Condition, 4);
  EXPECT_EQ(Filetype, FT_PIC);
  EXPECT_STREQ(Com_text, "note");
  EXPECT_EQ(FileBuf, nullptr);
}

// ---- the picture limit, header-only reads, files cut short -------------------

// Offset of the width field: after "PIC", the comment up to 0x1A, the bytes
// up to the first 0x00, the machine word and the depth.
size_t picSizeAt(const std::vector<unsigned char> &d) {
  // For intact samples, as the loops have no bounds. With an empty comment 0x1A is at 3, the 0 at
  // 4 and the width at 9.
  size_t i = 3;
  while (d[i] != 0x1A) i++;
  while (d[++i] != 0) {
  }
  return i + 1 + 4;
}

std::vector<unsigned char> picWithSize(const std::string &sample, unsigned w, unsigned h) {
  std::vector<unsigned char> d = vt::readFile(vt::sample("pic/" + sample));
  size_t at = picSizeAt(d);
  vt::putBe16(d, at, w);
  vt::putBe16(d, at + 2, h);
  return d;
}

struct PicFile : Pic {
  // Pic::write takes a Bits; this one takes whole file images. The H in the name keeps them apart
  // from the T files of write.
  std::string put(const std::vector<unsigned char> &d) {
    std::string p = dir + "/H" + std::to_string(n++) + ".PIC";
    vt::writeFile(p, d);
    return p;
  }
};

TEST_F(PicFile, SizesOverThePictureLimitAreRefusedFromTheHeaderAndThePictureStays) {
  struct Case {
    const char *what;
    std::vector<unsigned char> file;
    uint64_t limit;
  } cases[] = {
      {"32767 x 32767", picWithSize("ROSE15.PIC", 32767, 32767), DEFAULT_MAX_PIXELS},
      {"16385 x 16385", picWithSize("ROSE15.PIC", 16385, 16385), DEFAULT_MAX_PIXELS},
      {"just over the default", picWithSize("DOT1.PIC", vt::OverDefaultSide, vt::OverDefaultSide), DEFAULT_MAX_PIXELS},
      {"one pixel over a small limit", vt::readFile(vt::sample("pic/ROSE15.PIC")), 70 * 46 - 1},
      {"a palette picture over a small limit", vt::readFile(vt::sample("pic/LOGO8.PIC")), 1000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(pic_main(vt::sample("pic/W13.PIC").c_str(), 0), 1);
    vt::Rgb before = vt::gbufRgb();
    unsigned char *was = Gbuf;
    std::string p = put(c.file);
    // The limits begin after the W13 decode, which must succeed, and after the file is written. A
    // decoder that reserved the picture before checking the area would ask for far more than this
    // megabyte in the large cases.
    vt::PixelLimit limit(c.limit);
    vt::AllocLimit small((size_t)1 << 20);
    boxes.clear();
    EXPECT_EQ(pic_main(p.c_str(), 0), 0);
    EXPECT_TRUE(vt::refusedByTheLimit(boxes));
    ASSERT_EQ(Gbuf, was);
    EXPECT_EQ(FlGbuf, 2);
    // The size is put back to that of W13.PIC, so that the old buffer is read with its own width
    // and height and not with those of the refused file.
    CxOrg = before.w, CyOrg = before.h;
    EXPECT_TRUE(vt::gbufRgb().px == before.px) << "the previous picture is untouched";
    EXPECT_EQ(FileBuf, nullptr);
    EXPECT_EQ(Nofile, 1u);
    EXPECT_EQ(Condition, 0);
  }
  // A picture of exactly the limit is decoded as ever.
  ASSERT_EQ(pic_main(vt::sample("pic/ROSE15.PIC").c_str(), 0), 1);
  vt::Rgb whole = vt::gbufRgb();
  vt::PixelLimit limit(70 * 46);
  boxes.clear();
  ASSERT_EQ(pic_main(vt::sample("pic/ROSE15.PIC").c_str(), 0), 1);
  EXPECT_TRUE(boxes.seen.empty());
  EXPECT_TRUE(vt::gbufRgb().px == whole.px);
}

TEST_F(PicFile, HeaderOnlyReadGivesTheDescriptionWithoutAPicture) {
  struct Case {
    const char *sample;
    unsigned w, h;  // patched into the header when not 0
  } cases[] = {{"ROSE15.PIC", 0, 0}, {"LOGO8.PIC", 0, 0}, {"JCMT15.PIC", 0, 0}, {"LOGOF8.PIC", 0, 0},
               {"ROSE15.PIC", 32767, 32767}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.sample) + (c.w ? " patched" : ""));
    ASSERT_EQ(pic_main(vt::sample(std::string("pic/") + c.sample).c_str(), 0), 1);
    // Com_text is used only when Comment is set, since a file without a comment leaves the
    // previous text there.
    std::string info1 = Info1, info2 = Info2, author = Author, com = Comment ? Com_text : "";
    ULONG comment = Comment;
    LONG aspect = Aspect, w = c.w ? (LONG)c.w : CxOrg, h = c.h ? (LONG)c.h : CyOrg;
    std::string p = put(c.w ? picWithSize(c.sample, c.w, c.h) : vt::readFile(vt::sample(std::string("pic/") + c.sample)));
    unsigned char *was = Gbuf;
    // Cleared after the full decode so that the header read has to supply them again. Mode stays 0
    // here: the HeaderOnlyRead object, not the argument, asks for the header alone.
    CxOrg = CyOrg = 1;
    Info1[0] = Info2[0] = 0;
    vt::HeaderOnlyRead headerOnly;
    vt::AllocLimit small((size_t)1 << 20);
    boxes.clear();
    ASSERT_EQ(pic_main(p.c_str(), 0), 1);
    EXPECT_TRUE(boxes.seen.empty());
    EXPECT_EQ(CxOrg, w);
    EXPECT_EQ(CyOrg, h);
    EXPECT_EQ(Filetype, FT_PIC);
    EXPECT_EQ(Info1, info1);
    EXPECT_EQ(Info2, info2);
    EXPECT_EQ(Author, author);
    EXPECT_EQ(Comment, comment);
    if (comment) {
      EXPECT_EQ(Com_text, com);
    }
    EXPECT_EQ(Aspect, aspect);
    EXPECT_EQ(Gbuf, was) << "no picture buffer";
    EXPECT_EQ(FlGbuf, 0) << "Gbuf is not the picture described";
    EXPECT_EQ(FileBuf, nullptr);
  }
}

// The rest of a cut picture is the colour of an all-zero code: black, or
// palette entry 0 (GRB 5-5-5 right after the header) of a palette picture.
TEST_F(PicFile, FileCutShortStopsWhereTheDataEndAndFillsTheRest) {
  struct Case {
    const char *sample;
    int paletteBits;  // 0: no palette in the header
  } cases[] = {{"ROSE15.PIC", 0}, {"LOGO8.PIC", 8}, {"PLAS16.PIC", 0}, {"WIZ4.PIC", 4}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.sample);
    std::vector<unsigned char> full = vt::readFile(vt::sample(std::string("pic/") + c.sample));
    ASSERT_EQ(pic_main(vt::sample(std::string("pic/") + c.sample).c_str(), 0), 1);
    vt::Rgb whole = vt::gbufRgb();
    unsigned char fill[3] = {0, 0, 0};
    if (c.paletteBits) {
      size_t at = picSizeAt(full) + 4;
      // The palette words are big-endian. The shifts undo grb: green from bit 11, red from bit 6,
      // blue from bit 1, each then moved to the top of its byte.
      unsigned e = full[at] << 8 | full[at + 1];
      fill[0] = (unsigned char)(((e >> 6) & 31) << 3);
      fill[1] = (unsigned char)(((e >> 11) & 31) << 3);
      fill[2] = (unsigned char)(((e >> 1) & 31) << 3);
    }
    // Width and height take 4 bytes and the palette two bytes an entry, so 2 << 8 = 512 for an
    // 8-bit picture and 2 << 4 = 32 for a 4-bit one.
    size_t header = picSizeAt(full) + 4 + (c.paletteBits ? (size_t)2 << c.paletteBits : 0);
    size_t last = 0;
    for (size_t len : {header + 1, full.size() / 10, full.size() / 4, full.size() / 2, full.size() * 3 / 4,
                       full.size() * 9 / 10}) {
      SCOPED_TRACE(len);
      boxes.clear();
      ASSERT_EQ(pic_main(put(vt::cut(full, len)).c_str(), 0), 1);
      EXPECT_TRUE(vt::endWarnedOnce(boxes));
      EXPECT_EQ(FlGbuf, 2);
      EXPECT_EQ(Cndit_p, CyOrg);
      vt::expectCutPicture(vt::gbufRgb(), whole, fill, 0, len >= full.size() / 4, &last);
    }
  }
}

// Chains may run below the picture for as long as the file lasts; past
// about four steps a pixel they stop, with warning 19, as at an early end.
TEST_F(PicFile, ChainStepsAreBoundedByTheArea) {
  // Four steps for each of the four pixels and 65536 on top, 65552 in all. The two runs stay ten
  // steps to either side, so the exact step at which the chain stops is not fixed by this test.
  const int limit = 4 * 4 + 65536;
  for (int steps : {limit - 10, limit + 10}) {
    SCOPED_TRACE(steps);
    Bits b = header(0, 15, 2, 2);
    b.len(1);
    b.c15(31, 0, 0);  // (0,0) red, with a chain straight down
    b.bit(1);
    // Just the first step lands in the picture, on (0,1). The others are below it and are read
    // without painting.
    for (int i = 0; i < steps; i++) b.put(2, 2);
    b.put(0, 3);
    b.len(3);  // (1,0) (0,1) keeps the chain's red, (1,1) green
    b.c15(0, 31, 0);
    b.bit(0);
    boxes.clear();
    ASSERT_EQ(decode(b), 1);
    EXPECT_EQ(px(0, 0), rgb(248, 0, 0));
    if (steps < limit) {
      EXPECT_TRUE(boxes.seen.empty());
      EXPECT_EQ(px(1, 0), rgb(248, 0, 0));
      EXPECT_EQ(px(0, 1), rgb(248, 0, 0));
      EXPECT_EQ(px(1, 1), rgb(0, 248, 0));
    } else {
      ASSERT_EQ(boxes.seen.size(), 1u);
      EXPECT_EQ(boxes.seen[0].text, vt::stringRes(19) + "\n(処理は続行します)");
      // Even (0,1) is black, though the chain passed through it: once the decoder stops, the rest
      // is filled and chain marks no longer count.
      for (int i = 1; i < 4; i++) EXPECT_EQ(px(i % 2, i / 2), rgb(0, 0, 0)) << "pixel " << i;
    }
  }
}

// A split pair: each half fits the limit, the joined picture must too; a
// header-only read gives the joined size.
TEST_F(PicFile, SplitPairCountsItsJoinedSizeAndReadsHeadersOnly) {
  std::string u = dir + "/CATU.PIC", d = dir + "/CATD.PIC";
  vt::writeFile(u, vt::readFile(vt::sample("pic/ROSE15.PIC")));
  vt::writeFile(d, vt::readFile(vt::sample("pic/JROSE.PIC")));
  Join = 1;
  FlGamma = 0;
  // Sets the state a load starts from and clears old messages. The path goes through FilenameOpen,
  // since loadRun is given that buffer here.
  auto load = [&](const std::string &path) {
    mystrlcpy(FilenameOpen, path.c_str(), sizeof FilenameOpen);
    Nofile = 0;
    Condition = 4;
    boxes.clear();
    return loadRun(FilenameOpen);
  };
  {
    ASSERT_EQ(pic_main(vt::sample("pic/W13.PIC").c_str(), 0), 1);
    unsigned char *was = Gbuf;
    // One pixel less than the joined picture of 70 x 92 = 6440, while a half has 3220 and passes
    // alone. Opening the D file must therefore find and count its partner too.
    vt::PixelLimit limit(70 * 46 * 2 - 1);
    EXPECT_EQ(load(d), 0);
    EXPECT_TRUE(vt::refusedByTheLimit(boxes));
    EXPECT_EQ(Gbuf, was) << "refused before the previous picture is released";
    EXPECT_EQ(FlGbuf, 0);
  }
  {
    // The joined picture as it is shown, widened for its pixel aspect.
    vt::PixelLimit limit(93 * 92);
    // 70 pixels widened by 4:3 make 93, so the shown picture has 93 x 92 = 8556 pixels. The limit
    // equals that, and a picture of exactly the limit is accepted.
    EXPECT_EQ(load(d), 1);
    EXPECT_TRUE(boxes.seen.empty());
    EXPECT_EQ(CyOrg, 92);
    EXPECT_EQ(FlGbuf, 2);
  }
  {
    unsigned char *was = Gbuf;
    vt::HeaderOnlyRead headerOnly;
    // Far below the 6440 pixels of the pair: a read of the headers alone makes no picture and is
    // not refused for its size.
    vt::PixelLimit limit(1000);
    EXPECT_EQ(load(u), 1);
    EXPECT_TRUE(boxes.seen.empty());
    // The width is the stored 70, not the 93 of the widened picture, while the height is already
    // the sum of both halves.
    EXPECT_EQ(CxOrg, 70);
    EXPECT_EQ(CyOrg, 92);
    ASSERT_EQ(Gbuf, was);
    EXPECT_EQ(FlGbuf, 0);
    EXPECT_EQ(std::string(Title), std::string(TitleVumex) + " - CATU&D.PIC -");
  }
}

TEST_F(Pic, HistogramCountsEveryPixelButTestsFirstSightOnlyForNewColours) {
  Bits b = header(0, 15, 5, 1);
  b.len(3);  // two black run pixels, then red
  b.c15(31, 0, 0);
  b.bit(0);
  b.len(2);  // one red run pixel, then red again by a new code
  b.c15(31, 0, 0);
  b.bit(0);
  ASSERT_EQ(decode(b), 1);
  EXPECT_EQ(C_map_Org[0], 2);
  // One pixel from the first red code, one from the run and one from the second code. That code
  // finds the entry already in use, so the colour is not counted twice.
  EXPECT_EQ(C_map_Org[31 << 10], 3);
  EXPECT_EQ(N_colors_o, 1) << "black came only in runs";
}

}  // namespace
