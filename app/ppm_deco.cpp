// PPM/PGM/PBM and XBM decoders. Both read text through the same line
// buffer and number reader; binary rasters are read in 64 KB blocks.
#include <stdio.h>
#include <string.h>

#include "vumex.h"

#define PPM_LINEBUF 4096
#define PPM_BLOCK 65536
#define PPM_COMMENT_MAX 32767

// The kinds of the magic number "P1" .. "P6".
enum { PNM_PBM_TEXT = 1, PNM_PGM_TEXT, PNM_PPM_TEXT, PNM_PBM_RAW, PNM_PGM_RAW, PNM_PPM_RAW };

static int pnm_isBitmap(int kind) { return kind == PNM_PBM_TEXT || kind == PNM_PBM_RAW; }
static int pnm_isGraymap(int kind) { return kind == PNM_PGM_TEXT || kind == PNM_PGM_RAW; }

// What one decode works with; cleared at the entry.
static struct PnmState {
  DecodeFail fail;
  const unsigned char *in, *inEnd;  // the file's bytes not read yet
  unsigned char *lineBuf;
  SHORT maxval;
  unsigned char scaleTab[256];
  LONG (*getVal)(void);         // the sample reader of the picture
  const unsigned char *cursor;  // next unread character of lineBuf, or byte of the raster
  LONG bytesLeft;               // binary rasters: unread bytes of the block
  unsigned char bitMask;        // raw PBM: bit read next; 0 = byte used up
  char *comments;               // header comments collected
  size_t commentLen;
  int commentFull;
} Pnm;

static void pnm_failFree(void) {
  Nofile = 1;
  Condition = COND_IDLE;
  myfree(Pnm.lineBuf);
  Pnm.lineBuf = nullptr;
  if (Pnm.comments) {
    myfree(Pnm.comments);
    Pnm.comments = nullptr;
  }
}

// An XBM has no comments to free, but its new Gbuf goes after the message.
static void xbm_failFreeGbuf(void) {
  myfree(Gbuf);
  Gbuf = nullptr;
  FlGbuf = FLGBUF_NONE;
}

static void ppm_Error(USHORT message, int goOn) { decodeFail(&Pnm.fail, message, goOn); }

// One line (or a piece of at most 4,095 characters) into lineBuf, its line
// feed kept; 0 at the end of the file.
static int ppm_readLine(void) {
  size_t left = (size_t)(Pnm.inEnd - Pnm.in);
  size_t n = left < PPM_LINEBUF - 1 ? left : PPM_LINEBUF - 1;
  if (n == 0) {
    Pnm.lineBuf[0] = 0;
    return 0;
  }
  const unsigned char *nl = (const unsigned char *)memchr(Pnm.in, '\n', n);
  if (nl) n = (size_t)(nl - Pnm.in) + 1;
  memcpy(Pnm.lineBuf, Pnm.in, n);
  Pnm.in += n;
  Pnm.lineBuf[n] = 0;
  return n > 0;
}

// ' ' and '\t' '\n' '\v' '\f' '\r', which lie together.
static inline int isBlank(unsigned char c) { return c == ' ' || (unsigned)(c - '\t') <= (unsigned)('\r' - '\t'); }

static int digitValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

// Parses a number at s as strtol with base 0 does, in the 32-bit range of
// the original runtime (values beyond it saturate). Returns 1 and sets
// *end behind the number, or 0 when no digit can be read there; *end is
// then the first character that is not white space.
static int ppm_parseNum(const unsigned char *s, LONG *value, const unsigned char **end) {
  const unsigned char *p = s;
  while (isBlank(*p)) p++;
  const unsigned char *first = p;
  int neg = 0;
  if (*p == '+' || *p == '-') {
    neg = *p == '-';
    p++;
  }
  int base = 10;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && digitValue(p[2]) < 16) {
    base = 16;
    p += 2;
  } else if (p[0] == '0') {
    base = 8;
  }
  if (digitValue(*p) >= base) {
    *end = first;
    return 0;
  }
  unsigned long long v = 0;
  while (digitValue(*p) < base) {
    if (v <= 0x80000000ull) v = v * (unsigned)base + (unsigned)digitValue(*p);
    p++;
  }
  long long r = neg ? -(long long)v : (long long)v;
  if (r > 0x7FFFFFFFll) r = 0x7FFFFFFFll;
  if (r < -0x80000000ll) r = -0x80000000ll;
  *value = (LONG)r;
  *end = p;
  return 1;
}

