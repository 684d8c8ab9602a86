// The gdk-pixbuf loader, as the programs on a GNOME desktop use it: through
// gdk-pixbuf's own loading functions, a loader cache naming the built
// loader and a MIME database that knows the four types.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <glob.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "pixbufenv.h"
#include "testutil.h"
#include "vumexcodec.h"

namespace {

const char kLoaderName[] = "vumex";
const int kThumbSize = 128;

// The loader cache and MIME database are made once per test process,
// before gdk-pixbuf reads its environment.
class PixbufEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string err = pbt::setUpLoaderEnvironment(dir_.path);
    ASSERT_TRUE(err.empty()) << err;
  }
  void TearDown() override { pbt::removeTree(dir_.path); }

 private:
  pbt::TempDir dir_;
};
const ::testing::Environment *const kEnv = ::testing::AddGlobalTestEnvironment(new PixbufEnv);

std::vector<std::string> samplesOf(const std::string &dir) {
  std::vector<std::string> out;
  glob_t g;
  if (glob((std::string(VUMEX_SAMPLES) + "/" + dir + "/*").c_str(), 0, nullptr, &g) == 0)
    for (size_t i = 0; i < g.gl_pathc; i++) out.push_back(g.gl_pathv[i]);
  globfree(&g);
  return out;
}

// The converter's shown picture: 16M colours, aspect corrected, never
// joined with another file (the loader sees one file's bytes only).
::testing::AssertionResult shown(const std::string &path, vt::Rgb &out) {
  pbt::TempDir dir;
  std::string ppm = dir.path + "/shown.ppm", err;
  int rc = pbt::run({VUMEX_BIN "/vumexconv", "--no-join", "--format", "ppm", path, ppm}, &err, {}, true);
  bool read = rc == 0 && vt::readPpm(ppm, out);
  if (rc != 0) return ::testing::AssertionFailure() << "converter exit " << rc << " on " << path << ": " << err;
  if (!read) return ::testing::AssertionFailure() << "no picture from the converter for " << path;
  return ::testing::AssertionSuccess();
}

vt::Rgb fromPixbuf(GdkPixbuf *pb) {
  vt::Rgb out;
  out.w = gdk_pixbuf_get_width(pb);
  out.h = gdk_pixbuf_get_height(pb);
  int n = gdk_pixbuf_get_n_channels(pb), stride = gdk_pixbuf_get_rowstride(pb);
  const guchar *px = gdk_pixbuf_read_pixels(pb);
  out.px.resize((size_t)out.w * out.h * 3);
  for (int y = 0; y < out.h; y++)
    for (int x = 0; x < out.w; x++)
      memcpy(&out.px[((size_t)y * out.w + x) * 3], px + (size_t)y * stride + (size_t)x * n, 3);
  return out;
}

GdkPixbuf *toPixbuf(const vt::Rgb &img) {
  GdkPixbuf *pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, img.w, img.h);
  for (int y = 0; y < img.h; y++)
    memcpy(gdk_pixbuf_get_pixels(pb) + (size_t)y * gdk_pixbuf_get_rowstride(pb), &img.px[(size_t)y * img.w * 3],
           (size_t)img.w * 3);
  return pb;
}

::testing::AssertionResult samePixels(const vt::Rgb &got, const vt::Rgb &want) {
  if (got.w != want.w || got.h != want.h)
    return ::testing::AssertionFailure() << got.w << " x " << got.h << ", not " << want.w << " x " << want.h;
  for (size_t i = 0; i < got.px.size(); i++)
    if (got.px[i] != want.px[i]) {
      size_t p = i / 3;
      return ::testing::AssertionFailure() << "pixel (" << p % got.w << ", " << p / got.w << ") differs";
    }
  return ::testing::AssertionSuccess();
}

// Runs fn with the process's stderr caught; returns what was written.
template <class F>
std::string stderrOf(F fn) {
  pbt::TempDir dir;
  std::string path = dir.path + "/stderr";
  fflush(stderr);
  int saved = dup(2), fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(fd, 2);
  close(fd);
  fn();
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::vector<unsigned char> text = vt::readFile(path);
  return std::string(text.begin(), text.end());
}

