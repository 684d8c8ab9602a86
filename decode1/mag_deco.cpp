// MAG ("MAKI02") pictures of 16 and 256 colours, optionally painted over
// the current palette picture at their saved screen position.
#include <stdint.h>
#include <string.h>

#include "bytes.h"
#include "decfail.h"
#include "decparam.h"
#include "decowork.h"
#include "vumexlib.h"

// Units to the left and lines up for flag values 1..15; 0 is a literal.
static const int CopyDx[16] = {0, 1, 2, 4, 0, 1, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0};
static const int CopyDy[16] = {0, 0, 0, 0, 1, 1, 2, 2, 2, 4, 4, 4, 8, 8, 8, 16};

// Bits of the header's screen mode.
#define MAG_MODE_200LINE 0x01  // pixels twice as high as wide
#define MAG_MODE_256 0x80      // 256 colours, else 16

// What one call works with; cleared at the entry.
static struct MagState {
  DecodeFail fail;
  DecoderParams *dp;
  const unsigned char *fileData;
  size_t fileLen;
  unsigned char *flagLine;

  // Streams over fileData; reading past fileLen yields zeros and sets ranOut.
  size_t flagA, flagB, pixPos;
  unsigned flagAMask;
  int ranOut;

  unsigned char *pix;  // first pixel of Gbuf
  int64_t pixCount;    // CxOrg * CyOrg
  int32_t stride;
  int unit;            // pixels per unit: 4 or 2
  int rowStep;         // 2 for a 200-line picture, else 1
  int colors256;
  uint64_t work;       // pixels made from the data
  int64_t back[16];    // how far before a unit its copy vector's source lies
} Mag;

static void mag_release(void) {
  Mag.dp->pfnFree(Mag.flagLine);
  Mag.flagLine = nullptr;
  Mag.fileData = nullptr;
}

static void mag_failFree(void) {
  *Mag.dp->pCondition = COND_IDLE;
  mag_release();
}

static void mag_error(uint16_t id, int goOn) { decodeFail(&Mag.fail, id, goOn); }

static inline int mag_flagABit(void) {
  if (Mag.flagA >= Mag.fileLen) {
    Mag.ranOut = 1;
    return 0;
  }
  int bit = (Mag.fileData[Mag.flagA] & Mag.flagAMask) != 0;
  Mag.flagAMask >>= 1;
  if (!Mag.flagAMask) {
    Mag.flagAMask = 0x80;
    Mag.flagA++;
  }
  return bit;
}

static inline unsigned mag_flagBByte(void) {
  if (Mag.flagB >= Mag.fileLen) {
    Mag.ranOut = 1;
    return 0;
  }
  return Mag.fileData[Mag.flagB++];
}

static inline const unsigned char *mag_word(void) {
  static const unsigned char zero[2] = {0, 0};
  if (Mag.pixPos + 2 > Mag.fileLen) {
    Mag.ranOut = 1;
    Mag.pixPos = Mag.fileLen;
    return zero;
  }
  const unsigned char *w = Mag.fileData + Mag.pixPos;
  Mag.pixPos += 2;
  return w;
}

static inline void mag_setGbuf4(unsigned char *d, const unsigned char *w) {
  d[0] = w[0] >> 4;
  d[1] = w[0] & 15;
  d[2] = w[1] >> 4;
  d[3] = w[1] & 15;
}

static inline void mag_setGbuf8(unsigned char *d, const unsigned char *w) {
  d[0] = w[0];
  d[1] = w[1];
}

// Copies one unit from the table position relative to (x, y). Positions
// outside the picture give index 0; 256-colour pictures take rows above the
// top from 16 lines further down.
static inline void mag_cpUnit(unsigned char *d, int64_t x, int64_t y, int flag, int unit) {
  int64_t sy = y - (int64_t)CopyDy[flag] * Mag.rowStep;
  if (sy < 0 && Mag.colors256) sy += 16 * Mag.rowStep;
  int64_t src = sy * Mag.stride + x - (int64_t)CopyDx[flag] * unit;
  if (sy < 0 || src < 0 || src + unit > Mag.pixCount) {
    memset(d, 0, (size_t)unit);
    return;
  }
  memcpy(d, Mag.pix + src, (size_t)unit);
}

static void mag_cpGbuf4(unsigned char *d, int64_t x, int64_t y, int flag) { mag_cpUnit(d, x, y, flag, 4); }
static void mag_cpGbuf8(unsigned char *d, int64_t x, int64_t y, int flag) { mag_cpUnit(d, x, y, flag, 2); }

