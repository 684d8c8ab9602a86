// Pi decoder: 16 or 256 colours into an indexed Gbuf, decoded from memory.
#include <string.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "bitread.h"
#include "vumex.h"

// What one decode works with; cleared at the entry.
static struct PiState {
  DecodeFail fail;
  const unsigned char *data;
  size_t size;
  int eod;  // the data ran out
  unsigned char *table;  // n move-to-front lists of 256 bytes
  int n;
  // The palette as the header gives it, in the layout of Gbuf's palette; it
  // is read before the picture is allocated.
  unsigned char pal[1024];
} Pi;

static void pi_failStop(void) {
  Nofile = 1;
  Condition = COND_IDLE;
}

static void pi_failFree(void) {
  myfree(Gbuf);
  Gbuf = nullptr;
  myfree(Pi.table);
  Pi.table = nullptr;
  FlGbuf = FLGBUF_NONE;
}

static void piError(USHORT n, int warning) { decodeFail(&Pi.fail, n, warning); }

// Past the end every bit reads 0 (after one warning). The picture's loop
// keeps a copy in its locals.
static MsbBits PiRd;

// Takes n <= 32 bits looked at; running past the end warns once.
static inline void pi_skip(MsbBits &r, unsigned n) {
  if (n > r.cnt) {
    r.buf = 0;
    r.cnt = 0;
    if (!Pi.eod) {
      Pi.eod = 1;
      piError(MES_PAST_END, 1);
    }
    return;
  }
  msbDrop(r, n);
}

static inline unsigned pi_BitLoad1(MsbBits &r) {
  unsigned v = msbPeek32(r) >> 31;
  pi_skip(r, 1);
  return v;
}

// An n-bit field, 1 <= n <= 16, first bit most significant.
static inline unsigned pi_BitLoad(MsbBits &r, int n) {
  unsigned v = msbPeek32(r) >> (32 - n);
  pi_skip(r, (unsigned)n);
  return v;
}

static unsigned pi_BitLoad(int n) { return pi_BitLoad(PiRd, n); }

#ifdef __SSE2__
// above[r]: 0xFF in the entries after the first r + 1.
static constexpr struct PiKeepMasks {
  alignas(16) unsigned char above[32][32] = {};
  constexpr PiKeepMasks() {
    for (int r = 0; r < 32; r++)
      for (int i = 0; i < 32; i++) above[r][i] = i > r ? 0xFF : 0;
  }
} PiKeep;
#endif

static inline unsigned pi_GetClr(unsigned char *lists, unsigned prev, unsigned rank) {
  unsigned char *l = lists + (prev << 8);
  unsigned char c = l[rank];
  // l[1..rank] = l[0..rank-1].
#ifdef __SSE2__
  if (rank < 32) {
    // One blend of the first 32 entries with themselves a place on, c put
    // in front; each half stored whole, so that a later look at the list
    // is served from those stores.
    __m128i o0 = _mm_loadu_si128((const __m128i *)l);
    __m128i o1 = _mm_loadu_si128((const __m128i *)(l + 16));
    __m128i k0 = _mm_load_si128((const __m128i *)PiKeep.above[rank]);
    __m128i k1 = _mm_load_si128((const __m128i *)(PiKeep.above[rank] + 16));
    __m128i m0 = _mm_or_si128(_mm_slli_si128(o0, 1), _mm_cvtsi32_si128((int)c));
    __m128i m1 = _mm_or_si128(_mm_slli_si128(o1, 1), _mm_srli_si128(o0, 15));
    _mm_storeu_si128((__m128i *)l, _mm_or_si128(_mm_and_si128(k0, o0), _mm_andnot_si128(k0, m0)));
    _mm_storeu_si128((__m128i *)(l + 16), _mm_or_si128(_mm_and_si128(k1, o1), _mm_andnot_si128(k1, m1)));
    return c;
  }
#endif
  unsigned i = rank;
  for (; i >= 8; i -= 8) {
    uint64_t t;
    memcpy(&t, l + i - 8, 8);
    memcpy(l + i - 7, &t, 8);
  }
  for (; i > 0; i--) l[i] = l[i - 1];
  l[0] = c;
  return c;
}

