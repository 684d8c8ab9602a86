// PNG output: the display bitmap (the converter's --format png, the save
// thread's PNG kinds) and the decoded picture (--format raw-png), read back
// by netpbm and compared with what the BMP and raw writers make of the
// same picture; the picture data compressed in bands on any number of
// threads; failures that must keep the old file.
#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <functional>
#include <random>
#include <set>

#include "pngread.h"
#include "pngwrite.h"
#include "testutil.h"

namespace {

using Bytes = std::vector<unsigned char>;
using Args = std::vector<std::string>;
using Names = std::set<std::string>;

// The save request kinds of the Save dialog's PNG entry (its third) for an
// 8-bit and a 24-bit bitmap.
const USHORT KindPng8 = 2, KindPng24 = 0x12;

Args operator+(Args a, const Args &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}


// Noise, which no compression makes much smaller.
Bytes noisePpm(int w, int h) {
  std::string head = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  Bytes b(head.begin(), head.end());
  std::mt19937 rng(5);
  for (int i = 0; i < w * h * 3; i++) b.push_back((unsigned char)rng());
  return b;
}

// Gradients across and down, noise and a flat grey in patches, so that
// rows take different filters; black stripes of whole rows.
Bytes patchesPpm(int w, int h) {
  std::string head = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  Bytes b(head.begin(), head.end());
  std::mt19937 rng((unsigned)(w * 31 + h));
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      unsigned char n = (unsigned char)rng();
      if (y % 97 >= 94) {
        b.insert(b.end(), {0, 0, 0});
        continue;
      }
      switch ((x / 50 + y / 40) % 4) {
        case 0: b.insert(b.end(), {(unsigned char)x, (unsigned char)y, (unsigned char)(x + y)}); break;
        case 1: b.insert(b.end(), {n, (unsigned char)(n / 2), (unsigned char)~n}); break;
        case 2: b.insert(b.end(), {(unsigned char)(y * 3), (unsigned char)(x * 5), 128}); break;
        default: b.insert(b.end(), {200, 200, 200});
      }
    }
  return b;
}

// The display bitmap's pixels: rows bottom first, each padded to 4 bytes,
// an 8-bit one through its palette (B, G, R, 0 entries after the headers).
vt::Rgb vbufRgb() {
  auto u32 = [](const unsigned char *p) { return (unsigned)p[0] | (unsigned)p[1] << 8 | (unsigned)p[2] << 16 | (unsigned)p[3] << 24; };
  const unsigned bmpHeaders = 78;
  vt::Rgb out;
  unsigned off = u32(Vbuf + 10), bits = Vbuf[28];
  out.w = (int)u32(Vbuf + 18);
  out.h = (int)u32(Vbuf + 22);
  size_t stride = ((size_t)out.w * bits / 8 + 3) & ~(size_t)3;
  for (int y = 0; y < out.h; y++) {
    const unsigned char *row = Vbuf + off + stride * (size_t)(out.h - 1 - y);
    for (int x = 0; x < out.w; x++) {
      const unsigned char *p = bits == 8 ? Vbuf + bmpHeaders + 4 * (size_t)row[x] : row + 3 * (size_t)x;
      out.px.insert(out.px.end(), {p[2], p[1], p[0]});
    }
  }
  return out;
}

Bytes oldBytes() {
  std::string s;
  for (int i = 0; i < 100; i++) s += "old file ";
  return Bytes(s.begin(), s.end());
}