static LONG ppm_getZero(void) { return 0; }

static void ppm_setupGetTextVal(void) {
  ppm_readLine();
  Pnm.cursor = Pnm.lineBuf;
}

static LONG ppm_getTextVal(void) {
  for (;;) {
    LONG v;
    const unsigned char *end;
    if (ppm_parseNum(Pnm.cursor, &v, &end)) {
      Pnm.cursor = end;
      // Whole, so that a sample beyond 16 bits is clamped, not wrapped;
      // the bitmap reader keeps the low bits it needs.
      return v;
    }
    // Every position inside a run of white space fails in the same way.
    Pnm.cursor = end;
    if (*Pnm.cursor == '#' || *Pnm.cursor == 0) {
      if (!ppm_readLine()) {
        Pnm.cursor = Pnm.lineBuf;
        ppm_Error(MES_PAST_END, 1);
        Pnm.getVal = ppm_getZero;
        return 0;
      }
      Pnm.cursor = Pnm.lineBuf;
    } else {
      Pnm.cursor++;
    }
  }
}

// Plain PBM: every '0' or '1' is a pixel of its own, touching or not, as
// the published format lays them out.
static LONG ppm_getBitTextVal(void) {
  for (;;) {
    unsigned char c = *Pnm.cursor;
    if (c == '0' || c == '1') {
      Pnm.cursor++;
      return c - '0';
    }
    if (c == '#' || c == 0) {
      if (!ppm_readLine()) {
        Pnm.cursor = Pnm.lineBuf;
        ppm_Error(MES_PAST_END, 1);
        Pnm.getVal = ppm_getZero;
        return 0;
      }
      Pnm.cursor = Pnm.lineBuf;
    } else {
      Pnm.cursor++;
    }
  }
}

static LONG ppm_readBlock(void) {
  size_t n = (size_t)(Pnm.inEnd - Pnm.in) < PPM_BLOCK ? (size_t)(Pnm.inEnd - Pnm.in) : PPM_BLOCK;
  Pnm.cursor = Pnm.in;
  Pnm.in += n;
  Pnm.bytesLeft = (LONG)n;
  return Pnm.bytesLeft;
}

static void ppm_setupGetBinVal(void) {
  if (ppm_readBlock() == 0) {
    ppm_Error(MES_PAST_END, 1);
    Pnm.getVal = ppm_getZero;
  }
}

static LONG ppm_getBinVal(void) {
  if (Pnm.bytesLeft <= 0 && ppm_readBlock() == 0) {
    ppm_Error(MES_PAST_END, 1);
    Pnm.getVal = ppm_getZero;
    return 0;
  }
  Pnm.bytesLeft--;
  return *Pnm.cursor++;
}

static LONG ppm_getBitBinVal(void) {
  if (Pnm.bitMask == 0) {
    // The previous byte is used up: on to the next one.
    Pnm.cursor++;
    Pnm.bytesLeft--;
    Pnm.bitMask = 0x80;
  }
  if (Pnm.bytesLeft <= 0 && ppm_readBlock() == 0) {
    ppm_Error(MES_PAST_END, 1);
    Pnm.getVal = ppm_getZero;
    return 0;
  }
  LONG bit = (*Pnm.cursor & Pnm.bitMask) ? 1 : 0;
  Pnm.bitMask >>= 1;
  return bit;
}

// The next sample of a grey or colour raster. A plain decimal number and
// a byte of a binary block are read here at once; anything else (signs,
// octal and hex, comments, the end of a line or of the data) is left to
// the picture's reader, from the same place.
static inline LONG ppm_sample(void) {
  if (Pnm.getVal == ppm_getTextVal) {
    const unsigned char *p = Pnm.cursor;
    while (isBlank(*p)) p++;
    Pnm.cursor = p;
    if ((unsigned)(*p - '1') < 9) {
      unsigned long long v = 0;
      do {
        if (v <= 0x80000000ull) v = v * 10 + (unsigned)(*p - '0');
        p++;
      } while ((unsigned)(*p - '0') < 10);
      Pnm.cursor = p;
      return v > 0x7FFFFFFFull ? 0x7FFFFFFF : (LONG)v;
    }
  } else if (Pnm.getVal == ppm_getBinVal && Pnm.bytesLeft > 0) {
    Pnm.bytesLeft--;
    return *Pnm.cursor++;
  }
  return Pnm.getVal();
}

