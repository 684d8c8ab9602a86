// Where the size fields of each format's header lie, and a copy of a file
// with them set: shared by the converter sweep and the benchmark that makes
// tiny files declaring pictures at the picture limit.
#ifndef SWEEP_HEADERS_H
#define SWEEP_HEADERS_H

#include <ctype.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

namespace sweep {

typedef std::vector<unsigned char> Bytes;

// One size field of a header: where it is, how it is written, and the
// largest value the decoder takes from it.
struct Field {
  enum Kind { BigEndian, LittleEndian, Text };
  size_t at = 0;
  size_t len = 0;  // bytes; of a text field, its digits
  Kind kind = BigEndian;
  uint64_t max = 0;
  bool negative = false;  // a top-down bitmap's height
};

struct Header {
  std::vector<Field> width, height;  // a JPEG file has one per frame
  size_t end = 0;                    // just past the size fields
};

inline uint32_t be16(const Bytes &d, size_t at) { return (uint32_t)d[at] << 8 | d[at + 1]; }
inline uint32_t le16(const Bytes &d, size_t at) { return (uint32_t)d[at + 1] << 8 | d[at]; }
inline uint32_t le32(const Bytes &d, size_t at) { return le16(d, at) | le16(d, at + 2) << 16; }

inline size_t findByte(const Bytes &d, size_t from, unsigned char c) {
  for (size_t i = from; i < d.size(); i++)
    if (d[i] == c) return i;
  return std::string::npos;
}

inline Field binary(size_t at, size_t len, Field::Kind kind, uint64_t max) {
  Field f;
  f.at = at;
  f.len = len;
  f.kind = kind;
  f.max = max;
  return f;
}

inline Field text(size_t at, size_t len) {
  Field f;
  f.at = at;
  f.len = len;
  f.kind = Field::Text;
  f.max = 2147483647;
  return f;
}

inline uint64_t fieldValue(const Bytes &d, const Field &f) {
  if (f.kind == Field::Text) return strtoull(std::string(d.begin() + f.at, d.begin() + f.at + f.len).c_str(), nullptr, 10);
  uint64_t v = 0;
  for (size_t i = 0; i < f.len; i++) {
    size_t at = f.kind == Field::BigEndian ? f.at + i : f.at + f.len - 1 - i;
    v = v << 8 | d[at];
  }
  if (f.negative) v = (uint32_t)-(int32_t)v;
  return v;
}

inline bool bmpHeader(const Bytes &d, Header &h) {
  if (d.size() < 26) return false;
  if (le32(d, 14) == 12) {  // OS/2 1.x: 16-bit sizes
    h.width.push_back(binary(18, 2, Field::LittleEndian, 0xFFFF));
    h.height.push_back(binary(20, 2, Field::LittleEndian, 0xFFFF));
    h.end = 22;
    return true;
  }
  h.width.push_back(binary(18, 4, Field::LittleEndian, 0x7FFFFFFF));
  Field fh = binary(22, 4, Field::LittleEndian, 0x7FFFFFFF);
  fh.negative = (int32_t)le32(d, 22) < 0;
  h.height.push_back(fh);
  h.end = 26;
  return true;
}

// Every frame header (SOFn) before the first scan.
inline bool jpegHeader(const Bytes &d, Header &h) {
  size_t p = 2;
  while (p + 4 <= d.size() && d[p] == 0xFF) {
    unsigned m = d[p + 1];
    if (m == 0xFF) {
      p++;
      continue;
    }
    if (m == 0xD8 || m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
      p += 2;
      continue;
    }
    if (m == 0xDA || m == 0xD9) break;
    if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC && p + 9 <= d.size()) {
      h.height.push_back(binary(p + 5, 2, Field::BigEndian, 0xFFFF));
      h.width.push_back(binary(p + 7, 2, Field::BigEndian, 0xFFFF));
      h.end = p + 9;
    }
    p += 2 + be16(d, p + 2);
  }
  return !h.width.empty();
}

// The picture header follows the comment's 0x1A; the size is the corner
// coordinates (x0, y0)-(x1, y1), of which x1 and y1 are set.
inline bool magHeader(const Bytes &d, Header &h) {
  size_t eoc = findByte(d, 8, 0x1A);
  if (eoc == std::string::npos || eoc + 13 > d.size()) return false;
  h.width.push_back(binary(eoc + 9, 2, Field::LittleEndian, 0x7FFF));
  h.height.push_back(binary(eoc + 11, 2, Field::LittleEndian, 0x7FFF));
  h.end = eoc + 13;
  return true;
}

