// The writers: BMP as the bitmap file image, RLE8 BMP, PPM, and the save
// thread. The display bitmaps are built here in the layout of Vbuf.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "testutil.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The bytes are read lowest first, as the BMP header stores them. The top byte is cast to ULONG
// before its shift, because shifting a promoted int by 24 could reach the sign bit.
ULONG rd32(const unsigned char *p) { return p[0] | (p[1] << 8) | (p[2] << 16) | ((ULONG)p[3] << 24); }
void wr32(Bytes &b, size_t at, ULONG v) {
  for (int i = 0; i < 4; i++) b[at + i] = (unsigned char)(v >> (8 * i));
}

// Sets Vbuf to the bitmap file image of a picture: rows top first, each
// pixel an index (8-bit) or R, G, B (24-bit).
void makeVbuf(int w, int h, int bits, const std::vector<Bytes> &rows, int nColors = 0) {
  // An 8-bit pixel takes one byte and a 24-bit pixel three. The caller must supply at least h rows
  // of at least this many bytes, since the copy below does not check their length.
  LONG rowBytes = bits == 8 ? w : 3 * w;
  // Stored rows are rounded up to a multiple of 4 bytes: 5 indexed pixels take 8 bytes, and 5 RGB
  // pixels take 16 instead of 15.
  LONG cxvr = (rowBytes + 3) & ~3;
  // Pixels start after the 14-byte file header, the 64-byte info header and, for 8-bit pictures, 4
  // bytes per colour. With 8 colours that is 78 + 32 = 110.
  ULONG off = 78 + (bits == 8 ? 4 * nColors : 0);
  ULONG size = off + (ULONG)cxvr * h;
  // Starting from zeros leaves the row padding, the compression field at 30 and the fourth byte of
  // each palette entry at 0 without further code.
  Bytes img(size, 0);
  img[0] = 'B';
  img[1] = 'M';
  wr32(img, 2, size);
  wr32(img, 10, off);
  wr32(img, 14, 64);
  wr32(img, 18, (ULONG)w);
  wr32(img, 22, (ULONG)h);
  img[26] = 1;
  img[28] = (unsigned char)bits;
  wr32(img, 34, (ULONG)cxvr * h);
  if (bits == 8) {
    wr32(img, 46, (ULONG)nColors);
    wr32(img, 50, (ULONG)nColors);
    for (int i = 0; i < nColors; i++) {
      // The three factors differ, so a swap of colour channels would show. The cast wraps large
      // products: red for index 40 is 280, stored as 24.
      img[78 + 4 * i] = (unsigned char)(i * 3);      // blue
      img[78 + 4 * i + 1] = (unsigned char)(i * 5);  // green
      img[78 + 4 * i + 2] = (unsigned char)(i * 7);  // red
      Palette[i].bBlue = img[78 + 4 * i];
      Palette[i].bGreen = img[78 + 4 * i + 1];
      Palette[i].bRed = img[78 + 4 * i + 2];
    }
  }
  for (int y = 0; y < h; y++) {
    // BMP stores the bottom row first, so with h = 3 picture row 0 goes to stored row 2.
    unsigned char *d = &img[off + (size_t)(h - 1 - y) * cxvr];
    for (int x = 0; x < w; x++) {
      if (bits == 8) {
        d[x] = rows[y][x];
      } else {
        // The input has R, G, B and the bitmap wants B, G, R, so the outer two bytes change places
        // and green stays.
        d[3 * x] = rows[y][3 * x + 2];
        d[3 * x + 1] = rows[y][3 * x + 1];
        d[3 * x + 2] = rows[y][3 * x];
      }
    }
  }
  // Vbuf is a global that outlives this call. The bitmap of the previous call is released here, so
  // tests may call makeVbuf repeatedly, but pointers into the old Vbuf are no longer valid
  // afterwards.
  myfree(Vbuf);
  Vbuf = (unsigned char *)mymalloc(size);
  memcpy(Vbuf, img.data(), size);
  // These globals describe the same bitmap as the header and have to change together with Vbuf.
  // CxVr is the padded row length in bytes, while CxV is the width in pixels.
  CxV = w;
  CyV = h;
  CxVr = cxvr;
  N_colors = bits == 8 ? nColors : 256;
  FlVbuf = 1;
}

