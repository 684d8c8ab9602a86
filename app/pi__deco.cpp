// Pi decoder: 16 or 256 colours into an indexed Gbuf, decoded from memory.
#include <string.h>

#include "vumex.h"

// What one decode works with; cleared at the entry.
static struct PiState {
  DecodeFail fail;
  // Bit reader: the current byte and its unread bits; past the end of the
  // file every bit reads 0 (after one warning).
  const unsigned char *p, *end;
  USHORT reg;
  USHORT bits;
  long left;
  int eod;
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

static inline unsigned pi_BitLoad1(void) {
  if (Pi.bits == 0) {
    if (Pi.left <= 0) {
      if (!Pi.eod) {
        Pi.eod = 1;
        piError(MES_PAST_END, 1);
      }
      return 0;
    }
    Pi.reg = *Pi.p++;
    Pi.left--;
    Pi.bits = 8;
  }
  Pi.bits--;
  return (Pi.reg >> Pi.bits) & 1;
}

// An n-bit field, n <= 16, first bit most significant.
static unsigned pi_BitLoad(int n) {
  unsigned v = 0;
  while (n > 0) {
    if (Pi.bits == 0) {
      if (Pi.left <= 0) {
        if (!Pi.eod) {
          Pi.eod = 1;
          piError(MES_PAST_END, 1);
        }
        return v << n;
      }
      Pi.reg = *Pi.p++;
      Pi.left--;
      Pi.bits = 8;
    }
    int take = n < Pi.bits ? n : Pi.bits;
    v = (v << take) | ((Pi.reg >> (Pi.bits - take)) & ((1u << take) - 1));
    Pi.bits = (USHORT)(Pi.bits - take);
    n -= take;
  }
  return v;
}

static inline unsigned pi_GetClr(unsigned prev, unsigned rank) {
  unsigned char *l = Pi.table + (prev << 8);
  unsigned char c = l[rank];
  mymemmove(l + 1, l, rank);
  l[0] = c;
  return c;
}

static unsigned pi_ReadClr4(unsigned prev) {
  unsigned r;
  if (pi_BitLoad1()) r = pi_BitLoad1();
  else if (!pi_BitLoad1()) r = 2 + pi_BitLoad1();
  else if (!pi_BitLoad1()) r = 4 + pi_BitLoad(2);
  else r = 8 + pi_BitLoad(3);
  return pi_GetClr(prev, r);
}

static unsigned pi_ReadClr8(unsigned prev) {
  unsigned r;
  if (pi_BitLoad1()) {
    r = pi_BitLoad1();
  } else if (!pi_BitLoad1()) {
    r = 2 + pi_BitLoad1();
  } else {
    int m = 0;
    while (m < 5 && pi_BitLoad1()) m++;
    r = (1u << (m + 2)) + pi_BitLoad(m + 2);
  }
  return pi_GetClr(prev, r);
}

static unsigned pi_ReadClr(unsigned prev) { return Pi.n == 256 ? pi_ReadClr8(prev) : pi_ReadClr4(prev); }

// k one-bits and a zero-bit; k = 0 gives 1, else k more bits v give v + 2^k.
// Saturates far beyond any picture.
static uint64_t pi_ReadLen(void) {
  uint64_t k = 0;
  while (pi_BitLoad1()) k++;
  if (k == 0) return 1;
  if (k > 47) {
    for (uint64_t i = 0; i < k; i++) pi_BitLoad1();
    return (uint64_t)1 << 48;
  }
  uint64_t v = 0;
  for (int n = (int)k; n > 0;) {
    int take = n > 16 ? 16 : n;
    v = (v << take) | pi_BitLoad(take);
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
  for (; i < count; i++) *d++ = *s++;
}

static void pi_GetExtHeader(void) {
  unsigned e = pi_BitLoad(16);
  for (unsigned i = 0; i < e && !Pi.eod; i++) pi_BitLoad(8);
}

static void pi_GetHeader(void) {
  pi_BitLoad(16);
  // The comment runs to the first 0x1A; a file without one is no Pi file.
  const unsigned char *start = Pi.p;
  const unsigned char *eoc = Pi.p < Pi.end ? (const unsigned char *)memchr(Pi.p, 0x1A, (size_t)(Pi.end - Pi.p)) : nullptr;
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

// Every step gives at least one pair of pixels, so the steps are bounded
// by the picture's area. When the data end, decoding stops: a code the file
// cut short is not used, and the rest of the picture keeps colour 0 of the
// zeroed buffer.
static void pi_Expand(void) {
  const size_t w = (size_t)CxOrg;
  const size_t end = w * ((size_t)CyOrg + 2);
  const size_t first = 2 * w;
  unsigned char *buf = Gbuf + 1024;
  Condition = COND_DECODING;
  Cndit_p = 0;
  Cndit_p2 = CxOrg * CyOrg;
  unsigned a = pi_ReadClr(0);
  unsigned b = pi_ReadClr(a);
  for (size_t i = 0; i < first; i += 2) {
    buf[i] = (unsigned char)a;
    if (i + 1 < first) buf[i + 1] = (unsigned char)b;
  }
  size_t pos = first;
  int prev = -1;
  while (pos < end && !Pi.eod) {
    int code = (int)pi_BitLoad(2);
    if (code == 3) code += (int)pi_BitLoad1();
    if (Pi.eod) break;
    if (code == prev) {
      unsigned left = buf[pos - 1];
      do {
        unsigned c1 = pi_ReadClr(left);
        unsigned c2 = pi_ReadClr(c1);
        if (Pi.eod) break;
        if (pos < end) buf[pos++] = (unsigned char)c1;
        if (pos < end) buf[pos++] = (unsigned char)c2;
        left = c2;
      } while (pos < end && pi_BitLoad1());
      prev = -1;
    } else {
      prev = code;
      uint64_t len = pi_ReadLen();
      if (Pi.eod) break;
      size_t dist;
      switch (code) {
      case 0: dist = buf[pos - 1] == buf[pos - 2] ? 2 : 4; break;
      case 1: dist = w; break;
      case 2: dist = 2 * w; break;
      case 3: dist = w - 1; break;
      default: dist = w + 1; break;
      }
      uint64_t count = len * 2;
      if (count > end - pos) count = end - pos;
      pi_PixCpy(buf, pos, dist, (size_t)count, end);
      pos += (size_t)count;
    }
    Cndit_p = (LONG)(pos - first);
  }
  Cndit_p = Cndit_p2;
}

int pi_decode(const DecoderParams *dp) {
  Pi = {};
  appDecodeFail(&Pi.fail, pi_failStop, pi_failFree, 1);
  if (setjmp(Pi.fail.jump)) return 0;
  if (dp->readFault) piError(dp->readFault, 0);
  makeTitle(dp->filename);
  if (!dp->size) piError(MES_LOAD_FAILED, 0);
  // The first byte is already in the register.
  Pi.p = dp->data + 1;
  Pi.end = dp->data + dp->size;
  Pi.reg = dp->data[0];
  Pi.bits = 8;
  Pi.left = (long)dp->size - 1;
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
  memcpy(Gbuf, Pi.pal, sizeof Pi.pal);
  pi_Expand();
  mymemmove(Gbuf + 1024, Gbuf + 1024 + 2 * (size_t)CxOrg, (size_t)CxOrg * (size_t)CyOrg);
  myfree(Pi.table);
  Pi.table = nullptr;
  FlGbuf = FLGBUF_PALETTE;
  return 1;
}