struct FormatCase {
  const char *dir;   // samples folder
  const char *mime;  // the type the loader claims them as
};
const FormatCase kFormats[] = {
    {"mag", "image/x-mag"}, {"pi", "image/x-pi"}, {"pic", "image/x-x68k-pic"}, {"pic2", "image/x-pic2"}};

void PrintTo(const FormatCase &c, std::ostream *os) { *os << c.dir; }

class EverySample : public ::testing::TestWithParam<FormatCase> {};

// Each sample read by file name comes out as the converter shows it, with
// the loader named as its format and the size known before decoding.
TEST_P(EverySample, ReadsAsTheConverterShowsIt) {
  std::vector<std::string> files = samplesOf(GetParam().dir);
  ASSERT_FALSE(files.empty());
  for (const std::string &f : files) {
    SCOPED_TRACE(f);
    vt::Rgb want;
    ASSERT_TRUE(shown(f, want));
    int w = 0, h = 0;
    GdkPixbufFormat *fmt = gdk_pixbuf_get_file_info(f.c_str(), &w, &h);
    ASSERT_NE(fmt, nullptr);
    gchar *name = gdk_pixbuf_format_get_name(fmt);
    EXPECT_STREQ(name, kLoaderName);
    g_free(name);
    gchar **mimes = gdk_pixbuf_format_get_mime_types(fmt);
    EXPECT_TRUE(g_strv_contains(mimes, GetParam().mime));
    g_strfreev(mimes);
    EXPECT_EQ(w, want.w);
    EXPECT_EQ(h, want.h);
    GError *err = nullptr;
    GdkPixbuf *pb = gdk_pixbuf_new_from_file(f.c_str(), &err);
    ASSERT_NE(pb, nullptr) << err->message;
    EXPECT_EQ(gdk_pixbuf_get_bits_per_sample(pb), 8);
    EXPECT_FALSE(gdk_pixbuf_get_has_alpha(pb));
    EXPECT_TRUE(samePixels(fromPixbuf(pb), want));
    g_object_unref(pb);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, EverySample, ::testing::ValuesIn(kFormats),
                         [](const ::testing::TestParamInfo<FormatCase> &i) { return std::string(i.param.dir); });

// One sample of each format, for the cases that need not run over all.
const char *const kOnePerFormat[] = {"mag/LOGO16.MAG", "pi/ASP21.PI", "pic/LOGO8.PIC", "pic2/ROSEBI12.P2",
                                     "mag/ASP200.MAG", "pi/W2.PI", "pic/DOT1.PIC"};

// A loader fed a few bytes at a time, with no type or name to go by, finds
// the format from the bytes, announces the picture once and gives the
// same pixels; asked for a size, it hands gdk-pixbuf the picture to scale.
TEST(Incremental, SmallChunksGiveTheSamePicture) {
  for (const char *rel : kOnePerFormat) {
    SCOPED_TRACE(rel);
    vt::Rgb want;
    ASSERT_TRUE(shown(vt::sample(rel), want));
    std::vector<unsigned char> bytes = vt::readFile(vt::sample(rel));
    GdkPixbufLoader *ld = gdk_pixbuf_loader_new();
    int prepared = 0;
    g_signal_connect(ld, "area-prepared", G_CALLBACK(+[](GdkPixbufLoader *, gpointer n) { ++*(int *)n; }),
                     &prepared);
    GError *err = nullptr;
    const size_t kChunk = 7;
    for (size_t at = 0; at < bytes.size(); at += kChunk)
      ASSERT_TRUE(gdk_pixbuf_loader_write(ld, &bytes[at], std::min(kChunk, bytes.size() - at), &err))
          << err->message;
    ASSERT_TRUE(gdk_pixbuf_loader_close(ld, &err)) << err->message;
    EXPECT_EQ(prepared, 1);
    gchar *name = gdk_pixbuf_format_get_name(gdk_pixbuf_loader_get_format(ld));
    EXPECT_STREQ(name, kLoaderName);
    g_free(name);
    GdkPixbuf *pb = gdk_pixbuf_loader_get_pixbuf(ld);
    ASSERT_NE(pb, nullptr);
    EXPECT_TRUE(samePixels(fromPixbuf(pb), want));
    g_object_unref(ld);

    ld = gdk_pixbuf_loader_new();
    gdk_pixbuf_loader_set_size(ld, 3, 2);
    ASSERT_TRUE(gdk_pixbuf_loader_write(ld, bytes.data(), bytes.size(), &err)) << err->message;
    ASSERT_TRUE(gdk_pixbuf_loader_close(ld, &err)) << err->message;
    pb = gdk_pixbuf_loader_get_pixbuf(ld);
    ASSERT_NE(pb, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(pb), 3);
    EXPECT_EQ(gdk_pixbuf_get_height(pb), 2);
    g_object_unref(ld);
  }
}

// The whole file through a stream, as a program reading from elsewhere
// than a file name does.
TEST(Stream, ReadsTheWholeFile) {
  vt::Rgb want;
  ASSERT_TRUE(shown(vt::sample("pic/LOGO8.PIC"), want));
  GError *err = nullptr;
  GFile *file = g_file_new_for_path(vt::sample("pic/LOGO8.PIC").c_str());
  GFileInputStream *in = g_file_read(file, nullptr, &err);
  ASSERT_NE(in, nullptr) << err->message;
  GdkPixbuf *pb = gdk_pixbuf_new_from_stream(G_INPUT_STREAM(in), nullptr, &err);
  ASSERT_NE(pb, nullptr) << err->message;
  EXPECT_TRUE(samePixels(fromPixbuf(pb), want));
  g_object_unref(pb);
  g_object_unref(in);
  g_object_unref(file);
}

// Comment and author are the pixbuf's text options, as the library gives
// them; a picture without them has neither option.
TEST(Options, CommentAndAuthorAsText) {
  for (const char *rel : {"mag/JCMT16.MAG", "pic/JCMT15.PIC", "pi/JCMT16.PI", "mag/LOGO16.MAG"}) {
    SCOPED_TRACE(rel);
    vx_picture *p = nullptr;
    ASSERT_EQ(vx_open_file(vt::sample(rel).c_str(), VX_SHOWN, &p), VX_OK);
    std::string comment = vx_comment(p), author = vx_author(p);
    vx_close(p);
    GError *err = nullptr;
    GdkPixbuf *pb = gdk_pixbuf_new_from_file(vt::sample(rel).c_str(), &err);
    ASSERT_NE(pb, nullptr) << err->message;
    const gchar *c = gdk_pixbuf_get_option(pb, "tEXt::Comment"), *a = gdk_pixbuf_get_option(pb, "tEXt::Author");
    if (comment.empty())
      EXPECT_EQ(c, nullptr);
    else
      EXPECT_STREQ(c, comment.c_str());
    if (author.empty())
      EXPECT_EQ(a, nullptr);
    else
      EXPECT_STREQ(a, author.c_str());
    g_object_unref(pb);
  }
  vx_picture *p = nullptr;
  ASSERT_EQ(vx_open_file(vt::sample("mag/JCMT16.MAG").c_str(), VX_SHOWN, &p), VX_OK);
  EXPECT_STRNE(vx_comment(p), "") << "the case needs a sample with a comment";
  vx_close(p);
}

// Damaged pictures fail with gdk-pixbuf's error and the library's message,
// and nothing is printed.
TEST(Errors, DamagedPicturesGiveTheLibrarysMessage) {
  struct Damage {
    const char *rel;
    size_t keep;  // bytes of the sample kept
  };
  for (const Damage &d : {Damage{"mag/LOGO16.MAG", 40}, Damage{"pi/LOGO16.PI", 12}, Damage{"pic/LOGO8.PIC", 20},
                          Damage{"pic2/LOGOSS24.P2", 30}, Damage{"mag/LOGO16.MAG", 8}}) {
    SCOPED_TRACE(std::string(d.rel) + " cut to " + std::to_string(d.keep));
    std::vector<unsigned char> bytes = vt::readFile(vt::sample(d.rel));
    ASSERT_GT(bytes.size(), d.keep);
    bytes.resize(d.keep);
    vx_picture *p = nullptr;
    int rc = vx_open_memory(bytes.data(), bytes.size(), VX_SHOWN, &p);
    if (rc == VX_OK) {
      std::vector<uint8_t> rgb;
      uint32_t w = 0, h = 0;
      vx_size(p, &w, &h);
      rgb.resize((size_t)w * h * 3);
      rc = vx_decode(p, rgb.data(), (size_t)w * 3);
      vx_close(p);
    }
    ASSERT_NE(rc, VX_OK) << "the library reads the damaged file";
    std::string message = vx_last_message();
    EXPECT_FALSE(message.empty());
    pbt::TempDir dir;
    std::string path = dir.path + strrchr(d.rel, '/');
    ASSERT_TRUE(vt::writeFile(path, bytes));
    // By name, gdk-pixbuf puts the file's name before the message.
    GError *err = nullptr;
    GdkPixbuf *pb = nullptr;
    std::string printed = stderrOf([&] { pb = gdk_pixbuf_new_from_file(path.c_str(), &err); });
    EXPECT_EQ(pb, nullptr);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->domain, GDK_PIXBUF_ERROR);
    EXPECT_TRUE(g_str_has_suffix(err->message, (": " + message).c_str())) << err->message;
    EXPECT_EQ(printed, "");
    g_clear_error(&err);
    // Through a loader, the message as it is.
    GdkPixbufLoader *ld = gdk_pixbuf_loader_new();
    gboolean closed = TRUE;
    printed = stderrOf([&] {
      if (gdk_pixbuf_loader_write(ld, bytes.data(), bytes.size(), &err)) closed = gdk_pixbuf_loader_close(ld, &err);
    });
    EXPECT_FALSE(closed);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->domain, GDK_PIXBUF_ERROR);
    EXPECT_EQ(err->message, message);
    EXPECT_EQ(gdk_pixbuf_loader_get_pixbuf(ld), nullptr);
    EXPECT_EQ(printed, "");
    g_clear_error(&err);
    g_object_unref(ld);
  }
}