// "Pi", the comment to 0x1A, a dummy area to 0x00, mode, aspect (2),
// planes, saver (4), extension length (2) and extension, then the size.
inline bool piHeader(const Bytes &d, Header &h) {
  size_t eoc = findByte(d, 2, 0x1A);
  if (eoc == std::string::npos) return false;
  size_t z = findByte(d, eoc + 1, 0x00);
  if (z == std::string::npos || z + 11 > d.size()) return false;
  size_t size = z + 11 + be16(d, z + 9);
  if (size + 4 > d.size()) return false;
  h.width.push_back(binary(size, 2, Field::BigEndian, 0xFFFF));
  h.height.push_back(binary(size + 2, 2, Field::BigEndian, 0xFFFF));
  h.end = size + 4;
  return true;
}

// "PIC", the comment to 0x1A, then to a 0x00; machine and depth, then the
// size as signed 16-bit numbers.
inline bool picHeader(const Bytes &d, Header &h) {
  size_t eoc = findByte(d, 3, 0x1A);
  if (eoc == std::string::npos) return false;
  size_t z = findByte(d, eoc + 1, 0x00);
  if (z == std::string::npos || z + 9 > d.size()) return false;
  h.width.push_back(binary(z + 5, 2, Field::BigEndian, 0x7FFF));
  h.height.push_back(binary(z + 7, 2, Field::BigEndian, 0x7FFF));
  h.end = z + 9;
  return true;
}

inline bool pic2Header(const Bytes &d, Header &h) {
  if (d.size() < 120) return false;
  h.width.push_back(binary(116, 2, Field::BigEndian, 0x7FFF));
  h.height.push_back(binary(118, 2, Field::BigEndian, 0x7FFF));
  h.end = 120;
  return true;
}

// The first two numbers after the magic, past white space and comments.
inline bool pnmHeader(const Bytes &d, Header &h) {
  size_t p = 2;
  Field *want[2] = {nullptr, nullptr};
  h.width.resize(1);
  h.height.resize(1);
  want[0] = &h.width[0];
  want[1] = &h.height[0];
  for (Field *f : want) {
    for (;;) {
      while (p < d.size() && isspace(d[p])) p++;
      if (p < d.size() && d[p] == '#') {
        while (p < d.size() && d[p] != '\n' && d[p] != '\r') p++;
        continue;
      }
      break;
    }
    size_t start = p;
    while (p < d.size() && isdigit(d[p])) p++;
    if (p == start) return false;
    *f = text(start, p - start);
  }
  h.end = p;
  return true;
}

// The numbers of the "..._width" and "..._height" definitions.
inline bool xbmHeader(const Bytes &d, Header &h) {
  std::string s(d.begin(), d.end());
  for (char &c : s) c = (char)tolower((unsigned char)c);
  const char *names[2] = {"_width", "_height"};
  for (int i = 0; i < 2; i++) {
    size_t p = s.find(names[i]);
    if (p == std::string::npos) return false;
    p += strlen(names[i]);
    while (p < s.size() && (s[p] == ' ' || s[p] == '\t')) p++;
    size_t start = p;
    while (p < s.size() && isdigit((unsigned char)s[p])) p++;
    if (p == start) return false;
    (i ? h.height : h.width).push_back(text(start, p - start));
    h.end = std::max(h.end, p);
  }
  return true;
}

inline bool findHeader(const std::string &format, const Bytes &d, Header &h) {
  if (format == "bmp") return bmpHeader(d, h);
  if (format == "jpeg") return jpegHeader(d, h);
  if (format == "mag") return magHeader(d, h);
  if (format == "pi") return piHeader(d, h);
  if (format == "pic") return picHeader(d, h);
  if (format == "pic2") return pic2Header(d, h);
  if (format == "pnm") return pnmHeader(d, h);
  if (format == "xbm") return xbmHeader(d, h);
  return false;
}

// The file with its width and height fields set (0: left as they are),
// each to at most what its field holds.
inline Bytes withSize(const Bytes &d, const Header &h, uint64_t width, uint64_t height) {
  struct Text {
    size_t at, len;
    std::string digits;
  };
  std::vector<Text> texts;
  Bytes out = d;
  auto set = [&](const std::vector<Field> &fields, uint64_t value) {
    if (!value) return;
    for (const Field &f : fields) {
      uint64_t v = std::min(value, f.max);
      if (f.kind == Field::Text) {
        texts.push_back({f.at, f.len, std::to_string(v)});
        continue;
      }
      if (f.negative) v = (uint32_t)-(int32_t)v;
      for (size_t i = 0; i < f.len; i++) {
        size_t at = f.kind == Field::BigEndian ? f.at + f.len - 1 - i : f.at + i;
        out[at] = (unsigned char)(v >> (8 * i));
      }
    }
  };
  set(h.width, width);
  set(h.height, height);
  // Later text first, so that the earlier positions stay right.
  std::sort(texts.begin(), texts.end(), [](const Text &a, const Text &b) { return a.at > b.at; });
  for (const Text &t : texts) {
    out.erase(out.begin() + (long)t.at, out.begin() + (long)(t.at + t.len));
    out.insert(out.begin() + (long)t.at, t.digits.begin(), t.digits.end());
  }
  return out;
}

}  // namespace sweep

#endif
