// The coded stream of a PIC2 "P2SS" block: a binary arithmetic code with
// fixed probabilities, under a new-colour flag, chains that carry colours
// down, a colour cache per class of the colour above and predicted channel
// values for colours the cache does not hold.
#include <string.h>

#include "pic2.h"

// ---- state of one block -------------------------------------------------------
// Steps of the walk over a new colour's three numbers: for each number 8
// steps of its unary part and 1 + 2 + ... + 7 of its low bits.
#define P2_STEPS_NUM 36
#define P2_STEPS (3 * P2_STEPS_NUM)

// Cleared for each block and at the decoder's entry.
static struct P2Stream {
  // Bits are taken most significant first through a 64-bit buffer whose top
  // bits come next.
  const unsigned char *data;  // next byte to load
  const unsigned char *end;
  unsigned long long bitBuf;
  int bitCnt;
  ULONG pastBits;  // zero bits loaded past the end of the file

  // Arithmetic decoder: each context's probability p; a decision's split
  // is (p * (A >> 8)) >> 8, at least 1, which the probability 2 gives for
  // every range when p is smaller.
  ULONG prob[128];
  ULONG A, X;

  // The three numbers of a new colour as one walk over steps, see
  // p2_colourNumbers.
  struct P2Step {
    ULONG prob[2];          // probability of the step that follows a 0 or a 1
    ULONG add[2];           // what a 0 or a 1 adds to the packed numbers
    const P2Step *next[2];  // none after the last number
  } steps[P2_STEPS];

  ULONG cache[512][32];
  USHORT head[512];
  int cflagCtx;
  int depth;

  unsigned char *lineMem;
  ULONG *above, *cur, *next;
  signed char *chainCur, *chainNext;
  unsigned char *cntThis, *cntNext, *cntAfter;
} Ss;

// ---- stream -----------------------------------------------------------------
// Zero bits a stream may take past the end of the file: a sound stream
// takes none, as its encoder flushes its last code bits, but one that was
// never flushed may need the width of the code register. Beyond that the
// stream is decoding nothing, and with skewed probabilities zero bits
// decode many pixels each.
#define P2_PAST_LIMIT 16

// The arithmetic decoder's registers and the bit buffer, taken into locals
// of a line's loop so that they stay in registers, and put back. The
// stream's position stays in the record: only the loads, once in some 50
// bits, use it.
struct P2Coder {
  unsigned long long bitBuf;
  int bitCnt;
  ULONG A, X;
  ULONG H;  // A >> 8, made with A so that a decision's multiply need not wait for it
};

static inline P2Coder p2_take(void) { return {Ss.bitBuf, Ss.bitCnt, Ss.A, Ss.X, Ss.A >> 8}; }

static inline void p2_put(const P2Coder &c) {
  Ss.bitBuf = c.bitBuf;
  Ss.bitCnt = c.bitCnt;
  Ss.A = c.A;
  Ss.X = c.X;
}

// Loads bytes into buf, which holds cnt bits, until it holds more than 56;
// returns it. Out of line, so that it takes no registers from the
// decisions around it.
static __attribute__((noinline)) unsigned long long p2_load(unsigned long long buf, int cnt) {
  const unsigned char *d = Ss.data, *e = Ss.end;
  for (; cnt <= 56; cnt += 8) {
    unsigned long long b;
    if (d != e) {
      b = *d++;
    } else {
      b = 0;
      Ss.pastBits += 8;
    }
    buf |= b << (56 - cnt);
  }
  Ss.data = d;
  return buf;
}

static inline __attribute__((always_inline)) void p2_fill(P2Coder &c) {
  c.bitBuf = p2_load(c.bitBuf, c.bitCnt);
  // The count p2_load ends with, from 57 to 64.
  c.bitCnt += ((56 - c.bitCnt) & ~7) + 8;
}

// Loads now what p2_fill would load when the bits run out, so that the
// decisions that follow seldom stop for it; whole bytes are counted, and
// the bits of the next byte that come along are the ones a later load puts
// there. Where the file ends, p2_fill does it, counting the zero bits.
static inline __attribute__((always_inline)) void p2_topUp(P2Coder &c) {
  if (c.bitCnt <= 56 && Ss.end - Ss.data >= 8) {
    unsigned long long b;
    memcpy(&b, Ss.data, 8);
    b = __builtin_bswap64(b);
    c.bitBuf |= b >> c.bitCnt;
    int k = (64 - c.bitCnt) >> 3;
    Ss.data += k;
    c.bitCnt += 8 * k;
  }
}

