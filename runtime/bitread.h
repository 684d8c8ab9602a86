// Bits taken most significant first from bytes in memory, through a 64-bit
// buffer refilled eight bytes at a time while eight remain. The decoders
// keep a reader in their loops' locals, so that the compiler holds it in
// registers; what running past the end means is theirs to say.
#ifndef VUMEX_BITREAD_H
#define VUMEX_BITREAD_H

#include <stdint.h>
#include <string.h>

struct MsbBits {
  const unsigned char *next, *end;
  uint64_t buf;   // the bits not yet taken, from the top
  unsigned cnt;   // how many of them there are
};

static inline void msbFill(MsbBits &r) {
  if (r.end - r.next >= 8) {
    uint64_t w;
    memcpy(&w, r.next, 8);
    r.buf |= __builtin_bswap64(w) >> r.cnt;
    r.next += (63 - r.cnt) >> 3;
    r.cnt |= 56;
    return;
  }
  for (; r.cnt <= 56 && r.next < r.end; r.cnt += 8) r.buf |= (uint64_t)*r.next++ << (56 - r.cnt);
}

// Takes n < 64 bits that the buffer holds.
static inline void msbDrop(MsbBits &r, unsigned n) {
  r.buf <<= n;
  r.cnt -= n;
}

// The next 32 bits without taking them; zeros past the end.
static inline uint32_t msbPeek32(MsbBits &r) {
  if (r.cnt < 32) msbFill(r);
  return (uint32_t)(r.buf >> 32);
}

#endif
