// libjpeg, libpng and zlib are opened when first needed: a run that meets
// no JPEG and writes no PNG never maps them, and one that needs a library
// the system lacks fails with the program's message for that file, never
// a crash. VUMEX_LIBJPEG, VUMEX_LIBPNG and VUMEX_LIBZ name a library in
// place of the system's.
#include <gtest/gtest.h>

#include <algorithm>

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "mesid.h"
#include "testutil.h"

namespace {

const char kMissing[] = "libvumex-test-missing.so.0";

// The converter run with one variable set for it alone.
int runWith(const char *var, const char *value, const std::vector<std::string> &args, std::string *err) {
  if (var) setenv(var, value, 1);
  int rc = vt::runConv(args, err);
  if (var) unsetenv(var);
  return rc;
}

struct Need {
  const char *input;   // sample
  const char *format;  // --format
  const char *var;     // the library's variable
  USHORT message;      // the failure without it
};
const Need kNeeds[] = {
    {"jpeg/BIG.JPG", "raw", "VUMEX_LIBJPEG", MES_LOAD_FAILED},
    {"jpeg/BIG.JPG", "bmp", "VUMEX_LIBJPEG", MES_LOAD_FAILED},
    {"mag/BIG256.MAG", "png", "VUMEX_LIBPNG", MES_SAVE_FAILED},
    {"mag/BIG256.MAG", "raw-png", "VUMEX_LIBZ", MES_SAVE_FAILED},
    {"pic2/BIGSS24.P2", "raw-png", "VUMEX_LIBPNG", MES_SAVE_FAILED},
    {"pic2/BIGSS24.P2", "png", "VUMEX_LIBZ", MES_SAVE_FAILED},
};

// Without the library the file fails with its message and the file there
// before stays as it was; with it the same conversion works.
TEST(OpenedLibraries, MissingLibraryFailsTheFileWithItsMessage) {
  std::string dir = vt::tempDir();
  const std::vector<unsigned char> before = {'o', 'l', 'd'};
  for (const Need &n : kNeeds) {
    SCOPED_TRACE(std::string(n.input) + " --format " + n.format + " without " + n.var);
    std::string out = dir + "/out", err;
    ASSERT_TRUE(vt::writeFile(out, before));
    EXPECT_EQ(runWith(n.var, kMissing, {"--format", n.format, vt::sample(n.input), out}, &err), 1) << err;
    EXPECT_NE(err.find(vt::stringRes(n.message)), std::string::npos) << err;
    EXPECT_EQ(vt::readFile(out), before);
    EXPECT_EQ(runWith(nullptr, nullptr, {"--format", n.format, vt::sample(n.input), out}, &err), 0) << err;
    EXPECT_NE(vt::readFile(out), before);
    unlink(out.c_str());
  }
  rmdir(dir.c_str());
}

// The thumbnailer, whose output is always a PNG, says so in one line.
TEST(OpenedLibraries, ThumbnailerWithoutLibpngFailsInOneLine) {
  std::string dir = vt::tempDir(), out = dir + "/thumb.png", errFile = dir + "/err";
  for (const char *var : {"VUMEX_LIBPNG", "VUMEX_LIBZ"}) {
    SCOPED_TRACE(var);
    std::string cmd = std::string(var) + "=" + kMissing + " '" VUMEX_BIN "/vumex-thumbnailer' -s 128 '" +
                      vt::sample("mag/BIG256.MAG") + "' '" + out + "' 2>'" + errFile + "'";
    int st = system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(st)) << st;
    EXPECT_EQ(WEXITSTATUS(st), 1);
    std::vector<unsigned char> err = vt::readFile(errFile);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << std::string(err.begin(), err.end());
    EXPECT_TRUE(vt::readFile(out).empty()) << "a thumbnail without libpng";
  }
  unlink(errFile.c_str());
  rmdir(dir.c_str());
}

// The loader's own account of the libraries it looked for.
std::string librariesSought(const std::vector<std::string> &args) {
  std::string err;
  EXPECT_EQ(runWith("LD_DEBUG", "libs", args, &err), 0) << err;
  std::string found;
  for (size_t at = err.find("find library="); at != std::string::npos; at = err.find("find library=", at + 1))
    found += err.substr(at + 13, err.find(';', at) - at - 13) + " ";
  return found;
}

TEST(OpenedLibraries, EachIsMappedOnlyWhenNeeded) {
  std::string dir = vt::tempDir(), out = dir + "/out";
  struct Run {
    const char *input, *format;
    bool jpeg, png, z;
  };
  const Run runs[] = {
      {"mag/DOT1.MAG", "raw", false, false, false},
      {"mag/BIG256.MAG", "bmp", false, false, false},
      {"jpeg/BIG.JPG", "raw", true, false, false},
      {"mag/BIG256.MAG", "png", false, true, true},
  };
  for (const Run &r : runs) {
    std::string sought = librariesSought({"--format", r.format, vt::sample(r.input), out});
    SCOPED_TRACE(std::string(r.input) + " --format " + r.format + ": " + sought);
    EXPECT_NE(sought.find("libc.so.6"), std::string::npos) << "the loader said nothing";
    EXPECT_EQ(sought.find("libjpeg") != std::string::npos, r.jpeg);
    EXPECT_EQ(sought.find("libpng") != std::string::npos, r.png);
    EXPECT_EQ(sought.find("libz") != std::string::npos, r.z);
    EXPECT_EQ(sought.find("libvumex"), std::string::npos) << "a shared copy of the program's own libraries";
    unlink(out.c_str());
  }
  rmdir(dir.c_str());
}

}  // namespace