// The length comes from the file size field at offset 2, so Vbuf must already hold a complete
// bitmap image, such as makeVbuf builds.
Bytes vbufBytes() { return Bytes(Vbuf, Vbuf + rd32(Vbuf + 2)); }

// Expands RLE8 rows back to pixels; fails on anything the encoding does not
// allow (bad absolute lengths, lost alignment, rows of the wrong length).
bool decodeRle8(const Bytes &f, size_t at, int cxvr, int h, std::vector<Bytes> &rows, std::string &why) {
  // Rows are collected in file order, which is bottom row first. On failure, rows holds what was
  // decoded up to that point and why names the reason.
  rows.clear();
  Bytes row;
  while (at + 1 < f.size()) {
    unsigned c = f[at], v = f[at + 1];
    at += 2;
    // A nonzero first byte is a repeat count for the second: 3, 7 gives 7, 7, 7. A zero first byte
    // makes the second a code: 0 ends a row, 1 ends the bitmap, and larger values start an
    // absolute run.
    if (c > 0) {
      row.insert(row.end(), c, (unsigned char)v);
    } else if (v == 0 || v == 1) {
      // The row must fill the padded length, not just the picture width, because the writers are
      // expected to encode the padding bytes too. A 5-pixel row has to decode to 8.
      if ((int)row.size() != cxvr) {
        why = "row of " + std::to_string(row.size());
        return false;
      }
      rows.push_back(row);
      row.clear();
      if (v == 1) break;
    } else {
      // In RLE8 the code 2 is a position jump, not a run, so an absolute run has at least 3
      // pixels. A jump is refused here because the writer is not expected to make one.
      if (v < 3 || v > 254 || at + v > f.size()) {
        why = "absolute run of " + std::to_string(v);
        return false;
      }
      row.insert(row.end(), f.begin() + (long)at, f.begin() + (long)(at + v));
      // Absolute runs are filled up to an even number of bytes. Five pixels advance the position
      // by 6, four by 4.
      at += v + (v & 1);
      if ((v & 1) && f[at - 1] != 0) {
        why = "pad byte not 0";
        return false;
      }
    }
  }
  if ((int)rows.size() != h) {
    why = "rows: " + std::to_string(rows.size());
    return false;
  }
  // The loop stops at the end of bitmap code, so a position short of the file size means that
  // something was written after it.
  if (at != f.size()) {
    why = "bytes after the end of bitmap";
    return false;
  }
  return true;
}

// GoogleTest builds a new fixture object for each test, so the message record and the directory
// are set up again each time. The tests look up message boxes in boxes, by number or as a whole.
class Save : public ::testing::Test {
protected:
  vt::Boxes boxes;
  std::string dir = vt::tempDir();
  std::string path(const char *name) { return dir + "/" + name; }
};

TEST_F(Save, BmpIsTheBitmapFileImage) {
  std::vector<Bytes> rows8 = {{1, 2, 3, 4, 5}, {5, 4, 3, 2, 1}, {0, 0, 7, 7, 0}};
  makeVbuf(5, 3, 8, rows8, 8);
  ASSERT_EQ(save_bmp(path("a.bmp").c_str()), 1);
  EXPECT_EQ(vt::readFile(path("a.bmp")), vbufBytes());
  std::vector<Bytes> rows24 = {Bytes(15, 9), Bytes(15, 200)};
  // One red byte differs from its neighbours, so the top left pixel is not grey and the stored
  // bytes depend on the channel order.
  rows24[0][0] = 1;
  makeVbuf(5, 2, 24, rows24);
  ASSERT_EQ(save_bmp(path("b.bmp").c_str()), 1);
  Bytes f = vt::readFile(path("b.bmp"));
  EXPECT_EQ(f, vbufBytes());
  // There is no palette, and each 15-byte row is stored as 16, which makes 78 + 32 = 110 bytes.
  EXPECT_EQ(f.size(), 78u + 16u * 2u);
  EXPECT_TRUE(boxes.seen.empty());
}

struct RleCase {
  Bytes pixels;  // one row; its length is a multiple of 4 unless padded
  int width;
  Bytes encoded;  // the row as encoded, end of line included
};