// A picture over the picture limit is refused as gdk-pixbuf refuses one
// it has no memory for, before any pixels are allocated.
TEST(Errors, PictureOverTheLimitIsRefused) {
  std::vector<unsigned char> bytes = vt::readFile(vt::sample("mag/LOGO16.MAG"));
  // The MAG header follows the comment's end mark; its last corner, at 8
  // and 10, moved to (16383, 16383): twice the picture limit.
  const size_t kSignature = 8, kEndX = 8;
  const unsigned char kCorner[] = {0xFF, 0x3F, 0xFF, 0x3F};
  auto mark = std::find(bytes.begin() + kSignature, bytes.end(), 0x1A);
  ASSERT_NE(mark, bytes.end());
  size_t header = (size_t)(mark - bytes.begin()) + 1;
  ASSERT_LT(header + kEndX + sizeof kCorner, bytes.size());
  std::copy(kCorner, kCorner + sizeof kCorner, bytes.begin() + header + kEndX);
  vx_picture *p = nullptr;
  ASSERT_EQ(vx_open_memory(bytes.data(), bytes.size(), VX_SHOWN, &p), VX_ERR_TOO_LARGE);
  std::string message = vx_last_message();
  GdkPixbufLoader *ld = gdk_pixbuf_loader_new();
  GError *err = nullptr;
  gboolean closed = TRUE;
  std::string printed = stderrOf([&] {
    if (gdk_pixbuf_loader_write(ld, bytes.data(), bytes.size(), &err)) closed = gdk_pixbuf_loader_close(ld, &err);
  });
  EXPECT_FALSE(closed);
  ASSERT_NE(err, nullptr);
  EXPECT_TRUE(g_error_matches(err, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY)) << err->message;
  EXPECT_EQ(err->message, message);
  EXPECT_EQ(printed, "");
  g_clear_error(&err);
  g_object_unref(ld);
}