// What fn returns in a child process whose files may grow to limit bytes.
int inChild(const std::function<int()> &fn, rlim_t limit = RLIM_INFINITY) {
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    alarm(60);
    struct rlimit rl;
    getrlimit(RLIMIT_FSIZE, &rl);
    rl.rlim_cur = limit;
    if (setrlimit(RLIMIT_FSIZE, &rl) != 0) _exit(99);
    _exit(fn());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

struct Png : ::testing::Test {
  vt::Boxes boxes;
  std::string dir = vt::tempDir();
  int made = 0;
  void TearDown() override {
    PngThreads = 0;
    MaxColor = 2;
    View = 0;
    std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << cmd;
  }
  // The converter's output for in, in a new file of dir.
  std::string conv(const Args &options, const std::string &in) {
    std::string out = dir + "/out" + std::to_string(made++);
    std::string err;
    EXPECT_EQ(vt::runConv(options + Args{in, out}, &err), 0) << in << ": " << err;
    return out;
  }
  // The viewer's save thread writing the shown picture.
  static void saveThreadRun(USHORT kind, const std::string &out) {
    SaveRequest rq = {};
    rq.kind = kind;
    mystrlcpy(rq.name, out.c_str(), sizeof rq.name);
    TID tid;
    ASSERT_EQ(DosCreateThread(&tid, saveThread, &rq, 0, 8192), (APIRET)NO_ERROR);
    DosWaitThread(&tid, DCWW_WAIT);
  }
};

// Every depth and rendering method, odd widths, scaled sizes: the PNG has
// the BMP's size and pixels, and a palette PNG has its palette entry for
// entry.
TEST_F(Png, DisplayBitmapHasTheBmpsPixelsAtEveryDepth) {
  const char *samples[] = {"mag/ROSE256.MAG", "pic/ROSE15.PIC", "pic2/ROSESS24.P2", "jpeg/ROSE.JPG",
                           "mag/ODD5.MAG",    "pi/W13.PI",      "xbm/W13X10.XBM",   "pnm/ROSE_R.PPM"};
  const Args renderings[] = {{}, {"--dither", "ordered"}, {"--size", "37x23"}, {"--size", "3x101"}};
  const struct {
    const char *depth;
    int colorType;
  } depths[] = {{"256", pt::PNG_PALETTE}, {"32k", pt::PNG_RGB}, {"16m", pt::PNG_RGB}};
  for (const char *s : samples)
    for (const auto &d : depths)
      for (const Args &r : renderings) {
        Args options = Args{"--depth", d.depth} + r;
        std::string label = s;
        for (const std::string &a : options) label += " " + a;
        SCOPED_TRACE(label);
        std::string png = conv(options + Args{"--format", "png"}, vt::sample(s));
        std::string bmp = conv(options + Args{"--format", "bmp"}, vt::sample(s));
        pt::PngInfo info = pt::pngInfo(png);
        ASSERT_TRUE(info.valid);
        EXPECT_EQ(info.depth, 8);
        EXPECT_EQ(info.colorType, d.colorType);
        EXPECT_EQ(info.interlace, 0);
        pt::Bmp b;
        ASSERT_TRUE(pt::readBmp(bmp, b));
        if (d.colorType == pt::PNG_PALETTE) EXPECT_EQ(info.plte, b.palette);
        else EXPECT_EQ(std::count(info.chunks.begin(), info.chunks.end(), "PLTE"), 0);
        vt::Rgb got;
        ASSERT_TRUE(pt::readPng(png, got));
        EXPECT_TRUE(pt::samePixels(got, b.rgb));
        unlink(png.c_str());
        unlink(bmp.c_str());
      }
}

// The error diffusion exists at 256 colours only; system colours give a
// palette made elsewhere.
TEST_F(Png, PalettePngOfEveryPaletteKind) {
  const Args cases[] = {{"--dither", "diffusion"}, {"--system-colors"}, {"--system-colors", "--dither", "ordered"}};
  for (const Args &c : cases) {
    Args options = Args{"--depth", "256"} + c;
    SCOPED_TRACE(c.back());
    std::string png = conv(options + Args{"--format", "png"}, vt::sample("pic2/PLASSS24.P2"));
    std::string bmp = conv(options + Args{"--format", "bmp"}, vt::sample("pic2/PLASSS24.P2"));
    pt::PngInfo info = pt::pngInfo(png);
    pt::Bmp b;
    ASSERT_TRUE(pt::readBmp(bmp, b));
    EXPECT_EQ(info.colorType, pt::PNG_PALETTE);
    EXPECT_EQ(info.plte, b.palette);
    vt::Rgb got;
    ASSERT_TRUE(pt::readPng(png, got));
    EXPECT_TRUE(pt::samePixels(got, b.rgb));
  }
}

// raw-png is the decoded picture at its own size: a palette PNG with the
// decoder's 256 entries for a palette picture, RGB for any other, and the
// pixels of --format raw either way.
TEST_F(Png, RawPngIsTheDecodedPicture) {
  const char *samples[] = {"mag/ROSE16.MAG", "mag/ROSE256.MAG", "pi/ROSE256.PI", "pic/ROSE15.PIC",  "pic/LOGO8.PIC",
                           "pic2/ROSESS24.P2", "jpeg/ROSE.JPG", "jpeg/GRAY.JPG", "bmp/B8.BMP",      "bmp/B24.BMP",
                           "pnm/W13_R.PBM",  "pnm/WIZ_R.PGM",   "xbm/W13.XBM",   "mag/ASP200.MAG"};
  MaxColor = 2;
  for (const char *s : samples) {
    SCOPED_TRACE(s);
    ASSERT_EQ(loadRun(vt::sample(s).c_str()), 1);
    vt::Rgb decoded = vt::gbufRgb();
    int colorType = FlGbuf == 1 ? pt::PNG_PALETTE : pt::PNG_RGB;
    Bytes gbufPal;
    for (int i = 0; FlGbuf == 1 && i < 256; i++) gbufPal.insert(gbufPal.end(), Gbuf + 4 * i, Gbuf + 4 * i + 3);

    // Options of the display conversion change nothing of it.
    std::string png = conv({"--format", "raw-png", "--depth", "256", "--size", "9x9"}, vt::sample(s));
    std::string raw = conv({"--format", "raw"}, vt::sample(s));
    pt::PngInfo info = pt::pngInfo(png);
    ASSERT_TRUE(info.valid);
    EXPECT_EQ(info.colorType, colorType);
    EXPECT_EQ(info.plte, gbufPal);
    vt::Rgb got, want;
    ASSERT_TRUE(pt::readPng(png, got));
    ASSERT_TRUE(vt::readPpm(raw, want));
    EXPECT_TRUE(pt::samePixels(got, want));
    EXPECT_TRUE(pt::samePixels(got, decoded));
  }
}

// The save thread's PNG kinds write what the converter writes for the same
// bitmap, byte for byte; the other kinds stay what they were.
TEST_F(Png, SaveThreadWritesTheConvertersPng) {
  const struct {
    USHORT maxColor, kind;
    Args options;
  } cases[] = {
      {0, KindPng8, {"--depth", "256", "--format", "png"}},
      {2, KindPng24, {"--format", "png"}},
      {0, 1, {"--depth", "256", "--format", "rle8"}},
      {2, 0x11, {"--format", "ppm"}},
  };
  View = 0;  // the converter's rendering
  for (const auto &c : cases) {
    SCOPED_TRACE(c.options.back());
    MaxColor = c.maxColor;
    std::string in = vt::sample("mag/WIZ256.MAG");
    ASSERT_EQ(loadRun(in.c_str()), 1);
    boxes.clear();
    std::string out = dir + "/saved";
    saveThreadRun(c.kind, out);
    EXPECT_TRUE(boxes.seen.empty());
    EXPECT_EQ(vt::readFile(out), vt::readFile(conv(c.options, in)));
  }
}

// Text chunks come before the picture data with their keys and texts as
// given.
TEST_F(Png, TextChunksAsGiven) {
  MaxColor = 2;
  ASSERT_EQ(loadRun(vt::sample("mag/ROSE16.MAG").c_str()), 1);
  const PngText text[] = {{"Thumb::URI", "file:///a%20b/c.mag"}, {"Thumb::MTime", "1234567890"}, {"Software", ""}};
  std::string out = dir + "/t.png";
  for (int level : {PNG_LEVEL_SAVE, PNG_LEVEL_FAST}) {
    ASSERT_EQ(save_png(out.c_str(), text, 3, level), 1);
    pt::PngInfo info = pt::pngInfo(out);
    ASSERT_TRUE(info.valid);
    std::vector<std::pair<std::string, std::string>> want = {
        {"Thumb::URI", "file:///a%20b/c.mag"}, {"Thumb::MTime", "1234567890"}, {"Software", ""}};
    EXPECT_EQ(info.text, want);
    auto idat = std::find(info.chunks.begin(), info.chunks.end(), "IDAT");
    EXPECT_EQ(std::find(idat, info.chunks.end(), "tEXt"), info.chunks.end()) << "a text chunk after the data";
    vt::Rgb got;
    ASSERT_TRUE(pt::readPng(out, got));
    EXPECT_TRUE(pt::samePixels(got, vt::gbufRgb()));  // 16M colours, unscaled: the decoded pixels
  }
  // A keyword PNG does not allow fails the save as a whole.
  const PngText bad[] = {{"", "empty key"}};
  boxes.clear();
  EXPECT_EQ(save_png((dir + "/bad.png").c_str(), bad, 1, PNG_LEVEL_SAVE), 0);
  EXPECT_EQ(boxes.count(2), 1u);
  EXPECT_EQ(vt::entries(dir), Names{"t.png"});
}

// Sides past libpng's default limit of a million pixels, and a single row
// or column.
TEST_F(Png, ExtremeShapes) {
  const struct {
    int w, h;
  } shapes[] = {{1000003, 1}, {1, 3000}, {1, 1}};
  for (const auto &s : shapes) {
    SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
    std::string in = dir + "/shape.pgm";
    std::string head = "P5\n" + std::to_string(s.w) + " " + std::to_string(s.h) + "\n255\n";
    Bytes pgm(head.begin(), head.end());
    for (int i = 0; i < s.w * s.h; i++) pgm.push_back((unsigned char)(i * 7));
    ASSERT_TRUE(vt::writeFile(in, pgm));
    for (const char *format : {"png", "raw-png"}) {
      std::string png = conv({"--format", format}, in);
      pt::PngInfo info = pt::pngInfo(png);
      ASSERT_TRUE(info.valid) << format;
      EXPECT_EQ(info.w, s.w) << format;
      EXPECT_EQ(info.h, s.h) << format;
      if (s.w > 1000000) continue;  // past what netpbm reads
      vt::Rgb got, want;
      ASSERT_TRUE(pt::readPng(png, got));
      ASSERT_TRUE(vt::readPpm(conv({"--format", "raw"}, in), want));
      EXPECT_TRUE(pt::samePixels(got, want)) << format;
    }
  }
}

// A write that fails half way (a file size limit), a device that takes
// nothing, a directory that is not there: message 2, the old file as it
// was and nothing left beside it; the converter exits 1. The picture takes
// several bands, so the failures come while threads compress.
TEST_F(Png, FailedWritesKeepTheOldFile) {
  std::string in = dir + "/src.ppm";
  ASSERT_TRUE(vt::writeFile(in, noisePpm(1000, 800)));
  const rlim_t room = 16 * 1024;  // far less than the noise's PNG
  const Bytes old = oldBytes();
  const struct {
    const char *name;
    USHORT maxColor, kind;  // the viewer's save thread, or kind 0: the converter
    Args options;
  } writers[] = {
      {"save thread, 8 bits", 0, KindPng8, {}},
      {"save thread, 24 bits", 2, KindPng24, {}},
      {"converter png", 0, 0, {"--depth", "256", "--format", "png"}},
      {"converter png 16m", 0, 0, {"--format", "png"}},
      {"converter raw-png", 0, 0, {"--format", "raw-png"}},
  };
  auto attempt = [&](const auto &w, const std::string &out) -> int {
    View = 0;
    if (!w.kind) {
      std::string err;
      int rc = vt::runConv(w.options + Args{in, out}, &err);
      return rc == 1 && err.find(vt::stringRes(2)) != std::string::npos ? 0 : 10 + rc;
    }
    MaxColor = w.maxColor;
    PngThreads = 8;
    if (loadRun(in.c_str()) != 1) return 20;
    boxes.clear();
    saveThreadRun(w.kind, out);
    return boxes.count(2) == 1 ? 0 : 30 + (int)boxes.seen.size();
  };
  int n = 0;
  for (const auto &w : writers) {
    SCOPED_TRACE(w.name);
    std::string d = dir + "/case" + std::to_string(n++), out = d + "/old.png";
    mkdir(d.c_str(), 0755);
    ASSERT_TRUE(vt::writeFile(out, old));
    struct stat before;
    ASSERT_EQ(stat(out.c_str(), &before), 0);
    EXPECT_EQ(inChild([&] { return attempt(w, out); }, room), 0) << "under a size limit";
    EXPECT_EQ(vt::readFile(out), old);
    struct stat after;
    ASSERT_EQ(stat(out.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(vt::entries(d), Names{"old.png"});
    if (access("/dev/full", W_OK) == 0) {
      EXPECT_EQ(inChild([&] { return attempt(w, "/dev/full"); }), 0) << "/dev/full";
    }
    EXPECT_EQ(inChild([&] { return attempt(w, d + "/no/such/dir.png"); }), 0) << "a missing directory";
    EXPECT_EQ(vt::entries(d), Names{"old.png"});
  }
}

// Pictures of a single pixel, of one band, of several with the last one
// short, of rows longer than a band (one and several): the PNG has the
// pixels, a zlib header that tells the level, and the same bytes whether
// one thread compresses it or eight.
TEST_F(Png, BandsMakeTheSameFileOnAnyNumberOfThreads) {
  const struct {
    int w, h;
  } shapes[] = {{1, 1}, {90, 70}, {777, 700}, {1500, 1100}, {200000, 1}, {200000, 3}};
  const struct {
    const char *name;
    USHORT maxColor;
    bool raw;
    int level, colorType;
  } writers[] = {
      {"24 bits", 2, false, PNG_LEVEL_SAVE, pt::PNG_RGB},
      {"8 bits", 0, false, PNG_LEVEL_SAVE, pt::PNG_PALETTE},
      {"8 bits, fast", 0, false, PNG_LEVEL_FAST, pt::PNG_PALETTE},
      {"raw", 0, true, PNG_LEVEL_SAVE, pt::PNG_RGB},
  };
  const unsigned zlibDeflate32k = 0x78, flevelFast = 0, flevelSave = 2;
  View = 0;
  for (const auto &shape : shapes) {
    std::string in = dir + "/in.ppm";
    ASSERT_TRUE(vt::writeFile(in, patchesPpm(shape.w, shape.h)));
    for (const auto &w : writers) {
      SCOPED_TRACE(std::to_string(shape.w) + "x" + std::to_string(shape.h) + ", " + w.name);
      MaxColor = w.maxColor;
      ASSERT_EQ(loadRun(in.c_str()), 1);
      std::string one = dir + "/one.png", eight = dir + "/eight.png";
      for (int threads : {1, 8}) {
        PngThreads = threads;
        const char *out = (threads == 1 ? one : eight).c_str();
        ASSERT_EQ(w.raw ? save_png_raw(out) : save_png(out, nullptr, 0, w.level), 1);
      }
      EXPECT_EQ(vt::readFile(one), vt::readFile(eight));
      pt::PngInfo info = pt::pngInfo(eight);
      ASSERT_TRUE(info.valid);
      EXPECT_EQ(info.colorType, w.colorType);
      ASSERT_GE(info.idat.size(), 2u);
      EXPECT_EQ(info.idat[0], zlibDeflate32k);
      EXPECT_EQ((info.idat[0] * 256u + info.idat[1]) % 31, 0u);
      EXPECT_EQ(info.idat[1] >> 6, w.level == PNG_LEVEL_FAST ? flevelFast : flevelSave);
      vt::Rgb got;
      ASSERT_TRUE(pt::readPng(eight, got));
      EXPECT_TRUE(pt::samePixels(got, w.raw ? vt::gbufRgb() : vbufRgb()));
    }
  }
}

// Without a picture nothing is written.
TEST_F(Png, NothingToWrite) {
  unsigned char *keep = Vbuf;
  Vbuf = nullptr;
  boxes.clear();
  EXPECT_EQ(save_png((dir + "/a.png").c_str(), nullptr, 0, PNG_LEVEL_SAVE), 0);
  Vbuf = keep;
  USHORT flag = FlGbuf;
  FlGbuf = 0;
  EXPECT_EQ(save_png_raw((dir + "/b.png").c_str()), 0);
  FlGbuf = flag;
  EXPECT_EQ(boxes.count(2), 2u);
  EXPECT_TRUE(vt::entries(dir).empty());
}

}  // namespace
