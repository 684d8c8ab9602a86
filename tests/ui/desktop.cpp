/*
 * Starts a private X server and, if wanted, a window manager, and looks at what is on its screen.
 * Desktop::start runs Xvfb, waits until a client can talk to it, and only then starts openbox,
 * which needs that display. Both run as child processes that the destructor ends and reaps. A
 * process joins the desktop through enter, which sets its environment. screenshot and findPicture
 * then compare the real screen with an expected picture.
 */
#include "desktop.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "uiutil.h"

namespace ui {

namespace {

// openbox configurations: its own frames, frames with a tall title bar, and
// no decorations at all.
const char kLargeFrames[] =
    "<openbox_config xmlns=\"http://openbox.org/3.4/rc\"><theme><name>Clearlooks</name>"
    "<font place=\"ActiveWindow\"><size>26</size></font>"
    "<font place=\"InactiveWindow\"><size>26</size></font></theme></openbox_config>\n";
const char kNoFrames[] =
    "<openbox_config xmlns=\"http://openbox.org/3.4/rc\"><applications>"
    "<application class=\"*\"><decor>no</decor></application></applications></openbox_config>\n";

// The guard matters because kill treats 0 and negative numbers as process groups. Setting the pid
// to -1 makes a second call harmless and tells start that a new try is needed.
void stop(pid_t *pid) {
  if (*pid <= 0) return;
  kill(*pid, SIGTERM);
  waitpid(*pid, nullptr, 0);
  *pid = -1;
}

// The server picks a free display number and reports it through a pipe. Returns its pid, or -1
// with nothing left running.
pid_t startServer(int w, int h, int depth, std::string *display) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // The write end stays open across exec, so its number can be given to Xvfb as text.
    std::string fd = std::to_string(fds[1]);
    std::string screen = std::to_string(w) + "x" + std::to_string(h) + "x" + std::to_string(depth);
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 2);
    // No reset when the last client leaves: the next one would find no server.
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp", "-noreset",
           (char *)nullptr);
    _exit(127);
  }
  // The parent must drop its own write end, or the read below would not see end of file when the
  // server dies early.
  close(fds[1]);
  // The server writes the number and its newline apart, and dies if the
  // newline finds the pipe closed: read the whole line.
  std::string line;
  char c;
  while (line.size() < 16) {
    ssize_t n = read(fds[0], &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') break;
    line += c;
  }
  close(fds[0]);
  // No number came, because the server exited or was not found; stop also reaps that child.
  if (line.empty()) {
    stop(&pid);
    return -1;
  }
  const char *buf = line.c_str();
  *display = std::string(":") + std::to_string(atoi(buf));
  return pid;
}

}  // namespace

// The name goes into a shell command unquoted, so pass plain program names.
bool onPath(const char *prog) {
  std::string cmd = std::string("command -v ") + prog + " >/dev/null 2>&1";
  return system(cmd.c_str()) == 0;
}

bool findPicture(const vt::Rgb &scr, const vt::Rgb &pic) {
  if (pic.w <= 0 || pic.h <= 0) return false;
  for (int y = 0; y + pic.h <= scr.h; y++)
    for (int x = 0; x + pic.w <= scr.w; x++) {
      // Comparing one pixel first rules out most positions cheaply before whole rows are compared.
      // A picture larger than the screen never enters these loops.
      if (memcmp(&scr.px[((size_t)y * scr.w + x) * 3], &pic.px[0], 3) != 0) continue;
      bool all = true;
      for (int r = 0; r < pic.h && all; r++)
        all = memcmp(&scr.px[((size_t)(y + r) * scr.w + x) * 3], &pic.px[(size_t)r * pic.w * 3], (size_t)pic.w * 3) == 0;
      if (all) return true;
    }
  return false;
}

// The exit status is dropped, so a failed command shows only through its missing or different
// text.
std::string commandOutput(const std::string &cmd) {
  std::string out;
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// The 8-bit depth gives the maxval 255 that readPpm insists on. The file at out is left for the
// caller to remove.
bool screenshot(const std::string &display, const std::string &out, vt::Rgb *img) {
  std::string cmd = "import -display " + display + " -window root -depth 8 ppm:" + out + " 2>/dev/null";
  if (system(cmd.c_str()) != 0) return false;
  return vt::readPpm(out, *img);
}

Desktop::~Desktop() {
  // The manager is a client of the server, so it goes first.
  stop(&wm_);
  stop(&server_);
  if (!dir_.empty()) system(("rm -rf '" + dir_ + "'").c_str());
}

std::string Desktop::start(int w, int h, Frames frames, int depth) {
  if (!onPath("Xvfb") || !onPath("xprop")) return "Xvfb or xprop is not installed";
  if (frames != Frames::NoManager && !onPath("openbox")) return "openbox is not installed";
  dir_ = vt::tempDir();
  // Servers started side by side may race for a display number: a server
  // counts as up once a client can read its root window.
  for (int tries = 0; tries < 5 && server_ <= 0; tries++) {
    // A server that does not answer in time is stopped, which resets server_ and lets the loop try
    // again, up to five times.
    server_ = startServer(w, h, depth, &display_);
    if (server_ > 0 &&
        !waitFor([&] { return system(("xprop -display " + display_ + " -root >/dev/null 2>&1").c_str()) == 0; },
                 10000))
      stop(&server_);
  }
  if (server_ <= 0) return "Xvfb did not start";
  if (frames == Frames::NoManager) return "";
  std::string rc;
  if (frames == Frames::Large) rc = kLargeFrames;
  if (frames == Frames::None) rc = kNoFrames;
  std::string rcPath = dir_ + "/rc.xml";
  // Must be on disk before the fork, since openbox reads it at startup. Standard frames leave rc
  // empty and use no file of ours.
  if (!rc.empty()) vt::writeFile(rcPath, std::vector<unsigned char>(rc.begin(), rc.end()));
  wm_ = fork();
  if (wm_ == 0) {
    setenv("DISPLAY", display_.c_str(), 1);
    // With HOME in the fresh directory, openbox does not look in the user's own home for settings.
    setenv("HOME", dir_.c_str(), 1);
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    dup2(devnull, 2);
    if (rc.empty())
      execlp("openbox", "openbox", "--sm-disable", (char *)nullptr);
    else
      execlp("openbox", "openbox", "--sm-disable", "--config-file", rcPath.c_str(), (char *)nullptr);
    _exit(127);
  }
  // The manager is at work once it has announced itself on the root window.
  std::string check = "xprop -display " + display_ + " -root _NET_SUPPORTING_WM_CHECK 2>/dev/null";
  if (!waitFor([&] { return commandOutput(check).find("window id") != std::string::npos; }, 20000))
    return "openbox did not start";
  return "";
}

// Changes the environment of the whole calling process, so call it in the child that runs the
// viewer. Qt reads the platform when the application object is created.
void Desktop::enter() const {
  setenv("DISPLAY", display_.c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
}

}  // namespace ui