// The next n bits, 0 <= n <= 16.
static inline __attribute__((always_inline)) ULONG p2_bits(P2Coder &c, int n) {
  if (c.bitCnt < n) p2_fill(c);
  ULONG v = (ULONG)((c.bitBuf >> 1) >> (63 - n));
  c.bitBuf <<= n;
  c.bitCnt -= n;
  return v;
}

// ---- arithmetic decoder --------------------------------------------------------
#define P2_PROB_MIN 2

// Shifts the range a (1 to 0xFFFF) up to 0x8000 or more and the code x
// with it, taking in as many bits. The multiply's operand comes shifted by
// 7 and down by the index of a's top bit, which one instruction gives, so
// that its count is off the path from one range to the next; the rest, off
// that path, use as few shifts as they can, as only some units shift.
static inline __attribute__((always_inline)) void p2_renorm(P2Coder &c, ULONG a, ULONG x) {
  int b = 31 ^ __builtin_clz(a);
  int n = 15 - b;
  c.A = a << n;
  c.H = (a << 7) >> b;
  if (c.bitCnt < n) p2_fill(c);
  ULONG v = (ULONG)((c.bitBuf >> 49) >> b);
  c.bitBuf <<= n;
  c.bitCnt -= n;
  c.X = x << n | v;
}

// A stays between 0x8000 and 0xFFFF before a decision and q below it, so
// both sub-ranges are at least 1 wide and renormalising ends.
static inline __attribute__((always_inline)) int p2_bit(P2Coder &c, int k) {
  ULONG a = c.A, x = c.X;
  ULONG q = (Ss.prob[k] * c.H) >> 8;
  // Selects, not masks: most contexts are skewed, so that even a branch
  // made of them predicts well, and masks lengthen the chain from A to A.
  int one = x >= q;
  a = one ? a - q : q;
  x = one ? x - q : x;
  p2_renorm(c, a, x);
  return one;
}

// The same decision where nothing branches on it: the low bits of a number
// are close to even, so a branch on each would miss half the time. The
// conditional moves are written out because the compiler turns the
// selects back into branches.
static inline __attribute__((always_inline)) int p2_bitFlat(P2Coder &c, int k) {
#if defined(__x86_64__)
  ULONG a = c.A, x = c.X;
  ULONG q = (Ss.prob[k] * c.H) >> 8;
  ULONG r = a - q, d = x - q;
  int one = x >= q;
  __asm__("cmpl %[q], %[x]\n\t"
          "cmovael %[r], %[q]\n\t"
          "cmovael %[d], %[x]"
          : [q] "+&r"(q), [x] "+&r"(x)
          : [r] "r"(r), [d] "r"(d)
          : "cc");
  p2_renorm(c, q, x);
  return one;
#else
  return p2_bit(c, k);
#endif
}

static inline __attribute__((always_inline)) int p2_number(P2Coder &c, int k) {
  int j = 0;
  while (j < 8 && !p2_bit(c, k + j)) j++;
  if (j == 8) return 255;
  int e = 0;
  for (int i = 0; i < j; i++) e |= p2_bitFlat(c, k + 8 + i) << i;
  return (1 << j) - 1 + e;
}

