// VUMEX installed as users install it: `cmake --install` into a prefix of
// the test's own, then the tree, the programs run from there, the desktop's
// view of it (menu entry, metadata, file types, default application) and
// the Debian package.
#include <gtest/gtest.h>

#include <dirent.h>
#include <limits.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QMimeDatabase>
#include <algorithm>
#include <functional>
#include <set>
#include <sstream>

#include "desktop.h"
#include "testutil.h"
#include "uiutil.h"
#include "vumexwin.h"

namespace {

const char kAppId[] = "io.github.vumex.vumex";
const char kProgramRpath[] = "$ORIGIN/../lib/vumex";
const char kModuleRpath[] = "$ORIGIN";
const std::vector<std::string> kModules = {"libvumexlib.so", "libvumexos.so",  "libvumexde1.so",
                                           "libvumexde2.so", "libvumexpm.so", "libvumexdlg.so"};
// Every type the viewer reads, as its menu entry and its metadata list them.
const std::set<std::string> kReadTypes = {
    "image/x-mag", "image/x-pi", "image/x-x68k-pic", "image/x-pic2", "image/jpeg", "image/bmp",
    "image/x-portable-pixmap", "image/x-portable-graymap", "image/x-portable-bitmap",
    "image/x-portable-anymap", "image/x-xbitmap"};
const std::vector<std::string> kRetroTypes = {"image/x-mag", "image/x-pi", "image/x-x68k-pic", "image/x-pic2"};

struct Result {
  int status = -1;  // exit status, or -1 when it did not exit
  std::string out;  // standard output and error
};

Result run(const std::string &cmd) {
  Result r;
  FILE *p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int st = pclose(p);
  if (st != -1 && WIFEXITED(st)) r.status = WEXITSTATUS(st);
  return r;
}

std::string quote(const std::string &s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

bool exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> listDir(const std::string &dir) {
  std::vector<std::string> names;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d))
      if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string readText(const std::string &path) {
  std::vector<unsigned char> d = vt::readFile(path);
  return std::string(d.begin(), d.end());
}

// The test's folders, removed when the program ends with every test passed
// (a failure leaves them to look at): installed trees are large.
std::vector<std::string> gScratch;
std::string scratch() {
  gScratch.push_back(vt::tempDir());
  return gScratch.back();
}
class RemoveScratch : public ::testing::Environment {
 public:
  void TearDown() override {
    if (!::testing::UnitTest::GetInstance()->Passed()) return;
    for (const std::string &d : gScratch) run("rm -rf " + quote(d));
  }
};
::testing::Environment *const gRemoveScratch = ::testing::AddGlobalTestEnvironment(new RemoveScratch);

// A tool the tests need; deps.sh installs them all, so in CI a missing one
// fails the test instead of skipping it.
#define NEED_TOOL(prog)                                                               \
  do {                                                                                \
    if (!ui::onPath(prog)) {                                                          \
      if (getenv("VUMEX_NEED_DESKTOP")) FAIL() << prog << " is not installed";        \
      GTEST_SKIP() << prog << " is not installed (scripts/deps.sh installs it)";      \
    }                                                                                 \
  } while (0)

// The build installed into a fresh prefix, once per test program run.
const std::string &prefix() {
  static std::string p;
  if (p.empty()) {
    std::string dir = scratch();
    chmod(dir.c_str(), 0755);  // readable by the unprivileged user of the viewer test
    p = dir + "/prefix";
    Result r = run(quote(VUMEX_CMAKE) + " --install " + quote(VUMEX_BUILD_DIR) + " --prefix " + quote(p));
    if (r.status != 0) {
      ADD_FAILURE() << "cmake --install failed:\n" << r.out;
      p = dir + "/not-installed";
    }
  }
  return p;
}

// RUNPATH of an ELF file, "" when it has none.
std::string runpath(const std::string &file) {
  Result r = run("readelf -d " + quote(file));
  size_t at = r.out.find("(RUNPATH)");
  if (at == std::string::npos) return "";
  size_t open = r.out.find('[', at), close = r.out.find(']', at);
  return open < close && close != std::string::npos ? r.out.substr(open + 1, close - open - 1) : "";
}

// The value of a key of a desktop entry's main group.
std::string desktopKey(const std::string &text, const std::string &key) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, key.size() + 1, key + "=") == 0) return line.substr(key.size() + 1);
  return "";
}

