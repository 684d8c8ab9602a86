// vumex-thumbnailer as a file manager runs it: thumbnails of each retro
// format at the freedesktop sizes, equal to the converter's picture scaled
// the same way; the Thumb:: keys; failures that leave no file; the
// program started from its .thumbnailer entry; no window system needed.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <math.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "pngread.h"
#include "testutil.h"

namespace {

using Args = std::vector<std::string>;
using Names = std::set<std::string>;

const std::string Thumbnailer = std::string(VUMEX_BIN) + "/vumex-thumbnailer";
const std::string Entry = std::string(VUMEX_SOURCE) + "/data/vumex.thumbnailer";
const char Prefix[] = "vumex-thumbnailer: ";


// Every line of a failure's stderr is the program's: a message, never a
// report of the sanitizers or of a crash.
::testing::AssertionResult allLinesOurs(const std::string &err) {
  if (err.empty()) return ::testing::AssertionFailure() << "nothing on stderr";
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);)
    if (line.compare(0, strlen(Prefix), Prefix)) return ::testing::AssertionFailure() << "a line not ours: " << line;
  return ::testing::AssertionSuccess();
}

// The size that fits side x side with the ratio of w x h, never larger.
void fit(int w, int h, int side, int *tw, int *th) {
  *tw = w;
  *th = h;
  if (w <= side && h <= side) return;
  double scale = (double)side / (w > h ? w : h);
  *tw = w >= h ? side : (int)std::max(1L, lround(w * scale));
  *th = w >= h ? (int)std::max(1L, lround(h * scale)) : side;
}

struct Thumb : ::testing::Test {
  std::string dir = vt::tempDir();
  int made = 0;
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << cmd;
  }
  std::string fresh(const std::string &ext) { return dir + "/out" + std::to_string(made++) + ext; }
  // The converter's picture of in with these options, as read back.
  vt::Rgb converted(const Args &options, const std::string &in) {
    std::string out = fresh(".ppm"), err;
    Args a = options;
    a.insert(a.end(), {"--format", "ppm", in, out});
    EXPECT_EQ(vt::runConv(a, &err), 0) << err;
    vt::Rgb img;
    EXPECT_TRUE(vt::readPpm(out, img)) << in;
    unlink(out.c_str());
    return img;
  }
  int thumb(const Args &args, std::string *err = nullptr, const Args &env = {}, const std::string &cwd = "") {
    Args a = {Thumbnailer};
    a.insert(a.end(), args.begin(), args.end());
    return pt::run(a, "", err, env, cwd);
  }
};

// Each retro format, large and small, wide and tall, pixel aspects of the
// X68000: the thumbnail is the shown picture fitted into SIZE x SIZE, the
// pixels those of the converter at that size, 16 million colours.
TEST_F(Thumb, FitsTheSizeWithTheConvertersPixels) {
  const char *samples[] = {"mag/BIG256.MAG", "mag/ASP200.MAG", "mag/WIZ16.MAG",   "pi/BIG256.PI",
                           "pi/ASP21.PI",    "pic/BIG16.PIC",  "pic/W641.PIC",    "pic/ROSE15.PIC",
                           "pic2/PLASSS24.P2", "pic2/ROSESS24.P2", "pic2/W13SF24.P2"};
  for (const char *s : samples) {
    std::string in = vt::sample(s);
    vt::Rgb shown = converted({}, in);
    for (int side : {256, 128, 1}) {
      SCOPED_TRACE(std::string(s) + " at " + std::to_string(side));
      std::string out = fresh(".png"), err;
      ASSERT_EQ(thumb({"-s", std::to_string(side), in, out}, &err), 0) << err;
      int w, h;
      fit(shown.w, shown.h, side, &w, &h);
      pt::PngInfo info = pt::pngInfo(out);
      ASSERT_TRUE(info.valid);
      EXPECT_EQ(info.colorType, pt::PNG_RGB);
      EXPECT_EQ(info.w, w);
      EXPECT_EQ(info.h, h);
      vt::Rgb got;
      ASSERT_TRUE(pt::readPng(out, got));
      bool scaled = w != shown.w || h != shown.h;
      EXPECT_TRUE(pt::samePixels(got, scaled ? converted({"--size", std::to_string(w) + "x" + std::to_string(h)}, in)
                                             : shown));
      unlink(out.c_str());
    }
  }
}