TEST_F(Save, Rle8Examples) {
  Bytes same256(256, 9);
  // One or two lone pixels become runs of length 1, since an absolute run needs three: 1, 2, 3, 3
  // gives 1 1, 1 2, 2 3. Five lone pixels use an absolute run plus a pad byte, and the three
  // padding zeros of that row follow as the run 3 0. A run of 256 splits into 255 and 1.
  const RleCase cases[] = {
      {{1, 2, 3, 4, 5}, 5, {0, 5, 1, 2, 3, 4, 5, 0, 3, 0, 0, 0}},
      {{1, 2, 3, 3}, 4, {1, 1, 1, 2, 2, 3, 0, 0}},
      {{1, 2, 3, 4, 4}, 5, {0, 3, 1, 2, 3, 0, 2, 4, 3, 0, 0, 0}},
      {same256, 256, {255, 9, 1, 9, 0, 0}},
      {{7, 7, 7, 7}, 4, {4, 7, 0, 0}},
      {{1, 2, 2, 2}, 4, {1, 1, 3, 2, 0, 0}},
      {{1, 2, 1, 2}, 4, {0, 4, 1, 2, 1, 2, 0, 0}},
      {{1, 2, 1, 2, 1, 2, 1, 1}, 8, {0, 6, 1, 2, 1, 2, 1, 2, 2, 1, 0, 0}},
  };
  for (const RleCase &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.pixels));
    makeVbuf(c.width, 1, 8, {c.pixels}, 16);
    ASSERT_EQ(save_R8bmp(path("r.bmp").c_str()), 1);
    Bytes f = vt::readFile(path("r.bmp"));
    ULONG off = rd32(&f[10]);
    Bytes want = c.encoded;
    want.back() = 1;  // the only row ends the bitmap
    // The pixel offset is taken from the written file itself, so the comparison covers the encoded
    // data alone and also fails on extra bytes at the end.
    EXPECT_EQ(Bytes(f.begin() + off, f.end()), want);
  }
}

// A stretch of 254 differing pixels is one absolute run at most; long runs
// of equal pixels split at 255; random rows decode back to the bitmap.
TEST_F(Save, Rle8RoundTrip) {
  // The fixed seed gives the same pictures on each run, so a failing round can be repeated.
  std::mt19937 rng(5);
  for (int round = 0; round < 40; round++) {
    int w = 1 + (int)(rng() % 700), h = 1 + (int)(rng() % 4);
    // The four kinds take turns, ten rounds each. Alternating pixels never form a run and force
    // absolute runs to split, while blocks of 300 equal pixels exceed the 255 limit and split as
    // 255 + 45 when a row holds a whole block.
    int kind = round % 4;
    std::vector<Bytes> rows(h, Bytes(w));
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        if (kind == 0) rows[y][x] = (unsigned char)(rng() % 3);          // short runs
        else if (kind == 1) rows[y][x] = (unsigned char)(x & 1);         // a long stretch
        else if (kind == 2) rows[y][x] = (unsigned char)((x / 300) & 1); // long runs
        else rows[y][x] = (unsigned char)(rng() % 2 ? x : rng() % 256);
      }
    SCOPED_TRACE("w=" + std::to_string(w) + " h=" + std::to_string(h) + " kind=" + std::to_string(kind));
    makeVbuf(w, h, 8, rows, 256);
    ASSERT_EQ(save_R8bmp(path("r.bmp").c_str()), 1);
    Bytes f = vt::readFile(path("r.bmp"));
    std::vector<Bytes> got;
    std::string why;
    // The padded length CxVr is passed instead of w, because the decoder counts the padding bytes
    // as part of a row.
    ASSERT_TRUE(decodeRle8(f, rd32(&f[10]), CxVr, h, got, why)) << why;
    for (int y = 0; y < h; y++) {
      // Decoded rows and Vbuf are both bottom row first, so row y is compared with stored row y
      // and nothing is flipped.
      Bytes stored(Vbuf + rd32(Vbuf + 10) + (size_t)y * CxVr, Vbuf + rd32(Vbuf + 10) + (size_t)(y + 1) * CxVr);
      ASSERT_EQ(got[y], stored) << "stored row " << y;
    }
  }
}