// The rank codes, read from one look at the next bits; zeros past the end
// read as the bit-by-bit reading would. The codes of up to PI_CODE_BITS
// bits come from a table of rank and length.
#define PI_CODE_BITS 9
// Made by the compiler, so that a start-up of the program does not make them.
static constexpr struct PiCodes {
  USHORT of16[1 << PI_CODE_BITS] = {}, of256[1 << PI_CODE_BITS] = {};  // rank | length << 8; 0: longer
  constexpr PiCodes() {
    for (unsigned v = 0; v < 1u << PI_CODE_BITS; v++) {
      unsigned r, n;
      pi_code16(v << (32 - PI_CODE_BITS), &r, &n);
      of16[v] = (USHORT)(r | n << 8);
      pi_code256(v << (32 - PI_CODE_BITS), &r, &n);
      of256[v] = n <= PI_CODE_BITS ? (USHORT)(r | n << 8) : 0;
    }
  }
  static constexpr void pi_code16(uint32_t v, unsigned *r, unsigned *n) {
    if (v >> 31) *r = (v >> 30) & 1, *n = 2;
    else if (!((v >> 30) & 1)) *r = 2 + ((v >> 29) & 1), *n = 3;
    else if (!((v >> 29) & 1)) *r = 4 + ((v >> 27) & 3), *n = 5;
    else *r = 8 + ((v >> 26) & 7), *n = 6;
  }
  static constexpr void pi_code256(uint32_t v, unsigned *r, unsigned *n) {
    if (v >> 31) {
      *r = (v >> 30) & 1, *n = 2;
    } else if (!((v >> 30) & 1)) {
      *r = 2 + ((v >> 29) & 1), *n = 3;
    } else {
      // Up to five one-bits, the zero-bit ending fewer, then m + 2 bits.
      unsigned m = (unsigned)__builtin_clz(~(v << 2) | 1u);
      if (m > 5) m = 5;
      unsigned at = 2 + m + (m < 5);
      *r = (1u << (m + 2)) + ((v << at) >> (32 - (m + 2)));
      *n = at + m + 2;
    }
  }
} PiCode;

static inline unsigned pi_ReadClr4(MsbBits &rd, unsigned prev) {
  unsigned e = PiCode.of16[msbPeek32(rd) >> (32 - PI_CODE_BITS)];
  pi_skip(rd, e >> 8);
  return pi_GetClr(Pi.table, prev, e & 0xFF);
}

// A rank code at the top of b, which holds all of it.
static inline unsigned pi_Rank(const USHORT *tab, uint64_t b, unsigned *n) {
  unsigned e = tab[b >> (64 - PI_CODE_BITS)];
  if (e) {
    *n = e >> 8;
    return e & 0xFF;
  }
  unsigned r;
  PiCodes::pi_code256((uint32_t)(b >> 32), &r, n);
  return r;
}

static inline unsigned pi_ReadClr8(MsbBits &rd, unsigned prev) {
  unsigned n;
  unsigned r = pi_Rank(PiCode.of256, (uint64_t)msbPeek32(rd) << 32, &n);
  pi_skip(rd, n);
  return pi_GetClr(Pi.table, prev, r);
}

static inline unsigned pi_ReadClr(MsbBits &rd, unsigned prev) {
  return Pi.n == 256 ? pi_ReadClr8(rd, prev) : pi_ReadClr4(rd, prev);
}

// k one-bits and a zero-bit; k = 0 gives 1, else k more bits v give v + 2^k.
// Saturates far beyond any picture.
static inline uint64_t pi_ReadLen(MsbBits &r) {
  uint64_t k = 0;
  for (;;) {
    uint32_t v = msbPeek32(r);
    if (v == 0xFFFFFFFFu) {
      k += 32;
      pi_skip(r, 32);
      continue;
    }
    unsigned ones = (unsigned)__builtin_clz(~v);
    k += ones;
    pi_skip(r, ones + 1);
    break;
  }
  if (k == 0) return 1;
  if (k > 47) {
    for (uint64_t i = 0; i < k; i++) pi_BitLoad1(r);
    return (uint64_t)1 << 48;
  }
  uint64_t v = 0;
  for (int n = (int)k; n > 0;) {
    int take = n > 16 ? 16 : n;
    v = (v << take) | pi_BitLoad(r, take);
    n -= take;
  }
  return v + ((uint64_t)1 << k);
}

