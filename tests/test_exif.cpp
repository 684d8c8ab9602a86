// JPEG pictures turned upright as their Exif orientation says: the reader
// on both byte orders and on damaged blocks, the turn of every layout, and
// the load, the converter, the decoding library and the setting that keeps
// the picture as stored.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "exif.h"
#include "pngread.h"
#include "testutil.h"
#include "vumexcodec.h"

namespace {

typedef std::vector<unsigned char> Bytes;

// ---- pictures --------------------------------------------------------------------
// Every pixel its own colour, so that each of the eight orientations gives
// a different picture.
vt::Rgb pattern(int w, int h) {
  // Red rises with the column and green with the row, both from 40 up to at most 239. For 3 x 2
  // the columns get red 40, 106 and 173 and the rows green 40 and 140. Blue mixes both
  // coordinates, so it can tell the turns apart when it is compressed alone as gray.
  vt::Rgb p;
  p.w = w;
  p.h = h;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      p.px.push_back((unsigned char)(40 + 200 * x / w));
      p.px.push_back((unsigned char)(40 + 200 * y / h));
      p.px.push_back((unsigned char)((x * 7 + y * 13) % 64 * 4));
    }
  return p;
}

// The picture as a JPEG of the system's library: quality 100, no
// subsampling, JFIF marker first; with gray, its blue channel alone.
Bytes compress(const vt::Rgb &p, bool gray = false) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  // The error manager must be in place before jpeg_create_compress, which already reports its
  // failures through it.
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char *out = nullptr;
  unsigned long outSize = 0;
  // With out null the library allocates the buffer itself and may replace it as the data grows, so
  // out and outSize hold the finished picture only after jpeg_finish_compress.
  jpeg_mem_dest(&c, &out, &outSize);
  c.image_width = (JDIMENSION)p.w;
  c.image_height = (JDIMENSION)p.h;
  c.input_components = gray ? 1 : 3;
  c.in_color_space = gray ? JCS_GRAYSCALE : JCS_RGB;
  // The defaults depend on in_color_space, so that is set before this call. The call also resets
  // quality and sampling factors, so both are changed after it.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 100, TRUE);
  // For colour the defaults halve the chroma in both directions. Factors of 1 throughout keep one
  // chroma sample per pixel, so neighbouring pixels do not blend into one colour.
  for (int i = 0; i < c.num_components; i++) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
  jpeg_start_compress(&c, TRUE);
  std::vector<unsigned char> line((size_t)p.w * 3);
  while (c.next_scanline < c.image_height) {
    const unsigned char *in = &p.px[(size_t)c.next_scanline * p.w * 3];
    if (gray)
      for (int x = 0; x < p.w; x++) line[x] = in[3 * x + 2];
    // A colour row is handed over straight from the picture. The cast drops const only because the
    // library's row type lacks it; the compressor just reads the samples.
    JSAMPROW row = gray ? line.data() : (JSAMPROW)in;
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  Bytes jpeg(out, out + outSize);
  // The buffer of jpeg_mem_dest belongs to the caller and jpeg_destroy_compress does not release
  // it, hence the copy into jpeg and the free here.
  free(out);
  jpeg_destroy_compress(&c);
  return jpeg;
}

// ---- Exif blocks ---------------------------------------------------------------------
void put16(Bytes &b, bool intel, uint32_t v) {
  unsigned char lo = (unsigned char)v, hi = (unsigned char)(v >> 8);
  b.push_back(intel ? lo : hi);
  b.push_back(intel ? hi : lo);
}
// The halves swap places as well as the bytes within them: 0x100 becomes 00 01 00 00 for Intel and
// 00 00 01 00 otherwise.
void put32(Bytes &b, bool intel, uint32_t v) {
  put16(b, intel, intel ? v & 0xFFFF : v >> 16);
  put16(b, intel, intel ? v >> 16 : v & 0xFFFF);
}

// One directory entry, 12 bytes once written: tag and type of two bytes, count and value of four.
// The patch offsets in the damage test count on that size.
struct Entry {
  uint16_t tag, type;
  uint32_t count, value;
};