TEST_F(Save, Rle8Header) {
  std::vector<Bytes> rows = {{1, 1, 1, 2, 3, 4, 4}, {0, 1, 2, 3, 4, 5, 6}, {9, 9, 9, 9, 9, 9, 9}};
  makeVbuf(7, 3, 8, rows, 10);
  Bytes v = vbufBytes();
  ASSERT_EQ(save_R8bmp(path("h.bmp").c_str()), 1);
  Bytes f = vt::readFile(path("h.bmp"));
  ULONG off = rd32(&v[10]);
  // This must stop the test on a short file, because the checks below index the header and the
  // last two bytes directly.
  ASSERT_GT(f.size(), off + 2);
  EXPECT_EQ(rd32(&f[2]), f.size());
  // Compression 1 marks the data as RLE8. The image size at 34 must then be the encoded length,
  // not the size of the bitmap in memory.
  EXPECT_EQ(rd32(&f[30]), 1u);
  EXPECT_EQ(rd32(&f[34]), f.size() - off);
  EXPECT_EQ(f[f.size() - 2], 0);
  EXPECT_EQ(f[f.size() - 1], 1);
  // Every other header byte and the palette are Vbuf's.
  for (size_t i = 0; i < off; i++) {
    // Only three fields may differ from Vbuf: file size at 2, compression at 30 and image size at
    // 34. Each is 4 bytes long, so the last two cover bytes 30 to 37.
    if ((i >= 2 && i < 6) || (i >= 30 && i < 38)) continue;
    EXPECT_EQ(f[i], v[i]) << "byte " << i;
  }
  // Bottom row first; the earlier rows end with 0, 0.
  std::vector<Bytes> got;
  std::string why;
  ASSERT_TRUE(decodeRle8(f, off, 8, 3, got, why)) << why;
  // Rows are 7 pixels wide, so each decoded row carries one padding zero as its eighth byte.
  EXPECT_EQ(got[0], Bytes({9, 9, 9, 9, 9, 9, 9, 0}));
  EXPECT_EQ(got[2], Bytes({1, 1, 1, 2, 3, 4, 4, 0}));
  EXPECT_TRUE(boxes.seen.empty());
}

TEST_F(Save, PpmHeaderAndRows) {
  // Filename, CxOrg and CyOrg are set because the writer puts them in the second comment line of
  // the PPM header.
  mystrlcpy(Filename, "/pics/A.PIC", sizeof Filename);
  CxOrg = 640;
  CyOrg = 400;
  makeVbuf(640, 400, 24, std::vector<Bytes>(400, Bytes(640 * 3, 0)));
  ASSERT_EQ(save_ppm(path("a.ppm").c_str(), Hab), 1);
  Bytes f = vt::readFile(path("a.ppm"));
  std::string head = "P6\n# Saver: Vumex Ver.0.38\n# /pics/A.PIC  640 x 400\n640 400\n255\n";
  ASSERT_GE(f.size(), head.size());
  EXPECT_EQ(std::string(f.begin(), f.begin() + (long)head.size()), head);
  // A row of 640 pixels is 1920 bytes, already a multiple of 4, so this size could not reveal
  // padding in the output. The 5-pixel picture below does that.
  EXPECT_EQ(f.size(), head.size() + 640u * 400u * 3u);

  // Top row first, R G B, no padding (5 pixels: 15 of 16 stored bytes).
  std::vector<Bytes> rows(3, Bytes(15));
  // The values differ for each byte of the picture (0 to 14, 50 to 64, 100 to 114), so a swapped
  // row or channel cannot go unnoticed.
  for (int y = 0; y < 3; y++)
    for (int i = 0; i < 15; i++) rows[y][i] = (unsigned char)(y * 50 + i);
  makeVbuf(5, 3, 24, rows);
  ASSERT_EQ(save_ppm(path("b.ppm").c_str(), Hab), 1);
  vt::Rgb got;
  ASSERT_TRUE(vt::readPpm(path("b.ppm"), got));
  EXPECT_EQ(got.w, 5);
  EXPECT_EQ(got.h, 3);
  Bytes want;
  for (const Bytes &r : rows) want.insert(want.end(), r.begin(), r.end());
  EXPECT_EQ(got.px, want);

  // A line break in the loaded file's name stays inside the comment line.
  mystrlcpy(Filename, "/pics/evil\n99 99\n.PIC", sizeof Filename);
  ASSERT_EQ(save_ppm(path("c.ppm").c_str(), Hab), 1);
  // If the line breaks were written as they are, 99 99 would stand on a line of its own and be
  // read as the picture size.
  ASSERT_TRUE(vt::readPpm(path("c.ppm"), got));
  EXPECT_EQ(got.w, 5);
  EXPECT_EQ(got.h, 3);
  Bytes c = vt::readFile(path("c.ppm"));
  // Each line break is expected as a question mark. The size in the comment is still 640 x 400,
  // since it comes from CxOrg and CyOrg, which makeVbuf does not touch.
  EXPECT_NE(std::string(c.begin(), c.end()).find("# /pics/evil?99 99?.PIC  640 x 400\n"), std::string::npos);
}