// The loader says it may run on several threads at once: pictures loaded
// together come out as they do one by one.
TEST(Threads, LoadsAtOnceGiveTheSamePixels) {
  std::vector<std::string> files;
  for (const char *dir : {"mag", "pi", "pic", "pic2"}) {
    std::vector<std::string> some = samplesOf(dir);
    files.insert(files.end(), some.begin(), some.begin() + std::min<size_t>(some.size(), 2));
  }
  std::vector<vt::Rgb> alone;
  for (const std::string &f : files) {
    GError *err = nullptr;
    GdkPixbuf *pb = gdk_pixbuf_new_from_file(f.c_str(), &err);
    ASSERT_NE(pb, nullptr) << f << ": " << err->message;
    alone.push_back(fromPixbuf(pb));
    g_object_unref(pb);
  }
  const int kRounds = 3;
  std::vector<std::string> wrong(files.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < files.size(); i++)
    threads.emplace_back([&, i] {
      for (int r = 0; r < kRounds && wrong[i].empty(); r++) {
        GdkPixbuf *pb = gdk_pixbuf_new_from_file(files[i].c_str(), nullptr);
        if (!pb) {
          wrong[i] = "not read";
          continue;
        }
        ::testing::AssertionResult same = samePixels(fromPixbuf(pb), alone[i]);
        if (!same) wrong[i] = same.message();
        g_object_unref(pb);
      }
    });
  for (std::thread &t : threads) t.join();
  for (size_t i = 0; i < files.size(); i++) EXPECT_EQ(wrong[i], "") << files[i];
}