// A TIFF block of one directory at offset 8; a SHORT value sits in the
// first two bytes of its field.
Bytes tiff(bool intel, const std::vector<Entry> &entries) {
  Bytes t = {(unsigned char)(intel ? 'I' : 'M'), (unsigned char)(intel ? 'I' : 'M')};
  put16(t, intel, 42);
  put32(t, intel, 8);
  put16(t, intel, (uint32_t)entries.size());
  for (const Entry &e : entries) {
    put16(t, intel, e.tag);
    put16(t, intel, e.type);
    put32(t, intel, e.count);
    // Big-endian order makes this branch necessary: orientation 6 must be stored as 00 06 00 00,
    // while put32 would write 00 00 00 06 and leave 0 in the first two bytes. In Intel order both
    // ways give the same bytes.
    if (e.type == 3 && e.count == 1) {
      put16(t, intel, e.value);
      put16(t, intel, 0);
    } else {
      put32(t, intel, e.value);
    }
  }
  put32(t, intel, 0);  // no next directory
  return t;
}

// A camera's directory: width and height first, the orientation among them.
Bytes cameraTiff(bool intel, int orientation) {
  // The block is 62 bytes long: 8 of header, 2 of entry count, 4 entries of 12 and 4 for the next
  // directory. The orientation is the third entry and starts at 10 + 24 = 34. The last entry is a
  // RATIONAL whose value is an offset, 0x100, beyond the block, which must not disturb the reading
  // of the orientation.
  return tiff(intel, {{0x0100, 4, 1, 640}, {0x0101, 4, 1, 480}, {0x0112, 3, 1, (uint32_t)orientation},
                      {0x011A, 5, 1, 0x100}});
}

// The segment of body under marker, its length field as given (or the
// body's own).
Bytes segment(unsigned char marker, const Bytes &body, long lengthField = -1) {
  // A JPEG segment's length counts its own two bytes but not the marker, and is big-endian
  // whatever order the TIFF block inside uses. A given lengthField is written as it is, so it may
  // contradict the body.
  size_t len = lengthField >= 0 ? (size_t)lengthField : body.size() + 2;
  Bytes s = {0xFF, marker, (unsigned char)(len >> 8), (unsigned char)len};
  s.insert(s.end(), body.begin(), body.end());
  return s;
}

// The offsets inside the TIFF block count from its own first byte, after these six signature
// bytes.
Bytes exifBody(const Bytes &tiffBlock) {
  Bytes b = {'E', 'x', 'i', 'f', 0, 0};
  b.insert(b.end(), tiffBlock.begin(), tiffBlock.end());
  return b;
}

// The JPEG with seg put after the start of image (after its JFIF marker
// with afterJfif).
Bytes withSegment(const Bytes &jpeg, const Bytes &seg, bool afterJfif = false) {
  size_t at = 2;
  // The length at bytes 4 and 5 includes itself, so the next segment starts at 4 plus that length:
  // a JFIF segment of length 16 ends at offset 20. Without a JFIF marker the segment goes right
  // after the two bytes of the start of image.
  if (afterJfif && jpeg[3] == 0xE0) at = 4 + ((size_t)jpeg[4] << 8 | jpeg[5]);
  Bytes o(jpeg.begin(), jpeg.begin() + (long)at);
  o.insert(o.end(), seg.begin(), seg.end());
  o.insert(o.end(), jpeg.begin() + (long)at, jpeg.end());
  return o;
}

// The reader on a block of exactly the bytes, so that any read past them
// is the sanitizer's.
int orientationOf(const Bytes &b) {
  // An empty input still gets one byte, so the reader receives a valid pointer together with size
  // 0. The memcpy is skipped then because data() of an empty vector may be null.
  std::unique_ptr<unsigned char[]> copy(new unsigned char[b.size() ? b.size() : 1]);
  if (!b.empty()) memcpy(copy.get(), b.data(), b.size());
  return exifOrientation(copy.get(), b.size());
}