// Forward byte copy, so that an overlapping source repeats itself; nothing is
// written past the end. A source before the buffer reads as colour 0.
static void pi_PixCpy(unsigned char *buf, size_t pos, size_t dist, size_t count, size_t end) {
  if (count > end - pos) count = end - pos;
  size_t i = 0;
  for (; i < count && pos + i < dist; i++) buf[pos + i] = 0;
  unsigned char *d = buf + pos + i;
  const unsigned char *s = d - dist;
  count -= i;
  if (dist >= 8) {
    // Eight bytes a move never overlap themselves.
    for (; count >= 8; count -= 8, d += 8, s += 8) memcpy(d, s, 8);
  } else if (count >= 8 && (dist == 2 || dist == 4)) {
    // The last dist bytes repeat.
    uint64_t pat;
    if (dist == 2) {
      uint16_t v;
      memcpy(&v, s, 2);
      pat = v * 0x0001000100010001ull;
    } else {
      uint32_t v;
      memcpy(&v, s, 4);
      pat = v * 0x0000000100000001ull;
    }
    for (; count >= 8; count -= 8, d += 8, s += 8) memcpy(d, &pat, 8);
  }
  // Pixels come in pairs, and a pair never overlaps its source.
  if (dist >= 2)
    for (; count >= 2; count -= 2, d += 2, s += 2) memcpy(d, s, 2);
  for (; count > 0; count--) *d++ = *s++;
}

static void pi_GetExtHeader(void) {
  unsigned e = pi_BitLoad(16);
  for (unsigned i = 0; i < e && !Pi.eod; i++) pi_BitLoad(8);
}

static void pi_GetHeader(void) {
  pi_BitLoad(16);
  // The comment runs to the first 0x1A; a file without one is no Pi file.
  const unsigned char *start = PiRd.next - PiRd.cnt / 8;
  const unsigned char *end = Pi.data + Pi.size;
  const unsigned char *eoc = start < end ? (const unsigned char *)memchr(start, 0x1A, (size_t)(end - start)) : nullptr;
  if (!eoc) piError(MES_UNSUPPORTED, 0);
  size_t n = (size_t)(eoc - start);
  myfree(Com_text);
  Com_text = (char *)mymalloc(n * 3 + 1);
  if (!Com_text) {
    Comment = 0;
    piError(MES_NO_MEMORY, 0);
  }
  mysjis2utf8(Com_text, n * 3 + 1, (const char *)start, n);
  for (size_t i = 0; i <= n; i++) pi_BitLoad(8);
  Comment = Com_text[0] ? 1 : 0;
  mystrlcpy(Author, "(N.A.)", sizeof Author);
  if (n >= 5 && !memcmp(start, "User:", 5)) {
    const unsigned char *a = start + 5;
    const unsigned char *cr = (const unsigned char *)memchr(a, 0x0D, (size_t)(eoc - a));
    size_t len = (size_t)((cr ? cr : eoc) - a);
    mysjis2utf8(Author, sizeof Author, (const char *)a, len);
  }
  while (pi_BitLoad(8) != 0) {
  }
  unsigned mode = pi_BitLoad(8);
  unsigned ax = pi_BitLoad(8), ay = pi_BitLoad(8);
  Aspect = (ax == ay || ax == 0 || ay == 0) ? 0 : (LONG)(ax * 2048 / ay);
  unsigned bpp = pi_BitLoad(8);
  Pi.n = bpp < 16 ? 1 << bpp : 0;
  N_colors_o = Pi.n;
  if (Pi.n != 16 && Pi.n != 256) piError(MES_UNSUPPORTED, 0);
  char saver[5];
  for (int i = 0; i < 4; i++) saver[i] = (char)pi_BitLoad(8);
  saver[4] = 0;
  char saverText[16];
  mysjis2utf8(saverText, sizeof saverText, saver, 4);
  Info2[0] = 0;
  mysnprintf(Info1, sizeof Info1, "Saver : %s", saverText);
  int fixed = (mode & 0xF0) != 0;
  if (fixed) mystrlcat(Info1, " (fixed palette)", sizeof Info1);
  pi_GetExtHeader();
  CxOrg = (LONG)pi_BitLoad(16);
  CyOrg = (LONG)pi_BitLoad(16);
  if (CxOrg == 0 || CyOrg == 0) piError(MES_UNSUPPORTED, 0);
  memset(Pi.pal, 0, sizeof Pi.pal);
  unsigned char *pal = Pi.pal;
  for (int i = 0; i < Pi.n; i++, pal += 4) {
    if (!fixed) {
      pal[0] = (unsigned char)pi_BitLoad(8);
      pal[1] = (unsigned char)pi_BitLoad(8);
      pal[2] = (unsigned char)pi_BitLoad(8);
    } else if (Pi.n == 16) {
      unsigned char level = i < 8 ? 0x77 : 0xFF;
      pal[0] = (i & 2) ? level : 0;
      pal[1] = (i & 4) ? level : 0;
      pal[2] = (i & 1) ? level : 0;
    } else {
      pal[0] = (unsigned char)(((i >> 2) & 7) * 255 / 7);
      pal[1] = (unsigned char)((i >> 5) * 255 / 7);
      pal[2] = (unsigned char)((i & 3) * 85);
    }
  }
}