// A row can take the unchecked path when none of its streams can run out
// and every copy vector stays inside the picture: from 16 lines down the
// source row is never above the top, and it is never after the unit.
static int mag_rowIsWhole(int64_t y, int64_t flags) {
  size_t n = (size_t)flags;
  return y >= 16 * Mag.rowStep && Mag.flagA < Mag.fileLen && Mag.fileLen - Mag.flagA > n / 8 + 1 &&
         Mag.flagB <= Mag.fileLen && Mag.fileLen - Mag.flagB >= n && Mag.pixPos <= Mag.fileLen &&
         (Mag.fileLen - Mag.pixPos) / 4 >= n;
}

// One row of units of Unit pixels from d on, as the checked loop makes it.
template <int Unit>
static void mag_fastRow(unsigned char *d, int64_t flags) {
  const unsigned char *data = Mag.fileData;
  const unsigned char *a = data + Mag.flagA;
  const unsigned char *b = data + Mag.flagB;
  const unsigned char *w = data + Mag.pixPos;
  unsigned mask = Mag.flagAMask;
  const int64_t *back = Mag.back;
  unsigned char *fl = Mag.flagLine;
  // Without branches, as flags and literals follow no pattern; the reads
  // done for nothing stay inside the bytes the row may take.
  for (int64_t i = 0; i < flags; i++, fl++) {
    unsigned take = (*a & mask) != 0;
    *fl ^= (unsigned char)(*b & (0u - take));
    b += take;
    mask >>= 1;
    a += mask == 0;
    mask |= mask == 0 ? 0x80 : 0;
    unsigned f = *fl;
    for (int half = 0; half < 2; half++, d += Unit) {
      unsigned n = half ? (f & 15) : (f >> 4);
      // The literal is put in place first and a copy then overwrites it;
      // flag 0's vector, back[0] = 0, keeps it. No copy's source reaches
      // into its own unit. A compiler's branch on the flag would be
      // mispredicted.
      if (Unit == 2) {
        memcpy(d, w, 2);
      } else {
        // The four nibbles spread to bytes by shifts and masks, no table
        // looked at; little-endian, the first pixel in the low byte.
        uint32_t t = w[0] | (uint32_t)w[1] << 16;
        uint32_t v = ((t >> 4) & 0x000F000Fu) | (t & 0x000F000Fu) << 8;
        memcpy(d, &v, 4);
      }
      unsigned char unit[Unit];
      memcpy(unit, d - back[n], Unit);
      memcpy(d, unit, Unit);
      w += 2 & (0u - (n == 0));
    }
  }
  Mag.flagA = (size_t)(a - data);
  Mag.flagAMask = mask;
  Mag.flagB = (size_t)(b - data);
  Mag.pixPos = (size_t)(w - data);
}

// The palette into g (none: only the colours are counted).
static void mag_setpal(const unsigned char *pal, int n, unsigned char *g) {
  uint16_t *hist = Mag.dp->cmapOrg;
  for (int i = 0; i < n; i++) {
    unsigned r = pal[3 * i + 1], gr = pal[3 * i], b = pal[3 * i + 2];
    if (g) {
      g[4 * i] = (unsigned char)r;
      g[4 * i + 1] = (unsigned char)gr;
      g[4 * i + 2] = (unsigned char)b;
    }
    hist[(r >> 3) << 10 | (gr >> 3) << 5 | (b >> 3)] = 0xFFF0;
  }
  int32_t count = 0;
  for (int i = 0; i < 32768; i++)
    if (hist[i]) count++;
  *Mag.dp->pN_colors_o = count;
}

// Index 0 for the rest of the rectangle from (x, y), where the data ran
// out. A fresh picture is zero already; painted over, the old pixels go.
static void mag_clearRest(int64_t y, int64_t x, int64_t x0, int64_t x1, int64_t y1, int paint) {
  if (!paint) return;
  memset(Mag.pix + y * Mag.stride + x, 0, (size_t)(x1 - x));
  for (int64_t r = y + Mag.rowStep; r < y1; r++) memset(Mag.pix + r * Mag.stride + x0, 0, (size_t)(x1 - x0));
}