std::set<std::string> splitList(const std::string &v) {
  std::set<std::string> out;
  std::istringstream in(v);
  std::string item;
  while (std::getline(in, item, ';'))
    if (!item.empty()) out.insert(item);
  return out;
}

// ---- the tree ---------------------------------------------------------------------------

TEST(InstallTree, LaysOutTheProgramUnderThePrefix) {
  const std::string &p = prefix();
  std::vector<std::string> files = {
      "bin/vumex", "bin/vumexconv", "share/vumex/vumex.txt", "share/applications/vumex.desktop",
      std::string("share/metainfo/") + kAppId + ".metainfo.xml", "share/mime/packages/vumex.xml",
      "share/icons/hicolor/scalable/apps/vumex.svg", "share/man/man1/vumex.1.gz", "share/man/man1/vumexconv.1.gz",
      "bin/vumex-thumbnailer", "share/thumbnailers/vumex.thumbnailer", "share/man/man1/vumex-thumbnailer.1.gz"};
  for (const char *size : {"16", "32", "48", "64", "128", "256"})
    files.push_back(std::string("share/icons/hicolor/") + size + "x" + size + "/apps/vumex.png");
  for (const std::string &m : kModules) files.push_back("lib/vumex/" + m);
  for (const std::string &f : files) EXPECT_TRUE(exists(p + "/" + f)) << f << " is not installed";

  // bin/ holds programs only; lib/vumex/ holds shared objects only.
  for (const std::string &name : listDir(p + "/bin")) {
    EXPECT_EQ(access((p + "/bin/" + name).c_str(), X_OK), 0) << "bin/" << name << " is not a program";
    EXPECT_EQ(name.find(".so"), std::string::npos) << "a library in bin/: " << name;
  }
  for (const std::string &name : listDir(p + "/lib/vumex"))
    EXPECT_NE(name.find(".so"), std::string::npos) << "not a module in lib/vumex/: " << name;

  EXPECT_EQ(vt::readFile(p + "/share/vumex/vumex.txt"), vt::readFile(std::string(VUMEX_SOURCE) + "/vumex.txt"));
  for (const char *page : {"vumex.1.gz", "vumexconv.1.gz", "vumex-thumbnailer.1.gz"}) {
    std::vector<unsigned char> gz = vt::readFile(p + "/share/man/man1/" + page);
    ASSERT_GE(gz.size(), 2u) << page;
    EXPECT_TRUE(gz[0] == 0x1f && gz[1] == 0x8b) << page << " is not compressed";
  }
  // Each icon is the size its folder says.
  for (const char *size : {"16", "32", "48", "64", "128", "256"}) {
    std::string png = p + "/share/icons/hicolor/" + size + "x" + size + "/apps/vumex.png";
    std::vector<unsigned char> d = vt::readFile(png);
    ASSERT_GE(d.size(), 24u) << png;
    unsigned w = d[16] << 24 | d[17] << 16 | d[18] << 8 | d[19], h = d[20] << 24 | d[21] << 16 | d[22] << 8 | d[23];
    EXPECT_EQ(w, (unsigned)atoi(size)) << png;
    EXPECT_EQ(h, (unsigned)atoi(size)) << png;
  }
}

TEST(InstallTree, DestdirStagesThePrefixAndTheStagedCopyRuns) {
  std::string stage = scratch();
  Result r = run("DESTDIR=" + quote(stage) + " " + quote(VUMEX_CMAKE) + " --install " + quote(VUMEX_BUILD_DIR) +
              " --prefix /usr");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(listDir(stage), std::vector<std::string>{"usr"});
  EXPECT_TRUE(exists(stage + "/usr/bin/vumex"));
  EXPECT_TRUE(exists(stage + "/usr/lib/vumex/libvumexdlg.so"));
  // Nothing in the tree names where it was staged or built: it runs from
  // wherever it lies.
  std::string pic = vt::sample("mag/ASP200.MAG");
  r = run("cd / && env -u LD_LIBRARY_PATH " + quote(stage + "/usr/bin/vumexconv") + " --info " + quote(pic));
  EXPECT_EQ(r.status, 0) << r.out;
}