TEST_F(Save, FileThatCannotBeCreated) {
  makeVbuf(4, 1, 8, {{1, 2, 3, 4}}, 4);
  std::string bad = dir + "/no/such/dir/x.bmp";
  for (int kind = 0; kind < 3; kind++) {
    boxes.clear();
    int r = kind == 0 ? save_bmp(bad.c_str()) : kind == 1 ? save_R8bmp(bad.c_str()) : 0;
    // The PPM case comes last because it replaces the 8-bit bitmap, which the first two writers
    // use, with a 24-bit one.
    if (kind == 2) {
      makeVbuf(4, 1, 24, {Bytes(12, 1)});
      r = save_ppm(bad.c_str(), Hab);
    }
    EXPECT_EQ(r, 0);
    // Clearing boxes in each round makes this count belong to one writer: exactly one message 2
    // per failed save.
    EXPECT_EQ(boxes.count(2), 1u);
  }
}

// A full device: message 2, and the device itself is left alone.
TEST_F(Save, WriteErrorReportsSaveFailed) {
  struct stat st;
  // On Linux, /dev/full can be opened but refuses each write as if the disk had no space left, so
  // the failure comes after the open succeeded.
  if (stat("/dev/full", &st) != 0) GTEST_SKIP() << "no /dev/full";
  makeVbuf(64, 64, 24, std::vector<Bytes>(64, Bytes(192, 3)));
  boxes.clear();
  EXPECT_EQ(save_ppm("/dev/full", Hab), 0);
  EXPECT_EQ(boxes.count(2), 1u);
  boxes.clear();
  EXPECT_EQ(save_bmp("/dev/full"), 0);
  EXPECT_EQ(boxes.count(2), 1u);
  // The path must still exist, which shows that a failed save did not remove what it was writing
  // to.
  EXPECT_EQ(stat("/dev/full", &st), 0);
}

// What the save thread's WM_SAVEDONE finds.
struct Sent {
  HWND hwnd = 0;
  ULONG msg = 0;
  // The start value 99 is neither 0 nor 1, so a lock count that was never queried cannot pass for
  // a real one.
  ULONG saveCount = 99;
  int calls = 0;
};
// The send hook is a plain function without a user pointer, so its findings go through a global.
Sent gSent;
MRESULT recordSend(HWND hwnd, ULONG msg, MPARAM, MPARAM) {
  gSent.hwnd = hwnd;
  gSent.msg = msg;
  gSent.calls++;
  // The lock is queried inside the send call, because its state at that moment is what the test
  // wants to know; after the thread has ended it would be too late.
  DosQueryMutexSem(HmtxSave, nullptr, nullptr, &gSent.saveCount);
  return (MRESULT)0;
}