// ---- the turns as a viewer shows them ----------------------------------------------------
// The upright picture's pixel (x, y) as the stored picture's pixel, written
// from the orientation's meaning: where the stored first row and first
// column belong.
vt::Rgb upright(const vt::Rgb &s, int o) {
  vt::Rgb r;
  // Orientations 5 to 8 exchange rows and columns, so width and height change places; 1 to 4 keep
  // the shape.
  bool swap = o >= 5;
  r.w = swap ? s.h : s.w;
  r.h = swap ? s.w : s.h;
  r.px.resize(s.px.size());
  for (int y = 0; y < r.h; y++)
    for (int x = 0; x < r.w; x++) {
      // Orientation 1 has no case and keeps these coordinates. The loop walks the upright picture
      // and fetches from the stored one, so no target pixel is left out. With orientation 6 on a 3
      // x 2 picture, upright (0, 0) comes from stored (0, 1), the lower left corner, and upright
      // (1, 0) from stored (0, 0).
      int sx = x, sy = y;
      switch (o) {
      case 2: sx = s.w - 1 - x; break;                   // mirrored
      case 3: sx = s.w - 1 - x, sy = s.h - 1 - y; break; // 180
      case 4: sy = s.h - 1 - y; break;                   // flipped
      case 5: sx = y, sy = x; break;                     // transposed
      case 6: sx = y, sy = s.h - 1 - x; break;           // turned clockwise to be seen
      case 7: sx = s.w - 1 - y, sy = s.h - 1 - x; break; // transverse
      case 8: sx = s.w - 1 - y, sy = x; break;           // turned counter-clockwise
      }
      memcpy(&r.px[((size_t)y * r.w + x) * 3], &s.px[((size_t)sy * s.w + sx) * 3], 3);
    }
  return r;
}

::testing::AssertionResult samePicture(const vt::Rgb &got, const vt::Rgb &want) {
  // The sizes are compared first because the loop below indexes want by the length of got. They
  // also catch a picture whose bytes agree but whose sides are exchanged.
  if (got.w != want.w || got.h != want.h)
    return ::testing::AssertionFailure() << got.w << "x" << got.h << " instead of " << want.w << "x" << want.h;
  for (size_t i = 0; i < got.px.size(); i += 3)
    if (memcmp(&got.px[i], &want.px[i], 3))
      return ::testing::AssertionFailure() << "pixel " << i / 3 % got.w << "," << i / 3 / got.w << " differs";
  return ::testing::AssertionSuccess();
}

// The pictures would show no wrong turn if two orientations gave the same.
::testing::AssertionResult allTurnsDiffer(const vt::Rgb &stored) {
  for (int a = 1; a <= 8; a++)
    for (int b = a + 1; b <= 8; b++) {
      vt::Rgb ta = upright(stored, a), tb = upright(stored, b);
      // Comparing the widths is enough: the turns have the same number of pixels, so equal widths
      // mean equal heights.
      if (ta.w == tb.w && ta.px == tb.px) return ::testing::AssertionFailure() << a << " and " << b << " alike";
    }
  return ::testing::AssertionSuccess();
}

// Fixture for the tests that go through the program's global state. The message boxes raised are
// collected in boxes, and files go to a directory of the test's own. The destructor puts the
// settings back, since a failed ASSERT leaves a test at once and would otherwise pass a changed
// JpegRotate, HeaderOnly or memory limit on to the next one.
struct Orient : ::testing::Test {
  vt::Boxes boxes;
  std::string dir = vt::tempDir();
  ~Orient() override {
    JpegRotate = 1;
    HeaderOnly = 0;
    pmSetAllocLimit(0);
  }
  std::string write(const std::string &name, const Bytes &data) {
    std::string p = dir + "/" + name;
    EXPECT_TRUE(vt::writeFile(p, data));
    return p;
  }
  // The picture the load leaves in Gbuf.
  vt::Rgb load(const std::string &path) {
    if (loadRun(path.c_str()) != 1) return vt::Rgb();
    return vt::gbufRgb();
  }
  vt::Rgb convert(const std::string &path, bool rotate) {
    // The two modes write to different names, so a turned result cannot be read back as the stored
    // one.
    std::string out = path + (rotate ? ".ppm" : ".stored.ppm");
    std::vector<std::string> args = {"--format", "raw", path, out};
    if (!rotate) args.insert(args.begin(), "--no-rotate");
    vt::Rgb r;
    std::string err;
    EXPECT_EQ(vt::runConv(args, &err), 0) << err;
    EXPECT_TRUE(vt::readPpm(out, r)) << out;
    return r;
  }
};