// A position code and, for a copy, its length, from the next PI_STEP_BITS
// bits: code | code's length << 3 | both lengths << 5 | copy length << 9;
// copy length 0: the length code runs on.
#define PI_STEP_BITS 10
static constexpr struct PiSteps {
  USHORT e[1 << PI_STEP_BITS] = {};
  constexpr PiSteps() {
    for (unsigned v = 0; v < 1u << PI_STEP_BITS; v++) {
      unsigned code = v >> (PI_STEP_BITS - 2), cb = 2;
      if (code == 3) code += (v >> (PI_STEP_BITS - 3)) & 1, cb = 3;
      unsigned k = 0;
      while (cb + k < PI_STEP_BITS && ((v >> (PI_STEP_BITS - 1 - cb - k)) & 1)) k++;
      unsigned total = cb + 2 * k + 1, len = 0;
      if (total <= PI_STEP_BITS) {
        unsigned rest = (v >> (PI_STEP_BITS - total)) & ((1u << k) - 1);
        len = k ? (1u << k) + rest : 1;
      }
      e[v] = (USHORT)(code | cb << 3 | (len ? total : 0) << 5 | len << 9);
    }
  }
} PiStep;

// Two rank codes from the next PI_PAIR_BITS bits when both lie there:
// first rank | second << 5 | both lengths << 10, the ranks below 32; 0: not.
// Made on the first use from the codes the rank table holds whole (the
// entries where a code starts), each pair filling the entries it begins.
#define PI_PAIR_BITS 12
struct PiPairs {
  USHORT e[1 << PI_PAIR_BITS];
  explicit PiPairs(const USHORT *tab) {
    memset(e, 0, sizeof e);
    for (unsigned i = 0; i < 1u << PI_CODE_BITS; i++) {
      unsigned e1 = tab[i], n1 = e1 >> 8;
      if (!e1 || (e1 & 0xFF) >= 32 || (i & ((1u << (PI_CODE_BITS - n1)) - 1))) continue;
      for (unsigned j = 0; j < 1u << PI_CODE_BITS; j++) {
        unsigned e2 = tab[j], n2 = e2 >> 8;
        if (!e2 || (e2 & 0xFF) >= 32 || n1 + n2 > PI_PAIR_BITS || (j & ((1u << (PI_CODE_BITS - n2)) - 1)))
          continue;
        unsigned at = (i >> (PI_CODE_BITS - n1)) << (PI_PAIR_BITS - n1) |
                      (j >> (PI_CODE_BITS - n2)) << (PI_PAIR_BITS - n1 - n2);
        USHORT v = (USHORT)((e1 & 0xFF) | (e2 & 0xFF) << 5 | (n1 + n2) << 10);
        for (unsigned k = 0; k < 1u << (PI_PAIR_BITS - n1 - n2); k++) e[at + k] = v;
      }
    }
  }
};

static const USHORT *pi_Pairs(int of256) {
  if (of256) {
    static const PiPairs p256(PiCode.of256);
    return p256.e;
  }
  static const PiPairs p16(PiCode.of16);
  return p16.e;
}

