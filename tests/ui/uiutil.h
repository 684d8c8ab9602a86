// Helpers of the window tests: each scenario runs the viewer in a child
// process of its own, since a process has one application object.
#ifndef UIUTIL_H
#define UIUTIL_H

#include <functional>
#include <string>
#include <vector>

#include "testutil.h"
#include "vumexwin.h"

namespace ui {

// Runs fn in a child process; its result ("" when all went well) comes back.
// A child that does not end within the limit is killed and reported.
std::string inChild(const std::function<std::string()> &fn, int limitSec = 90);
// Polls pred on the calling thread until it holds or the limit passes.
bool waitFor(const std::function<bool()> &pred, int limitMs = 30000);
// Gives the child its own runtime and configuration directories, so that
// parallel tests see neither each other's copies nor profiles.
void isolate(const std::string &dir);
// Runs the viewer on the calling thread with the profile in dir; a helper
// thread runs check while the window lives, then closes it. Returns check's
// report.
std::string runViewer(const std::string &dir, const std::vector<std::string> &args,
                      const std::function<std::string()> &check);
std::string frameTitle();
// The window thread's queue, VUMEXDLG and the program's main window, made as
// start-up makes them, on a screen of w x h when given; "" or what failed.
std::string openMainWindow(LONG w = 0, LONG h = 0);
// Texts of the message boxes runViewer answered.
extern std::vector<std::string> gBoxes;
// The display bitmap's pixels as R G B, rows top first, of the region whose
// top-left is (x, yTop) counted from the bitmap's top-left.
std::vector<unsigned char> vbufRegion(LONG x, LONG yTop, LONG w, LONG h);
// The client's pixels, R G B, top row first.
std::vector<unsigned char> grabClient(LONG *w, LONG *h);
// A binary PPM of w x h with a pattern that differs at every pixel.
std::string writePattern(const std::string &dir, const std::string &name, int w, int h);

// Holds the load lock from a thread of its own while it lives, as a running
// load does; one at a time.
struct LoadHeld {
  LoadHeld();
  ~LoadHeld();
  LoadHeld(const LoadHeld &) = delete;
  LoadHeld &operator=(const LoadHeld &) = delete;
  TID t = 0;
};

}  // namespace ui

#endif