TEST(InstallTree, ProgramsFindTheirLibrariesInThePrefix) {
  NEED_TOOL("readelf");
  const std::string &p = prefix();
  for (const char *prog : {"vumex"}) {
    std::string path = p + "/bin/" + prog;
    EXPECT_EQ(runpath(path), kProgramRpath) << prog;
    Result r = run("env -u LD_LIBRARY_PATH ldd " + quote(path));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("not found"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(VUMEX_BUILD_DIR), std::string::npos) << "resolved in the build tree:\n" << r.out;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
      if (line.find("libvumex") == std::string::npos) continue;
      size_t arrow = line.find("=> ");
      ASSERT_NE(arrow, std::string::npos) << line;
      std::string where = line.substr(arrow + 3);
      EXPECT_EQ(where.compare(0, (p + "/bin/../lib/vumex/").size(), p + "/bin/../lib/vumex/"), 0)
          << prog << ": " << line;
    }
  }
  for (const std::string &m : kModules) EXPECT_EQ(runpath(p + "/lib/vumex/" + m), kModuleRpath) << m;
}

// The windowless programs hold the project's libraries and the C++ runtime
// themselves: they load no libvumex (whose state would then be there
// twice), look in no folder of their own for the system's libraries, and
// run with the private folder gone.
TEST(InstallTree, WindowlessProgramsNeedNoLibraryOfTheirOwn) {
  NEED_TOOL("readelf");
  const std::string &p = prefix();
  for (const char *prog : {"vumexconv", "vumex-thumbnailer"}) {
    std::string path = p + "/bin/" + prog;
    EXPECT_EQ(runpath(path), "") << prog;
    Result r = run("readelf -d " + quote(path));
    ASSERT_EQ(r.status, 0) << r.out;
    std::istringstream in(r.out);
    int needed = 0;
    for (std::string line; std::getline(in, line);) {
      if (line.find("(NEEDED)") == std::string::npos) continue;
      needed++;
      for (const char *lib : {"libvumex", "libstdc++", "libgcc_s"})
        EXPECT_EQ(line.find(lib), std::string::npos) << prog << ": " << line;
    }
    EXPECT_GT(needed, 0) << prog;
  }
  std::string moved = scratch() + "/prefix";
  ASSERT_EQ(run("cp -a " + quote(p) + " " + quote(moved) + " && rm -r " + quote(moved + "/lib/vumex")).status, 0);
  Result r = run("cd / && env -u LD_LIBRARY_PATH " + quote(moved + "/bin/vumexconv") + " --info " +
                 quote(vt::sample("mag/ASP200.MAG")));
  EXPECT_EQ(r.status, 0) << r.out;
}

TEST(InstallTree, InstalledConverterRunsWithoutTheBuildTree) {
  const std::string &p = prefix();
  std::string conv = "cd / && env -u LD_LIBRARY_PATH " + quote(p + "/bin/vumexconv");
  Result help = run(conv + " --help");
  EXPECT_EQ(help.status, 0) << help.out;
  EXPECT_NE(help.out.find("--max-pixels"), std::string::npos) << help.out;

  std::string dir = scratch();
  for (const char *rel : {"mag/ASP200.MAG", "pi/ASP21.PI", "pic/BIG16.PIC", "pic2/BIGSS24.P2"}) {
    std::string in = vt::sample(rel);
    std::string mine = dir + "/installed.bmp", ref = dir + "/built.bmp";
    Result r = run(conv + " " + quote(in) + " " + quote(mine));
    ASSERT_EQ(r.status, 0) << rel << ": " << r.out;
    r = run(quote(std::string(VUMEX_BIN) + "/vumexconv") + " " + quote(in) + " " + quote(ref));
    ASSERT_EQ(r.status, 0) << rel << ": " << r.out;
    EXPECT_EQ(vt::readFile(mine), vt::readFile(ref)) << rel;
  }
  Result bad = run(conv + " --format nonsense a b");
  EXPECT_EQ(bad.status, 2) << bad.out;
}

