// Shared helpers of the test programs.
#ifndef TESTUTIL_H
#define TESTUTIL_H

#include <gtest/gtest.h>

#include <functional>
#include <set>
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
std::set<std::string> entries(const std::string &dir);  // the names in dir, without . and ..
std::string stringRes(USHORT id);                    // text of string id

struct Rgb {
  int w = 0, h = 0;
  std::vector<unsigned char> px;  // w*h*3, R G B, top row first
};
bool readPpm(const std::string &path, Rgb &out);     // binary P6, maxval 255
bool parsePpm(const std::vector<unsigned char> &data, Rgb &out);
Rgb gbufRgb();                                       // Gbuf expanded to RGB

std::string sha256Hex(const std::vector<unsigned char> &data);

// The reference decodes, named <SAMPLE>.<decoder>.ppm, are kept in the
// repository as the size and SHA-256 of their RGB bytes
// (tests/samples/reference.sha256); the few that a test compares pixel by
// pixel are also kept whole, compressed.
struct Digest {
  int w = 0, h = 0;
  std::string sha;
};
bool referenceDigest(const std::string &name, Digest &out);
// The picture has the size and the pixels of the reference decode.
::testing::AssertionResult sameAsReference(const Rgb &got, const std::string &name);
// The pixels of a reference decode from its compressed copy.
::testing::AssertionResult readReference(const std::string &name, Rgb &out);
// The pixels of a reference decode as the converter reads the sample, for
// tests that take a real picture as their input.
::testing::AssertionResult decodedReference(const std::string &rel, const std::string &name, Rgb &out);

// Runs build/bin/vumexconv with the arguments; returns its exit status and
// its stderr in *err; in the folder cwd when one is given.
int runConv(const std::vector<std::string> &args, std::string *err = nullptr, const std::string &cwd = "");

// decode (a load that returns 1) gives the same picture when told that no
// display conversion follows (NoDisplay). With uncounted, it then leaves the
// histogram and the count clear, and counting the picture afterwards gives
// what the counted decode gave; without, the counts stay the decode's own.
::testing::AssertionResult coloursCountedLater(const std::function<int()> &decode, bool uncounted);
// The load path leaves the colours of path uncounted under NoDisplay and
// counts them when a conversion asks (countPendingColours), as a load for
// display counts them.
::testing::AssertionResult loadCountsBeforeAConversion(const std::string &path);

}  // namespace vt

#endif