// ---- the reader ----------------------------------------------------------------------------
TEST(ExifReader, EveryOrientationInBothByteOrdersAndPlaces) {
  Bytes jpeg = compress(pattern(3, 2));
  EXPECT_EQ(orientationOf(jpeg), 1);
  for (bool intel : {true, false})
    for (bool afterJfif : {false, true})
      for (int o = 1; o <= 8; o++) {
        Bytes f = withSegment(jpeg, segment(0xE1, exifBody(cameraTiff(intel, o))), afterJfif);
        EXPECT_EQ(orientationOf(f), o) << (intel ? "II " : "MM ") << afterJfif << " " << o;
      }
  // A camera's file of the corpus: big-endian, upright.
  EXPECT_EQ(orientationOf(vt::readFile(vt::sample("jpeg/EXIF.JPG"))), 1);
  // Another APP1 (XMP) before the Exif one is passed over, fill bytes too.
  Bytes xmp = segment(0xE1, {'h', 't', 't', 'p', ':', '/', '/', 0});
  // The segments are built back to front: withSegment inserts at offset 2, so the XMP added second
  // lands ahead of the Exif one, and the two fill bytes then go in front of the XMP marker.
  Bytes f = withSegment(jpeg, segment(0xE1, exifBody(cameraTiff(true, 6))));
  f = withSegment(f, xmp);
  f.insert(f.begin() + 2, {0xFF, 0xFF});
  EXPECT_EQ(orientationOf(f), 6);
}