// The manual pages keep up with the programs: every option the converter's
// usage names, the viewer's options and the exit statuses.
TEST(InstallTree, ManualPagesNameEveryOption) {
  std::string conv = readText(std::string(VUMEX_SOURCE) + "/man/vumexconv.1");
  std::string view = readText(std::string(VUMEX_SOURCE) + "/man/vumex.1");
  ASSERT_FALSE(conv.empty());
  ASSERT_FALSE(view.empty());
  auto roff = [](const std::string &opt) {
    std::string r;
    for (char c : opt) r += c == '-' ? std::string("\\-") : std::string(1, c);
    return r;
  };
  // Each command line program's page names every option its help prints,
  // and its exit statuses.
  for (const char *prog : {"vumexconv", "vumex-thumbnailer"}) {
    std::string page = readText(std::string(VUMEX_SOURCE) + "/man/" + prog + ".1");
    ASSERT_FALSE(page.empty()) << prog;
    Result help = run(quote(std::string(VUMEX_BIN) + "/" + prog) + " --help");
    ASSERT_EQ(help.status, 0) << prog;
    std::set<std::string> options;
    for (size_t at = help.out.find("--"); at != std::string::npos; at = help.out.find("--", at + 2)) {
      size_t end = at + 2;
      while (end < help.out.size() && (isalnum((unsigned char)help.out[end]) || help.out[end] == '-')) end++;
      if (end > at + 2) options.insert(help.out.substr(at, end - at));
    }
    EXPECT_GE(options.size(), 2u) << prog;
    for (const std::string &o : options)
      EXPECT_NE(page.find(roff(o)), std::string::npos) << o << " is not in " << prog << ".1";
    for (const char *st : {".B 0\n", ".B 1\n", ".B 2\n"}) EXPECT_NE(page.find(st), std::string::npos) << prog << st;
    EXPECT_NE(page.find(".SH EXIT STATUS"), std::string::npos) << prog;
  }
  EXPECT_NE(conv.find(roff("-o")), std::string::npos);
  for (const char *o : {"\\-P", "\\-H", "PICTURE"}) EXPECT_NE(view.find(o), std::string::npos) << o;
  EXPECT_NE(view.find(".SH EXIT STATUS"), std::string::npos);
  EXPECT_NE(view.find("XDG_CONFIG_HOME"), std::string::npos);
}

// ---- the desktop's view -------------------------------------------------------------

TEST(Desktop, EntryAndMetadataValidate) {
  NEED_TOOL("desktop-file-validate");
  NEED_TOOL("appstreamcli");
  const std::string &p = prefix();
  Result r = run("desktop-file-validate " + quote(p + "/share/applications/vumex.desktop"));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "") << r.out;
  r = run("appstreamcli validate --no-net " + quote(p + "/share/metainfo/" + kAppId + ".metainfo.xml"));
  EXPECT_EQ(r.status, 0) << r.out;
  // The tree as a whole: the metadata's launchable, the entry and its icon.
  r = run("appstreamcli validate-tree --no-net " + quote(p));
  EXPECT_EQ(r.status, 0) << r.out;
}

TEST(Desktop, EntryOffersTheViewerForEveryTypeItReads) {
  const std::string &p = prefix();
  std::string entry = readText(p + "/share/applications/vumex.desktop");
  ASSERT_FALSE(entry.empty());
  EXPECT_EQ(desktopKey(entry, "Exec"), "vumex %f");
  EXPECT_EQ(desktopKey(entry, "Icon"), "vumex");
  std::set<std::string> cats = splitList(desktopKey(entry, "Categories"));
  EXPECT_TRUE(cats.count("Graphics") && cats.count("Viewer")) << desktopKey(entry, "Categories");
  EXPECT_EQ(splitList(desktopKey(entry, "MimeType")), kReadTypes);

  std::string meta = readText(p + "/share/metainfo/" + kAppId + ".metainfo.xml");
  std::set<std::string> media;
  for (size_t at = meta.find("<mediatype>"); at != std::string::npos; at = meta.find("<mediatype>", at + 1)) {
    size_t b = at + strlen("<mediatype>"), e = meta.find("</mediatype>", b);
    media.insert(meta.substr(b, e - b));
  }
  EXPECT_EQ(media, kReadTypes);
  EXPECT_NE(meta.find("<launchable type=\"desktop-id\">vumex.desktop</launchable>"), std::string::npos);
}