// The comment text after a '#' of a header line, kept while it fits. The
// room for it is made at the first comment, as most headers have none.
static void ppm_collect(const char *text) {
  size_t n = strlen(text);
  if (Pnm.commentFull || Pnm.commentLen + n > PPM_COMMENT_MAX) {
    Pnm.commentFull = 1;
    return;
  }
  if (!Pnm.comments && !(Pnm.comments = (char *)mymalloc(PPM_COMMENT_MAX + 1))) ppm_Error(MES_NO_MEMORY, 0);
  memcpy(Pnm.comments + Pnm.commentLen, text, n);
  Pnm.commentLen += n;
  Pnm.comments[Pnm.commentLen] = 0;
}

static int ppm_getinfo(void) {
  if (!ppm_readLine()) ppm_Error(MES_UNSUPPORTED, 0);
  if (Pnm.lineBuf[1] < '0' + PNM_PBM_TEXT || Pnm.lineBuf[1] > '0' + PNM_PPM_RAW) ppm_Error(MES_UNSUPPORTED, 0);
  int n = Pnm.lineBuf[1] - '0';
  int need = pnm_isBitmap(n) ? 2 : 3;
  int got = 0;
  Pnm.maxval = 1;
  LONG maxv = 1;
  while (got < need) {
    // A file that ends inside its header is no picture.
    if (!ppm_readLine()) ppm_Error(MES_UNSUPPORTED, 0);
    char *hash = strchr((char *)Pnm.lineBuf, '#');
    if (hash) {
      *hash = 0;
      ppm_collect(hash + 1);
    }
    const unsigned char *p = Pnm.lineBuf;
    while (*p && got < need) {
      LONG v;
      const unsigned char *end;
      if (ppm_parseNum(p, &v, &end)) {
        if (got == 0) CxOrg = v;
        else if (got == 1) CyOrg = v;
        else maxv = v;
        got++;
        p = end;
      } else {
        p = *end ? end + 1 : end;
      }
    }
  }
  if (CxOrg <= 0 || CyOrg <= 0) ppm_Error(MES_UNSUPPORTED, 0);
  if (!pnm_isBitmap(n)) {
    // One byte a sample only: 16-bit rasters are not supported.
    if (maxv < 1 || maxv > 255) ppm_Error(MES_UNSUPPORTED, 0);
    Pnm.maxval = (SHORT)maxv;
    // Bytes past maxval are clamped to it, which maps to 255.
    for (int v = 0; v < 256; v++) Pnm.scaleTab[v] = v <= Pnm.maxval ? (unsigned char)(v * 255 / Pnm.maxval) : 255;
  }
  return n;
}

// Adds n pixels of one colour key to the histogram, as n single additions
// would: past 0xFFFF an entry wraps to 0xFF00, so it then cycles through
// the top 256 values.
static void ppm_countMany(unsigned key, uint64_t n) {
  if (n == 0) return;
  USHORT v = C_map_Org[key];
  if (v == 0) N_colors_o++;
  uint64_t t = (uint64_t)v + n;
  C_map_Org[key] = t <= 0xFFFF ? (USHORT)t : (USHORT)(0xFF00 + (t - 0x10000) % 256);
}

// The raster ended before the pixel d: the rest of the picture is bytes of
// v, and nothing more is read. Direct colour pictures count it as grey v.
static void ppm_fillRest(unsigned char *d, unsigned char *end, unsigned char v, int count) {
  size_t n = (size_t)(end - d);
  memset(d, v, n);
  if (count) ppm_countMany((unsigned)(v >> 3) * 0x421, n / 3);
  Cndit_p = CyOrg - 1;
}

// Whether the sample reader has run out of data: every sample after that
// is 0, so the pixel that needed one keeps its zeros and the rest is filled.
static inline int ppm_ended(void) { return Pnm.getVal == ppm_getZero; }

// A sample mapped to 8 bits; values outside 0 .. maxval are clamped.
static inline unsigned char ppm_scale(LONG v) {
  if (v < 0) v = 0;
  if (v > Pnm.maxval) v = Pnm.maxval;
  return Pnm.scaleTab[v];
}