TEST(ExifReader, DamagedBlocksGiveTheStoredOrientation) {
  Bytes jpeg = compress(pattern(3, 2));
  auto exif = [&](const Bytes &tiffBlock) { return withSegment(jpeg, segment(0xE1, exifBody(tiffBlock))); };
  // The undamaged block says 6 and the damaged files must give 1, so a reader that overlooked the
  // damage would be noticed.
  Bytes good = cameraTiff(false, 6);
  auto patched = [&](size_t at, std::initializer_list<unsigned char> b) {
    Bytes t = good;
    std::copy(b.begin(), b.end(), t.begin() + (long)at);
    return exif(t);
  };
  // Offsets in patched count from the start of the TIFF block. The orientation entry begins at 10
  // + 24, with its type at +2, its count at +4 and its value at +8. The segment that cuts the
  // directory has length 48: 2 for the length itself, 6 of signature, 8 of header, 2 of entry
  // count and 30 of entries, which is two whole entries and half of the orientation's.
  const struct {
    const char *what;
    Bytes file;
  } cases[] = {
      {"no byte order", patched(0, {'I', 'M'})},
      {"no 42", patched(2, {0, 43})},
      {"directory past the end", patched(4, {0, 0, 0x10, 0})},
      {"directory offset wraps", patched(4, {0xFF, 0xFF, 0xFF, 0xFA})},
      {"directory in the last byte", patched(4, {0, 0, 0, (unsigned char)(good.size() - 1)})},
      {"directory is the header itself", patched(4, {0, 0, 0, 0})},
      {"orientation a LONG", patched(10 + 24 + 2, {0, 4})},
      {"orientation of two values", patched(10 + 24 + 4, {0, 0, 0, 2})},
      {"orientation 0", patched(10 + 24 + 8, {0, 0})},
      {"orientation 9", patched(10 + 24 + 8, {0, 9})},
      {"segment longer than the file", withSegment(jpeg, segment(0xE1, exifBody(good), 0xFFFF))},
      {"segment length 1", withSegment(jpeg, segment(0xE1, exifBody(good), 1))},
      {"segment cuts the directory", withSegment(jpeg, segment(0xE1, exifBody(good), 2 + 6 + 8 + 2 + 30))},
      {"signature only", withSegment(jpeg, segment(0xE1, exifBody({})))},
      {"garbage before the marker", withSegment(jpeg, {0x00, 0xFF, 0xE1})},
      {"after the scan", [&] {
         Bytes f = jpeg;
         Bytes s = segment(0xE1, exifBody(good));
         // Two bytes before the end is just ahead of the end of image marker, so the block is
         // intact but stands behind the compressed data.
         f.insert(f.end() - 2, s.begin(), s.end());
         return f;
       }()},
      {"not a JPEG", Bytes(good.begin(), good.end())},
      {"empty", Bytes()},
  };
  for (auto &c : cases) EXPECT_EQ(orientationOf(c.file), 1) << c.what;
  // Every cut of a good file short of its whole Exif segment.
  Bytes whole = exif(good);
  // Start of image, marker with length, signature and block: 2 + 4 + 6 + 62 = 74. The orientation
  // entry ends at byte 58, so cuts from 58 to 73 still contain it and must give 1 all the same,
  // because the segment claims more than the file holds.
  size_t end = 2 + 4 + 6 + good.size();
  ASSERT_EQ(orientationOf(whole), 6);
  for (size_t n = 0; n < end; n++) EXPECT_EQ(orientationOf(Bytes(whole.begin(), whole.begin() + (long)n)), 1) << n;
  // A count past the segment reads the entries that are there, no more.
  EXPECT_EQ(orientationOf(patched(8, {0xFF, 0xFF})), 6);
  // This block is 26 bytes long. Only the 4 bytes of the next directory's offset follow its single
  // entry, too few for another one, so a reader trusting the count would run off the copy.
  Bytes first = tiff(true, {{0x0112, 3, 1, 8}});
  first[9] = 0x40;  // 0x4001 entries
  EXPECT_EQ(orientationOf(exif(first)), 8);
}

// ---- the turn ------------------------------------------------------------------------------
TEST_F(Orient, TurnKeepsThePaletteOfAnIndexedPicture) {
  for (int o = 1; o <= 8; o++) {
    const int w = 3, h = 2;
    // The picture is built anew in each round because orientPicture changes it in place of the old
    // one, and from orientation 5 on also exchanges CxOrg and CyOrg.
    myfree(Gbuf);
    // With FlGbuf 1 the buffer holds 1024 bytes of palette and then one index byte per pixel. The
    // turn may move only the part behind the palette.
    Gbuf = (unsigned char *)mymalloc(1024 + w * h);
    ASSERT_NE(Gbuf, nullptr);
    for (int i = 0; i < 1024; i++) Gbuf[i] = (unsigned char)(i * 3);
    // The six pixels use indices 10 to 15, which differ, so a misplaced pixel shows up.
    for (int i = 0; i < w * h; i++) Gbuf[1024 + i] = (unsigned char)(10 + i);
    FlGbuf = 1;
    CxOrg = w;
    CyOrg = h;
    vt::Rgb stored = vt::gbufRgb();
    ASSERT_EQ(orientPicture(o), 1);
    for (int i = 0; i < 1024; i++) ASSERT_EQ(Gbuf[i], (unsigned char)(i * 3)) << o;
    EXPECT_EQ(FlGbuf, 1);
    EXPECT_TRUE(samePicture(vt::gbufRgb(), upright(stored, o))) << o;
    EXPECT_EQ(exifSwapsSides(o), o >= 5);
  }
  EXPECT_TRUE(boxes.seen.empty());
}