// The MIME database of the prefix, built as the installer builds it.
class FileTypes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!ui::onPath("update-mime-database")) return;
    const std::string &p = prefix();
    Result r = run("update-mime-database " + quote(p + "/share/mime"));
    ASSERT_EQ(r.status, 0) << r.out;
    if (ui::onPath("update-desktop-database")) {
      r = run("update-desktop-database " + quote(p + "/share/applications"));
      ASSERT_EQ(r.status, 0) << r.out;
    }
    home_ = scratch();
    // The prefix first, then the system's types; nobody's own settings.
    setenv("XDG_DATA_DIRS", (p + "/share:/usr/share").c_str(), 1);
    setenv("XDG_DATA_HOME", (home_ + "/share").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_ + "/config").c_str(), 1);
    setenv("HOME", home_.c_str(), 1);
    // xdg-mime's own rules, not those of whatever desktop runs the tests.
    for (const char *v : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"})
      unsetenv(v);
  }
  static std::string home_;
};
std::string FileTypes::home_;

// How a desktop asks for a file's type: xdg-utils (File::MimeInfo when no
// desktop is running), GLib (GNOME, Xfce, most file managers) and Qt (KDE).
struct Detector {
  const char *name;
  std::function<std::string(const std::string &)> type;
};
std::string trimmed(const std::string &s) {
  size_t e = s.find_last_not_of(" \n\r\t");
  return e == std::string::npos ? "" : s.substr(0, e + 1);
}
const std::vector<Detector> &detectors() {
  static const std::vector<Detector> all = {
      {"xdg-mime", [](const std::string &f) { return trimmed(run("xdg-mime query filetype " + quote(f)).out); }},
      {"gio",
       [](const std::string &f) {
         std::string out = run("gio info -a standard::content-type " + quote(f)).out;
         size_t at = out.find("standard::content-type: ");
         return at == std::string::npos ? out : trimmed(out.substr(at + 24, out.find('\n', at) - at - 24));
       }},
      {"Qt", [](const std::string &f) { return QMimeDatabase().mimeTypeForFile(QString::fromStdString(f)).name().toStdString(); }},
  };
  return all;
}

// Other programs' .pic files, made here: a Softimage picture's header and an
// Apple PICT (512 zero bytes of a file header, then a version 2 picture).
std::vector<unsigned char> softimageHeader() {
  // Magic, version, an 80-byte comment, then "PICT" and the size.
  std::vector<unsigned char> d(104 + 8, 0);
  const unsigned char head[] = {0x53, 0x80, 0xf6, 0x34, 0x40, 0x33, 0x33, 0x33};
  const char comment[] = "Softimage picture made by the test";
  const unsigned char tail[] = {'P', 'I', 'C', 'T', 0, 64, 0, 48};
  memcpy(d.data(), head, sizeof head);
  memcpy(d.data() + 8, comment, sizeof comment);
  memcpy(d.data() + 104, tail, sizeof tail);
  return d;
}
std::vector<unsigned char> pictFile() {
  std::vector<unsigned char> d(512, 0);
  const unsigned char pic[] = {0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x30, 0x00, 0x40,  // size, frame
                               0x00, 0x11, 0x02, 0xff, 0x0c, 0x00, 0xff, 0xfe,  // version 2, header op
                               0x00, 0x00, 0x00, 0x48, 0x00, 0x00, 0x00, 0x48, 0x00, 0x00,
                               0x00, 0x00, 0x00, 0x30, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00,
                               0x00, 0xff};  // end of picture
  d.resize(512 + sizeof pic);
  memcpy(d.data() + 512, pic, sizeof pic);
  return d;
}

struct TypeCase {
  const char *name;                      // the file's name
  std::function<std::vector<unsigned char>()> bytes;
  const char *type;                      // what every lookup must say, or
  const char *glibQtType;                // what GLib and Qt say where xdg-mime may differ
};

std::function<std::vector<unsigned char>()> sampleBytes(const char *rel) {
  return [rel] { return vt::readFile(vt::sample(rel)); };
}

