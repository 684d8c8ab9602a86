// The coded stream of a PIC2 "P2SS" block: a binary arithmetic code with
// fixed probabilities, under a new-colour flag, chains that carry colours
// down, a colour cache per class of the colour above and predicted channel
// values for colours the cache does not hold.
#include <string.h>

#include "pic2.h"

// ---- stream -----------------------------------------------------------------
// Bits are taken most significant first through a 64-bit buffer whose top
// bits come next.
static const unsigned char *P2_pData;  // next byte to load
static const unsigned char *P2_pEnd;
static unsigned long long P2_bitBuf;
static int P2_bitCnt;
static ULONG P2_pastBits;  // zero bits loaded past the end of the file

// Zero bits a stream may take past the end of the file: a sound stream
// takes none, as its encoder flushes its last code bits, but one that was
// never flushed may need the width of the code register. Beyond that the
// stream is decoding nothing, and with skewed probabilities zero bits
// decode many pixels each.
#define P2_PAST_LIMIT 16

static void p2_fill(void) {
  while (P2_bitCnt <= 56) {
    unsigned long long c;
    if (P2_pData != P2_pEnd) {
      c = *P2_pData++;
    } else {
      c = 0;
      P2_pastBits += 8;
    }
    P2_bitBuf |= c << (56 - P2_bitCnt);
    P2_bitCnt += 8;
  }
}

// The next n bits, 0 <= n <= 16.
static inline ULONG p2_bits(int n) {
  if (P2_bitCnt < n) p2_fill();
  ULONG v = (ULONG)((P2_bitBuf >> 1) >> (63 - n));
  P2_bitBuf <<= n;
  P2_bitCnt -= n;
  return v;
}

static ULONG p2_LoadShort(void) { return p2_bits(16); }

// ---- arithmetic decoder --------------------------------------------------------
static USHORT P2_table[128 * 128];  // [range row][context]
static ULONG P2_A, P2_X;

