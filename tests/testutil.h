// Shared helpers of the test programs.
#ifndef TESTUTIL_H
#define TESTUTIL_H

#include <string>
#include <vector>

#include "vumex.h"

namespace vt {

// One message box as the program showed it.
struct Box {
  std::string text, caption;
  ULONG style;
};

// Records every message box; answers Yes/OK unless told otherwise.
// Also sets up the image state once (vumexInitState).
struct Boxes {
  std::vector<Box> seen;
  ULONG answerYesNo = MBID_YES;
  Boxes();
  ~Boxes();
  void clear() { seen.clear(); }
  // True when a box showed the text of string id (at its start).
  bool has(USHORT id) const;
  size_t count(USHORT id) const;
};

std::string sample(const std::string &rel);          // path in the sample corpus
std::vector<unsigned char> readFile(const std::string &path);
bool writeFile(const std::string &path, const std::vector<unsigned char> &data);
std::string tempDir();                               // a fresh directory per call
std::string stringRes(USHORT id);                    // text of string id

struct Rgb {
  int w = 0, h = 0;
  std::vector<unsigned char> px;  // w*h*3, R G B, top row first
};
bool readPpm(const std::string &path, Rgb &out);     // binary P6, maxval 255
Rgb gbufRgb();                                       // Gbuf expanded to RGB

// Runs build/bin/vumexconv with the arguments; returns its exit status and
// its stderr in *err.
int runConv(const std::vector<std::string> &args, std::string *err = nullptr);

}  // namespace vt

#endif