// A Softimage PIC file shares the suffix but not the bytes: it is not the
// loader's, by name or by content.
TEST(Signature, SoftimagePicIsNotClaimed) {
  std::vector<unsigned char> soft = {0x53, 0x80, 0xF6, 0x34, 0x40, 0x00, 0x00, 0x00};
  soft.resize(8 + 80, ' ');
  for (char c : std::string("PICT")) soft.push_back((unsigned char)c);
  for (unsigned char b : {0x00, 0x40, 0x00, 0x20, 0x3F, 0x80, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00}) soft.push_back(b);
  soft.resize(soft.size() + 4096, 0x11);
  pbt::TempDir dir;
  std::string path = dir.path + "/SOFT.PIC";
  ASSERT_TRUE(vt::writeFile(path, soft));
  GdkPixbufFormat *fmt = gdk_pixbuf_get_file_info(path.c_str(), nullptr, nullptr);
  if (fmt) {
    gchar *name = gdk_pixbuf_format_get_name(fmt);
    EXPECT_STRNE(name, kLoaderName);
    g_free(name);
  }
  GdkPixbufLoader *ld = gdk_pixbuf_loader_new();
  GError *err = nullptr;
  gdk_pixbuf_loader_write(ld, soft.data(), soft.size(), &err);
  gdk_pixbuf_loader_close(ld, err ? nullptr : &err);
  if (GdkPixbufFormat *f = gdk_pixbuf_loader_get_format(ld)) {
    gchar *name = gdk_pixbuf_format_get_name(f);
    EXPECT_STRNE(name, kLoaderName);
    g_free(name);
  }
  EXPECT_EQ(gdk_pixbuf_loader_get_pixbuf(ld), nullptr);
  if (err) g_error_free(err);
  g_object_unref(ld);
}

