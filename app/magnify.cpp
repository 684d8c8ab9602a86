// Magnification: exact area averaging when shrinking, a 16-step curve
// between the two nearest source pixels when enlarging; rows first, then
// columns, one output row at a time.
#include <string.h>

#include "makebmp.h"

// Weight of the nearer-left (upper) pixel by sixteenths; the other gets 32 - W1.
const unsigned char MagW1[16] = {32, 31, 30, 29, 28, 26, 24, 21, 16, 11, 8, 6, 4, 3, 2, 1};

void makeHMagTbl(signed char *steps, unsigned char *codes, SHORT *weights) {
  LONG src = CxOrg, dst = CxV1;
  size_t n = 0;
  if (dst < src) {
    // Each source pixel is dst units wide, each output pixel src units.
    LONG need = src, hold = dst, done = 0;
    while (done < dst) {
      if (need > hold) {
        weights[n] = (SHORT)hold;
        steps[n] = 3;
        codes[n] = 0;
        need -= hold;
        hold = dst;
      } else if (need == hold) {
        weights[n] = (SHORT)hold;
        steps[n] = 3;
        codes[n] = 3;
        need = src;
        hold = dst;
        done++;
      } else {
        weights[n] = (SHORT)need;
        steps[n] = 0;
        codes[n] = 3;
        hold -= need;
        need = src;
        done++;
      }
      n++;
    }
    codes[n - 1] = 0xFF;
  } else if (dst > src) {
    // Output pixel j sits at j * (src - 1) / (dst - 1).
    long long den = dst - 1, inc = src - 1, rem = 0;
    for (LONG j = 0; j < dst; j++) {
      long long nrem = rem + inc;
      int nextStep = nrem >= den;  // the next pixel lies on or beyond the next source pixel
      if (nextStep) nrem -= den;
      if (rem == 0) {
        weights[n] = 32;
        steps[n] = (signed char)(nextStep ? 3 : 0);
        codes[n] = 3;
        n++;
      } else {
        int f = (int)(rem * 16 / den);
        weights[n] = MagW1[f];
        steps[n] = 3;
        codes[n] = 0;
        n++;
        weights[n] = (SHORT)(32 - MagW1[f]);
        steps[n] = (signed char)(nextStep ? 0 : -3);
        codes[n] = 3;
        n++;
      }
      rem = nrem;
    }
    codes[n - 1] = 0xFF;
  } else {
    for (LONG j = 0; j < dst; j++) {
      weights[j] = 1;
      steps[j] = 3;
      codes[j] = 3;
    }
    if (dst > 0) codes[dst - 1] = 0xFF;
  }
}

// The weighted sums of the source pixels a run covers, one output pixel a
// run; scale turns a sum into the pixel's value.
template <class Scale>
static inline void sumRuns(const unsigned char *in, unsigned char *out, const signed char *steps,
                           const unsigned char *codes, const SHORT *weights, Scale scale) {
  ULONG r = 0, g = 0, b = 0;
  for (size_t i = 0;; i++) {
    ULONG w = (ULONG)weights[i];
    r += in[0] * w;
    g += in[1] * w;
    b += in[2] * w;
    if (codes[i]) {
      out[0] = (unsigned char)scale(r);
      out[1] = (unsigned char)scale(g);
      out[2] = (unsigned char)scale(b);
      out += 3;
      r = g = b = 0;
      if (codes[i] == 0xFF) break;
    }
    in += steps[i];
  }
}

void magnify_h(const unsigned char *in, unsigned char *out, const LONG *sizes, const signed char *steps,
               const unsigned char *codes, const SHORT *weights) {
  LONG src = sizes[0], dst = sizes[1];
  if (src == dst) {
    memcpy(out, in, (size_t)src * 3);
    return;
  }
  if (dst < src) {
    uint64_t rc = recipOf((uint32_t)src);
    sumRuns(in, out, steps, codes, weights, [rc](ULONG v) { return divRecip(v, rc); });
  } else {
    sumRuns(in, out, steps, codes, weights, [](ULONG v) { return v >> 5; });
  }
}

void makeHMagPairs(const signed char *steps, const unsigned char *codes, const SHORT *weights, LONG dst,
                   HMagPair *pairs) {
  uint32_t pos = 0;
  size_t i = 0;
  for (LONG j = 0; j < dst; j++) {
    HMagPair &p = pairs[j];
    p.a = p.b = pos;
    p.wa = (uint16_t)weights[i];
    p.wb = 0;
    if (!codes[i]) {
      pos += (uint32_t)(int32_t)steps[i++];
      p.b = pos;
      p.wb = (uint16_t)weights[i];
    }
    pos += (uint32_t)(int32_t)steps[i++];
  }
}