// A stays between 0x8000 and 0xFFFF before a decision and q below it, so
// both sub-ranges are at least 1 wide and renormalising ends.
static inline int p2_bit(int k) {
  ULONG q = P2_table[((P2_A >> 8) & 0x7F) << 7 | (ULONG)k];
  // Without branches: the decisions of a good code are unpredictable.
  ULONG one = P2_X >= q;
  ULONG m = 0u - one;
  P2_X -= q & m;
  P2_A = ((P2_A - q) & m) | (q & ~m);
  int n = __builtin_clz(P2_A) - 16;
  P2_A <<= n;
  P2_X = P2_X << n | p2_bits(n);
  return (int)one;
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
static ULONG P2_cache[512][32];
static USHORT P2_head[512];
static int P2_cflagCtx;
static ULONG (*P2_getColor)(int x);

static unsigned char *P2_lineMem;
static ULONG *P2_above, *P2_cur, *P2_next;
static signed char *P2_chainCur, *P2_chainNext;
static unsigned char *P2_cntThis, *P2_cntNext, *P2_cntAfter;

static inline int p2_clamp(int v, int m) { return v < 0 ? 0 : v > m ? m : v; }

// A hit at position n moves the colour to the head and the ones between
// back by halves, so that often used colours stay near the head.
static ULONG p2_cacheHit(int s) {
  int n = p2_number(17);
  ULONG *e = P2_cache[s];
  int h = P2_head[s];
  int i = (h + n) & 31, j = (h + n / 2) & 31;
  ULONG oi = e[i], oj = e[j], oh = e[h];
  e[i] = oj;
  e[j] = oh;
  e[h] = oi;
  return oi;
}

static void p2_cacheNew(int s, ULONG c) {
  P2_head[s] = (USHORT)((P2_head[s] - 1) & 31);
  P2_cache[s][P2_head[s]] = c;
}

static ULONG p2_SSGetColor24(int x) {
  ULONG u = P2_above[x], l = P2_cur[x - 1];
  int s = (int)(((u >> 21) & 7) << 6 | ((u >> 13) & 7) << 3 | ((u >> 5) & 7));
  if (!p2_bit(P2_cflagCtx)) {
    P2_cflagCtx = 15;
    return p2_cacheHit(s);
  }
  P2_cflagCtx = 16;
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
  ULONG u = P2_above[x], l = P2_cur[x - 1];
  int s = (int)(((u >> 13) & 7) << 6 | ((u >> 21) & 7) << 3 | ((u >> 5) & 7));
  if (!p2_bit(P2_cflagCtx)) {
    P2_cflagCtx = 15;
    return p2_cacheHit(s);
  }
  P2_cflagCtx = 16;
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
  int st = -P2_chainCur[x];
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
  P2_next[t] = c;
  P2_chainNext[t] = state;
}

void p2_SSEnd(void) {
  myfree(P2_lineMem);
  P2_lineMem = nullptr;
}

// The bits loaded last, past the end, are the ones still in the buffer.
int p2_SSExhausted(void) { return P2_pastBits > (ULONG)P2_bitCnt + P2_PAST_LIMIT; }

int p2_SSInit(int depth, const unsigned char *block, const unsigned char *end) {
  if (depth == 24) {
    P2_getColor = p2_SSGetColor24;
  } else if (depth == 15) {
    P2_getColor = p2_SSGetColor15;
  } else {
    p2_Warn(6);
    return 0;
  }
  size_t w = be16(block + 10);
  p2_SSEnd();
  // Each line has 2 spare entries on either side for chains and counts
  // that land outside the block.
  size_t n = w + 4;
  P2_lineMem = (unsigned char *)mycalloc(n, 3 * sizeof(ULONG) + 2 + 3);
  if (!P2_lineMem) return 0;
  ULONG *cl = (ULONG *)P2_lineMem;
  P2_above = cl + 2;
  P2_cur = cl + n + 2;
  P2_next = cl + 2 * n + 2;
  signed char *ch = (signed char *)(cl + 3 * n);
  P2_chainCur = ch + 2;
  P2_chainNext = ch + n + 2;
  unsigned char *ct = (unsigned char *)(ch + 2 * n);
  P2_cntThis = ct + 2;
  P2_cntNext = ct + n + 2;
  P2_cntAfter = ct + 2 * n + 2;

  memset(P2_cache, 0, sizeof P2_cache);
  memset(P2_head, 0, sizeof P2_head);
  P2_pEnd = end;
  P2_pData = end - block >= 26 ? block + 26 : end;
  P2_bitBuf = 0;
  P2_bitCnt = 0;
  P2_pastBits = 0;
  for (int k = 0; k < 128; k++) {
    ULONG p = p2_LoadShort();
    for (ULONG r = 0; r < 128; r++) {
      ULONG q = (p * (r + 128)) >> 8;
      P2_table[r << 7 | (ULONG)k] = (USHORT)(q ? q : 1);
    }
  }
  P2_A = 0xFFFF;
  P2_X = p2_bits(16);
  P2_cflagCtx = 16;
  return 1;
}

int p2_SSLineDecode(int y, int w, int h, const ULONG **line) {
  ULONG c = y == 0 ? 0 : P2_above[w - 1];
  P2_cur[-1] = c;
  memset(P2_chainNext, 0, (size_t)w);
  memset(P2_cntAfter, 0, (size_t)w);
  int more = y < h - 1;
  for (int x = 0; x < w; x++) {
    if (P2_chainCur[x] < 0) {
      c = P2_cur[x];
      if (more) p2_SSExpandChain(x, c);
    } else if (p2_bit(P2_cntThis[x])) {
      P2_cntThis[x + 1]++;
      P2_cntThis[x + 2]++;
      P2_cntNext[x - 1]++;
      P2_cntNext[x]++;
      P2_cntNext[x + 1]++;
      P2_cntAfter[x - 1]++;
      P2_cntAfter[x]++;
      P2_cntAfter[x + 1]++;
      c = P2_getColor(x);
      P2_cur[x] = c;
      if (more) p2_SSExpandChain(x, c);
    } else {
      P2_cur[x] = c;
    }
  }
  *line = P2_cur;
  ULONG *t = P2_above;
  P2_above = P2_cur;
  P2_cur = P2_next;
  P2_next = t;
  signed char *tc = P2_chainCur;
  P2_chainCur = P2_chainNext;
  P2_chainNext = tc;
  unsigned char *o = P2_cntThis;
  P2_cntThis = P2_cntNext;
  P2_cntNext = P2_cntAfter;
  P2_cntAfter = o;
  return y;
}