static void mag_decode(size_t h, uint32_t overlap) {
  // The header and palette must lie inside the file before anything of the
  // current picture is touched.
  if (h + 32 > Mag.fileLen) mag_error(MES_UNSUPPORTED, 0);
  const unsigned char *hd = Mag.fileData + h;
  unsigned mode = hd[3];
  Mag.colors256 = (mode & MAG_MODE_256) != 0;
  int ncol = Mag.colors256 ? 256 : 16;
  if (h + 32 + 3 * (size_t)ncol > Mag.fileLen) mag_error(MES_UNSUPPORTED, 0);
  // Flag A follows the palette, so it starts inside any file whose header
  // is whole; the later streams may lie beyond the end of a file cut short.
  uint32_t offA = le32(hd + 12), offB = le32(hd + 16), offP = le32(hd + 24);
  if (offA > Mag.fileLen - h) mag_error(MES_UNSUPPORTED, 0);
  *Mag.dp->pN_colors_o = ncol;

  int32_t align = Mag.colors256 ? 4 : 8, mask = Mag.colors256 ? 0x7FFC : 0x7FF8;
  int32_t left = (int16_t)le16(hd + 4), top = (int16_t)le16(hd + 6);
  int32_t right = (int16_t)le16(hd + 8), bottom = (int16_t)le16(hd + 10);
  int32_t x0 = left & mask, x1 = (right & mask) + align;
  int32_t y0 = top, y1 = bottom + 1;
  mysnprintf(Mag.dp->info1, 40, "Saved position (%d, %d)-(%d, %d)", (int)left, (int)top, (int)(x1 - 1), (int)bottom);
  if (mode & MAG_MODE_200LINE) {
    mystrlcpy(Mag.dp->info2, "Pixel aspect ratio = 1:2", 40);
    y0 *= 2;
    y1 *= 2;
    Mag.rowStep = 2;
  } else {
    Mag.dp->info2[0] = 0;
    Mag.rowStep = 1;
  }
  if (x1 <= x0 || y1 <= y0) mag_error(MES_UNSUPPORTED, 0);
  if (Mag.dp->headerOnly) {
    *Mag.dp->pCxOrg = x1 - x0;
    *Mag.dp->pCyOrg = y1 - y0;
    mag_setpal(hd + 32, ncol, nullptr);
    return;
  }

  int32_t cx = *Mag.dp->pCxOrg, cy = *Mag.dp->pCyOrg;
  // A rectangle above the top of the screen cannot be painted in place.
  int paint = overlap && cx >= x1 && cy >= y1 && cy <= 400 && cx >= x1 - x0 && cy >= y1 - y0 &&
              *Mag.dp->pFlGbuf == FLGBUF_PALETTE && *Mag.dp->ppGbuf && y0 >= 0;
  if (!paint) {
    cx = x1 - x0;
    cy = y1 - y0;
    x1 = cx;
    y1 = cy;
    x0 = y0 = 0;
    // Refused before the picture shown is let go.
    if (!dpPictureFits(Mag.dp, cx, cy)) mag_error(MES_NO_MEMORY, 0);
    uint64_t size = (uint64_t)cx * (uint64_t)cy + 1024;
    if (size > 0x7FFFFFFFull) mag_error(MES_NO_MEMORY, 0);
    *Mag.dp->pFlGbuf = FLGBUF_NONE;
    Mag.dp->pfnFree(*Mag.dp->ppGbuf);
    *Mag.dp->ppGbuf = nullptr;
    *Mag.dp->ppGbuf = (unsigned char *)Mag.dp->pfnCalloc((size_t)size, 1);
    if (!*Mag.dp->ppGbuf) mag_error(MES_NO_MEMORY, 0);
    myprefault(*Mag.dp->ppGbuf, (size_t)size);
    *Mag.dp->pCxOrg = cx;
    *Mag.dp->pCyOrg = cy;
  }
  Mag.stride = cx;
  Mag.pix = *Mag.dp->ppGbuf + 1024;
  Mag.pixCount = (int64_t)cx * cy;
  Mag.unit = Mag.colors256 ? 2 : 4;

  mag_setpal(hd + 32, ncol, *Mag.dp->ppGbuf);
  *Mag.dp->pCndit_p2 = y1 - y0;
  Mag.flagLine = (unsigned char *)Mag.dp->pfnCalloc((size_t)cx, 1);
  if (!Mag.flagLine) mag_error(MES_NO_MEMORY, 0);

  Mag.flagA = h + offA;
  Mag.flagAMask = 0x80;
  Mag.flagB = offB > Mag.fileLen - h ? Mag.fileLen : h + offB;
  Mag.pixPos = offP > Mag.fileLen - h ? Mag.fileLen : h + offP;
  Mag.ranOut = 0;
  void (*setUnit)(unsigned char *, const unsigned char *) = Mag.colors256 ? mag_setGbuf8 : mag_setGbuf4;
  void (*cpUnit)(unsigned char *, int64_t, int64_t, int) = Mag.colors256 ? mag_cpGbuf8 : mag_cpGbuf4;
  void (*fastRow)(unsigned char *, int64_t) = Mag.colors256 ? mag_fastRow<2> : mag_fastRow<4>;
  int step = 2 * Mag.unit;
  int64_t flags = (x1 - x0) / step;
  for (int f = 1; f < 16; f++) Mag.back[f] = (int64_t)CopyDy[f] * Mag.rowStep * Mag.stride + (int64_t)CopyDx[f] * Mag.unit;
  for (int64_t y = y0; y < y1; y += Mag.rowStep) {
    *Mag.dp->pCndit_p = (int32_t)(y - y0);
    unsigned char *row = Mag.pix + y * Mag.stride;
    unsigned char *fl = Mag.flagLine;
    int64_t cutX = -1;  // where the data ran out in this row
    if (mag_rowIsWhole(y, flags)) {
      fastRow(row + x0, flags);
      Mag.work += (uint64_t)(flags * step);
      if (Mag.rowStep == 2 && y + 1 < y1) memcpy(row + Mag.stride + x0, row + x0, (size_t)(x1 - x0));
      continue;
    }
    for (int64_t x = x0; x < x1 && cutX < 0; x += step, fl++) {
      if (mag_flagABit()) *fl ^= (unsigned char)mag_flagBByte();
      if (Mag.ranOut) {
        cutX = x;
        break;
      }
      unsigned f = *fl;
      for (int half = 0; half < 2; half++) {
        int n = half ? (f & 15) : (f >> 4);
        int64_t ux = x + half * Mag.unit;
        if (n == 0) {
          const unsigned char *w = mag_word();
          if (Mag.ranOut) {
            cutX = ux;
            break;
          }
          setUnit(row + ux, w);
        } else {
          cpUnit(row + ux, ux, y, n);
        }
        Mag.work += (uint64_t)Mag.unit;
      }
    }
    if (cutX >= 0) mag_clearRest(y, cutX, x0, x1, y1, paint);
    if (Mag.rowStep == 2 && y + 1 < y1) memcpy(row + Mag.stride + x0, row + x0, (size_t)(x1 - x0));
    if (cutX >= 0) {
      // A file cut short: what was there is shown.
      mag_error(MES_PAST_END, 1);
      break;
    }
  }
  Mag.dp->pfnFree(Mag.flagLine);
  Mag.flagLine = nullptr;
}