// A row of n binary samples read at once, each to Out bytes (1 a colour
// component, 3 for a grey), when the data holds all of them; false, with
// nothing read, when it ends before, for the sample reader to warn and fill.
template <int Out>
static inline bool ppm_binaryRow(unsigned char *d, size_t n) {
  if (Pnm.getVal != ppm_getBinVal || (size_t)(Pnm.bytesLeft > 0 ? Pnm.bytesLeft : 0) + (size_t)(Pnm.inEnd - Pnm.in) < n)
    return false;
  const unsigned char *tab = Pnm.scaleTab;
  while (n > 0) {
    if (Pnm.bytesLeft <= 0) ppm_readBlock();
    size_t k = (size_t)Pnm.bytesLeft < n ? (size_t)Pnm.bytesLeft : n;
    const unsigned char *s = Pnm.cursor;
    if (Out == 1 && Pnm.maxval == 255) {
      memcpy(d, s, k);
    } else {
      for (size_t i = 0; i < k; i++)
        for (int c = 0; c < Out; c++) d[i * Out + c] = tab[s[i]];
    }
    Pnm.cursor += k;
    Pnm.bytesLeft -= (LONG)k;
    d += k * Out;
    n -= k;
  }
  return true;
}

// Count clear: no display conversion follows, and the colours are counted
// from Gbuf only if they are asked for later.
template <bool Count>
static inline __attribute__((always_inline)) void ppm_loadPPM(void) {
  unsigned char *d = Gbuf, *end = Gbuf + (size_t)CxOrg * (size_t)CyOrg * 3;
  for (LONG y = 0; y < CyOrg; y++) {
    Cndit_p = y;
    if (ppm_binaryRow<1>(d, (size_t)CxOrg * 3)) {
      if (Count)
        for (LONG x = 0; x < CxOrg; x++, d += 3) histAdd(C_map_Org, d[0], d[1], d[2], &N_colors_o);
      else d += (size_t)CxOrg * 3;
      continue;
    }
    for (LONG x = 0; x < CxOrg; x++) {
      unsigned char r = ppm_scale(ppm_sample());
      unsigned char g = ppm_scale(ppm_sample());
      unsigned char b = ppm_scale(ppm_sample());
      d[0] = r;
      d[1] = g;
      d[2] = b;
      d += 3;
      if (Count) histAdd(C_map_Org, r, g, b, &N_colors_o);
      if (ppm_ended()) {
        ppm_fillRest(d, end, 0, Count);
        return;
      }
    }
  }
}

template <bool Count>
static inline __attribute__((always_inline)) void ppm_loadPGM(void) {
  unsigned char *d = Gbuf, *end = Gbuf + (size_t)CxOrg * (size_t)CyOrg * 3;
  for (LONG y = 0; y < CyOrg; y++) {
    Cndit_p = y;
    if (ppm_binaryRow<3>(d, (size_t)CxOrg)) {
      if (Count)
        for (LONG x = 0; x < CxOrg; x++, d += 3) histAdd(C_map_Org, d[0], d[0], d[0], &N_colors_o);
      else d += (size_t)CxOrg * 3;
      continue;
    }
    for (LONG x = 0; x < CxOrg; x++) {
      unsigned char v = ppm_scale(ppm_sample());
      d[0] = d[1] = d[2] = v;
      d += 3;
      if (Count) histAdd(C_map_Org, v, v, v, &N_colors_o);
      if (ppm_ended()) {
        ppm_fillRest(d, end, 0, Count);
        return;
      }
    }
  }
}

static void ppm_loadPBM(void) {
  unsigned char *d = Gbuf, *end = Gbuf + (size_t)CxOrg * (size_t)CyOrg * 3;
  C_map_Org[0] = C_map_Org[0x7FFF] = 0xFF00;
  N_colors_o = 2;
  for (LONG y = 0; y < CyOrg; y++) {
    Cndit_p = y;
    // Raw rows start at a new byte; the rest of the last one is padding.
    if (Pnm.getVal == ppm_getBitBinVal && Pnm.bitMask != 0x80) Pnm.bitMask = 0;
    for (LONG x = 0; x < CxOrg; x++) {
      unsigned char v = Pnm.getVal() ? 0 : 255;
      d[0] = d[1] = d[2] = v;
      d += 3;
      if (ppm_ended()) {
        ppm_fillRest(d, end, 255, 0);
        return;
      }
    }
  }
}

static const char *const PpmNames[PNM_PPM_RAW + 1] = {
    "", "Portable bitmap (ascii)", "Portable graymap (ascii)", "Portable pixmap (ascii)",
    "Portable bitmap (binary)", "Portable graymap (binary)", "Portable pixmap (binary)"};

