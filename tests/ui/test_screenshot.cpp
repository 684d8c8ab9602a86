// The real program on a real X server (Xvfb): a screenshot of the screen
// shows the picture, pixel for pixel.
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

#include "uiutil.h"

namespace {

bool onPath(const char *prog) {
  std::string cmd = std::string("command -v ") + prog + " >/dev/null 2>&1";
  return system(cmd.c_str()) == 0;
}

// Starts Xvfb on a free display; returns its pid and sets *display.
pid_t startXvfb(std::string *display) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string fd = std::to_string(fds[1]);
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 2);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp", (char *)nullptr);
    _exit(127);
  }
  close(fds[1]);
  char buf[32] = {0};
  ssize_t n = read(fds[0], buf, sizeof buf - 1);
  close(fds[0]);
  if (n <= 0) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return -1;
  }
  *display = std::string(":") + std::to_string(atoi(buf));
  return pid;
}

// The screen as P6 through ImageMagick's import.
bool screenshot(const std::string &display, const std::string &out, vt::Rgb *img) {
  std::string cmd = "import -display " + display + " -window root -depth 8 ppm:" + out + " 2>/dev/null";
  if (system(cmd.c_str()) != 0) return false;
  return vt::readPpm(out, *img);
}

bool findPicture(const vt::Rgb &scr, const std::vector<unsigned char> &pic, int w, int h) {
  for (int y = 0; y + h <= scr.h; y++)
    for (int x = 0; x + w <= scr.w; x++) {
      if (memcmp(&scr.px[((size_t)y * scr.w + x) * 3], &pic[0], 3) != 0) continue;
      bool all = true;
      for (int r = 0; r < h && all; r++)
        all = memcmp(&scr.px[((size_t)(y + r) * scr.w + x) * 3], &pic[(size_t)r * w * 3], (size_t)w * 3) == 0;
      if (all) return true;
    }
  return false;
}

TEST(Screenshot, TheWindowShowsThePicture) {
  if (!onPath("Xvfb") || !onPath("import")) GTEST_SKIP() << "Xvfb or ImageMagick's import is not installed";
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
  // Servers started side by side may race for a display number: a server
  // counts as up once a screenshot of it succeeds.
  std::string display;
  pid_t x = -1;
  vt::Rgb probe;
  for (int tries = 0; tries < 5 && x <= 0; tries++) {
    x = startXvfb(&display);
    if (x > 0 && !ui::waitFor([&] { return screenshot(display, dir + "/probe.ppm", &probe); }, 5000)) {
      kill(x, SIGTERM);
      waitpid(x, nullptr, 0);
      x = -1;
    }
  }
  ASSERT_GT(x, 0) << "Xvfb did not start";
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
    if (screenshot(display, dir + "/screen.ppm", &scr)) found = findPicture(scr, want.px, W, H);
    if (waitpid(v, nullptr, WNOHANG) == v) break;
  }
  kill(v, SIGTERM);
  waitpid(v, nullptr, 0);
  kill(x, SIGTERM);
  waitpid(x, nullptr, 0);
  EXPECT_TRUE(found) << "the picture is not on the screen (last screenshot " << dir << "/screen.ppm)";
}

}  // namespace