// A split PIC picture is shown joined, from either half.
TEST_F(Thumb, SplitPicIsJoined) {
  std::string u = dir + "/CATU.PIC", d = dir + "/CATD.PIC";
  ASSERT_TRUE(vt::writeFile(u, vt::readFile(vt::sample("pic/ROSE15.PIC"))));
  ASSERT_TRUE(vt::writeFile(d, vt::readFile(vt::sample("pic/JROSE.PIC"))));
  vt::Rgb joined = converted({}, u), half = converted({"--no-join"}, u);
  ASSERT_EQ(joined.h, 2 * half.h);
  for (const std::string &in : {u, d}) {
    SCOPED_TRACE(in);
    std::string out = fresh(".png"), err;
    ASSERT_EQ(thumb({"-s", "256", in, out}, &err), 0) << err;
    vt::Rgb got;
    ASSERT_TRUE(pt::readPng(out, got));
    EXPECT_TRUE(pt::samePixels(got, joined));
    EXPECT_EQ(pt::pngInfo(out).text1("Thumb::Image::Height"), std::to_string(joined.h));
  }
}

// The keys of the freedesktop thumbnail cache: the URI as given, or made
// from the path as a file manager names the file; the file's modification
// time and size; the picture's own size.
TEST_F(Thumb, ThumbKeysNameTheFile) {
  std::string sub = dir + "/a b%#é";
  ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir + "/other").c_str(), 0755), 0);
  std::string pic = sub + "/wiz 16.MAG";
  ASSERT_TRUE(vt::writeFile(pic, vt::readFile(vt::sample("mag/WIZ16.MAG"))));
  struct timespec times[2] = {{1234567890, 0}, {1234567890, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, pic.c_str(), times, 0), 0);
  std::string uriDir = "file://" + dir + "/a%20b%25%23%C3%A9";
  std::string uri = uriDir + "/wiz%2016.MAG";
  const struct {
    const char *name;
    std::string input, cwd, expectUri;
  } cases[] = {
      {"absolute path", pic, "", uri},
      {"relative path with . and ..", "./other/../a b%#é//wiz 16.MAG", dir, uri},
      {"URI", uri, "/", uri},
      {"URI of localhost, lower-case escapes", "file://localhost" + dir + "/a%20b%25%23%c3%a9/wiz%2016.MAG", "/",
       "file://localhost" + dir + "/a%20b%25%23%c3%a9/wiz%2016.MAG"},
  };
  std::string info;
  ASSERT_EQ(pt::run({std::string(VUMEX_BIN) + "/vumexconv", "--info", pic}, dir + "/info.txt"), 0);
  std::ifstream f(dir + "/info.txt");
  std::map<std::string, std::string> fields;
  for (std::string line; std::getline(f, line);)
    if (line.find(": ") != std::string::npos) fields[line.substr(0, line.find(": "))] = line.substr(line.find(": ") + 2);
  int w = 0, h = 0;
  ASSERT_EQ(sscanf(fields["Size"].c_str(), "%d x %d", &w, &h), 2);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = fresh(".png"), err;
    ASSERT_EQ(thumb({"-s", "128", c.input, out}, &err, {}, c.cwd), 0) << err;
    pt::PngInfo png = pt::pngInfo(out);
    EXPECT_EQ(png.text1("Thumb::URI"), c.expectUri);
    EXPECT_EQ(png.text1("Thumb::MTime"), "1234567890");
    EXPECT_EQ(png.text1("Thumb::Size"), std::to_string(vt::readFile(pic).size()));
    EXPECT_EQ(png.text1("Thumb::Image::Width"), std::to_string(w));
    EXPECT_EQ(png.text1("Thumb::Image::Height"), std::to_string(h));
  }
  // The output may be a URI too.
  std::string out = dir + "/other/t.png", err;
  ASSERT_EQ(thumb({"-s", "64", uri, "file://" + dir + "/other/t.png"}, &err), 0) << err;
  EXPECT_TRUE(pt::pngInfo(out).valid);
}