TEST_F(FileTypes, RetroPicturesAreKnownByTheirMagicAndOtherPicFilesAreNotClaimed) {
  NEED_TOOL("update-mime-database");
  NEED_TOOL("xdg-mime");
  NEED_TOOL("mimetype");
  NEED_TOOL("gio");
  const std::vector<TypeCase> cases = {
      {"WIZARD.MAG", sampleBytes("mag/ASP200.MAG"), "image/x-mag", nullptr},
      {"wizard.mag", sampleBytes("mag/ASP200.MAG"), "image/x-mag", nullptr},
      {"LOGO.PI", sampleBytes("pi/ASP21.PI"), "image/x-pi", nullptr},
      {"logo.pi", sampleBytes("pi/ASP21.PI"), "image/x-pi", nullptr},
      {"ROSE.PIC", sampleBytes("pic/BIG16.PIC"), "image/x-x68k-pic", nullptr},
      {"rose.pic", sampleBytes("pic/BIG16.PIC"), "image/x-x68k-pic", nullptr},
      {"PLAS.P2", sampleBytes("pic2/BIGSS24.P2"), "image/x-pic2", nullptr},
      {"plas.p2", sampleBytes("pic2/BIGSS24.P2"), "image/x-pic2", nullptr},
      // No name to go by: the magic alone.
      {"mag-picture", sampleBytes("mag/ASP200.MAG"), "image/x-mag", nullptr},
      {"pic-picture", sampleBytes("pic/BIG16.PIC"), "image/x-x68k-pic", nullptr},
      {"pic2-picture", sampleBytes("pic2/BIGSS24.P2"), "image/x-pic2", nullptr},
      // Another program's .pic stays its own.
      {"render.pic", softimageHeader, "image/x-softimage-pic", nullptr},
      {"RENDER.PIC", softimageHeader, "image/x-softimage-pic", nullptr},
      {"drawing.pic", pictFile, nullptr, "image/x-pict"},
      {"DRAWING.PIC", pictFile, nullptr, "image/x-pict"},
      {"unknown.pic", [] { return std::vector<unsigned char>(64, 0x07); }, nullptr, nullptr},
  };
  std::string dir = scratch();
  for (const TypeCase &c : cases) {
    std::string path = dir + "/" + c.name;
    ASSERT_TRUE(vt::writeFile(path, c.bytes())) << c.name;
    for (const Detector &d : detectors()) {
      std::string got = d.type(path);
      bool strict = std::string(d.name) != "xdg-mime";
      const char *want = c.type ? c.type : strict ? c.glibQtType : nullptr;
      if (want) {
        EXPECT_EQ(got, want) << d.name << " on " << c.name;
      }
      bool x68k = c.type && std::string(c.type) == "image/x-x68k-pic";
      if (!x68k) {
        EXPECT_NE(got, "image/x-x68k-pic") << d.name << " takes " << c.name << " for an X68000 PIC";
      }
    }
  }
}

TEST_F(FileTypes, RetroPicturesOpenInTheViewer) {
  NEED_TOOL("update-desktop-database");
  NEED_TOOL("xdg-mime");
  NEED_TOOL("gio");
  // As from a login whose PATH has the prefix's bin/: the entry's TryExec
  // finds the program.
  std::string path = prefix() + "/bin:" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
  for (const std::string &t : kRetroTypes) {
    Result r = run("xdg-mime query default " + t);
    EXPECT_EQ(trimmed(r.out), "vumex.desktop") << t;
    r = run("PATH=" + quote(path) + " gio mime " + t);
    EXPECT_NE(r.out.find("Default application for \xe2\x80\x9c" + t + "\xe2\x80\x9d: vumex.desktop"), std::string::npos)
        << r.out;
  }
  // The database names the retro types in English and Japanese.
  std::string mag = readText(prefix() + "/share/mime/image/x-mag.xml");
  EXPECT_NE(mag.find("<comment>MAG picture</comment>"), std::string::npos) << mag;
  EXPECT_NE(mag.find("<comment xml:lang=\"ja\">"), std::string::npos) << mag;
}

// ---- the installed viewer -----------------------------------------------------------

TEST(InstalledViewer, FindsItsTextWithItsData) {
  std::string p = prefix();
  char real[PATH_MAX];
  ASSERT_NE(realpath(p.c_str(), real), nullptr);
  p = real;
  vumexRegisterStrings();
  initVumex((p + "/bin/vumex").c_str());
  EXPECT_EQ(Document, 1u);
  EXPECT_EQ(std::string(FilenameDoc), p + "/share/vumex/vumex.txt");
}