// Each output pixel on its own, without the table walk's branches.
void magnifyPairs(const unsigned char *__restrict in, unsigned char *__restrict out, LONG dst,
                  const HMagPair *__restrict pairs) {
  for (LONG j = 0; j < dst; j++, out += 3) {
    const unsigned char *a = in + pairs[j].a, *b = in + pairs[j].b;
    ULONG wa = pairs[j].wa, wb = pairs[j].wb;
    out[0] = (unsigned char)((a[0] * wa + b[0] * wb) >> 5);
    out[1] = (unsigned char)((a[1] * wa + b[1] * wb) >> 5);
    out[2] = (unsigned char)((a[2] * wa + b[2] * wb) >> 5);
  }
}

void initVMag(VMagState *st, LONG cx, LONG cyOrg, LONG cyV1, ULONG *acc, const unsigned char *pal,
              unsigned char *expand) {
  memset(st, 0, sizeof *st);
  st->mode = cyV1 == cyOrg ? 0 : cyV1 < cyOrg ? 1 : 2;
  st->cyOrg = cyOrg;
  st->cyV1 = cyV1;
  st->cx = cx;
  st->need = cyOrg;
  st->hold = cyV1;
  st->recip = recipOf((uint32_t)cyOrg);
  st->acc = acc;
  st->pal = pal;
  st->ex[0] = expand;
  st->ex[1] = expand ? expand + (size_t)cx * 3 : nullptr;
  st->exRow = -1;
}

// cur: source row y as RGB; prev: row y - 1 as RGB (read only when y > 0).
static int magnifyV(const unsigned char *cur, const unsigned char *prev, unsigned char *out, VMagState *st,
                    int *pending) {
  size_t n = (size_t)st->cx * 3;
  if (st->mode == 0) {
    if (*pending) {
      *pending = 0;
      st->rowsIn++;
      return 0;
    }
    memcpy(out, cur, n);
    *pending = 1;
    st->rowsOut++;
    return 1;
  }
  if (st->mode == 1) {
    // A new source row holds cyV1 units; a re-offered one what is left.
    if (!*pending) st->hold = st->cyV1;
    ULONG *acc = st->acc;
    if (st->need > st->hold) {
      ULONG u = (ULONG)st->hold;
      for (size_t i = 0; i < n; i++) acc[i] += cur[i] * u;
      st->need -= st->hold;
      st->hold = 0;
      *pending = 0;
      st->rowsIn++;
      return 0;
    }
    ULONG u = (ULONG)st->need;
    uint64_t rc = st->recip;
    for (size_t i = 0; i < n; i++) {
      out[i] = (unsigned char)divRecip(acc[i] + cur[i] * u, rc);
      acc[i] = 0;
    }
    st->hold -= st->need;
    st->need = st->cyOrg;
    *pending = 1;
    st->rowsOut++;
    return 1;
  }
  // Enlarging: hand out every output row at a position t with y - 1 < t <= y.
  LONG y = st->rowsIn;
  if (st->rowsOut >= st->cyV1 || !(st->pos < y || (st->pos == y && st->rem == 0))) {
    st->rowsIn++;
    *pending = 0;
    return 0;
  }
  long long den = st->cyV1 - 1;
  if (st->rem == 0) {
    memcpy(out, cur, n);
  } else {
    int f = (int)((long long)st->rem * 16 / den);
    unsigned w1 = MagW1[f], w2 = 32 - w1;
    for (size_t i = 0; i < n; i++) out[i] = (unsigned char)((prev[i] * w1 + cur[i] * w2) >> 5);
  }
  long long nrem = (long long)st->rem + (st->cyOrg - 1);
  if (nrem >= den) {
    nrem -= den;
    st->pos++;
  }
  st->rem = (LONG)nrem;
  st->rowsOut++;
  *pending = 1;
  return 1;
}

int magnify_v24(const unsigned char *src, unsigned char *out, VMagState *st, int *pending) {
  return magnifyV(src, st->rowsIn > 0 ? src - (size_t)st->cx * 3 : src, out, st, pending);
}

// Each entry's four bytes are stored whole, the next pixel's store covering
// the fourth; the last pixel is three bytes, so nothing is written past
// out + 3 * cx.
void expandRow8(const unsigned char *src, const unsigned char *pal, LONG cx, unsigned char *out) {
  if (cx <= 0) return;
  for (LONG x = 0; x + 1 < cx; x++) memcpy(out + 3 * (size_t)x, pal + 4 * src[x], 4);
  memcpy(out + 3 * (size_t)(cx - 1), pal + 4 * src[cx - 1], 3);
}

// Index rows are expanded through the picture's palette before any
// arithmetic, each once; the row above stays expanded beside it.
int magnify_v8(const unsigned char *src, unsigned char *out, VMagState *st, int *pending) {
  LONG y = st->rowsIn;
  unsigned char *cur = st->ex[y & 1];
  if (st->exRow != y) {
    expandRow8(src, st->pal, st->cx, cur);
    st->exRow = y;
  }
  return magnifyV(cur, st->ex[(y + 1) & 1], out, st, pending);
}
