/*
 * Helpers shared by the tests: they catch message boxes, read and write files and PPM pictures,
 * copy the decoder's global picture into an Rgb, run the converter as a child process, and compare
 * pictures with stored SHA-256 digests. Every reference picture, whether unpacked from a gzip copy
 * or decoded from a sample, must pass sameAsReference before it is accepted. The last two
 * functions decode twice, switching the global NoDisplay, and compare the colour counts the
 * program leaves in its globals. Those globals are shared, so results are copied out before the
 * next decode.
 */
#include "testutil.h"

#include "../decode2/jpegwork.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

namespace vt {

// Stands in for the user: the box is recorded in the Boxes passed as ctx and answered at once. The
// low four bits of style hold the button set, so icon and default-button flags are masked off
// before the comparison; any set other than the two yes/no ones is answered with OK.
static ULONG respond(PCSZ text, PCSZ caption, ULONG style, void *ctx) {
  Boxes *b = (Boxes *)ctx;
  b->seen.push_back({text, caption, style});
  if ((style & 0x0F) == MB_YESNO || (style & 0x0F) == MB_YESNOCANCEL) return b->answerYesNo;
  return MBID_OK;
}

// Registers this object's address, so only the constructed object itself records boxes, not a copy
// of it. The destructor clears the responder rather than restoring an earlier one, so after an
// inner Boxes ends, an outer one receives nothing more.
Boxes::Boxes() {
  vumexInitState();
  pmSetMessageBoxResponder(respond, this);
}

Boxes::~Boxes() { pmSetMessageBoxResponder(nullptr, nullptr); }

std::string stringRes(USHORT id) {
  vumexRegisterStrings();
  char buf[1024];
  WinLoadString(0, 0, id, sizeof buf, buf);
  return buf;
}

bool Boxes::has(USHORT id) const { return count(id) > 0; }

// Compares only the start of each box's text with the resource string, so a box that appends
// details such as a file name still counts.
size_t Boxes::count(USHORT id) const {
  std::string t = stringRes(id);
  size_t n = 0;
  for (const Box &b : seen)
    if (b.text.compare(0, t.size(), t) == 0) n++;
  return n;
}

std::string sample(const std::string &rel) { return std::string(VUMEX_SAMPLES) + "/" + rel; }

// A file that cannot be opened gives an empty vector, the same as an empty file; a caller that
// must tell them apart has to check separately.
std::vector<unsigned char> readFile(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<unsigned char>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

bool writeFile(const std::string &path, const std::vector<unsigned char> &data) {
  std::ofstream f(path, std::ios::binary);
  f.write((const char *)data.data(), (std::streamsize)data.size());
  return (bool)f;
}

// Returns an empty string if the directory cannot be made. The caller owns the directory and
// removes it.
std::string tempDir() {
  const char *t = getenv("TMPDIR");
  std::string tmpl = std::string(t && *t ? t : "/tmp") + "/vumextest.XXXXXX";
  // mkdtemp overwrites the X's in place, so it needs a writable, zero-terminated copy of the
  // template.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back(0);
  char *d = mkdtemp(buf.data());
  return d ? std::string(d) : std::string();
}

// Accepts binary PPM with a maximum value of 255 only. Bytes after the last pixel are ignored, and
// out.w and out.h may already be changed when it returns false.
bool parsePpm(const std::vector<unsigned char> &d, Rgb &out) {
  size_t pos = 0;
  auto token = [&]() -> std::string {
    while (pos < d.size()) {
      if (d[pos] == '#') {
        while (pos < d.size() && d[pos] != '\n') pos++;
      } else if (isspace(d[pos])) {
        pos++;
      } else {
        break;
      }
    }
    std::string s;
    while (pos < d.size() && !isspace(d[pos])) s += (char)d[pos++];
    return s;
  };
  if (token() != "P6") return false;
  out.w = atoi(token().c_str());
  out.h = atoi(token().c_str());
  if (token() != "255") return false;
  // Exactly one whitespace byte separates the header from the pixels. Skipping more would eat
  // pixels whose value happens to be that of a space or a newline.
  pos++;
  // Three bytes a pixel without row padding: 2 x 3 pixels need 18 bytes.
  size_t n = (size_t)out.w * out.h * 3;
  if (d.size() < pos + n) return false;
  out.px.assign(d.begin() + (long)pos, d.begin() + (long)(pos + n));
  return true;
}

bool readPpm(const std::string &path, Rgb &out) { return parsePpm(readFile(path), out); }

Rgb gbufRgb() {
  Rgb r;
  r.w = CxOrg;
  r.h = CyOrg;
  size_t n = (size_t)CxOrg * CyOrg;
  r.px.resize(n * 3);
  for (size_t i = 0; i < n; i++) {
    if (FlGbuf == 1) {
      // With FlGbuf 1 the buffer begins with 256 palette entries of 4 bytes, 1024 in all, followed
      // by one index byte a pixel. Index 5 takes its colour from bytes 20 to 22; the fourth byte
      // of an entry is unused here.
      const unsigned char *e = Gbuf + 4 * Gbuf[1024 + i];
      r.px[3 * i] = e[0];
      r.px[3 * i + 1] = e[1];
      r.px[3 * i + 2] = e[2];
    } else {
      memcpy(&r.px[3 * i], Gbuf + 3 * i, 3);
    }
  }
  return r;
}

std::string sha256Hex(const std::vector<unsigned char> &m) {
  static const uint32_t k[64] = {
      0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
      0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
      0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
      0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
      0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
      0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
      0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
      0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
  uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  auto rotr = [](uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };
  // Folds one 64-byte block into h. The state carries over from block to block, so blocks must be
  // passed in order.
  auto block = [&](const unsigned char *p) {
    uint32_t w[64];
    for (int i = 0; i < 16; i++)
      w[i] = (uint32_t)p[4 * i] << 24 | (uint32_t)p[4 * i + 1] << 16 | (uint32_t)p[4 * i + 2] << 8 | p[4 * i + 3];
    for (int i = 16; i < 64; i++) {
      uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    for (int i = 0; i < 64; i++) {
      uint32_t t1 = hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
      uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      hh = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += hh;
  };
  // Whole blocks straight from the data; only the tail is copied for the padding.
  size_t whole = m.size() / 64 * 64;
  for (size_t off = 0; off < whole; off += 64) block(m.data() + off);
  std::vector<unsigned char> tail(m.begin() + (long)whole, m.end());
  uint64_t bits = (uint64_t)m.size() * 8;
  // Padding is one 0x80 byte, zeros up to 56 modulo 64, then the length in bits as 8 big-endian
  // bytes. A 3-byte message fills one block; a 60-byte tail has no room left for the length, so it
  // grows to 128 bytes, two blocks.
  tail.push_back(0x80);
  while (tail.size() % 64 != 56) tail.push_back(0);
  for (int i = 7; i >= 0; i--) tail.push_back((unsigned char)(bits >> (8 * i)));
  for (size_t off = 0; off < tail.size(); off += 64) block(tail.data() + off);
  char out[65];
  // Each call writes 8 digits and a terminator, which the next call overwrites; the last
  // terminator lands in out[64].
  for (int i = 0; i < 8; i++) snprintf(out + 8 * i, 9, "%08x", h[i]);
  return out;
}

// The references belong to the tests, so they are read from the source
// tree whichever corpus VUMEX_SAMPLES names.
static std::string referencePath(const std::string &rel) { return std::string(VUMEX_SOURCE) + "/tests/samples/" + rel; }

// The table is filled on the first call and kept for the whole run. Each line holds a digest, a
// size such as 640x400 and a name; lines that don't parse are skipped, and a repeated name keeps
// its last entry.
bool referenceDigest(const std::string &name, Digest &out) {
  static std::map<std::string, Digest> table;
  if (table.empty()) {
    std::ifstream f(referencePath("reference.sha256"));
    std::string line;
    while (std::getline(f, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream in(line);
      std::string sha, size, ref;
      char x = 0;
      Digest d;
      if (!(in >> sha >> size >> ref)) continue;
      std::istringstream dims(size);
      if (!(dims >> d.w >> x >> d.h) || x != 'x') continue;
      d.sha = sha;
      table[ref] = d;
    }
  }
  auto it = table.find(name);
  if (it == table.end()) return false;
  out = it->second;
  return true;
}

::testing::AssertionResult sameAsReference(const Rgb &got, const std::string &name) {
  Digest d;
  if (!referenceDigest(name, d)) return ::testing::AssertionFailure() << "no digest of " << name;
  // The size is compared first because the digest covers only the pixel bytes: 2 x 3 and 3 x 2
  // pictures could hash alike.
  if (got.w != d.w || got.h != d.h)
    return ::testing::AssertionFailure() << got.w << "x" << got.h << ", " << name << " is " << d.w << "x" << d.h;
  if (got.px.size() != (size_t)got.w * got.h * 3)
    return ::testing::AssertionFailure() << got.px.size() << " bytes for " << got.w << "x" << got.h;
  std::string sha = sha256Hex(got.px);
  if (sha != d.sha)
    return ::testing::AssertionFailure() << "pixels differ from " << name << ": SHA-256 " << sha << ", the reference's "
                                         << d.sha;
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult readReference(const std::string &name, Rgb &out) {
  std::string path = referencePath("reference/" + name + ".gz");
  if (access(path.c_str(), R_OK) != 0) return ::testing::AssertionFailure() << "no copy " << path;
  std::string cmd = "gzip -dc '" + path + "'";
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) return ::testing::AssertionFailure() << "cannot run " << cmd;
  std::vector<unsigned char> d;
  unsigned char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) d.insert(d.end(), buf, buf + n);
  // A broken archive also just ends the output, so only gzip's exit status tells a full read from
  // a cut one.
  if (pclose(p) != 0) return ::testing::AssertionFailure() << cmd << " failed";
  if (!parsePpm(d, out)) return ::testing::AssertionFailure() << path << " is no binary PPM";
  ::testing::AssertionResult same = sameAsReference(out, name);
  if (!same) return ::testing::AssertionFailure() << "copy " << path << ": " << same.message();
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult decodedReference(const std::string &rel, const std::string &name, Rgb &out) {
  std::string dir = tempDir(), ppm = dir + "/reference.ppm", err;
  int rc = runConv({"--format", "raw", sample(rel), ppm}, &err);
  // The picture is read before its file is removed, and both removals come before the checks, so a
  // failure leaves nothing behind either.
  bool read = rc == 0 && readPpm(ppm, out);
  unlink(ppm.c_str());
  rmdir(dir.c_str());
  if (rc != 0) return ::testing::AssertionFailure() << "converter exit " << rc << " on " << rel << ": " << err;
  if (!read) return ::testing::AssertionFailure() << "no picture from " << rel;
  ::testing::AssertionResult same = sameAsReference(out, name);
  if (!same) return ::testing::AssertionFailure() << rel << " as the converter reads it: " << same.message();
  return ::testing::AssertionSuccess();
}

// A directory that cannot be opened gives the same empty set as an empty one.
std::set<std::string> entries(const std::string &dir) {
  std::set<std::string> n;
  DIR *d = opendir(dir.c_str());
  if (!d) return n;
  while (struct dirent *e = readdir(d))
    if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) n.insert(e->d_name);
  closedir(d);
  return n;
}

// Returns the converter's exit status, 127 if the child could not start it, or 128 plus the signal
// number if it was killed: signal 11 gives 139. Standard output is discarded; stderr goes through
// a temporary file, read only after the child has ended.
int runConv(const std::vector<std::string> &args, std::string *err, const std::string &cwd) {
  std::string errDir = tempDir(), errFile = errDir + "/stderr";
  pid_t pid = fork();
  if (pid == 0) {
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    std::vector<char *> av;
    std::string exe = std::string(VUMEX_BIN) + "/vumexconv";
    av.push_back((char *)exe.c_str());
    for (const std::string &a : args) av.push_back((char *)a.c_str());
    av.push_back(nullptr);
    FILE *e = freopen(errFile.c_str(), "w", stderr);
    (void)e;
    if (!freopen("/dev/null", "w", stdout)) _exit(127);
    execv(exe.c_str(), av.data());
    // _exit, unlike exit, skips the exit handlers and stdio buffers the child inherited from the
    // test process.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (err) {
    std::vector<unsigned char> e = readFile(errFile);
    err->assign(e.begin(), e.end());
  }
  unlink(errFile.c_str());
  rmdir(errDir.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

::testing::AssertionResult coloursCountedLater(const std::function<int()> &decode, bool uncounted) {
  // Decodes with NoDisplay 0, then 1, and requires the same picture. With uncounted set, the
  // second decode must leave the counts at zero, and counting from Gbuf afterwards must give the
  // first decode's numbers; otherwise both decodes must count alike.
  ULONG saved = NoDisplay;
  NoDisplay = 0;
  int counted = decode();
  Rgb want = gbufRgb();
  LONG ncol = N_colors_o;
  // A copy, since the second decode writes to the same globals.
  std::vector<USHORT> hist(C_map_Org, C_map_Org + 32768);
  NoDisplay = 1;
  int plain = decode();
  // Restored before the first check, so no failure return leaves the setting changed for later
  // tests.
  NoDisplay = saved;
  if (counted != 1 || plain != 1) return ::testing::AssertionFailure() << "decoded " << counted << ", " << plain;
  if (ncol <= 0) return ::testing::AssertionFailure() << "the counted decode found no colour";
  Rgb got = gbufRgb();
  if (got.w != want.w || got.h != want.h || got.px != want.px)
    return ::testing::AssertionFailure() << "another picture without the count";
  if (!uncounted) {
    if (N_colors_o != ncol || !std::equal(hist.begin(), hist.end(), C_map_Org))
      return ::testing::AssertionFailure() << "the counts changed: " << N_colors_o << " of " << ncol;
    return ::testing::AssertionSuccess();
  }
  if (N_colors_o != 0 || std::count(C_map_Org, C_map_Org + 32768, 0) != 32768)
    return ::testing::AssertionFailure() << "counted anyway: " << N_colors_o;
  int32_t n = -1;
  jpeg_countColours(Gbuf, (size_t)CxOrg * (size_t)CyOrg, C_map_Org, &n);
  if (n != ncol || !std::equal(hist.begin(), hist.end(), C_map_Org))
    return ::testing::AssertionFailure() << "counted afterwards: " << n << " colours of " << ncol;
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult loadCountsBeforeAConversion(const std::string &path) {
  // The same comparison for a whole load: with NoDisplay 1 the load must leave N_colors_o at 0,
  // and countPendingColours must then produce the total and histogram of the load that counted.
  ULONG saved = NoDisplay;
  NoDisplay = 0;
  int shown = loadRun(path.c_str());
  LONG want = N_colors_o;
  std::vector<USHORT> hist(C_map_Org, C_map_Org + 32768);
  NoDisplay = 1;
  int plain = loadRun(path.c_str());
  NoDisplay = saved;
  if (shown != 1 || plain != 1) return ::testing::AssertionFailure() << "loaded " << shown << ", " << plain;
  if (N_colors_o != 0) return ::testing::AssertionFailure() << "counted in the load: " << N_colors_o;
  countPendingColours();
  if (N_colors_o != want || !std::equal(hist.begin(), hist.end(), C_map_Org))
    return ::testing::AssertionFailure() << "counted before the conversion: " << N_colors_o << " of " << want;
  return ::testing::AssertionSuccess();
}

}  // namespace vt