TEST_F(Save, ThreadRunsTheWriterAndReportsDone) {
  PmWindowBackend backend = {};
  backend.sendMsg = recordSend;
  pmSetWindowBackend(&backend);
  HWND oldHwnd = Hwnd;
  Hwnd = 0x1234;
  // Kind 0 asks for BMP, 1 for RLE8 and 0x11 for PPM. The last case has an absolute name in a
  // directory that does not exist, to see that a failed save is reported done as well.
  struct Case {
    USHORT kind;
    int bits;
    const char *name;
  } cases[] = {{0, 8, "k0.bmp"}, {1, 8, "k1.bmp"}, {0x11, 24, "k11.ppm"}, {0, 24, "/no/such/dir/x.bmp"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.bits == 8) makeVbuf(6, 2, 8, {{1, 1, 2, 3, 4, 4}, {0, 0, 0, 0, 0, 0}}, 5);
    else makeVbuf(6, 2, 24, {Bytes(18, 7), Bytes(18, 8)});
    SaveRequest rq = {};
    rq.kind = c.kind;
    // Names that begin with a slash are used as they are; the others are placed in the test's
    // directory.
    mystrlcpy(rq.name, c.name[0] == '/' ? c.name : path(c.name).c_str(), sizeof rq.name);
    gSent = Sent();
    boxes.clear();
    TID tid;
    ASSERT_EQ(DosCreateThread(&tid, saveThread, &rq, 0, 8192), (APIRET)NO_ERROR);
    // The wait must come before the checks: the thread works on rq, which lives on this stack, and
    // gSent is complete only once the thread has ended.
    DosWaitThread(&tid, DCWW_WAIT);
    EXPECT_EQ(gSent.calls, 1);
    EXPECT_EQ(gSent.hwnd, (HWND)0x1234);
    EXPECT_EQ(gSent.msg, (ULONG)WM_SAVEDONE);
    EXPECT_EQ(gSent.saveCount, 1u);  // sent while the save lock is held
    ULONG count = 99;
    DosQueryMutexSem(HmtxSave, nullptr, nullptr, &count);
    // A count of 0 after the thread's end means the lock was released again, including after a
    // failed save.
    EXPECT_EQ(count, 0u);
    Bytes f = vt::readFile(rq.name);
    if (c.name[0] == '/') {
      EXPECT_EQ(boxes.count(2), 1u);
    } else if (c.kind == 0) {
      EXPECT_EQ(f, vbufBytes());
    } else if (c.kind == 1) {
      ASSERT_GT(f.size(), 78u);
      EXPECT_EQ(rd32(&f[30]), 1u);
    } else {
      ASSERT_GT(f.size(), 2u);
      EXPECT_EQ(f[0], 'P');
      EXPECT_EQ(f[1], '6');
    }
  }
  Hwnd = oldHwnd;
  // The backend is a local variable whose address was handed over at the start, so it is withdrawn
  // before the function returns.
  pmSetWindowBackend(nullptr);
}

// A picture of runs and noise in turn, so that every kind of RLE8 item
// occurs, rows top first.
std::vector<Bytes> patternRows(int w, int h, int bits, unsigned seed) {
  // The recorded sizes and hashes in NormalSavesKeepTheirBytes depend on this exact sequence. A
  // change to the seed use, the number of draws or the formulas below would invalidate them.
  std::mt19937 rng(seed);
  int bpp = bits == 8 ? 1 : 3;
  std::vector<Bytes> rows(h, Bytes((size_t)w * bpp));
  for (int y = 0; y < h; y++) {
    unsigned char v = 0;
    for (size_t i = 0; i < rows[y].size(); i++) {
      unsigned r = rng();
      // Here i counts bytes, not pixels. In rows 0 to 6, bytes 0 to 39 are noise and 40 to 119 are
      // runs, then it repeats. From row 7 the first noise block moves to bytes 80 to 119.
      if ((i / 40 + (size_t)y / 7) % 3 == 0) v = (unsigned char)r;  // noise
      else if (r % 29 == 0) v = (unsigned char)(r >> 8);              // runs
      rows[y][i] = v;
    }
  }
  return rows;
}