// The numbers of contexts 32, 48 and 64 packed by 8 bits, as p2_number
// would decode them one after the other. Their unary parts end where the
// stream says, so that branches on them miss about once a number; walked
// instead as steps whose next step, probability and addition are chosen by
// conditional moves on each decision, only the walk's end can miss. Each
// step's table entry holds what the steps after it need, so that nothing
// on the path from one decision to the next waits for a load.
static inline __attribute__((always_inline)) ULONG p2_colourNumbers(P2Coder &c) {
  const P2Stream::P2Step *s = Ss.steps;
  ULONG v = 0, p = Ss.prob[32];
  p2_topUp(c);
  do {
    const P2Stream::P2Step &t = *s;
    ULONG a = c.A, x = c.X;
    ULONG q = (p * c.H) >> 8;
#if defined(__x86_64__)
    ULONG r = a - q, d = x - q, add = t.add[0];
    p = t.prob[0];
    s = t.next[0];
    __asm__("cmpl %[q], %[x]\n\t"
            "cmovael %[r], %[q]\n\t"
            "cmovael %[d], %[x]\n\t"
            "cmovael %[p1], %[p]\n\t"
            "cmovael %[a1], %[add]\n\t"
            "cmovaeq %[n1], %[s]"
            : [q] "+&r"(q), [x] "+&r"(x), [p] "+&r"(p), [add] "+&r"(add), [s] "+&r"(s)
            : [r] "r"(r), [d] "r"(d), [p1] "m"(t.prob[1]), [a1] "m"(t.add[1]), [n1] "m"(t.next[1])
            : "cc");
    v += add;
    p2_renorm(c, q, x);
#else
    int one = x >= q;
    p = t.prob[one];
    v += t.add[one];
    s = t.next[one];
    p2_renorm(c, one ? a - q : q, one ? x - q : x);
#endif
  } while (s);
  return v;
}

// Lays out the steps of p2_colourNumbers for the block's probabilities.
static void p2_stepsInit(void) {
  // Step of number m: unary step j is m * 36 + j, low bit i of a number
  // with j zeros is m * 36 + 8 + j * (j - 1) / 2 + i; P2_STEPS ends.
  auto unary = [](int m, int j) { return m * P2_STEPS_NUM + j; };
  auto low = [](int m, int j, int i) { return m * P2_STEPS_NUM + 8 + j * (j - 1) / 2 + i; };
  int next[P2_STEPS][2], ctx[P2_STEPS];
  for (int m = 0; m < 3; m++) {
    int after = m < 2 ? unary(m + 1, 0) : P2_STEPS;  // the next number's first step
    for (int j = 0; j < 8; j++) {
      int st = unary(m, j);
      P2Stream::P2Step &t = Ss.steps[st];
      ctx[st] = 32 + 16 * m + j;
      next[st][0] = j < 7 ? unary(m, j + 1) : after;
      t.add[0] = j < 7 ? 0 : 255u << (8 * m);
      next[st][1] = j ? low(m, j, 0) : after;
      t.add[1] = ((1u << j) - 1) << (8 * m);
      for (int i = 0; i < j; i++) {
        int sl = low(m, j, i);
        P2Stream::P2Step &u = Ss.steps[sl];
        ctx[sl] = 32 + 16 * m + 8 + i;
        next[sl][0] = next[sl][1] = i + 1 < j ? low(m, j, i + 1) : after;
        u.add[0] = 0;
        u.add[1] = (1u << i) << (8 * m);
      }
    }
  }
  for (int st = 0; st < P2_STEPS; st++) {
    for (int o = 0; o < 2; o++) {
      int n = next[st][o];
      Ss.steps[st].next[o] = n < P2_STEPS ? &Ss.steps[n] : nullptr;
      Ss.steps[st].prob[o] = n < P2_STEPS ? Ss.prob[ctx[n]] : 0;
    }
  }
}

int p2_ArthDecoBit(int k) {
  P2Coder c = p2_take();
  int v = p2_bit(c, k);
  p2_put(c);
  return v;
}

int p2_ArthDecoN(int k) {
  P2Coder c = p2_take();
  int v = p2_number(c, k);
  p2_put(c);
  return v;
}

// Values beyond the prediction's near side are coded as themselves; only a
// damaged stream gives one outside the channel, kept inside it by the mask.
// Worked out as selects: which one applies depends on the value's lowest
// bit, close to even.
static inline int p2_value(int v, int p, int m) {
  int low = p <= (m - 1) / 2;
  int side = low ? 2 * p : 2 * (m - p);
  int far = (low ? v : m - v) & m;
  int t = (v + 1) >> 1;
  int near = (v & 1) ? p + t : p - t;
  return v > side ? far : near;
}

int p2_GetNum15(int k, int p) {
  P2Coder c = p2_take();
  int v = p2_value(p2_number(c, k), p, 31);
  p2_put(c);
  return v;
}

int p2_GetNum24(int k, int p) {
  P2Coder c = p2_take();
  int v = p2_value(p2_number(c, k), p, 255);
  p2_put(c);
  return v;
}

