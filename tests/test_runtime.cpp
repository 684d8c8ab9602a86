// The shared runtime: the primitives behave as their standard counterparts,
// with the few rules callers rely on.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "testutil.h"

TEST(Runtime, MemcmpComparesUnsignedAndZeroCountIsEqual) {
  unsigned char a[] = {1, 0x80}, b[] = {1, 0x7F};
  EXPECT_EQ(mymemcmp(a, b, 0), 0);
  EXPECT_GT(mymemcmp(a, b, 2), 0);
  EXPECT_LT(mymemcmp(b, a, 2), 0);
  EXPECT_EQ(mymemcmp(a, a, 2), 0);
}

// A clear by handing pages back clears just the bytes asked, whether they
// start and end inside a page or on its edge, in a memory object or the heap.
TEST(Runtime, ZeroPagesClearsExactlyTheBytesAsked) {
  const size_t page = 4096;
  struct Case {
    size_t at, size;
  } cases[] = {{0, 0}, {5, 100}, {0, page}, {1, page}, {page - 1, 2}, {16, 16 * page}, {page, 3 * page}, {7, 5 * page + 9}};
  for (bool heap : {false, true}) {
    size_t total = 20 * page;
    unsigned char *block = heap ? (unsigned char *)malloc(total) : (unsigned char *)mymalloc(total);
    ASSERT_NE(block, nullptr);
    for (const Case &c : cases) {
      SCOPED_TRACE(std::to_string(c.at) + " + " + std::to_string(c.size) + (heap ? " heap" : ""));
      memset(block, 0xC3, total);
      myzeropages(block + c.at, c.size);
      size_t wrong = 0;
      for (size_t i = 0; i < total; i++) wrong += block[i] != (i >= c.at && i < c.at + c.size ? 0 : 0xC3);
      EXPECT_EQ(wrong, 0u);
    }
    heap ? free(block) : myfree(block);
  }
}

TEST(Runtime, OpenFlagsMapToTheSystem) {
  std::string dir = vt::tempDir();
  std::string f = dir + "/x.bin";
  // Mode 0 never creates.
  EXPECT_EQ(myopen(f.c_str(), MYO_RDONLY, 0), -1);
  int h = myopen(f.c_str(), MYO_WRONLY | MYO_BINARY | MYO_CREAT | MYO_TRUNC, 0x180);
  ASSERT_GE(h, 0);
  EXPECT_EQ(mywrite(h, "abcdef", 6), 6);
  EXPECT_EQ(myfilelength(h), 6);
  EXPECT_EQ(myclose(h), 0);
  // Truncation on a second write.
  h = myopen(f.c_str(), MYO_WRONLY | MYO_BINARY | MYO_CREAT | MYO_TRUNC, 0x180);
  ASSERT_GE(h, 0);
  EXPECT_EQ(mywrite(h, "xy", 2), 2);
  myclose(h);
  h = myopen(f.c_str(), MYO_RDONLY | MYO_BINARY, 0);
  ASSERT_GE(h, 0);
  char buf[8] = {};
  EXPECT_EQ(myread(h, buf, sizeof buf), 2);
  EXPECT_EQ(myread(h, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "xy");
  myclose(h);
  // Exclusive creation of an existing file fails.
  EXPECT_EQ(myopen(f.c_str(), MYO_WRONLY | MYO_CREAT | MYO_EXCL, 0x180), -1);
  // A directory is not a file to open.
  EXPECT_EQ(myopen(dir.c_str(), MYO_RDONLY, 0), -1);
  EXPECT_EQ(myfopen(dir.c_str(), "rb"), nullptr);
  FILE *s = myfopen(f.c_str(), "rb");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(myfread(buf, 1, 8, s), 2u);
  EXPECT_EQ(myfclose(s), 0);
}

TEST(Runtime, StringPrimitives) {
  char b[32] = "C:/PICS/ISLAND.PIC";
  EXPECT_EQ(mystrrchr(b, '.') - b, 14);
  EXPECT_EQ(mystrrchr("NODOT", '.'), nullptr);
  EXPECT_EQ(mystrlen(b), 18u);
  EXPECT_EQ(mystrstr(b, "LAND") - b, 10);
  char small[6];
  EXPECT_EQ(mystrlcpy(small, "abcdefgh", sizeof small), 0);
  EXPECT_STREQ(small, "abcde");
  EXPECT_EQ(mystrlcpy(small, "abc", sizeof small), 1);
  EXPECT_EQ(mystrlcat(small, "de", sizeof small), 1);
  EXPECT_EQ(mystrlcat(small, "f", sizeof small), 0);
  EXPECT_STREQ(small, "abcde");
  char fmt[8];
  EXPECT_EQ(mysnprintf(fmt, sizeof fmt, "%d x %d", 640, 400), 9);
  EXPECT_STREQ(fmt, "640 x 4");
}

TEST(Runtime, ShiftJisBecomesUtf8AndUtf8StaysAsItIs) {
  struct Case {
    const char *in;
    const char *out;
  } cases[] = {
      {"\x93\xfa\x96\x7b", "日本"},           // Shift_JIS
      {"ABC \x83\x65\x83\x58\x83\x67", "ABC テスト"},
      {"\xb1\xb2", "ｱｲ"},                      // half-width katakana
      {"日本語", "日本語"},                    // already UTF-8
      {"plain", "plain"},
      {"\x81", "?"},                           // a lead byte cut off at the end
      // Shift_JIS once misread as Latin-1 and stored as UTF-8 (C1 controls give it away)
      {"\xc2\x83\x54\xc2\x83\xc2\x93\xc2\x83\x76\xc2\x83\xc2\x8b", "サンプル"},
      {"caf\xc3\xa9 \xc2\xbd", "café ½"},        // Latin-1 letters without controls stay
  };
  for (const Case &c : cases) {
    char out[64];
    mysjis2utf8(out, sizeof out, c.in, strlen(c.in));
    EXPECT_STREQ(out, c.out) << c.in;
  }
  // A small buffer never holds half a character.
  char tiny[5];
  mysjis2utf8(tiny, sizeof tiny, "\x93\xfa\x96\x7b", 4);
  EXPECT_STREQ(tiny, "日");
}
