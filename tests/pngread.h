// PNG and BMP files read back by the tests without the program's code:
// the pixels through netpbm's pngtopam, the chunks (header, palette, text,
// the picture data) by walking the file, and the converter's BMP output by its header.
#ifndef PNGREAD_H
#define PNGREAD_H

#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testutil.h"

namespace pt {

// PNG colour types.
const int PNG_RGB = 2;
const int PNG_PALETTE = 3;

struct PngInfo {
  bool valid = false;
  int w = 0, h = 0, depth = 0, colorType = -1, interlace = -1;
  std::vector<unsigned char> plte;  // R, G, B per entry
  std::vector<std::pair<std::string, std::string>> text;
  std::vector<std::string> chunks;  // names in file order
  std::vector<unsigned char> idat;  // the picture data, all chunks joined
  std::string text1(const std::string &key) const {
    for (auto &t : text)
      if (t.first == key) return t.second;
    return "(none)";
  }
};

inline unsigned be32(const unsigned char *p) {
  return (unsigned)p[0] << 24 | (unsigned)p[1] << 16 | (unsigned)p[2] << 8 | p[3];
}

// The chunks of a PNG file; valid when the signature and every chunk's
// length fit, IHDR comes first and IEND last.
inline PngInfo pngInfo(const std::string &path) {
  static const unsigned char sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  PngInfo info;
  std::vector<unsigned char> d = vt::readFile(path);
  if (d.size() < 8 || !std::equal(sig, sig + 8, d.begin())) return info;
  size_t at = 8;
  while (at + 12 <= d.size()) {
    unsigned len = be32(&d[at]);
    if (len > d.size() - at - 12) return info;
    std::string name(d.begin() + (long)at + 4, d.begin() + (long)at + 8);
    const unsigned char *body = &d[at + 8];
    info.chunks.push_back(name);
    if (name == "IHDR" && len == 13) {
      info.w = (int)be32(body);
      info.h = (int)be32(body + 4);
      info.depth = body[8];
      info.colorType = body[9];
      info.interlace = body[12];
    } else if (name == "IDAT") {
      info.idat.insert(info.idat.end(), body, body + len);
    } else if (name == "PLTE") {
      info.plte.assign(body, body + len);
    } else if (name == "tEXt") {
      std::string all(body, body + len);
      size_t zero = all.find('\0');
      if (zero != std::string::npos) info.text.push_back({all.substr(0, zero), all.substr(zero + 1)});
    }
    at += 12 + len;
  }
  info.valid = at == d.size() && !info.chunks.empty() && info.chunks.front() == "IHDR" && info.chunks.back() == "IEND";
  return info;
}

// Runs argv (found through PATH) with stdout to out (when not empty) and
// stderr to err; env holds NAME=VALUE to set and NAME to unset, cwd where
// it runs (when not empty). The exit status, or 128 + the signal.
inline int run(const std::vector<std::string> &argv, const std::string &out = "", std::string *err = nullptr,
               const std::vector<std::string> &env = {}, const std::string &cwd = "") {
  std::string errFile = vt::tempDir() + "/stderr";
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    for (const std::string &e : env) {
      if (e.find('=') == std::string::npos) unsetenv(e.c_str());
      else putenv(strdup(e.c_str()));
    }
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(125);
    if (!freopen(out.empty() ? "/dev/null" : out.c_str(), "w", stdout)) _exit(126);
    if (!freopen(errFile.c_str(), "w", stderr)) _exit(126);
    std::vector<char *> av;
    for (const std::string &a : argv) av.push_back((char *)a.c_str());
    av.push_back(nullptr);
    execvp(av[0], av.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  std::vector<unsigned char> e = vt::readFile(errFile);
  if (err) err->assign(e.begin(), e.end());
  unlink(errFile.c_str());
  rmdir(errFile.substr(0, errFile.rfind('/')).c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The pixels of a PNG file as netpbm reads them, as a PPM even where
// pngtopam would make a PBM or PGM.
inline ::testing::AssertionResult readPng(const std::string &path, vt::Rgb &out) {
  std::string ppm = path + ".pam.ppm", err;
  int rc = run({"bash", "-c", "set -o pipefail; pngtopam \"$0\" | ppmtoppm", path}, ppm, &err);
  bool ok = rc == 0 && vt::readPpm(ppm, out);
  unlink(ppm.c_str());
  if (rc != 0) return ::testing::AssertionFailure() << "pngtopam " << path << ": exit " << rc << ": " << err;
  if (!ok) return ::testing::AssertionFailure() << "pngtopam " << path << " gave no picture";
  return ::testing::AssertionSuccess();
}

// An uncompressed BMP of 8 or 24 bits (the converter's bmp output), rows
// bottom first; its palette as R, G, B.
struct Bmp {
  vt::Rgb rgb;
  int bits = 0;
  std::vector<unsigned char> palette;
};
inline ::testing::AssertionResult readBmp(const std::string &path, Bmp &out) {
  std::vector<unsigned char> d = vt::readFile(path);
  auto u32 = [&](size_t o) { return (unsigned)d[o] | (unsigned)d[o + 1] << 8 | (unsigned)d[o + 2] << 16 | (unsigned)d[o + 3] << 24; };
  if (d.size() < 54 || d[0] != 'B' || d[1] != 'M') return ::testing::AssertionFailure() << path << " is no BMP";
  size_t off = u32(10), head = u32(14);
  int w = (int)u32(18), h = (int)u32(22), bits = d[28] | d[29] << 8;
  if ((bits != 8 && bits != 24) || u32(30) != 0 || w <= 0 || h <= 0)
    return ::testing::AssertionFailure() << path << ": " << bits << " bits, compression " << u32(30);
  size_t stride = ((size_t)w * bits / 8 + 3) & ~(size_t)3;
  if (off + stride * h > d.size() || 14 + head > off) return ::testing::AssertionFailure() << path << " is cut";
  out.bits = bits;
  out.palette.clear();
  for (size_t p = 14 + head; bits == 8 && p + 4 <= off; p += 4) {
    out.palette.push_back(d[p + 2]);
    out.palette.push_back(d[p + 1]);
    out.palette.push_back(d[p]);
  }
  out.rgb.w = w;
  out.rgb.h = h;
  out.rgb.px.clear();
  for (int y = 0; y < h; y++) {
    const unsigned char *row = &d[off + stride * (size_t)(h - 1 - y)];
    for (int x = 0; x < w; x++) {
      if (bits == 24) {
        out.rgb.px.insert(out.rgb.px.end(), {row[3 * x + 2], row[3 * x + 1], row[3 * x]});
      } else {
        size_t e = 3 * (size_t)row[x];
        if (e + 3 > out.palette.size()) return ::testing::AssertionFailure() << path << ": index past the palette";
        out.rgb.px.insert(out.rgb.px.end(), out.palette.begin() + (long)e, out.palette.begin() + (long)e + 3);
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// Equal pictures, or where the first pixel differs.
inline ::testing::AssertionResult samePixels(const vt::Rgb &got, const vt::Rgb &want) {
  if (got.w != want.w || got.h != want.h)
    return ::testing::AssertionFailure() << got.w << "x" << got.h << " instead of " << want.w << "x" << want.h;
  for (size_t i = 0; i < got.px.size() && i < want.px.size(); i += 3)
    if (got.px[i] != want.px[i] || got.px[i + 1] != want.px[i + 1] || got.px[i + 2] != want.px[i + 2])
      return ::testing::AssertionFailure() << "pixel (" << (i / 3) % got.w << ", " << (i / 3) / got.w << ") is "
                                           << (int)got.px[i] << "," << (int)got.px[i + 1] << "," << (int)got.px[i + 2]
                                           << " instead of " << (int)want.px[i] << "," << (int)want.px[i + 1] << ","
                                           << (int)want.px[i + 2];
  if (got.px.size() != want.px.size()) return ::testing::AssertionFailure() << "pixel data of another length";
  return ::testing::AssertionSuccess();
}

}  // namespace pt

#endif