// What the writers made of these bitmaps before they went through a new
// file: the same bytes, block boundaries crossed.
TEST_F(Save, NormalSavesKeepTheirBytes) {
  // The BMP sizes can be checked by hand: 5 x 3 with 256 colours is 78 + 1024 + 3 * 8 = 1126. The
  // RLE8 sizes depend on the pattern.
  struct Case {
    int w, h, bits;
    unsigned seed;
    int writer;  // 0 BMP, 1 RLE8, 2 PPM
    size_t size;
    const char *sha;
  } cases[] = {
      {5, 3, 8, 1, 0, 1126, "58ac030b0c8653a81277086d5a76aedc134d8d920993ddedbc706618a4b4f177"},
      {5, 3, 8, 1, 1, 1138, "aa763abe8725b75b5d3664638b6aeec9700f0a2832c1762d68c4907e818592a7"},
      {1300, 900, 8, 2, 0, 1171102, "3a0678a747aca928a84bc0158e4976d4c2da7640a4ae9989cf7fd3c32a1c9674"},
      {1300, 900, 8, 2, 1, 487700, "a9b98e561a9b72545a77412f0f7e613f8f66582afddcfce74228716d3fcdac96"},
      {13, 20000, 8, 3, 1, 209056, "5f26e3dcef293af14bd9645370160ad6aaf730614f0d56b9e2f8072a975f76f1"},
      {2500, 1400, 8, 6, 1, 1453088, "0764cb4e2649cb9a209c6367246a81102173789ea1ad3d428ef301d242536244"},
      {7, 3, 24, 4, 0, 150, "2731288f3e3aba5117c903360e2f7ef17e4b224def2155ef667fd4804d1ace76"},
      {7, 3, 24, 4, 2, 126, "1dc2275443217116f325e43e1301a7c688d92f272a73a9dd8cd85f710062ae60"},
      {700, 500, 24, 5, 0, 1050078, "f31c03db832c876d5da50685bf737f33f32aa143bbbf96ce36bcf9587351ff47"},
      {700, 500, 24, 5, 2, 1050067, "ee4483364ff9219e51d1d35a68764412843c0749b7baeed2fe615090a7b8a465"},
  };
  // The name and original size are part of the PPM header, so the PPM sizes and hashes hold only
  // for these values.
  mystrlcpy(Filename, "/pics/GOLD.PIC", sizeof Filename);
  CxOrg = 320;
  CyOrg = 200;
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + "x" + std::to_string(c.bits) + " writer " +
                 std::to_string(c.writer));
    makeVbuf(c.w, c.h, c.bits, patternRows(c.w, c.h, c.bits, c.seed), c.bits == 8 ? 256 : 0);
    std::string f = path("gold");
    int r = c.writer == 0 ? save_bmp(f.c_str()) : c.writer == 1 ? save_R8bmp(f.c_str()) : save_ppm(f.c_str(), Hab);
    ASSERT_EQ(r, 1);
    Bytes got = vt::readFile(f);
    EXPECT_EQ(got.size(), c.size);
    EXPECT_EQ(vt::sha256Hex(got), c.sha);
  }
  EXPECT_TRUE(boxes.seen.empty());
}

// Other programs open what the writers make.
std::string tool(const char *name) {
  for (const char *d : {"/usr/bin/", "/usr/local/bin/"}) {
    std::string p = std::string(d) + name;
    if (access(p.c_str(), X_OK) == 0) return p;
  }
  return "";
}

