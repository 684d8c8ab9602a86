// The coded stream of a PIC2 "P2SS" block: a binary arithmetic code with
// fixed probabilities, under a new-colour flag, chains that carry colours
// down, a colour cache per class of the colour above and predicted channel
// values for colours the cache does not hold.
#include <string.h>

#include "pic2.h"

// ---- state of one block -------------------------------------------------------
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

  ULONG cache[512][32];
  USHORT head[512];
  int cflagCtx;
  ULONG (*getColor)(int x);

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

static void p2_fill(void) {
  while (Ss.bitCnt <= 56) {
    unsigned long long c;
    if (Ss.data != Ss.end) {
      c = *Ss.data++;
    } else {
      c = 0;
      Ss.pastBits += 8;
    }
    Ss.bitBuf |= c << (56 - Ss.bitCnt);
    Ss.bitCnt += 8;
  }
}

// The next n bits, 0 <= n <= 16.
static inline ULONG p2_bits(int n) {
  if (Ss.bitCnt < n) p2_fill();
  ULONG v = (ULONG)((Ss.bitBuf >> 1) >> (63 - n));
  Ss.bitBuf <<= n;
  Ss.bitCnt -= n;
  return v;
}

static ULONG p2_LoadShort(void) { return p2_bits(16); }

// ---- arithmetic decoder --------------------------------------------------------
#define P2_PROB_MIN 2
// A stays between 0x8000 and 0xFFFF before a decision and q below it, so
// both sub-ranges are at least 1 wide and renormalising ends.
static inline int p2_bit(int k) {
  ULONG a = Ss.A, x = Ss.X;
  ULONG q = (Ss.prob[k] * (a >> 8)) >> 8;
  // Conditional moves, not branches: the decisions of a good code are
  // unpredictable.
  int one = x >= q;
  a = one ? a - q : q;
  x = one ? x - q : x;
  int n = __builtin_clz(a) - 16;
  Ss.A = a << n;
  Ss.X = x << n | p2_bits(n);
  return one;
}

static inline int p2_number(int k) {
  int j = 0;
  while (j < 8 && !p2_bit(k + j)) j++;
  if (j == 8) return 255;
  int e = 0;
  for (int i = 0; i < j; i++) e |= p2_bit(k + 8 + i) << i;
  return (1 << j) - 1 + e;
}

int p2_ArthDecoBit(int k) { return p2_bit(k); }
int p2_ArthDecoN(int k) { return p2_number(k); }

// Values beyond the prediction's near side are coded as themselves; only a
// damaged stream gives one outside the channel, kept inside it by the mask.
static inline int p2_GetNum(int k, int p, int m) {
  int v = p2_number(k);
  if (p <= (m - 1) / 2) {
    if (v > 2 * p) return v & m;
  } else if (v > 2 * (m - p)) {
    return (m - v) & m;
  }
  return (v & 1) ? p + (v + 1) / 2 : p - v / 2;
}

int p2_GetNum15(int k, int p) { return p2_GetNum(k, p, 31); }
int p2_GetNum24(int k, int p) { return p2_GetNum(k, p, 255); }

// ---- block state --------------------------------------------------------------
static inline int p2_clamp(int v, int m) { return v < 0 ? 0 : v > m ? m : v; }

// A hit at position n moves the colour to the head and the ones between
// back by halves, so that often used colours stay near the head.
static ULONG p2_cacheHit(int s) {
  int n = p2_number(17);
  ULONG *e = Ss.cache[s];
  int h = Ss.head[s];
  int i = (h + n) & 31, j = (h + n / 2) & 31;
  ULONG oi = e[i], oj = e[j], oh = e[h];
  e[i] = oj;
  e[j] = oh;
  e[h] = oi;
  return oi;
}

static void p2_cacheNew(int s, ULONG c) {
  Ss.head[s] = (USHORT)((Ss.head[s] - 1) & 31);
  Ss.cache[s][Ss.head[s]] = c;
}