// Every step gives at least one pair of pixels, so the steps are bounded
// by the picture's area. When the data end, decoding stops: a code the file
// cut short is not used, and the rest of the picture keeps colour 0 of the
// zeroed buffer.
//
// With 32 bits in the buffer a step's codes are taken from one look (a
// colour pair and its continuation need at most 29); else bit by bit as
// their readers do at the end of the data. Long copies move sixteen bytes
// at a time and may write up to fifteen bytes past their end, which later
// steps write again; what is left past the last step is zeroed again.
static void pi_Expand(void) {
  const size_t w = (size_t)CxOrg;
  const size_t end = w * ((size_t)CyOrg + 2);
  const size_t first = 2 * w;
  unsigned char *buf = Gbuf + 1024;
  Condition = COND_DECODING;
  Cndit_p = 0;
  Cndit_p2 = CxOrg * CyOrg;
  MsbBits r = PiRd;
  const USHORT *ranks = Pi.n == 256 ? PiCode.of256 : PiCode.of16;
  const USHORT *pairs = pi_Pairs(Pi.n == 256);
  unsigned a = pi_ReadClr(r, 0);
  unsigned b = pi_ReadClr(r, a);
  for (size_t i = 0; i < first; i += 2) {
    buf[i] = (unsigned char)a;
    if (i + 1 < first) buf[i + 1] = (unsigned char)b;
  }
  const size_t dists[5] = {4, w, 2 * w, w - 1, w + 1};
  // Every source lies before the position (from the third row, at most two
  // rows back); all sixteen bytes back or more on a row this wide.
  const int wide = w >= 17;
  // The byte stores cannot move the lists.
  unsigned char *const lists = Pi.table;
  size_t pos = first;
  int prev = -1;
  // Only the readers at the end of the data find it ended; each stops here.
  if (!Pi.eod) while (pos < end) {
    if (r.cnt < 32) msbFill(r);
    int code;
    uint64_t len;
    if (r.cnt >= 32) {
      unsigned e = PiStep.e[r.buf >> (64 - PI_STEP_BITS)];
      code = (int)(e & 7);
      if (code == prev) {
        msbDrop(r, (e >> 3) & 3);
        goto colours;
      }
      len = e >> 9;
      if (len) {
        msbDrop(r, (e >> 5) & 15);
      } else {
        msbDrop(r, (e >> 3) & 3);
        len = pi_ReadLen(r);
        if (Pi.eod) break;
      }
      goto copy;
    }
    code = (int)pi_BitLoad(r, 2);
    if (code == 3) code += (int)pi_BitLoad1(r);
    if (Pi.eod) break;
    if (code == prev) {
    colours:
      unsigned left = buf[pos - 1];
      for (;;) {
        if (r.cnt < 32) msbFill(r);
        if (r.cnt >= 32 && end - pos >= 2) {
          uint64_t v = r.buf;
          unsigned r1, r2, n;
          unsigned e = pairs[v >> (64 - PI_PAIR_BITS)];
          if (e) {
            r1 = e & 31;
            r2 = (e >> 5) & 31;
            n = e >> 10;
          } else {
            unsigned n1, n2;
            r1 = pi_Rank(ranks, v, &n1);
            r2 = pi_Rank(ranks, v << n1, &n2);
            n = n1 + n2;
          }
          unsigned c1 = pi_GetClr(lists, left, r1);
          unsigned c2 = pi_GetClr(lists, c1, r2);
          buf[pos] = (unsigned char)c1;
          buf[pos + 1] = (unsigned char)c2;
          pos += 2;
          left = c2;
          if (pos >= end) {
            msbDrop(r, n);
            break;
          }
          unsigned more = (unsigned)((v << n) >> 63);
          msbDrop(r, n + 1);
          if (!more) break;
          continue;
        }
        unsigned c1 = pi_ReadClr(r, left);
        unsigned c2 = pi_ReadClr(r, c1);
        if (Pi.eod) goto ended;
        if (pos < end) buf[pos++] = (unsigned char)c1;
        if (pos < end) buf[pos++] = (unsigned char)c2;
        left = c2;
        if (pos >= end) break;
        if (!pi_BitLoad1(r)) {
          if (Pi.eod) goto ended;
          break;
        }
      }
      prev = -1;
    } else {
      len = pi_ReadLen(r);
      if (Pi.eod) break;
    copy:
      prev = code;
      // Code 0: two back when the last two pixels match, else four.
      size_t dist = dists[code] - (size_t)((code == 0) & (buf[pos - 1] == buf[pos - 2])) * 2;
      uint64_t count = len * 2;
      if (count > end - pos) count = end - pos;
      size_t n = (size_t)count;
      unsigned char *d = buf + pos;
      if (wide && end - pos >= n + 16) {
        // Code 0 repeats the last dist bytes: sixteen of them from a
        // pattern kept still; the others move on with the copy.
        uint32_t v;
        memcpy(&v, d - 4, 4);
        v = dist == 2 ? (v >> 16) * 0x00010001u : v;
        alignas(16) unsigned char pat[16];
#ifdef __SSE2__
        _mm_store_si128((__m128i *)pat, _mm_set1_epi32((int)v));
#else
        for (int k = 0; k < 16; k += 4) memcpy(pat + k, &v, 4);
#endif
        const unsigned char *s = code == 0 ? pat : d - dist;
        size_t step = code == 0 ? 0 : 16;
        size_t i = 0;
        do {
          memcpy(d + i, s, 16);
          s += step;
          i += 16;
        } while (i < n);
      } else {
        pi_PixCpy(buf, pos, dist, n, end);
      }
      pos += n;
    }
    Cndit_p = (LONG)(pos - first);
  }
ended:
  memset(buf + pos, 0, end - pos < 16 ? end - pos : 16);
  Cndit_p = Cndit_p2;
  PiRd = r;
}

