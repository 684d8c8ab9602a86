// A desktop of the window tests' own: an X server (Xvfb) and, unless asked
// otherwise, a window manager (openbox) framing the windows, with frames of
// a chosen size.
#ifndef DESKTOP_H
#define DESKTOP_H

#include <sys/types.h>

#include <string>

#include "testutil.h"

namespace ui {

bool onPath(const char *prog);

enum class Frames { Standard, Large, None, NoManager };

class Desktop {
 public:
  Desktop() = default;
  Desktop(const Desktop &) = delete;
  Desktop &operator=(const Desktop &) = delete;
  ~Desktop();
  // "" once the server (and its window manager) are up, else what failed.
  std::string start(int w, int h, Frames frames, int depth = 24);
  const std::string &display() const { return display_; }
  // Makes the calling process a client of it; before its first window.
  void enter() const;

 private:
  pid_t server_ = -1, wm_ = -1;
  std::string display_, dir_;
};

// The screen as RGB, through ImageMagick's import.
bool screenshot(const std::string &display, const std::string &out, vt::Rgb *img);
// Whether the screen shows pic somewhere, pixel for pixel.
bool findPicture(const vt::Rgb &screen, const vt::Rgb &pic);
// What a command printed on its standard output.
std::string commandOutput(const std::string &cmd);

}  // namespace ui

#endif