static ULONG p2_SSGetColor24(int x) {
  ULONG u = Ss.above[x], l = Ss.cur[x - 1];
  int s = (int)(((u >> 21) & 7) << 6 | ((u >> 13) & 7) << 3 | ((u >> 5) & 7));
  if (!p2_bit(Ss.cflagCtx)) {
    Ss.cflagCtx = 15;
    return p2_cacheHit(s);
  }
  Ss.cflagCtx = 16;
  int pG = (int)((((u >> 8) & 255) + ((l >> 8) & 255)) >> 1);
  int aR = (int)((((u >> 16) & 255) + ((l >> 16) & 255)) >> 1);
  int aB = (int)(((u & 255) + (l & 255)) >> 1);
  int g = p2_GetNum24(32, pG);
  int r = p2_GetNum24(48, p2_clamp(aR + g - pG, 255));
  int b = p2_GetNum24(64, p2_clamp(aB + g - pG, 255));
  ULONG c = (ULONG)r << 16 | (ULONG)g << 8 | (ULONG)b;
  p2_cacheNew(s, c);
  return c;
}

static ULONG p2_SSGetColor15(int x) {
  ULONG u = Ss.above[x], l = Ss.cur[x - 1];
  int s = (int)(((u >> 13) & 7) << 6 | ((u >> 21) & 7) << 3 | ((u >> 5) & 7));
  if (!p2_bit(Ss.cflagCtx)) {
    Ss.cflagCtx = 15;
    return p2_cacheHit(s);
  }
  Ss.cflagCtx = 16;
  int pG = (int)((((u >> 11) & 31) + ((l >> 11) & 31)) >> 1);
  int aR = (int)((((u >> 19) & 31) + ((l >> 19) & 31)) >> 1);
  int aB = (int)((((u >> 3) & 31) + ((l >> 3) & 31)) >> 1);
  int g = p2_GetNum15(32, pG);
  int r = p2_GetNum15(48, p2_clamp(aR + g - pG, 31));
  int b = p2_GetNum15(64, p2_clamp(aB + g - pG, 31));
  ULONG c = (ULONG)r << 19 | (ULONG)g << 11 | (ULONG)b << 3;
  p2_cacheNew(s, c);
  return c;
}

// Context groups by the way the chain arrived at the pixel.
static const int P2_chainGroup[6] = {80, 86, 92, 98, 104, 110};

static void p2_SSExpandChain(int x, ULONG c) {
  int st = -Ss.chainCur[x];
  int g = P2_chainGroup[st >= 0 && st < 6 ? st : 0];
  if (p2_bit(g)) return;
  int t;
  signed char state;
  if (p2_bit(g + 1)) {
    t = x, state = -1;
  } else if (p2_bit(g + 2)) {
    t = x - 1, state = -2;
  } else if (p2_bit(g + 3)) {
    t = x + 1, state = -3;
  } else if (p2_bit(g + 4)) {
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
  Ss.getColor = depth == 24 ? p2_SSGetColor24 : p2_SSGetColor15;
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
  for (int k = 0; k < 128; k++) {
    ULONG p = p2_LoadShort();
    Ss.prob[k] = p < P2_PROB_MIN ? P2_PROB_MIN : p;
  }
  Ss.A = 0xFFFF;
  Ss.X = p2_bits(16);
  Ss.cflagCtx = 16;
  return 1;
}

int p2_SSLineDecode(int y, int w, int h, const ULONG **line) {
  ULONG c = y == 0 ? 0 : Ss.above[w - 1];
  Ss.cur[-1] = c;
  memset(Ss.chainNext, 0, (size_t)w);
  memset(Ss.cntAfter, 0, (size_t)w);
  int more = y < h - 1;
  for (int x = 0; x < w; x++) {
    if (Ss.chainCur[x] < 0) {
      c = Ss.cur[x];
      if (more) p2_SSExpandChain(x, c);
    } else if (p2_bit(Ss.cntThis[x])) {
      Ss.cntThis[x + 1]++;
      Ss.cntThis[x + 2]++;
      Ss.cntNext[x - 1]++;
      Ss.cntNext[x]++;
      Ss.cntNext[x + 1]++;
      Ss.cntAfter[x - 1]++;
      Ss.cntAfter[x]++;
      Ss.cntAfter[x + 1]++;
      c = Ss.getColor(x);
      Ss.cur[x] = c;
      if (more) p2_SSExpandChain(x, c);
    } else {
      Ss.cur[x] = c;
    }
  }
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