TEST_F(Orient, RefusedMemoryKeepsThePictureAsStored) {
  Bytes six = withSegment(compress(pattern(40, 30)), segment(0xE1, exifBody(cameraTiff(true, 6))));
  std::string p = write("SIX.JPG", six);
  // The load must leave the turn to the direct call below.
  JpegRotate = 0;
  vt::Rgb stored = load(p);
  ASSERT_EQ(stored.w, 40);
  unsigned char *before = Gbuf;
  // The turned copy needs 40 * 30 * 3 = 3600 bytes and the limit is one less. It is set after the
  // load, so that only the turn meets it.
  pmSetAllocLimit(40 * 30 * 3 - 1);
  EXPECT_EQ(orientPicture(EXIF_RIGHT_TOP), 0);
  pmSetAllocLimit(0);
  EXPECT_TRUE(boxes.has(7));
  // The same pointer shows that the old buffer was neither released nor replaced when the turn
  // failed.
  EXPECT_EQ(Gbuf, before);
  EXPECT_TRUE(samePicture(vt::gbufRgb(), stored));
}

// ---- the load, the converter and the library --------------------------------------------
struct Shape {
  int w, h;
};

TEST_F(Orient, LoadAndConverterShowEveryOrientationUpright) {
  // The sizes are less than one 8 x 8 JPEG block, a whole number of blocks, and one pixel more
  // than whole blocks both ways.
  for (Shape s : {Shape{3, 2}, Shape{32, 16}, Shape{17, 9}}) {
    Bytes plain = compress(pattern(s.w, s.h));
    std::string plainPath = write("PLAIN.JPG", plain);
    // The expected pictures are turned from this decoded one and not from pattern: JPEG is lossy,
    // so only two decodings of the same data can be compared byte for byte.
    vt::Rgb stored = load(plainPath);
    ASSERT_EQ(stored.w, s.w);
    ASSERT_EQ(stored.h, s.h);
    ASSERT_TRUE(allTurnsDiffer(stored));
    for (bool intel : {true, false})
      for (int o = 1; o <= 8; o++) {
        SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h) + (intel ? " II " : " MM ") + std::to_string(o));
        Bytes f = withSegment(plain, segment(0xE1, exifBody(cameraTiff(intel, o))));
        std::string p = write("O" + std::to_string(o) + ".JPG", f);
        vt::Rgb want = upright(stored, o);
        JpegRotate = 1;
        EXPECT_TRUE(samePicture(load(p), want));
        JpegRotate = 0;
        EXPECT_TRUE(samePicture(load(p), stored));
        JpegRotate = 1;
        if (s.w != 17) continue;  // the converter on one size
        EXPECT_TRUE(samePicture(convert(p, true), want));
        EXPECT_TRUE(samePicture(convert(p, false), stored));
      }
  }
  EXPECT_TRUE(boxes.seen.empty());
}

TEST_F(Orient, GrayPictureTurnsInItsLayout) {
  Bytes plain = compress(pattern(17, 9), true);
  vt::Rgb stored = load(write("GRAY.JPG", plain));
  ASSERT_EQ(stored.w, 17);
  ASSERT_TRUE(allTurnsDiffer(stored));
  // A mirroring, a quarter turn and the transverse turn, so both the kept and the exchanged shape
  // are tried on gray.
  for (int o : {EXIF_TOP_RIGHT, EXIF_RIGHT_TOP, EXIF_RIGHT_BOTTOM}) {
    std::string p = write("G.JPG", withSegment(plain, segment(0xE1, exifBody(cameraTiff(false, o)))));
    EXPECT_TRUE(samePicture(load(p), upright(stored, o))) << o;
  }
  EXPECT_TRUE(boxes.seen.empty());
}

