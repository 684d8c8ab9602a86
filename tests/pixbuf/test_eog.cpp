// A real GNOME program reads the pictures through the loader: Eye of GNOME
// on the window tests' desktop shows a MAG picture, pixel for pixel as the
// converter shows it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "desktop.h"
#include "pixbufenv.h"
#include "testutil.h"
#include "uiutil.h"

namespace {

// A sample that eog shows at its own size on the screen below.
const char kSample[] = "mag/PLAS256.MAG";
const int kScreenW = 1024, kScreenH = 768;


TEST(EyeOfGnome, ShowsAMagPicture) {
  std::string missing = !ui::onPath("eog") ? "Eye of GNOME (eog) is not installed"
                        : !ui::onPath("import") ? "ImageMagick's import is not installed"
                                                : "";
  if (!missing.empty()) {
    if (getenv("VUMEX_NEED_DESKTOP")) FAIL() << missing;
    GTEST_SKIP() << missing;
  }
  // eog hangs before its first window with the sanitizers' runtime
  // preloaded; the sanitized build checks the loader in its own process.
  if (*VUMEX_PIXBUF_PRELOAD) GTEST_SKIP() << "eog does not start with the sanitizers' runtime preloaded";
  std::string dir = vt::tempDir();
  std::string err = pbt::setUpLoaderEnvironment(dir);
  ASSERT_TRUE(err.empty()) << err;
  std::string pic = dir + strrchr(kSample, '/');
  ASSERT_TRUE(vt::writeFile(pic, vt::readFile(vt::sample(kSample))));
  vt::Rgb want;
  std::string ppm = dir + "/shown.ppm";
  ASSERT_EQ(pbt::run({VUMEX_BIN "/vumexconv", "--format", "ppm", pic, ppm}, &err, {}, true), 0) << err;
  ASSERT_TRUE(vt::readPpm(ppm, want));

  ui::Desktop desk;
  err = desk.start(kScreenW, kScreenH, ui::Frames::Standard);
  if (!err.empty()) {
    if (getenv("VUMEX_NEED_DESKTOP")) FAIL() << err;
    GTEST_SKIP() << err;
  }
  std::string display = desk.display();
  pid_t v = fork();
  if (v == 0) {
    // A home of its own, so that no profile or session of the user's is
    // read; its settings in memory.
    ui::isolate(dir);
    setenv("HOME", dir.c_str(), 1);
    setenv("DISPLAY", display.c_str(), 1);
    setenv("GDK_BACKEND", "x11", 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    pbt::preloadSanitizers();
    int log = open((dir + "/eog.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(log, 1);
    dup2(log, 2);
    execlp("eog", "eog", "--new-instance", pic.c_str(), (char *)nullptr);
    _exit(127);
  }
  bool found = false;
  vt::Rgb scr;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!found && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (ui::screenshot(display, dir + "/screen.ppm", &scr)) found = ui::findPicture(scr, want);
    if (waitpid(v, nullptr, WNOHANG) == v) {
      v = -1;
      break;
    }
  }
  if (v > 0) {
    kill(v, SIGTERM);
    waitpid(v, nullptr, 0);
  }
  std::vector<unsigned char> log = vt::readFile(dir + "/eog.log");
  EXPECT_TRUE(found) << "the picture is not on the screen (last screenshot " << dir << "/screen.ppm); eog said:\n"
                     << std::string(log.begin(), log.end());
  // Kept for a look when the picture was not found.
  if (found) pbt::removeTree(dir);
}

}  // namespace
