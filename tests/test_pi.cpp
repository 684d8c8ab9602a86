// Pi decoder: the sample corpus through the converter, and streams made by a
// small encoder for the header, palettes, position codes and literal pairs.
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "hostile.h"
#include "testutil.h"

namespace {

// ---- fidelity over the samples ---------------------------------------------

struct Sample {
  const char *file;
  const char *ref;  // reference decode, or null to check rgbSha
  // First 16 hex digits of the SHA-256 of the decoded RGB bytes. BIG256.PI uses it because it has
  // no reference picture; an entry sets either ref or rgbSha and leaves the other null.
  const char *rgbSha;
};

// xv and RECOIL agree on all but the files 1 or 2 pixels wide, where xv
// writes no position codes and RECOIL reads them as every other file.
const Sample PiSamples[] = {
    {"ASP21.PI", "ASP21.PI.xv.ppm", nullptr},  // RECOIL doubles the lines for display; the pixels are xv's
    {"BARS16.PI", "BARS16.PI.xv.ppm", nullptr},
    {"BIG256.PI", nullptr, "a1ea0397e43c35a1"},
    {"CHK2.PI", "CHK2.PI.xv.ppm", nullptr},
    {"COL1.PI", "COL1.PI.recoil.ppm", nullptr},
    {"DEFPAL.PI", "DEFPAL.PI.xv.ppm", nullptr},
    {"DOT1.PI", "DOT1.PI.xv.ppm", nullptr},
    {"GRAN256.PI", "GRAN256.PI.xv.ppm", nullptr},
    {"JCMT16.PI", "JCMT16.PI.xv.ppm", nullptr},
    {"LINES16.PI", "LINES16.PI.xv.ppm", nullptr},
    {"LOGO16.PI", "LOGO16.PI.xv.ppm", nullptr},
    {"LOGO256.PI", "LOGO256.PI.xv.ppm", nullptr},
    {"NETSC256.PI", "NETSC256.PI.xv.ppm", nullptr},
    {"ODD5.PI", "ODD5.PI.xv.ppm", nullptr},
    {"ODD9.PI", "ODD9.PI.xv.ppm", nullptr},
    {"P640A.PI", "P640A.PI.xv.ppm", nullptr},
    {"P640B.PI", "P640B.PI.xv.ppm", nullptr},
    {"PLAS16.PI", "PLAS16.PI.xv.ppm", nullptr},
    {"PLAS256.PI", "PLAS256.PI.xv.ppm", nullptr},
    {"ROSE16.PI", "ROSE16.PI.xv.ppm", nullptr},
    {"ROSE256.PI", "ROSE256.PI.xv.ppm", nullptr},
    {"ROW1.PI", "ROW1.PI.xv.ppm", nullptr},
    {"W13.PI", "W13.PI.xv.ppm", nullptr},
    {"W2.PI", "W2.PI.recoil.ppm", nullptr},
    {"W641A.PI", "W641A.PI.xv.ppm", nullptr},
    {"W641B.PI", "W641B.PI.xv.ppm", nullptr},
    {"WIZ16.PI", "WIZ16.PI.xv.ppm", nullptr},
};

TEST(PiSamples, ConverterRawOutputMatchesTheReferences) {
  std::string dir = vt::tempDir();
  for (const Sample &s : PiSamples) {
    SCOPED_TRACE(s.file);
    std::string out = dir + "/" + s.file + ".ppm", err;
    // ASSERT ends the whole test at the first sample that fails to convert, as there would be no
    // output file to read back. The converter's own message is printed with the failure.
    ASSERT_EQ(vt::runConv({"--format", "raw", vt::sample(std::string("pi/") + s.file), out}, &err), 0) << err;
    EXPECT_EQ(err, "") << "no message for a good file";
    vt::Rgb got;
    ASSERT_TRUE(vt::readPpm(out, got));
    if (!s.ref) {
      EXPECT_EQ(vt::sha256Hex(got.px).substr(0, 16), s.rgbSha);
      continue;
    }
    EXPECT_TRUE(vt::sameAsReference(got, s.ref));
  }
}

// ---- a small Pi encoder ----------------------------------------------------

struct PiEnc {
  // Codes are packed from the top bit of a byte down. Bits not yet written in the last byte are 0,
  // so a finished stream is padded with up to seven zero bits and needs no flush step.
  std::vector<unsigned char> b;
  // Bits taken in the last byte of b, 0 to 7. The value 0 means that the byte is full or b is
  // empty, so the next bit has to append one.
  int used = 0;
  int n;
  // One list of colours for each possible left neighbour, most recently used first. A colour is
  // sent as its rank in the list of the pixel before it, so these lists must go through the same
  // moves as the decoder's, in the same order.
  std::vector<std::vector<int>> lists;
  // List c starts as c, c-1, c-2 and so on, wrapping below 0 to n-1; the second "+ n" is there
  // because % gives a negative result for a negative left side. With 16 colours list 0 is 0, 15,
  // 14 ... 1. Lists from n upward stay empty, so a left neighbour must be below n too.
  explicit PiEnc(int colours) : n(colours), lists(256) {
    for (int c = 0; c < n; c++)
      for (int j = 0; j < n; j++) lists[c].push_back(((c - j) % n + n) % n);
  }
  void bit(int v) {
    if (used == 0) b.push_back(0);
    if (v) b.back() |= (unsigned char)(0x80 >> used);
    used = (used + 1) & 7;
  }
  // Writes the low bits of v, highest first, and drops the rest: put(6, 3) gives 110.
  void put(uint64_t v, int bits) {
    for (int i = bits - 1; i >= 0; i--) bit((int)((v >> i) & 1));
  }
  void bytes(const std::string &s) {
    for (unsigned char c : s) put(c, 8);
  }
  // The saver must be four characters, since the header gives it no length of its own and piSizeAt
  // counts on four. A palette passed in pal needs at least n entries, because the last loop reads
  // that many.
  void header(int w, int h, int mode = 0, int ax = 0, int ay = 0, const std::string &comment = "",
              const std::string &saver = "TEST", std::vector<int> pal = {}) {
    bytes("Pi");
    bytes(comment);
    put(0x1A, 8);
    bytes(std::string("dummy", 5));
    put(0, 8);
    put((uint64_t)mode, 8);
    put((uint64_t)ax, 8);
    put((uint64_t)ay, 8);
    put(n == 256 ? 8 : 4, 8);
    bytes(saver);
    // Length of the extension area that follows. It has to match the three letters of "ext", as
    // the width is found by skipping this many bytes.
    put(3, 16);
    bytes("ext");
    put((uint64_t)w, 16);
    put((uint64_t)h, 16);
    // A nonzero high half of the mode selects a fixed palette. No colours are written then, pal is
    // ignored and the picture stream follows the height directly.
    if (mode & 0xF0) return;
    if (pal.empty())
      for (int i = 0; i < n; i++) pal.push_back(i * 0x010203);
    for (int i = 0; i < n; i++) put((uint64_t)pal[i], 24);
  }
  // Sends c as its rank in the list of prev and moves it to the front, so the same pair costs rank
  // 0 next time. With 16 colours the first colour(0, 1) finds rank 15 and writes 011 111; a second
  // one writes 1 0. The colour must be below n, or the search runs off the end of the list.
  void colour(int prev, int c) {
    std::vector<int> &l = lists[prev];
    int r = 0;
    while (l[r] != c) r++;
    l.erase(l.begin() + r);
    l.insert(l.begin(), c);
    if (r < 2) {
      bit(1);
      put((uint64_t)r, 1);
    } else if (r < 4) {
      put(0, 2);
      put((uint64_t)r - 2, 1);
    } else if (n == 16) {
      // Ranks 4 to 7 are 010 and two more bits, ranks 8 to 15 are 011 and three more. Rank 6
      // becomes 010 10.
      put(r < 8 ? 2 : 3, 3);
      put((uint64_t)(r < 8 ? r - 4 : r - 8), r < 8 ? 2 : 3);
    } else {
      put(1, 2);
      // m selects the group of ranks from 2^(m+2) to 2^(m+3)-1 and is sent as m ones closed by a
      // 0. Rank 20 gives m = 2: after 01 come 110 and then 20 - 16 = 4 in four bits, 0100.
      int m = 0;
      while (r >= (1 << (m + 3))) m++;
      for (int i = 0; i < m; i++) bit(1);
      // The group for m = 5, ranks 128 to 255, is the last one, so five ones already end the
      // prefix. A 0 here would shift everything after it by one bit.
      if (m < 5) bit(0);
      put((uint64_t)(r - (1 << (m + 2))), m + 2);
    }
  }
  // Codes 0 to 2 are 00, 01 and 10; codes 3 and 4 are 110 and 111. The caller must follow a code
  // with len, or with literal when it repeats the previous code and no literal pairs came between.
  // Nothing here checks that.
  void pos(int code) {
    if (code < 3) put((uint64_t)code, 2);
    else put(code == 3 ? 6 : 7, 3);
  }
  // The length counts pairs of pixels: k ones, a 0, then L - 2^k in k bits. For L = 5, k is 2 and
  // the code is 110 01. Callers pass at least 1, since 0 would come out as the code of 1.
  void len(uint64_t L) {
    if (L == 1) {
      bit(0);
      return;
    }
    int k = 0;
    while ((L >> (k + 1)) != 0) k++;
    for (int i = 0; i < k; i++) bit(1);
    bit(0);
    put(L - ((uint64_t)1 << k), k);
  }
  // Literal pairs after a repeated position code; left is the pixel before.
  void literal(int left, const std::vector<int> &colours) {
    // Each turn reads two colours, so the count must be even. The first is coded against left and
    // the second against the first; the bit after a pair is 1 while another follows. literal(2,
    // {3, 4, 5, 6}) sends 3 after 2, 4 after 3, a 1, 5 after 4, 6 after 5, a 0.
    for (size_t i = 0; i < colours.size(); i += 2) {
      colour(left, colours[i]);
      colour(colours[i], colours[i + 1]);
      left = colours[i + 1];
      bit(i + 2 < colours.size());
    }
  }
};

struct Pi : ::testing::Test {
  // Messages raised by the decoder. decode does not clear it, so a test that decodes more than
  // once clears it before the run it checks.
  vt::Boxes boxes;
  std::string dir = vt::tempDir();
  int count = 0;
  std::string write(const std::vector<unsigned char> &d) {
    std::string p = dir + "/T" + std::to_string(count++) + ".PI";
    vt::writeFile(p, d);
    return p;
  }
  int decode(const PiEnc &e) { return pi_main(write(e.b).c_str()); }
  static std::vector<int> indices() {
    std::vector<int> v((size_t)CxOrg * CyOrg);
    // Gbuf opens with 256 palette entries of four bytes each, so the pixels start at 1024, one
    // byte apiece and with no padding between rows.
    for (size_t i = 0; i < v.size(); i++) v[i] = Gbuf[1024 + i];
    return v;
  }
  // The smallest complete picture: 2 x 2 copied from the work rows.
  static void tinyStream(PiEnc &e) {
    // The first two colours are not pixels of the picture yet: they fill the two work rows above
    // it with 1 2 1 2. Position 1 looks one row up, and two pairs make four pixels, so the result
    // is 1 2 in both rows.
    e.colour(0, 1);
    e.colour(1, 2);
    e.pos(1);
    e.len(2);
  }
};

// ---- header ----------------------------------------------------------------

TEST_F(Pi, CommentAuthorAndAspect) {
  struct Case {
    // Raw bytes as they stand in the file. The pairs starting with 0x83 are Shift-JIS, and the
    // expected text shows them converted.
    std::string comment;
    ULONG comment_;
    const char *text;
    // Taken from the text after "User:" up to a carriage return or the end of the comment, or
    // "(N.A.)" without that word. Sixty letters come back cut short, so a long name must not
    // overrun its room.
    const char *author;
    int ax, ay;
    // ax / ay in units of 2048: 2:1 gives 4096 and 1:2 gives 1024. Equal values, or a 0 on either
    // side, give 0.
    LONG aspect;
  } cases[] = {
      {"", 0, "", "(N.A.)", 0, 0, 0},
      {"hello", 1, "hello", "(N.A.)", 1, 1, 0},
      {"User:Taro\r\nsecond line", 1, "User:Taro\r\nsecond line", "Taro", 2, 1, 4096},
      {"User:\x83\x65\x83\x58\x83\x67\rx", 1, "User:テスト\rx", "テスト", 1, 2, 1024},
      {"User:NoReturn", 1, "User:NoReturn", "NoReturn", 3, 0, 0},
      {"User:" + std::string(60, 'A'), 1, nullptr, "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", 0, 5, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.comment);
    PiEnc e(16);
    e.header(2, 2, 0, c.ax, c.ay, c.comment);
    tinyStream(e);
    boxes.clear();
    ASSERT_EQ(decode(e), 1);
    EXPECT_TRUE(boxes.seen.empty());
    EXPECT_EQ(Comment, c.comment_);
    if (c.text) {
      EXPECT_STREQ(Com_text, c.text);
    }
    EXPECT_STREQ(Author, c.author);
    EXPECT_EQ(Aspect, c.aspect);
    EXPECT_STREQ(Info1, "Saver : TEST");
    EXPECT_STREQ(Info2, "");
    EXPECT_EQ(Filetype, FT_PI);
    EXPECT_EQ(FlGbuf, 1);
  }
}

TEST_F(Pi, FixedPalettes) {
  PiEnc e16(16);
  // In the fixed 16 colours bit 0 of the index is blue, bit 1 red and bit 2 green, while bit 3
  // lifts the level from 0x77 to 0xFF. Entry 11 is 8 + 2 + 1, so red and blue at full level: FF 00
  // FF.
  e16.header(2, 2, 0x80, 0, 0, "", "ABCD");
  tinyStream(e16);
  ASSERT_EQ(decode(e16), 1);
  EXPECT_STREQ(Info1, "Saver : ABCD (fixed palette)");
  // Reads the global Gbuf at the time of the call, so the same lambda shows the second picture's
  // palette after the second decode.
  auto entry = [](int i) { return std::vector<int>{Gbuf[4 * i], Gbuf[4 * i + 1], Gbuf[4 * i + 2]}; };
  EXPECT_EQ(entry(1), (std::vector<int>{0, 0, 0x77}));
  EXPECT_EQ(entry(2), (std::vector<int>{0x77, 0, 0}));
  EXPECT_EQ(entry(4), (std::vector<int>{0, 0x77, 0}));
  EXPECT_EQ(entry(7), (std::vector<int>{0x77, 0x77, 0x77}));
  EXPECT_EQ(entry(11), (std::vector<int>{0xFF, 0, 0xFF}));
  EXPECT_EQ(entry(15), (std::vector<int>{0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(entry(16), (std::vector<int>{0, 0, 0})) << "unused entries are 0";
  EXPECT_EQ(N_colors_o, 15) << "entries 0 and 8 are both black";

  PiEnc e256(256);
  // The 256 fixed colours split the index into three bits of green, three of red and two of blue,
  // each scaled to 255. 0x25 is 001 001 01: 255 / 7 gives 36 for green and red, 255 / 3 gives 85
  // for blue.
  e256.header(2, 2, 0x10);
  tinyStream(e256);
  ASSERT_EQ(decode(e256), 1);
  EXPECT_EQ(entry(0xFF), (std::vector<int>{255, 255, 255}));
  EXPECT_EQ(entry(0x1C), (std::vector<int>{255, 0, 0}));
  EXPECT_EQ(entry(0x25), (std::vector<int>{36, 36, 85}));
  EXPECT_EQ(N_colors_o, 256);
}

TEST_F(Pi, PaletteColoursAreMarkedInTheHistogram) {
  PiEnc e(16);
  std::vector<int> pal(16, 0x102030);
  pal[3] = 0xFF0000;
  e.header(2, 2, 0, 0, 0, "", "TEST", pal);
  tinyStream(e);
  ASSERT_EQ(decode(e), 1);
  // The count comes from the palette and not from the pixels: red, entry 3, is in no pixel of this
  // picture. The map is indexed by the top five bits of each component, so 10 20 30 becomes 2, 4,
  // 6 and index 2182.
  EXPECT_EQ(N_colors_o, 2);
  EXPECT_EQ(C_map_Org[(0x10 >> 3 << 10) | (0x20 >> 3 << 5) | (0x30 >> 3)], 0xFF00);
  EXPECT_EQ(C_map_Org[31 << 10], 0xFF00);
  EXPECT_EQ(Gbuf[4 * 3], 0xFF);
}

// ---- the picture stream ----------------------------------------------------

TEST_F(Pi, PositionCodesLiteralPairsAndCopies) {
  struct Case {
    const char *what;
    int w, h;
    std::function<void(PiEnc &)> stream;  // after the first two colours 1, 2
    std::vector<int> want;
  } cases[] = {
      {"a repeated code gives literal pairs; the next code copies even when it repeats the one before",
       4, 2,
       [](PiEnc &e) {
         // Pixels 0 and 1 come from the work row. The repeated code 1 brings the literals, and
         // after them the third code 1 counts as new and copies: pixels 6 and 7 take pixels 2 and
         // 3, four back, which are 3 and 4.
         e.pos(1);
         e.len(1);
         e.pos(1);
         e.literal(2, {3, 4, 5, 6});
         e.pos(1);
         e.len(1);
       },
       {1, 2, 3, 4, 5, 6, 3, 4}},
      {"position 0 fills after two equal pixels and repeats four otherwise",
       10, 1,
       [](PiEnc &e) {
         e.pos(1);
         e.len(1);
         e.pos(1);
         e.literal(2, {3, 3});
         // Pixels 2 and 3 are equal, so position 0 looks two back and writes 3 3. The last
         // position 0 follows 1 2, which differ, so it looks four back to pixels 4 and 5 and
         // writes 3 3 again.
         e.pos(0);
         e.len(1);
         e.pos(1);
         e.len(1);
         e.pos(0);
         e.len(1);
       },
       {1, 2, 3, 3, 3, 3, 1, 2, 3, 3}},
      {"diagonals and two rows up",
       4, 3,
       [](PiEnc &e) {
         e.pos(0);
         e.len(1);
         e.pos(0);
         e.literal(2, {3, 4});
         // At width 4 the distances back are 3 for up and right, 5 for up and left and 8 for two
         // rows up. Pixels 8 and 9 therefore take pixels 3 and 4, giving 4 2, and pixels 10 and 11
         // take pixels 2 and 3, giving 3 4.
         e.pos(3);  // up and right
         e.len(2);
         e.pos(4);  // up and left
         e.len(1);
         e.pos(2);  // two rows up
         e.len(1);
       },
       // row 1 copies up-right, reaching its own first pixel at the end
       {1, 2, 3, 4, 2, 3, 4, 2, 4, 2, 3, 4}},
      {"an overlapping copy repeats itself",
       2, 4,
       [](PiEnc &e) {
         e.pos(0);
         e.len(1);
         e.pos(0);
         e.literal(2, {5, 6});
         e.pos(1);
         // One row up is only two pixels back, so the copy reads what it has just written and has
         // to run forward pixel by pixel. Three pairs ask for six pixels where four are left; the
         // copy ends with the picture.
         e.len(3);
       },
       {1, 2, 5, 6, 5, 6, 5, 6}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    PiEnc e(16);
    e.header(c.w, c.h);
    e.colour(0, 1);
    e.colour(1, 2);
    c.stream(e);
    boxes.clear();
    ASSERT_EQ(decode(e), 1);
    EXPECT_TRUE(boxes.seen.empty()) << "the stream had exactly its codes";
    EXPECT_EQ(indices(), c.want);
    // Total and progress are both counted in pixels for this format, and they have to meet at the
    // end.
    EXPECT_EQ(Cndit_p2, c.w * c.h);
    EXPECT_EQ(Cndit_p, c.w * c.h);
  }
}

TEST_F(Pi, TwoHundredFiftySixColourRanks) {
  // Ranks from every row of the code table, read back through their lists.
  PiEnc e(256);
  e.header(16, 1);
  e.colour(0, 0);
  e.colour(0, 1);
  e.pos(0);
  e.len(1);
  e.pos(0);
  // Ranks here are the left colour minus the new one, modulo 256: 0, 2, 3, 5, 12, 20, 40, 100,
  // 200, 1, 6, 50, 127 and 128, with 255 from the opening colour(0, 1). For 75 to 131 that is -56,
  // so 200. The subtraction holds only while no list has been reordered before its use.
  std::vector<int> cols = {1, 255, 252, 247, 235, 215, 175, 75, 131, 130, 124, 74, 203, 75};
  e.literal(1, cols);
  ASSERT_EQ(decode(e), 1);
  EXPECT_TRUE(boxes.seen.empty());
  std::vector<int> want = {0, 1};
  want.insert(want.end(), cols.begin(), cols.end());
  EXPECT_EQ(indices(), want);
}

TEST_F(Pi, CopiesAndLiteralsStopAtTheEndOfThePicture) {
  PiEnc e(16);
  e.header(3, 3);
  e.colour(0, 1);
  e.colour(1, 2);
  e.pos(1);
  // The work rows are one sequence 1 2 1 2 1 2, so at width 3 the lower one reads 2 1 2, and each
  // picture row repeats it. The length does not fit in 32 bits, so it has to be read and limited
  // without wrapping.
  e.len((uint64_t)1 << 40);
  ASSERT_EQ(decode(e), 1);
  EXPECT_TRUE(boxes.seen.empty());
  EXPECT_EQ(indices(), (std::vector<int>{2, 1, 2, 2, 1, 2, 2, 1, 2}));

  PiEnc l(16);
  l.header(3, 1);
  l.colour(0, 1);
  l.colour(1, 2);
  l.pos(0);
  l.len(1);
  l.pos(0);
  // Just the 7 fits, in pixel 2. The decoder has to stop in the middle of the pair and leave the 8
  // and the second pair alone.
  l.literal(2, {7, 8, 9, 10});
  boxes.clear();
  ASSERT_EQ(decode(l), 1);
  EXPECT_TRUE(boxes.seen.empty());
  EXPECT_EQ(indices(), (std::vector<int>{1, 2, 7}));
}

TEST_F(Pi, StreamThatEndsEarlyWarnsOnceAndCompletesThePicture) {
  std::vector<unsigned char> full = vt::readFile(vt::sample("pi/P640A.PI"));
  ASSERT_EQ(pi_main(vt::sample("pi/P640A.PI").c_str()), 1);
  std::vector<int> whole = indices();
  boxes.clear();
  std::string p = write(std::vector<unsigned char>(full.begin(), full.begin() + (long)full.size() / 2));
  ASSERT_EQ(pi_main(p.c_str()), 1);
  EXPECT_EQ(boxes.count(13), 1u);
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_NE(boxes.seen[0].text.find("(処理は続行します)"), std::string::npos);
  EXPECT_EQ(FlGbuf, 1);
  EXPECT_EQ(Cndit_p, 640 * 400);
  std::vector<int> cut = indices();
  // Half of the bytes need not be half of the rows, so the comparison stays within the first 50 of
  // 400.
  EXPECT_TRUE(std::equal(cut.begin(), cut.begin() + 640 * 50, whole.begin())) << "the first rows are intact";

  // The end of a header: zero bits give a size of 0, which is refused.
  boxes.clear();
  std::string h = write(std::vector<unsigned char>(full.begin(), full.begin() + 16));
  EXPECT_EQ(pi_main(h.c_str()), 0);
  EXPECT_EQ(boxes.count(13), 1u);
  EXPECT_EQ(boxes.count(6), 1u);
}

TEST_F(Pi, BadFilesFailAndReleaseThePicture) {
  // A bpp of -1 keeps the encoder's depth byte. eof cuts the file to six bytes and overwrites the
  // 0x1A at index 2, leaving "Pixdum", so the search for the end of the comment meets the end of
  // the file.
  auto make = [](int colours, int bpp, int w, int h, bool eof) {
    PiEnc e(colours);
    e.header(w, h);
    tinyStream(e);
    if (bpp >= 0) {
      // the bits-per-pixel byte after "Pi", 0x1A, "dummy", 0, mode, ax, ay
      e.b[2 + 1 + 5 + 1 + 3] = (unsigned char)bpp;
    }
    if (eof) {
      e.b.resize(6);
      e.b[2] = 'x';
    }
    return e.b;
  };
  struct Case {
    const char *what;
    std::vector<unsigned char> data;
    USHORT message;
  } cases[] = {
      {"5 bits per pixel", make(16, 5, 2, 2, false), 6},
      {"0 bits per pixel", make(16, 0, 2, 2, false), 6},
      {"255 bits per pixel", make(16, 255, 2, 2, false), 6},
      {"no 0x1A anywhere", make(16, -1, 2, 2, true), 6},
      {"width 0", make(16, -1, 0, 2, false), 6},
      {"height 0", make(16, -1, 2, 0, false), 6},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    boxes.clear();
    // Set to values that a failed load has to change, so the checks below cannot pass on what the
    // case before left behind.
    Nofile = 0;
    Condition = 1;
    EXPECT_EQ(pi_main(write(c.data).c_str()), 0);
    EXPECT_EQ(boxes.count(c.message), 1u);
    EXPECT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(Gbuf, nullptr);
    EXPECT_EQ(FlGbuf, 0);
    EXPECT_EQ(FileBuf, nullptr);
    EXPECT_EQ(Nofile, 1u);
    EXPECT_EQ(Condition, 0);
  }
  boxes.clear();
  EXPECT_EQ(pi_main((dir + "/missing.PI").c_str()), 0);
  EXPECT_TRUE(boxes.has(14));
}

// ---- the picture limit, header-only reads, files cut short -------------------

// Offset of the palette mode: after "Pi", the comment up to 0x1A and the
// bytes up to the first 0x00. Then come aspect, depth, the saver and the
// extension area before the width.
size_t piModeAt(const std::vector<unsigned char> &d) {
  // For intact samples only: neither loop checks the length of d. The second loop steps before it
  // tests, so it begins with the byte after 0x1A.
  size_t i = 2;
  while (d[i] != 0x1A) i++;
  while (d[++i] != 0) {
  }
  return i + 1;
}
size_t piSizeAt(const std::vector<unsigned char> &d) {
  // Mode, two aspect bytes, depth and four saver bytes make 8. In a header from PiEnc with no
  // comment the mode is at 9, the extension length at 17 and the width at 17 + 2 + 3 = 22.
  size_t ext = piModeAt(d) + 8;
  return ext + 2 + (d[ext] << 8 | d[ext + 1]);
}
// Where the picture stream starts, after the palette of the file.
size_t piStreamAt(const std::vector<unsigned char> &d) {
  size_t m = piModeAt(d);
  // The palette takes three bytes a colour, 48 or 768 in all, and is absent when the high half of
  // the mode is not 0.
  size_t colours = d[m + 3] == 8 ? 256 : 16;
  return piSizeAt(d) + 4 + ((d[m] & 0xF0) ? 0 : 3 * colours);
}

std::vector<unsigned char> piWithSize(const std::string &sample, unsigned w, unsigned h) {
  std::vector<unsigned char> d = vt::readFile(vt::sample("pi/" + sample));
  size_t at = piSizeAt(d);
  vt::putBe16(d, at, w);
  vt::putBe16(d, at + 2, h);
  return d;
}

// Refused from the header through the error routine, as when the picture
// cannot be allocated: the old Gbuf is released with the load.
TEST_F(Pi, SizesOverThePictureLimitAreRefusedFromTheHeader) {
  struct Case {
    const char *what;
    std::vector<unsigned char> file;
    uint64_t limit;
  } cases[] = {
      {"65535 x 65535 from 70 bytes", piWithSize("DOT1.PI", 65535, 65535), DEFAULT_MAX_PIXELS},
      {"32767 x 32767 from 70 bytes", piWithSize("DOT1.PI", 32767, 32767), DEFAULT_MAX_PIXELS},
      {"16427 x 38720, a flipped byte", piWithSize("ROSE16.PI", 16427, 38720), DEFAULT_MAX_PIXELS},
      {"just over the default", piWithSize("DOT1.PI", vt::OverDefaultSide, vt::OverDefaultSide), DEFAULT_MAX_PIXELS},
      {"one pixel over a small limit", vt::readFile(vt::sample("pi/ROSE256.PI")), 70 * 46 - 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A good picture is loaded first, so that a null Gbuf below shows a release and not a buffer
    // that never existed. The limits come after it so that this decode does not run under them.
    ASSERT_EQ(pi_main(vt::sample("pi/W13.PI").c_str()), 1);
    std::string p = write(c.file);
    vt::PixelLimit limit(c.limit);
    vt::AllocLimit small((size_t)1 << 20);
    boxes.clear();
    Nofile = 0;
    EXPECT_EQ(pi_main(p.c_str()), 0);
    EXPECT_TRUE(vt::refusedByTheLimit(boxes));
    EXPECT_EQ(Gbuf, nullptr);
    EXPECT_EQ(FlGbuf, 0);
    EXPECT_EQ(FileBuf, nullptr);
    EXPECT_EQ(Nofile, 1u);
    EXPECT_EQ(Condition, 0);
  }
  ASSERT_EQ(pi_main(vt::sample("pi/ROSE256.PI").c_str()), 1);
  std::vector<int> whole = indices();
  vt::PixelLimit limit(70 * 46);
  boxes.clear();
  ASSERT_EQ(pi_main(vt::sample("pi/ROSE256.PI").c_str()), 1);
  EXPECT_TRUE(boxes.seen.empty());
  EXPECT_EQ(indices(), whole) << "a picture of exactly the limit is decoded as ever";
}

TEST_F(Pi, HeaderOnlyReadGivesTheDescriptionWithoutAPicture) {
  struct Case {
    const char *sample;
    unsigned w, h;  // patched into the header when not 0
  } cases[] = {{"ROSE256.PI", 0, 0}, {"JCMT16.PI", 0, 0}, {"DEFPAL.PI", 0, 0}, {"ASP21.PI", 0, 0},
               {"DOT1.PI", 65535, 65535}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.sample) + (c.w ? " patched" : ""));
    ASSERT_EQ(pi_main(vt::sample(std::string("pi/") + c.sample).c_str()), 1);
    std::string info1 = Info1, author = Author, com = Com_text;
    ULONG comment = Comment;
    LONG aspect = Aspect, colours = N_colors_o, w = c.w ? (LONG)c.w : CxOrg, h = c.h ? (LONG)c.h : CyOrg;
    std::vector<USHORT> hist(C_map_Org, C_map_Org + 32768);
    std::string p = write(c.w ? piWithSize(c.sample, c.w, c.h) : vt::readFile(vt::sample(std::string("pi/") + c.sample)));
    unsigned char *was = Gbuf;
    // Spoiled on purpose: the full decode has just set these, and without new values a header read
    // that set nothing would pass.
    CxOrg = CyOrg = 1;
    N_colors_o = 0;
    Info1[0] = 0;
    vt::HeaderOnlyRead headerOnly;
    vt::AllocLimit small((size_t)1 << 20);
    boxes.clear();
    ASSERT_EQ(pi_main(p.c_str()), 1);
    EXPECT_TRUE(boxes.seen.empty());
    EXPECT_EQ(CxOrg, w);
    EXPECT_EQ(CyOrg, h);
    EXPECT_EQ(Filetype, FT_PI);
    EXPECT_EQ(Info1, info1);
    EXPECT_STREQ(Info2, "");
    EXPECT_EQ(Author, author);
    EXPECT_EQ(Comment, comment);
    EXPECT_EQ(Com_text, com);
    EXPECT_EQ(Aspect, aspect);
    EXPECT_EQ(N_colors_o, colours) << "counted from the palette";
    EXPECT_TRUE(std::equal(hist.begin(), hist.end(), C_map_Org));
    EXPECT_EQ(Gbuf, was) << "no picture buffer";
    EXPECT_EQ(FlGbuf, 0);
    EXPECT_EQ(FileBuf, nullptr);
  }
}

// The rest of a cut picture keeps colour 0; what the data gave is the
// whole picture's.
TEST_F(Pi, FileCutShortStopsWhereTheDataEndAndFillsTheRest) {
  for (const char *sample : {"P640A.PI", "ROSE256.PI", "LOGO16.PI", "W641B.PI"}) {
    SCOPED_TRACE(sample);
    std::vector<unsigned char> full = vt::readFile(vt::sample(std::string("pi/") + sample));
    ASSERT_EQ(pi_main(vt::sample(std::string("pi/") + sample).c_str()), 1);
    vt::Rgb whole = vt::gbufRgb();
    // Colour 0 of the file's palette, taken from the full decode before the cut files replace
    // Gbuf.
    unsigned char fill[3] = {Gbuf[0], Gbuf[1], Gbuf[2]};
    size_t header = piStreamAt(full);
    size_t last = 0;
    // The first length leaves no byte of picture stream and the second leaves one, so the end is
    // also met before any pixel is known.
    for (size_t len : {header, header + 1, full.size() / 10, full.size() / 4, full.size() / 2, full.size() * 3 / 4,
                       full.size() * 9 / 10}) {
      SCOPED_TRACE(len);
      boxes.clear();
      ASSERT_EQ(pi_main(write(vt::cut(full, len)).c_str()), 1);
      EXPECT_TRUE(vt::endWarnedOnce(boxes));
      EXPECT_EQ(FlGbuf, 1);
      EXPECT_EQ(Cndit_p, Cndit_p2);
      vt::expectCutPicture(vt::gbufRgb(), whole, fill, 0, len >= full.size() / 4, &last);
    }
  }
}

// Seventy bytes that declare sixteen million pixels: the few pixels of
// the data, then colour 0. Zero bits past the end would have decoded a
// pattern of other colours over the whole area.
TEST_F(Pi, TinyFileOfAHugeAreaStopsAtTheEndOfItsData) {
  std::string p = write(piWithSize("DOT1.PI", 4000, 4000));
  boxes.clear();
  ASSERT_EQ(pi_main(p.c_str()), 1);
  EXPECT_TRUE(vt::endWarnedOnce(boxes));
  size_t n = (size_t)CxOrg * CyOrg, other = 0;
  ASSERT_EQ(n, 4000u * 4000u);
  for (size_t i = 0; i < n; i++) other += Gbuf[1024 + i] != 0;
  EXPECT_LT(other, 64u);
  EXPECT_EQ(Cndit_p, 4000 * 4000);
}

TEST_F(Pi, HugeSizeFromATinyFileIsBoundedByTheAllocator) {
  // Set back by hand at the end. The checks between are EXPECT, because a failed ASSERT would
  // return early and leave the 64 MiB limit on for later tests.
  pmSetAllocLimit((size_t)64 << 20);
  PiEnc e(16);
  e.header(65535, 65535);
  EXPECT_EQ(decode(e), 0);
  EXPECT_TRUE(boxes.has(7));
  EXPECT_EQ(Gbuf, nullptr);
  pmSetAllocLimit(0);
}

}  // namespace