// ---- block state --------------------------------------------------------------
static inline int p2_clamp(int v, int m) { return v < 0 ? 0 : v > m ? m : v; }

// A hit at position n moves the colour to the head and the ones between
// back by halves, so that often used colours stay near the head.
static inline ULONG p2_cacheHit(P2Coder &c, int s) {
  int n = p2_number(c, 17);
  ULONG *e = Ss.cache[s];
  int h = Ss.head[s];
  int i = (h + n) & 31, j = (h + n / 2) & 31;
  ULONG oi = e[i], oj = e[j], oh = e[h];
  e[i] = oj;
  e[j] = oh;
  e[h] = oi;
  return oi;
}

static inline void p2_cacheNew(int s, ULONG c) {
  Ss.head[s] = (USHORT)((Ss.head[s] - 1) & 31);
  Ss.cache[s][Ss.head[s]] = c;
}

// The colour of a new pixel at x of a picture of Depth bits (24 or 15).
template <int Depth>
static inline ULONG p2_SSGetColor(P2Coder &c, int x, int &cflagCtx) {
  ULONG u = Ss.above[x], l = Ss.cur[x - 1];
  int s = Depth == 24 ? (int)(((u >> 21) & 7) << 6 | ((u >> 13) & 7) << 3 | ((u >> 5) & 7))
                      : (int)(((u >> 13) & 7) << 6 | ((u >> 21) & 7) << 3 | ((u >> 5) & 7));
  if (!p2_bit(c, cflagCtx)) {
    cflagCtx = 15;
    return p2_cacheHit(c, s);
  }
  cflagCtx = 16;
  ULONG v;
  ULONG nums = p2_colourNumbers(c);
  int nG = (int)(nums & 255), nR = (int)((nums >> 8) & 255), nB = (int)(nums >> 16);
  if (Depth == 24) {
    int pG = (int)((((u >> 8) & 255) + ((l >> 8) & 255)) >> 1);
    int aR = (int)((((u >> 16) & 255) + ((l >> 16) & 255)) >> 1);
    int aB = (int)(((u & 255) + (l & 255)) >> 1);
    int g = p2_value(nG, pG, 255);
    int r = p2_value(nR, p2_clamp(aR + g - pG, 255), 255);
    int b = p2_value(nB, p2_clamp(aB + g - pG, 255), 255);
    v = (ULONG)r << 16 | (ULONG)g << 8 | (ULONG)b;
  } else {
    int pG = (int)((((u >> 11) & 31) + ((l >> 11) & 31)) >> 1);
    int aR = (int)((((u >> 19) & 31) + ((l >> 19) & 31)) >> 1);
    int aB = (int)((((u >> 3) & 31) + ((l >> 3) & 31)) >> 1);
    int g = p2_value(nG, pG, 31);
    int r = p2_value(nR, p2_clamp(aR + g - pG, 31), 31);
    int b = p2_value(nB, p2_clamp(aB + g - pG, 31), 31);
    v = (ULONG)r << 19 | (ULONG)g << 11 | (ULONG)b << 3;
  }
  p2_cacheNew(s, v);
  return v;
}

// Context groups by the way the chain arrived at the pixel.
static const int P2_chainGroup[6] = {80, 86, 92, 98, 104, 110};

// Chains from pixel x of colour c, of context group g.
static inline __attribute__((always_inline)) void p2_SSExpandChain(P2Coder &cd, int x, ULONG c, int g) {
  if (p2_bit(cd, g)) return;
  int t;
  signed char state;
  if (p2_bit(cd, g + 1)) {
    t = x, state = -1;
  } else if (p2_bit(cd, g + 2)) {
    t = x - 1, state = -2;
  } else if (p2_bit(cd, g + 3)) {
    t = x + 1, state = -3;
  } else if (p2_bit(cd, g + 4)) {
    t = x - 2, state = -4;
  } else {
    t = x + 2, state = -5;
  }
  Ss.next[t] = c;
  Ss.chainNext[t] = state;
}

void p2_SSEnd(void) {
  myfree(Ss.lineMem);
  Ss.lineMem = nullptr;
}

void p2_SSReset(void) {
  p2_SSEnd();
  // Cleared in place: the record is too large for a temporary on the stack.
  memset(&Ss, 0, sizeof Ss);
}