TEST_F(Save, ImageMagickOpensTheFiles) {
  std::string identify = tool("identify"), convert = tool("convert");
  if (identify.empty() || convert.empty()) GTEST_SKIP() << "ImageMagick is not installed";
  std::vector<Bytes> idx = {{0, 1, 2, 3, 4}, {4, 4, 4, 1, 0}, {2, 2, 2, 2, 2}};
  std::vector<Bytes> rgb(3, Bytes(15));
  // Values above 255 wrap in the cast: the last byte of the bottom row is 140 + 154 = 294, stored
  // as 38.
  for (int y = 0; y < 3; y++)
    for (int i = 0; i < 15; i++) rgb[y][i] = (unsigned char)(y * 70 + i * 11);
  struct Case {
    const char *name;
    int bits;
    int kind;
  } cases[] = {{"i8.bmp", 8, 0}, {"r8.bmp", 8, 1}, {"i24.bmp", 24, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.bits == 8) makeVbuf(5, 3, 8, idx, 5);
    else makeVbuf(5, 3, 24, rgb);
    std::string file = path(c.name);
    ASSERT_EQ(c.kind == 1 ? save_R8bmp(file.c_str()) : save_bmp(file.c_str()), 1);
    std::string out = path("out.txt"), ppm = path("out.ppm");
    // The format ends without a line break, so the output file must hold exactly the two numbers.
    // The quotes keep the shell from splitting the paths.
    std::string cmd = identify + " -format '%w %h' '" + file + "' > '" + out + "' 2>/dev/null";
    ASSERT_EQ(system(cmd.c_str()), 0);
    Bytes t = vt::readFile(out);
    EXPECT_EQ(std::string(t.begin(), t.end()), "5 3");
    // The ppm: prefix fixes the output format, and depth 8 asks for one byte per channel, which is
    // what the size check below counts on.
    cmd = convert + " '" + file + "' -depth 8 'ppm:" + ppm + "' 2>/dev/null";
    ASSERT_EQ(system(cmd.c_str()), 0);
    vt::Rgb got;
    ASSERT_TRUE(vt::readPpm(ppm, got));
    ASSERT_EQ(got.px.size(), 5u * 3u * 3u);
    if (c.bits == 24) {
      Bytes want;
      for (const Bytes &r : rgb) want.insert(want.end(), r.begin(), r.end());
      EXPECT_EQ(got.px, want);
      continue;
    }
    // ImageMagick takes the palette of this header as 3-byte entries, so
    // only the indices are compared: equal indices, equal colours, and
    // different indices, different colours.
    std::map<int, std::vector<unsigned char>> colour;
    for (int y = 0; y < 3; y++)
      for (int x = 0; x < 5; x++) {
        std::vector<unsigned char> px(got.px.begin() + 3 * (y * 5 + x), got.px.begin() + 3 * (y * 5 + x) + 3);
        auto it = colour.find(idx[y][x]);
        // The first pixel with an index records its colour, and later pixels with that index must
        // match it.
        if (it == colour.end()) colour[idx[y][x]] = px;
        else EXPECT_EQ(it->second, px) << x << "," << y;
      }
    // Each pair of indices is compared once. With indices 0 to 4 in use that makes 10 pairs.
    for (auto a = colour.begin(); a != colour.end(); ++a)
      for (auto b = std::next(a); b != colour.end(); ++b) EXPECT_NE(a->second, b->second);
  }
}

// The converter's writers on a real picture: 24-bit BMP and PPM keep its
// pixels; the 8-bit RLE8 file opens with the picture's size.
TEST_F(Save, ConverterFilesOpenElsewhere) {
  std::string in = vt::sample("pnm/ROSE_R.PPM");
  const char *ref = "ROSE_R.PPM.netpbm.ppm";
  std::string err;
  ASSERT_EQ(vt::runConv({"--format", "ppm", in, path("c.ppm")}, &err), 0) << err;
  vt::Rgb got;
  ASSERT_TRUE(vt::readPpm(path("c.ppm"), got));
  EXPECT_EQ(got.w, 70);
  EXPECT_EQ(got.h, 46);
  EXPECT_TRUE(vt::sameAsReference(got, ref));
  ASSERT_EQ(vt::runConv({in, path("c.bmp")}, &err), 0) << err;
  ASSERT_EQ(vt::runConv({"--depth", "256", "--format", "rle8", in, path("c8.bmp")}, &err), 0) << err;
  Bytes r8 = vt::readFile(path("c8.bmp"));
  ASSERT_GT(r8.size(), 80u);
  EXPECT_EQ(rd32(&r8[30]), 1u);

  // The checks above need no outside program, so a skip here leaves out only the part that does.
  std::string identify = tool("identify"), convert = tool("convert");
  if (identify.empty() || convert.empty()) GTEST_SKIP() << "ImageMagick is not installed";
  for (const char *f : {"c.bmp", "c8.bmp"}) {
    SCOPED_TRACE(f);
    std::string out = path("id.txt");
    std::string cmd = identify + " -format '%w %h' '" + path(f) + "' > '" + out + "' 2>/dev/null";
    ASSERT_EQ(system(cmd.c_str()), 0);
    Bytes t = vt::readFile(out);
    EXPECT_EQ(std::string(t.begin(), t.end()), "70 46");
  }
  std::string cmd = convert + " '" + path("c.bmp") + "' -depth 8 'ppm:" + path("back.ppm") + "' 2>/dev/null";
  ASSERT_EQ(system(cmd.c_str()), 0);
  ASSERT_TRUE(vt::readPpm(path("back.ppm"), got));
  // The BMP, read back by another program, must match the same reference as the PPM written
  // directly.
  EXPECT_TRUE(vt::sameAsReference(got, ref));
}

}  // namespace