TEST_F(Orient, HeaderOnlyReadsGiveTheSizeAsShown) {
  Bytes plain = compress(pattern(17, 9));
  for (int o = 1; o <= 8; o++) {
    // Odd orientations are written in Intel order and even ones in the other, which covers both
    // without doubling the runs.
    Bytes file = withSegment(plain, segment(0xE1, exifBody(cameraTiff(o % 2, o))));
    std::string p = write("I" + std::to_string(o) + ".JPG", file);
    bool swap = o >= 5;
    std::string out;
    FILE *f = popen((std::string(VUMEX_BIN) + "/vumexconv --info " + p).c_str(), "r");
    ASSERT_NE(f, nullptr);
    char line[256];
    while (fgets(line, sizeof line, f)) out += line;
    EXPECT_EQ(pclose(f), 0);
    EXPECT_NE(out.find(swap ? "Size: 9 x 17\n" : "Size: 17 x 9\n"), std::string::npos) << o << out;
    f = popen((std::string(VUMEX_BIN) + "/vumexconv --no-rotate --info " + p).c_str(), "r");
    ASSERT_NE(f, nullptr);
    // The text of the first run must go, or its size line could satisfy the search meant for the
    // second.
    out.clear();
    while (fgets(line, sizeof line, f)) out += line;
    EXPECT_EQ(pclose(f), 0);
    EXPECT_NE(out.find("Size: 17 x 9\n"), std::string::npos) << o << out;
    // In the process: the size alone, the picture held before untouched.
    unsigned char *held = Gbuf;
    // The flag is global and is cleared right after the load; if the ASSERT fails, the destructor
    // clears it.
    HeaderOnly = 1;
    ASSERT_EQ(loadRun(p.c_str()), 1);
    HeaderOnly = 0;
    EXPECT_EQ(CxOrg, swap ? 9 : 17) << o;
    EXPECT_EQ(CyOrg, swap ? 17 : 9) << o;
    EXPECT_EQ(Gbuf, held);
  }
}

TEST_F(Orient, LibraryGivesTheUprightPicture) {
  Bytes plain = compress(pattern(17, 9));
  std::string plainPath = write("PLAIN.JPG", plain);
  vt::Rgb stored = load(plainPath);
  Bytes f = withSegment(plain, segment(0xE1, exifBody(cameraTiff(false, EXIF_LEFT_BOTTOM))));
  // Both flags must give the turned picture: VX_STORED does not mean stored orientation here.
  for (unsigned flags : {VX_SHOWN, VX_STORED}) {
    vx_picture *pic = nullptr;
    ASSERT_EQ(vx_open_memory(f.data(), f.size(), flags, &pic), VX_OK) << vx_last_message();
    uint32_t w = 0, h = 0;
    ASSERT_EQ(vx_size(pic, &w, &h), VX_OK);
    EXPECT_EQ(w, 9u);
    EXPECT_EQ(h, 17u);
    vt::Rgb got;
    got.w = (int)w;
    got.h = (int)h;
    got.px.resize((size_t)w * h * 3);
    // The last argument is the distance between rows in bytes, 9 * 3 = 27, so the rows are packed
    // as samePicture expects them.
    ASSERT_EQ(vx_decode(pic, got.px.data(), (size_t)w * 3), VX_OK) << vx_last_message();
    EXPECT_TRUE(samePicture(got, upright(stored, EXIF_LEFT_BOTTOM))) << flags;
    vx_close(pic);
  }
}

TEST_F(Orient, ThumbnailIsUpright) {
  Bytes plain = compress(pattern(17, 9));
  vt::Rgb stored = load(write("PLAIN.JPG", plain));
  std::string p = write("T.JPG", withSegment(plain, segment(0xE1, exifBody(cameraTiff(true, EXIF_RIGHT_TOP)))));
  std::string out = dir + "/T.png", err;
  // The picture is smaller than the 64 asked for and must come out at its own 9 x 17, not
  // enlarged, which allows an exact comparison of pixels.
  ASSERT_EQ(pt::run({std::string(VUMEX_BIN) + "/vumex-thumbnailer", "-s", "64", p, out}, "", &err), 0) << err;
  pt::PngInfo info = pt::pngInfo(out);
  EXPECT_EQ(info.w, 9);
  EXPECT_EQ(info.h, 17);
  vt::Rgb got;
  ASSERT_TRUE(pt::readPng(out, got));
  EXPECT_TRUE(samePicture(got, upright(stored, EXIF_RIGHT_TOP)));
}

}  // namespace