// Reads from the start of dp's input.
static void ppm_start(const DecoderParams *dp) {
  Pnm.in = dp->data;
  Pnm.inEnd = dp->data + dp->size;
  makeTitle(dp->filename);
}

int ppm_decode(const DecoderParams *dp) {
  Pnm = {};
  appDecodeFail(&Pnm.fail, pnm_failFree, nullptr, 1);
  if (setjmp(Pnm.fail.jump)) return 0;
  if (dp->readFault) ppm_Error(dp->readFault, 0);
  ppm_start(dp);
  N_colors_o = 0;
  Cndit_p = 0;
  CyOrg = 1;
  Comment = 0;
  dpClearHistogram(dp);
  Pnm.lineBuf = (unsigned char *)mymalloc(PPM_LINEBUF);
  if (!Pnm.lineBuf) ppm_Error(MES_NO_MEMORY, 0);
  int n = ppm_getinfo();

  Comment = 0;
  if (Pnm.commentLen > 0) {
    // Comments are Shift_JIS; one byte becomes at most three in UTF-8.
    size_t size = Pnm.commentLen * 3 + 1;
    char *text = (char *)mymalloc(size);
    if (!text) ppm_Error(MES_NO_MEMORY, 0);
    mysjis2utf8(text, size, Pnm.comments, Pnm.commentLen);
    myfree(Com_text);
    Com_text = text;
    Comment = 1;
  }
  myfree(Pnm.comments);
  Pnm.comments = nullptr;

  mysnprintf(Info2, sizeof Info2, "datarange : 0 - %d", (int)Pnm.maxval);
  mystrlcpy(Author, "(N.A.)", sizeof Author);
  mystrlcpy(Info1, PpmNames[n], sizeof Info1);
  if (HeaderOnly) {
    // Bitmaps count their two colours whatever they hold.
    N_colors_o = pnm_isBitmap(n) ? 2 : 0;
    FlGbuf = FLGBUF_NONE;
    Filetype = FT_PPM;
    Aspect = 0;
    myfree(Pnm.lineBuf);
    Pnm.lineBuf = nullptr;
    return 1;
  }
  Cndit_p2 = CyOrg;
  Cndit_p = 0;
  Condition = COND_DECODING;

  // From the header, while the previous picture is still there.
  if (!pictureFits(CxOrg, CyOrg)) ppm_Error(MES_NO_MEMORY, 0);
  myfree(Gbuf);
  Gbuf = nullptr;
  Nofile = 1;
  FlGbuf = FLGBUF_NONE;
  unsigned long long bytes = (unsigned long long)CxOrg * (unsigned long long)CyOrg * 3ull + 2ull;
  if (bytes > 0xFFFFFFFFull) ppm_Error(MES_NO_MEMORY, 0);
  Gbuf = (unsigned char *)mymalloc((size_t)bytes);
  if (!Gbuf) ppm_Error(MES_NO_MEMORY, 0);
  myprefault(Gbuf, (size_t)bytes);
  Nofile = 0;

  if (n <= PNM_PPM_TEXT) {
    Pnm.getVal = n == PNM_PBM_TEXT ? ppm_getBitTextVal : ppm_getTextVal;
    ppm_setupGetTextVal();
  } else {
    Pnm.getVal = n == PNM_PBM_RAW ? ppm_getBitBinVal : ppm_getBinVal;
    Pnm.bitMask = 0x80;
    ppm_setupGetBinVal();
  }
  // A bitmap's two colours are counted whatever it holds.
  if (pnm_isBitmap(n)) ppm_loadPBM();
  else if (pnm_isGraymap(n)) dp->noColourCount ? ppm_loadPGM<false>() : ppm_loadPGM<true>();
  else dp->noColourCount ? ppm_loadPPM<false>() : ppm_loadPPM<true>();

  myfree(Pnm.lineBuf);
  Pnm.lineBuf = nullptr;
  FlGbuf = FLGBUF_RGB;
  Filetype = FT_PPM;
  Aspect = 0;  // square pixels
  return 1;
}

// ---- XBM -------------------------------------------------------------------

static void xbm_Error(USHORT message, int goOn) { decodeFail(&Pnm.fail, message, goOn); }

// The number behind a keyword; the keyword may end the text.
static int xbm_numberAt(const char *at, size_t skip, LONG *value) {
  size_t rest = strlen(at);
  if (rest < skip) return 0;
  const unsigned char *end;
  return ppm_parseNum((const unsigned char *)at + skip, value, &end);
}