// gdk-pixbuf's own thumbnailer, as GNOME programs would run it: a PNG that
// fits the size, with the shown picture scaled by gdk-pixbuf.
TEST(Thumbnailer, WritesTheScaledPicture) {
  std::string thumbnailer = pbt::thumbnailer();
  if (thumbnailer.empty()) GTEST_SKIP() << "gdk-pixbuf-thumbnailer is not installed";
  for (const char *rel : kOnePerFormat) {
    SCOPED_TRACE(rel);
    vt::Rgb want;
    ASSERT_TRUE(shown(vt::sample(rel), want));
    pbt::TempDir dir;
    std::string out = dir.path + "/thumb.png";
    std::string printed;
    ASSERT_EQ(pbt::run({thumbnailer, "-s", std::to_string(kThumbSize), vt::sample(rel), out}, &printed), 0)
        << printed;
    GError *err = nullptr;
    GdkPixbuf *thumb = gdk_pixbuf_new_from_file(out.c_str(), &err);
    ASSERT_NE(thumb, nullptr) << err->message;
    int tw = gdk_pixbuf_get_width(thumb), th = gdk_pixbuf_get_height(thumb);
    // The longer side at the size, the other in proportion.
    bool wide = want.w >= want.h;
    EXPECT_EQ(wide ? tw : th, kThumbSize);
    double other = (double)(wide ? want.h : want.w) * kThumbSize / (wide ? want.w : want.h);
    EXPECT_NEAR(wide ? th : tw, other, 1.0);
    GdkPixbuf *full = toPixbuf(want);
    GdkPixbuf *scaled = gdk_pixbuf_scale_simple(full, tw, th, GDK_INTERP_BILINEAR);
    EXPECT_TRUE(samePixels(fromPixbuf(thumb), fromPixbuf(scaled)));
    g_object_unref(scaled);
    g_object_unref(full);
    g_object_unref(thumb);
  }
}

}  // namespace

namespace {

// Installed into a prefix, the loader lies in gdk-pixbuf's loader folder
// below it, finds the library there without the build tree, and reads the
// pictures through a cache that names it.
TEST(Install, TheLoaderUnderAPrefixReadsThePictures) {
  pbt::TempDir top;
  std::string prefix = top.path + "/prefix", out;
  ASSERT_EQ(pbt::run({VUMEX_CMAKE, "--install", VUMEX_BUILD_DIR, "--prefix", prefix}, &out), 0) << out;
  std::string loader = prefix + "/" VUMEX_PIXBUF_LOADERDIR "/libpixbufloader-vumex.so";
  ASSERT_EQ(access(loader.c_str(), R_OK), 0) << loader << " is not installed";
  ASSERT_EQ(pbt::run({"/usr/bin/readelf", "-d", loader}, &out), 0) << out;
  EXPECT_EQ(out.find("[$ORIGIN]"), std::string::npos) << "the loader looks for libraries in the loader folder";
  EXPECT_EQ(out.find(VUMEX_BUILD_DIR), std::string::npos) << "the loader names the build tree";
  ASSERT_EQ(pbt::run({VUMEX_PIXBUF_QUERY_LOADERS, loader}, &out), 0) << out;
  EXPECT_NE(out.find("\"vumex\""), std::string::npos) << out;

  // The installed loader beside the system's, as a prefix's users set it up.
  std::string thumbnailer = pbt::thumbnailer();
  if (thumbnailer.empty()) GTEST_SKIP() << "gdk-pixbuf-thumbnailer is not installed";
  std::string cache = prefix + "/loaders.cache";
  ASSERT_TRUE(pbt::makeLoaderCache(loader, cache, &out)) << out;
  // Its thumbnail is the build tree loader's, pixel for pixel.
  pbt::TempDir dir;
  std::string mine = dir.path + "/installed.png", built = dir.path + "/built.png";
  ASSERT_EQ(pbt::run({thumbnailer, "-s", "64", vt::sample("pic/LOGO8.PIC"), built}, &out), 0) << out;
  ASSERT_EQ(pbt::run({thumbnailer, "-s", "64", vt::sample("pic/LOGO8.PIC"), mine}, &out,
                     {"GDK_PIXBUF_MODULE_FILE=" + cache}), 0)
      << out;
  GError *err = nullptr;
  GdkPixbuf *a = gdk_pixbuf_new_from_file(mine.c_str(), &err);
  ASSERT_NE(a, nullptr) << err->message;
  GdkPixbuf *b = gdk_pixbuf_new_from_file(built.c_str(), &err);
  ASSERT_NE(b, nullptr) << err->message;
  EXPECT_TRUE(samePixels(fromPixbuf(a), fromPixbuf(b)));
  g_object_unref(a);
  g_object_unref(b);
}

}  // namespace
