// What the decoder tests of hostile input share: the picture limit and
// header-only reading set for one test, the messages a refusal and an early
// end show, and the check that a file cut short decodes as the whole file up
// to a point and as fill after it.
#ifndef HOSTILE_H
#define HOSTILE_H

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "testutil.h"

namespace vt {

// The picture limit for the life of the object.
struct PixelLimit {
  uint64_t saved;
  explicit PixelLimit(uint64_t n) : saved(MaxPixels) { MaxPixels = n; }
  ~PixelLimit() { MaxPixels = saved; }
};

// Header-only reading for the life of the object.
struct HeaderOnlyRead {
  HeaderOnlyRead() { HeaderOnly = 1; }
  ~HeaderOnlyRead() { HeaderOnly = 0; }
};

// The largest block the allocator hands out, for the life of the object: a
// decoder that asks for a picture then gets the allocator's own message.
struct AllocLimit {
  explicit AllocLimit(size_t bytes) { pmSetAllocLimit(bytes); }
  ~AllocLimit() { pmSetAllocLimit(0); }
};

// A square just over the default limit: 11314 x 11314 is 128,006,596 pixels.
const int OverDefaultSide = 11314;

inline void putBe16(std::vector<unsigned char> &d, size_t at, unsigned v) {
  d[at] = (unsigned char)(v >> 8);
  d[at + 1] = (unsigned char)v;
}

// The first n bytes of a file.
inline std::vector<unsigned char> cut(const std::vector<unsigned char> &d, size_t n) {
  return std::vector<unsigned char>(d.begin(), d.begin() + (long)(n < d.size() ? n : d.size()));
}

// One box, message 7 alone: the picture was refused from its header. The
// allocator adds its return code when it refuses, so it was not asked.
inline ::testing::AssertionResult refusedByTheLimit(const Boxes &b) {
  if (b.seen.size() != 1) return ::testing::AssertionFailure() << b.seen.size() << " boxes";
  if (b.seen[0].text != stringRes(7)) return ::testing::AssertionFailure() << "box: " << b.seen[0].text;
  return ::testing::AssertionSuccess();
}

// Warning 13 once, with the line that says decoding goes on; others may
// be named in also (ids).
inline ::testing::AssertionResult endWarnedOnce(const Boxes &b, std::vector<USHORT> also = {}) {
  if (b.count(13) != 1) return ::testing::AssertionFailure() << b.count(13) << " warnings 13";
  for (const Box &x : b.seen)
    if (x.text.compare(0, stringRes(13).size(), stringRes(13)) == 0 &&
        x.text != stringRes(13) + "\n(処理は続行します)")
      return ::testing::AssertionFailure() << "warning 13 is " << x.text;
  size_t others = 0;
  for (USHORT id : also) others += b.count(id);
  if (b.seen.size() != 1 + others) return ::testing::AssertionFailure() << b.seen.size() << " boxes";
  return ::testing::AssertionSuccess();
}

// A picture decoded from a cut file: its pixels equal the whole picture's
// up to some pixel *at, and from `slack` pixels after it (a code or number
// the cut split) every pixel is the fill colour.
inline ::testing::AssertionResult wholeThenFill(const Rgb &got, const Rgb &whole, const unsigned char fill[3],
                                                size_t slack, size_t *at) {
  if (got.w != whole.w || got.h != whole.h)
    return ::testing::AssertionFailure() << got.w << "x" << got.h << " against " << whole.w << "x" << whole.h;
  size_t n = (size_t)got.w * got.h, q = 0;
  while (q < n && !memcmp(&got.px[3 * q], &whole.px[3 * q], 3)) q++;
  *at = q;
  for (size_t i = q + slack; i < n; i++)
    if (memcmp(&got.px[3 * i], fill, 3))
      return ::testing::AssertionFailure() << "pixel " << i << " of " << n << " is neither the whole picture's nor fill "
                                           << "(the pictures part at " << q << ")";
  return ::testing::AssertionSuccess();
}

// The checks on a picture decoded from a file cut short, after the first
// cut and in order of growing length: the whole picture up to a pixel and
// fill after it, no less of it than the shorter cut before gave (*last,
// then updated), never all of it, and more than its first row where
// fromData says the cut keeps enough of the data for that.
inline void expectCutPicture(const Rgb &got, const Rgb &whole, const unsigned char fill[3], size_t slack,
                             bool fromData, size_t *last) {
  size_t at;
  EXPECT_TRUE(wholeThenFill(got, whole, fill, slack, &at));
  EXPECT_GE(at + slack, *last) << "more data, more of the picture";
  EXPECT_LT(at, (size_t)whole.w * whole.h);
  if (fromData) {
    EXPECT_GT(at, (size_t)whole.w) << "rows came from the data";
  }
  *last = at;
}

}  // namespace vt

#endif