// The whole way a user goes: xdg-open on a MAG file starts the installed
// viewer on it, as a user who cannot write the prefix; the window shows
// the picture (no message: the dialog module was found) and, closed, the
// viewer keeps its profile in the user's configuration folder.
TEST_F(FileTypes, XdgOpenStartsTheInstalledViewerOnAPicture) {
  for (const char *tool : {"Xvfb", "openbox", "wmctrl", "xdg-open", "update-desktop-database"}) NEED_TOOL(tool);
  const std::string &p = prefix();
  ui::Desktop desk;
  std::string err = desk.start(1024, 768, ui::Frames::Standard);
  if (!err.empty()) {
    if (getenv("VUMEX_NEED_DESKTOP")) FAIL() << err;
    GTEST_SKIP() << err;
  }
  std::string user = scratch();
  chmod(user.c_str(), 0755);
  std::string pic = user + "/WIZARD.MAG";
  ASSERT_TRUE(vt::writeFile(pic, vt::readFile(vt::sample("mag/ASP200.MAG"))));
  for (const char *d : {"/run", "/config", "/share"}) mkdir((user + d).c_str(), 0700);
  // Root may write anywhere: the viewer then runs as nobody.
  bool root = geteuid() == 0;
  const passwd *nobody = getpwnam("nobody");
  if (root) {
    ASSERT_NE(nobody, nullptr);
    ASSERT_EQ(run("chown -R nobody " + quote(user)).status, 0);
  } else {
    chmod((p + "/bin").c_str(), 0555);
  }
  std::string log = user + "/log";
  std::vector<std::pair<std::string, std::string>> env = {
      {"PATH", p + "/bin:/usr/bin:/bin"}, {"HOME", user}, {"XDG_RUNTIME_DIR", user + "/run"},
      {"XDG_CONFIG_HOME", user + "/config"}, {"XDG_DATA_HOME", user + "/share"},
      {"XDG_DATA_DIRS", p + "/share:/usr/share"}, {"DISPLAY", desk.display()}, {"QT_QPA_PLATFORM", "xcb"}};
  for (const char *keep : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
    if (!getenv(keep)) continue;
    // A suppressions file the unprivileged user can read.
    std::string v = getenv(keep);
    size_t at = v.find("suppressions=");
    if (at != std::string::npos) {
      size_t b = at + strlen("suppressions="), e = v.find(':', b);
      std::string copy = user + "/" + keep + ".supp";
      vt::writeFile(copy, vt::readFile(v.substr(b, e == std::string::npos ? std::string::npos : e - b)));
      chmod(copy.c_str(), 0644);
      v.replace(b, (e == std::string::npos ? v.size() : e) - b, copy);
    }
    env.push_back({keep, v});
  }
  pid_t child = fork();
  if (child == 0) {
    if (root && (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0)) _exit(126);
    clearenv();
    for (auto &e : env) setenv(e.first.c_str(), e.second.c_str(), 1);
    if (!freopen(log.c_str(), "w", stdout) || !freopen(log.c_str(), "a", stderr)) _exit(125);
    if (chdir(user.c_str()) != 0) _exit(125);
    execlp("xdg-open", "xdg-open", pic.c_str(), (char *)nullptr);
    _exit(127);
  }
  ASSERT_GT(child, 0);
  std::string wmctrl = "DISPLAY=" + desk.display() + " wmctrl";
  std::string windows;
  bool shown = ui::waitFor([&] {
    windows = run(wmctrl + " -l").out;
    return windows.find("Vumex - WIZARD.MAG") != std::string::npos;
  }, 60000);
  EXPECT_TRUE(shown) << "no window shows the picture; windows:\n" << windows << "log:\n" << readText(log);
  // A message box has the program's bare title.
  std::istringstream lines(windows);
  for (std::string line; std::getline(lines, line);)
    EXPECT_FALSE(line.size() >= 6 && line.compare(line.size() - 6, 6, " Vumex") == 0) << "a message: " << line;
  run(wmctrl + " -c " + quote("Vumex - WIZARD.MAG"));
  int status = -1;
  bool ended = ui::waitFor([&] { return waitpid(child, &status, WNOHANG) == child; }, 60000);
  if (!ended) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  if (!root) chmod((p + "/bin").c_str(), 0755);
  EXPECT_TRUE(ended) << "the viewer did not end when its window was closed";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "; log:\n" << readText(log);
  EXPECT_FALSE(readText(user + "/config/vumex/vumex.ini").empty()) << "no profile in the user's configuration";
  EXPECT_FALSE(exists(p + "/bin/vumex.ini")) << "a profile in the prefix";
}

// ---- the Debian package --------------------------------------------------------------

