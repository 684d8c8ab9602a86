// The real program on a real X server (Xvfb) with a window manager: a
// screenshot of the screen shows the picture, pixel for pixel.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "desktop.h"
#include "uiutil.h"

namespace {


TEST(Screenshot, TheWindowShowsThePicture) {
  if (!ui::onPath("import")) GTEST_SKIP() << "ImageMagick's import is not installed";
  std::string dir = vt::tempDir();
  const int W = 200, H = 150;
  std::string pic = ui::writePattern(dir, "SHOT.PPM", W, H);
  vt::Rgb want;
  ASSERT_TRUE(vt::readPpm(pic, want));
  // A copy of the program, so that its profile lands here; its libraries
  // are found on the loader's path.
  std::string prog = dir + "/vumex";
  ASSERT_TRUE(vt::writeFile(prog, vt::readFile(std::string(VUMEX_BIN) + "/vumex")));
  chmod(prog.c_str(), 0755);
  // On a desktop with a window manager, as users have.
  ui::Desktop desk;
  std::string err = desk.start(1024, 768, ui::Frames::Standard);
  if (!err.empty()) {
    if (getenv("VUMEX_NEED_DESKTOP")) FAIL() << err;
    GTEST_SKIP() << err;
  }
  std::string display = desk.display();
  pid_t v = fork();
  if (v == 0) {
    ui::isolate(dir);
    setenv("DISPLAY", display.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("LD_LIBRARY_PATH", VUMEX_BIN, 1);
    execl(prog.c_str(), "vumex", pic.c_str(), (char *)nullptr);
    _exit(127);
  }
  bool found = false;
  vt::Rgb scr;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!found && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (ui::screenshot(display, dir + "/screen.ppm", &scr)) found = ui::findPicture(scr, want);
    if (waitpid(v, nullptr, WNOHANG) == v) break;
  }
  kill(v, SIGTERM);
  waitpid(v, nullptr, 0);
  EXPECT_TRUE(found) << "the picture is not on the screen (last screenshot " << dir << "/screen.ppm)";
}

}  // namespace