DECODER_API uint64_t mag_work(void) { return Mag.work; }

DECODER_API int mag_main(DecoderParams *dp, uint32_t overlap) {
  Mag = {};
  Mag.dp = dp;
  decodeFailFor(&Mag.fail, dp, mag_failFree);
  if (setjmp(Mag.fail.jump)) return 0;
  if (decodeReadFault(dp)) return 0;

  const char *slash = mystrrchr(dp->filename, '/');
  mysnprintf(dp->title, 384, "%s - %s -", dp->titleApp, slash ? slash + 1 : dp->filename);

  *dp->pN_colors_o = 0;
  *dp->pCndit_p2 = 1;
  *dp->pCndit_p = 0;
  if (!dp->headerOnly) *dp->pCondition = COND_DECODING;
  for (int i = 0; i < 32768; i++) dp->cmapOrg[i] = 0;

  if (!dp->size) mag_error(MES_LOAD_FAILED, 0);
  Mag.fileData = dp->data;
  Mag.fileLen = dp->size;

  // Only the form the type check accepts; anything else would leave a
  // picture that is not there.
  if (Mag.fileLen < 8 || memcmp(Mag.fileData, "MAKI02  ", 8) != 0) mag_error(MES_UNSUPPORTED, 0);
  const unsigned char *end = (const unsigned char *)memchr(Mag.fileData + 8, 0x1A, Mag.fileLen - 8);
  if (!end) mag_error(MES_UNSUPPORTED, 0);
  *dp->pFiletype = FT_MAG;

  size_t clen = (size_t)(end - (Mag.fileData + 8));
  const char *c = (const char *)Mag.fileData + 8;
  if (*dp->pCom_text) dp->pfnFree(*dp->pCom_text);
  *dp->pCom_text = nullptr;
  // Shift_JIS grows by at most half again in UTF-8, plus the line feed.
  size_t cap = clen * 3 + 4;
  char *text = (char *)dp->pfnMalloc(cap);
  if (!text) mag_error(MES_NO_MEMORY, 0);
  size_t first = clen < 24 ? clen : 24;
  size_t at = mysjis2utf8(text, cap, c, first);
  if (clen >= 24) {
    text[at++] = '\n';
    text[at] = 0;
    mysjis2utf8(text + at, cap - at, c + 24, clen - 24);
  }
  *dp->pCom_text = text;

  if (clen > 5 && c[5] != ' ') {
    size_t alen = clen - 5 < 18 ? clen - 5 : 18;
    mysjis2utf8(dp->author, 40, c + 5, alen);
  } else {
    mystrlcpy(dp->author, "(N.A.)", 40);
  }
  *dp->pComment = 1;

  mag_decode((size_t)(end - Mag.fileData) + 1, overlap);

  mag_release();
  if (!dp->headerOnly) *dp->pFlGbuf = FLGBUF_PALETTE;
  return 1;
}