TEST(DebianPackage, HasTheInstalledLayoutAndItsDependencies) {
  for (const char *tool : {"dpkg-deb", "dpkg-shlibdeps", "file", "readelf"}) NEED_TOOL(tool);
  std::string out = scratch();
  Result r = run("cd " + quote(VUMEX_BUILD_DIR) + " && " + quote(VUMEX_CPACK) + " -G DEB -B " + quote(out));
  ASSERT_EQ(r.status, 0) << r.out;
  std::string deb;
  for (const std::string &name : listDir(out))
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".deb") == 0) deb = out + "/" + name;
  ASSERT_FALSE(deb.empty()) << r.out;

  Result info = run("dpkg-deb -I " + quote(deb));
  ASSERT_EQ(info.status, 0) << info.out;
  std::string arch = trimmed(run("dpkg --print-architecture").out);
  for (const std::string &field : {std::string("Package: vumex\n"), "Architecture: " + arch + "\n",
                                   std::string("Section: graphics\n")})
    EXPECT_NE(info.out.find(field), std::string::npos) << field << info.out;
  size_t dep = info.out.find(" Depends: ");
  ASSERT_NE(dep, std::string::npos) << info.out;
  std::string depends = info.out.substr(dep + 10, info.out.find('\n', dep) - dep - 10);
  // libjpeg, libpng and zlib are opened when first needed, out of the
  // package tools' sight, and named all the same.
  for (const char *lib : {"libc6", "libstdc++6", "libjpeg62-turbo", "libpng16-16", "zlib1g", "libqt6widgets6",
                          "libqt6core6", "libxcb1"})
    EXPECT_NE(depends.find(lib), std::string::npos) << lib << " missing from: " << depends;
  EXPECT_EQ(depends.find("vumex"), std::string::npos) << "its own libraries as dependencies: " << depends;

  Result list = run("dpkg-deb -c " + quote(deb));
  ASSERT_EQ(list.status, 0) << list.out;
  std::set<std::string> paths;
  std::istringstream in(list.out);
  for (std::string line; std::getline(in, line);) {
    size_t at = line.find(" ./");
    if (at == std::string::npos) continue;
    std::string path = line.substr(at + 1);
    EXPECT_EQ(path.compare(0, 6, "./usr/"), 0) << "outside /usr: " << path;
    paths.insert(path);
  }
  std::vector<std::string> want = {"./usr/bin/vumex", "./usr/bin/vumexconv", "./usr/share/vumex/vumex.txt",
                                   "./usr/share/mime/packages/vumex.xml", "./usr/share/applications/vumex.desktop",
                                   std::string("./usr/share/metainfo/") + kAppId + ".metainfo.xml",
                                   "./usr/share/icons/hicolor/48x48/apps/vumex.png",
                                   "./usr/share/icons/hicolor/scalable/apps/vumex.svg",
                                   "./usr/share/man/man1/vumex.1.gz", "./usr/share/man/man1/vumexconv.1.gz",
                                   "./usr/bin/vumex-thumbnailer", "./usr/share/thumbnailers/vumex.thumbnailer",
                                   "./usr/share/man/man1/vumex-thumbnailer.1.gz"};
  for (const std::string &m : kModules) want.push_back("./usr/lib/vumex/" + m);
  for (const std::string &w : want) EXPECT_TRUE(paths.count(w)) << w << " is not in the package";

  std::string root = out + "/root";
  ASSERT_EQ(run("dpkg-deb -x " + quote(deb) + " " + quote(root)).status, 0);
  EXPECT_EQ(runpath(root + "/usr/bin/vumex"), kProgramRpath);
  EXPECT_EQ(runpath(root + "/usr/lib/vumex/libvumexdlg.so"), kModuleRpath);
  // The caches over those folders are the triggers' work, not the package's.
  std::string ctl = out + "/control";
  ASSERT_EQ(run("dpkg-deb -e " + quote(deb) + " " + quote(ctl)).status, 0);
  for (const char *script : {"postinst", "postrm", "prerm", "preinst"}) {
    std::string text = readText(ctl + "/" + script);
    for (const char *tool : {"update-mime-database", "update-desktop-database", "gtk-update-icon-cache"})
      EXPECT_EQ(text.find(tool), std::string::npos) << script << " runs " << tool;
  }
}

}  // namespace