int xbm_decode(const DecoderParams *dp) {
  Pnm = {};
  appDecodeFail(&Pnm.fail, pnm_failFree, xbm_failFreeGbuf, 1);
  if (setjmp(Pnm.fail.jump)) return 0;
  if (dp->readFault) xbm_Error(dp->readFault, 0);
  ppm_start(dp);
  N_colors_o = 0;
  Cndit_p = 0;
  CyOrg = 1;
  Comment = 0;
  memset(C_map_Org, 0, 32768 * sizeof(USHORT));
  C_map_Org[0x7FFF] = C_map_Org[0] = 0xFF00;
  N_colors_o = 2;
  Pnm.lineBuf = (unsigned char *)mymalloc(PPM_LINEBUF);
  if (!Pnm.lineBuf) xbm_Error(MES_NO_MEMORY, 0);

  int haveW = 0, haveH = 0, shorts = 0;
  LONG w = 0, h = 0;
  for (;;) {
    // A file that ends before its array is no picture.
    if (!ppm_readLine()) xbm_Error(MES_UNSUPPORTED, 0);
    char *line = (char *)Pnm.lineBuf;
    for (char *c = line; *c; c++)
      if (*c >= 'a' && *c <= 'z') *c = (char)(*c - 'a' + 'A');
    char *brace = strchr(line, '{');
    if (brace) *brace = 0;
    char *p = strstr(line, "WIDTH");
    if (p && xbm_numberAt(p, 6, &w)) haveW = 1;
    p = strstr(line, "HEIGHT");
    if (p && xbm_numberAt(p, 6, &h)) haveH = 1;
    if (brace) {
      // The X10 form lists 16-bit words.
      shorts = strstr(line, "SHORT") != nullptr;
      break;
    }
  }
  if (!haveW || !haveH || w <= 0 || h <= 0) xbm_Error(MES_UNSUPPORTED, 0);
  CxOrg = w;
  CyOrg = h;

  Comment = 0;
  Info1[0] = 0;
  Info2[0] = 0;
  mystrlcpy(Author, "(N.A.)", sizeof Author);
  if (HeaderOnly) {
    FlGbuf = FLGBUF_NONE;
    Filetype = FT_XBM;
    Aspect = 0;
    myfree(Pnm.lineBuf);
    Pnm.lineBuf = nullptr;
    return 1;
  }
  Cndit_p2 = CyOrg;
  Cndit_p = 0;
  Condition = COND_DECODING;

  if (!pictureFits(CxOrg, CyOrg)) xbm_Error(MES_NO_MEMORY, 0);

  myfree(Gbuf);
  Gbuf = nullptr;
  Nofile = 1;
  FlGbuf = FLGBUF_NONE;
  unsigned long long bytes = (unsigned long long)CxOrg * (unsigned long long)CyOrg + 1026ull;
  if (bytes > 0xFFFFFFFFull) xbm_Error(MES_NO_MEMORY, 0);
  Gbuf = (unsigned char *)mymalloc((size_t)bytes);
  if (!Gbuf) xbm_Error(MES_NO_MEMORY, 0);
  Nofile = 0;

  Pnm.getVal = ppm_getTextVal;
  ppm_setupGetTextVal();
  memset(Gbuf, 0, 1024);
  Gbuf[4] = Gbuf[5] = Gbuf[6] = 255;

  int bits = shorts ? 16 : 8;
  unsigned char *d = Gbuf + 1024, *end = d + (size_t)CxOrg * (size_t)CyOrg;
  for (LONG y = 0; y < CyOrg && d < end; y++) {
    Cndit_p = y;
    USHORT data = 0, mask = 0;
    for (LONG x = 0; x < CxOrg; x++) {
      if (x % bits == 0) {
        data = (USHORT)(ULONG)Pnm.getVal();
        if (ppm_ended()) {
          // The data ended: the rest is white.
          ppm_fillRest(d, end, 1, 0);
          d = end;
          break;
        }
        if (!shorts) data &= 0xFF;
        mask = 1;
      }
      *d++ = (data & mask) ? 0 : 1;
      mask = (USHORT)(mask << 1);
    }
  }

  myfree(Pnm.lineBuf);
  Pnm.lineBuf = nullptr;
  FlGbuf = FLGBUF_PALETTE;
  Filetype = FT_XBM;
  Aspect = 0;
  return 1;
}