// The bits loaded last, past the end, are the ones still in the buffer.
int p2_SSExhausted(void) { return Ss.pastBits > (ULONG)Ss.bitCnt + P2_PAST_LIMIT; }

int p2_SSInit(int depth, const unsigned char *block, const unsigned char *end) {
  if (depth != 24 && depth != 15) {
    p2_Warn(MES_UNSUPPORTED);
    return 0;
  }
  size_t w = be16(block + 10);
  p2_SSReset();
  Ss.depth = depth;
  // Each line has 2 spare entries on either side for chains and counts
  // that land outside the block.
  size_t n = w + 4;
  Ss.lineMem = (unsigned char *)mycalloc(n, 3 * sizeof(ULONG) + 2 + 3);
  if (!Ss.lineMem) return 0;
  ULONG *cl = (ULONG *)Ss.lineMem;
  Ss.above = cl + 2;
  Ss.cur = cl + n + 2;
  Ss.next = cl + 2 * n + 2;
  signed char *ch = (signed char *)(cl + 3 * n);
  Ss.chainCur = ch + 2;
  Ss.chainNext = ch + n + 2;
  unsigned char *ct = (unsigned char *)(ch + 2 * n);
  Ss.cntThis = ct + 2;
  Ss.cntNext = ct + n + 2;
  Ss.cntAfter = ct + 2 * n + 2;

  Ss.end = end;
  Ss.data = end - block >= 26 ? block + 26 : end;
  P2Coder c = p2_take();
  for (int k = 0; k < 128; k++) {
    ULONG p = p2_bits(c, 16);
    Ss.prob[k] = p < P2_PROB_MIN ? P2_PROB_MIN : p;
  }
  c.A = 0xFFFF;
  c.X = p2_bits(c, 16);
  p2_put(c);
  p2_stepsInit();
  Ss.cflagCtx = 16;
  return 1;
}

template <int Depth>
static void p2_SSLineOf(int y, int w, int h) {
  P2Coder cd = p2_take();
  ULONG c = y == 0 ? 0 : Ss.above[w - 1];
  Ss.cur[-1] = c;
  memset(Ss.chainNext, 0, (size_t)w);
  memset(Ss.cntAfter, 0, (size_t)w);
  int more = y < h - 1;
  // In a local, so that the flag's decision need not wait for a store.
  int cflagCtx = Ss.cflagCtx;
  for (int x = 0; x < w; x++) {
    if (Ss.chainCur[x] < 0) {
      c = Ss.cur[x];
      int st = -Ss.chainCur[x];
      if (more) p2_SSExpandChain(cd, x, c, P2_chainGroup[st < 6 ? st : 0]);
    } else if (p2_bit(cd, Ss.cntThis[x])) {
      Ss.cntThis[x + 1]++;
      Ss.cntThis[x + 2]++;
      Ss.cntNext[x - 1]++;
      Ss.cntNext[x]++;
      Ss.cntNext[x + 1]++;
      Ss.cntAfter[x - 1]++;
      Ss.cntAfter[x]++;
      Ss.cntAfter[x + 1]++;
      c = p2_SSGetColor<Depth>(cd, x, cflagCtx);
      Ss.cur[x] = c;
      // No chain reached the pixel: group 0, whose context is known
      // before the colour's decisions end.
      if (more) p2_SSExpandChain(cd, x, c, P2_chainGroup[0]);
    } else {
      Ss.cur[x] = c;
    }
  }
  Ss.cflagCtx = cflagCtx;
  p2_put(cd);
}

int p2_SSLineDecode(int y, int w, int h, const ULONG **line) {
  if (Ss.depth == 24) p2_SSLineOf<24>(y, w, h);
  else p2_SSLineOf<15>(y, w, h);
  *line = Ss.cur;
  ULONG *t = Ss.above;
  Ss.above = Ss.cur;
  Ss.cur = Ss.next;
  Ss.next = t;
  signed char *tc = Ss.chainCur;
  Ss.chainCur = Ss.chainNext;
  Ss.chainNext = tc;
  unsigned char *o = Ss.cntThis;
  Ss.cntThis = Ss.cntNext;
  Ss.cntNext = Ss.cntAfter;
  Ss.cntAfter = o;
  return y;
}