int pi_decode(const DecoderParams *dp) {
  Pi = {};
  appDecodeFail(&Pi.fail, pi_failStop, pi_failFree, 1);
  if (setjmp(Pi.fail.jump)) return 0;
  if (dp->readFault) piError(dp->readFault, 0);
  makeTitle(dp->filename);
  if (!dp->size) piError(MES_LOAD_FAILED, 0);
  Pi.data = dp->data;
  Pi.size = dp->size;
  PiRd = {dp->data, dp->data + dp->size, 0, 0};
  Filetype = FT_PI;
  Pi.table = (unsigned char *)mymalloc(65536);
  if (!Pi.table) piError(MES_NO_MEMORY, 0);
  FlGbuf = FLGBUF_NONE;
  pi_GetHeader();
  memset(C_map_Org, 0, 32768 * sizeof(USHORT));
  for (int c = 0; c < Pi.n; c++) {
    unsigned char *l = Pi.table + (c << 8);
    for (int j = 0; j < Pi.n; j++) l[j] = (unsigned char)((c - j) & (Pi.n - 1));
    const unsigned char *e = Pi.pal + 4 * c;
    C_map_Org[((e[0] >> 3) << 10) | ((e[1] >> 3) << 5) | (e[2] >> 3)] = 0xFF00;
  }
  N_colors_o = 0;
  for (int k = 0; k < 32768; k++)
    if (C_map_Org[k]) N_colors_o++;
  if (HeaderOnly) {
    myfree(Pi.table);
    Pi.table = nullptr;
    return 1;
  }
  // From the header, before the previous picture is released.
  if (!pictureFits(CxOrg, CyOrg)) piError(MES_NO_MEMORY, 0);
  uint64_t px = (uint64_t)CxOrg * (uint64_t)(CyOrg + 2);
  // Progress counts pixels in a 32-bit number.
  if (px > 0x7FFFFFFFull) piError(MES_NO_MEMORY, 0);
  myfree(Gbuf);
  Gbuf = (unsigned char *)mycalloc((size_t)px + 1024, 1);
  if (!Gbuf) piError(MES_NO_MEMORY, 0);
  myprefault(Gbuf, (size_t)px + 1024);
  memcpy(Gbuf, Pi.pal, sizeof Pi.pal);
  pi_Expand();
  mymemmove(Gbuf + 1024, Gbuf + 1024 + 2 * (size_t)CxOrg, (size_t)CxOrg * (size_t)CyOrg);
  myfree(Pi.table);
  Pi.table = nullptr;
  FlGbuf = FLGBUF_PALETTE;
  return 1;
}