// Whatever fails, the status is not 0, no file is left (not even a
// temporary one beside the output) and stderr says why, each line the
// program's.
TEST_F(Thumb, FailuresExitNonZeroAndLeaveNoFile) {
  auto bytes = [](const std::string &rel, size_t n) {
    std::vector<unsigned char> d = vt::readFile(vt::sample(rel));
    d.resize(std::min(n, d.size()));
    return d;
  };
  std::string huge = "P6\n11314 11314\n255\n";  // just over the default picture limit
  const struct {
    const char *name;
    std::vector<unsigned char> content;  // the input's bytes; none: no input made
    Args options;
    int status;
  } cases[] = {
      {"cut MAG", bytes("mag/ROSE256.MAG", 40), {}, 1},
      {"cut PIC2", bytes("pic2/ROSESS24.P2", 40), {}, 1},
      {"cut Pi", bytes("pi/ROSE256.PI", 8), {}, 1},
      {"cut PIC", bytes("pic/ROSE15.PIC", 8), {}, 1},
      {"empty file", {}, {}, 1},
      {"no picture", {'h', 'e', 'l', 'l', 'o', '\n'}, {}, 1},
      {"over the picture limit", std::vector<unsigned char>(huge.begin(), huge.end()), {}, 1},
      {"over a lower limit", vt::readFile(vt::sample("mag/ROSE256.MAG")), {"--max-pixels", "1000"}, 1},
  };
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string d = dir + "/case" + std::to_string(n++);
    mkdir(d.c_str(), 0755);
    std::string in = d + "/in.MAG", out = d + "/out.png", err;
    ASSERT_TRUE(vt::writeFile(in, c.content));
    Args a = c.options;
    a.insert(a.end(), {"-s", "128", in, out});
    EXPECT_EQ(thumb(a, &err), c.status);
    EXPECT_EQ(vt::entries(d), Names{"in.MAG"});
    EXPECT_TRUE(allLinesOurs(err));
  }

  // Inputs that are no file to read, outputs that cannot be written, usage.
  std::string pic = vt::sample("mag/WIZ16.MAG"), d = dir + "/other";
  mkdir(d.c_str(), 0755);
  const struct {
    const char *name;
    Args args;
    int status;
  } others[] = {
      {"missing input", {"-s", "128", dir + "/none.MAG", d + "/out.png"}, 1},
      {"a directory", {"-s", "128", dir, d + "/out.png"}, 1},
      {"another scheme", {"-s", "128", "http://example.invalid/a.mag", d + "/out.png"}, 1},
      {"another host", {"-s", "128", "file://elsewhere" + pic, d + "/out.png"}, 1},
      {"a bad escape", {"-s", "128", "file://" + pic + "%zz", d + "/out.png"}, 1},
      {"an escaped zero", {"-s", "128", "file://" + pic + "%00", d + "/out.png"}, 1},
      {"output in a missing directory", {"-s", "128", pic, d + "/no/out.png"}, 1},
      {"output is a directory", {"-s", "128", pic, d}, 1},
      {"no size", {pic, d + "/out.png"}, 2},
      {"size 0", {"-s", "0", pic, d + "/out.png"}, 2},
      {"size not a number", {"-s", "12x", pic, d + "/out.png"}, 2},
      {"size too large", {"-s", "16385", pic, d + "/out.png"}, 2},
      {"no output", {"-s", "128", pic}, 2},
      {"three names", {"-s", "128", pic, d + "/out.png", d + "/more.png"}, 2},
      {"unknown option", {"-x", "-s", "128", pic, d + "/out.png"}, 2},
  };
  for (const auto &c : others) {
    SCOPED_TRACE(c.name);
    std::string err;
    EXPECT_EQ(thumb(c.args, &err), c.status);
    EXPECT_EQ(vt::entries(d), Names{});
    if (c.status == 1) EXPECT_TRUE(allLinesOurs(err));
    else EXPECT_EQ(err.compare(0, strlen(Prefix), Prefix), 0) << err;  // then the usage
  }
}

// The entry a file manager reads: the four retro types, each declared by
// the MIME package; its Exec line with %s, %u and %o filled in as a file
// manager fills them, run from elsewhere with the program found through
// PATH as TryExec names it.
TEST_F(Thumb, RunsFromItsEntryAsAFileManagerDoes) {
  std::ifstream f(Entry);
  ASSERT_TRUE(f) << Entry;
  std::string group;
  std::map<std::string, std::string> keys;
  for (std::string line; std::getline(f, line);) {
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      if (group.empty()) group = line;
      continue;
    }
    size_t eq = line.find('=');
    ASSERT_NE(eq, std::string::npos) << line;
    keys[line.substr(0, eq)] = line.substr(eq + 1);
  }
  EXPECT_EQ(group, "[Thumbnailer Entry]");
  std::set<std::string> types;
  std::istringstream list(keys["MimeType"]);
  for (std::string t; std::getline(list, t, ';');)
    if (!t.empty()) types.insert(t);
  EXPECT_EQ(types, (std::set<std::string>{"image/x-mag", "image/x-pi", "image/x-x68k-pic", "image/x-pic2"}));
  std::ifstream mime(std::string(VUMEX_SOURCE) + "/data/vumex.xml");
  std::string package((std::istreambuf_iterator<char>(mime)), std::istreambuf_iterator<char>());
  for (const std::string &t : types)
    EXPECT_NE(package.find("<mime-type type=\"" + t + "\">"), std::string::npos) << t << " is not in the MIME package";
  ASSERT_EQ(keys["TryExec"], "vumex-thumbnailer");
  EXPECT_EQ(access((std::string(VUMEX_BIN) + "/" + keys["TryExec"]).c_str(), X_OK), 0);

  std::vector<std::string> exec;
  std::istringstream words(keys["Exec"]);
  for (std::string w; words >> w;) exec.push_back(w);
  ASSERT_FALSE(exec.empty());
  EXPECT_EQ(exec[0], keys["TryExec"]);
  const char *samples[] = {"mag/PLAS256.MAG", "pi/PLAS16.PI", "pic/PLAS15.PIC", "pic2/PLASSS24.P2"};
  std::string path = std::string("PATH=") + VUMEX_BIN + ":/usr/bin:/bin";
  for (const char *s : samples)
    for (int side : {128, 256}) {
      SCOPED_TRACE(std::string(s) + " at " + std::to_string(side));
      std::string in = vt::sample(s), uri = "file://" + in, out = fresh(".png");
      Args argv;
      for (const std::string &w : exec) {
        std::string filled;
        for (size_t i = 0; i < w.size(); i++) {
          if (w[i] != '%' || i + 1 == w.size()) {
            filled += w[i];
            continue;
          }
          char code = w[++i];
          if (code == 's') filled += std::to_string(side);
          else if (code == 'u') filled += uri;
          else if (code == 'i') filled += in;
          else if (code == 'o') filled += out;
          else if (code == '%') filled += '%';
          else ADD_FAILURE() << "a code no file manager fills: %" << code;
        }
        argv.push_back(filled);
      }
      std::string err;
      ASSERT_EQ(pt::run(argv, "", &err, {path}, "/"), 0) << err;
      pt::PngInfo info = pt::pngInfo(out);
      ASSERT_TRUE(info.valid);
      vt::Rgb shown = converted({}, in);
      int w, h;
      fit(shown.w, shown.h, side, &w, &h);
      EXPECT_EQ(info.w, w);
      EXPECT_EQ(info.h, h);
      EXPECT_EQ(info.text1("Thumb::URI"), uri);
    }
}

// It links no window system and needs none: with no display and Qt told
// to use X, a failure is still a line on stderr and an exit, never a box.
TEST_F(Thumb, NeedsNoWindowSystem) {
  std::string dyn = dir + "/dynamic.txt";
  ASSERT_EQ(pt::run({"readelf", "-d", Thumbnailer}, dyn), 0);
  std::ifstream f(dyn);
  int needed = 0;
  for (std::string line; std::getline(f, line);) {
    if (line.find("(NEEDED)") == std::string::npos) continue;
    needed++;
    for (const char *lib : {"Qt", "libvumexpm", "libvumexdlg", "libX", "libxcb", "libwayland"})
      EXPECT_EQ(line.find(lib), std::string::npos) << line;
  }
  EXPECT_GT(needed, 0);
  std::string bad = dir + "/bad.MAG", out = dir + "/out.png", err;
  ASSERT_TRUE(vt::writeFile(bad, {'M', 'A', 'K', 'I', '0', '2', ' ', ' '}));
  Args env = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM=xcb"};
  EXPECT_EQ(thumb({"-s", "128", bad, out}, &err, env), 1);
  EXPECT_TRUE(allLinesOurs(err));
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << "one line a message: " << err;
  std::string good = fresh(".png");
  EXPECT_EQ(thumb({"-s", "128", vt::sample("pic2/ROSESS24.P2"), good}, &err, env), 0) << err;
  EXPECT_TRUE(pt::pngInfo(good).valid);
}

}  // namespace
