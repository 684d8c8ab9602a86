// MAG ("MAKI02") pictures of 16 and 256 colours, optionally painted over
// the current palette picture at their saved screen position.
#include <setjmp.h>
#include <stdint.h>
#include <string.h>

#include "bytes.h"
#include "decparam.h"
#include "decowork.h"
#include "vumexlib.h"

static const char GoOnText[] = "(処理は続行します)";

// Units to the left and lines up for flag values 1..15; 0 is a literal.
static const int CopyDx[16] = {0, 1, 2, 4, 0, 1, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0};
static const int CopyDy[16] = {0, 0, 0, 0, 1, 1, 2, 2, 2, 4, 4, 4, 8, 8, 8, 16};

static jmp_buf MagJmp;
static DecoderParams *Dp;
static const unsigned char *FileData;
static size_t FileLen;
static unsigned char *FlagLine;

// Streams over FileData; reading past FileLen yields zeros and sets Ran_out.
static size_t FlagA, FlagB, PixPos;
static unsigned FlagAMask;
static int Ran_out;

static unsigned char *Pix;     // first pixel of Gbuf
static int64_t PixCount;       // CxOrg * CyOrg
static int32_t Stride;
static int Unit;               // pixels per unit: 4 or 2
static int RowStep;            // 2 for a 200-line picture, else 1
static int Colors256;
static uint64_t Work;          // pixels made from the data

static void mag_release(void) {
  Dp->pfnFree(FlagLine);
  FlagLine = nullptr;
  FileData = nullptr;
}

static void mag_error(uint16_t id, int goOn) {
  if (goOn) {
    Dp->pfnErrorMes(id, GoOnText);
    return;
  }
  *Dp->pCondition = 0;
  mag_release();
  Dp->pfnErrorMes(id, nullptr);
  longjmp(MagJmp, 1);
}

static inline int mag_flagABit(void) {
  if (FlagA >= FileLen) {
    Ran_out = 1;
    return 0;
  }
  int bit = (FileData[FlagA] & FlagAMask) != 0;
  FlagAMask >>= 1;
  if (!FlagAMask) {
    FlagAMask = 0x80;
    FlagA++;
  }
  return bit;
}

static inline unsigned mag_flagBByte(void) {
  if (FlagB >= FileLen) {
    Ran_out = 1;
    return 0;
  }
  return FileData[FlagB++];
}

static inline const unsigned char *mag_word(void) {
  static const unsigned char zero[2] = {0, 0};
  if (PixPos + 2 > FileLen) {
    Ran_out = 1;
    PixPos = FileLen;
    return zero;
  }
  const unsigned char *w = FileData + PixPos;
  PixPos += 2;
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
  int64_t sy = y - (int64_t)CopyDy[flag] * RowStep;
  if (sy < 0 && Colors256) sy += 16 * RowStep;
  int64_t src = sy * Stride + x - (int64_t)CopyDx[flag] * unit;
  if (sy < 0 || src < 0 || src + unit > PixCount) {
    memset(d, 0, (size_t)unit);
    return;
  }
  memcpy(d, Pix + src, (size_t)unit);
}

static void mag_cpGbuf4(unsigned char *d, int64_t x, int64_t y, int flag) { mag_cpUnit(d, x, y, flag, 4); }
static void mag_cpGbuf8(unsigned char *d, int64_t x, int64_t y, int flag) { mag_cpUnit(d, x, y, flag, 2); }

// The palette into g (none: only the colours are counted).
static void mag_setpal(const unsigned char *pal, int n, unsigned char *g) {
  uint16_t *hist = Dp->cmapOrg;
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
  *Dp->pN_colors_o = count;
}

// Index 0 for the rest of the rectangle from (x, y), where the data ran
// out. A fresh picture is zero already; painted over, the old pixels go.
static void mag_clearRest(int64_t y, int64_t x, int64_t x0, int64_t x1, int64_t y1, int paint) {
  if (!paint) return;
  memset(Pix + y * Stride + x, 0, (size_t)(x1 - x));
  for (int64_t r = y + RowStep; r < y1; r++) memset(Pix + r * Stride + x0, 0, (size_t)(x1 - x0));
}

static void mag_decode(size_t h, uint32_t overlap) {
  // The header and palette must lie inside the file before anything of the
  // current picture is touched.
  if (h + 32 > FileLen) mag_error(6, 0);
  const unsigned char *hd = FileData + h;
  unsigned mode = hd[3];
  Colors256 = (mode & 0x80) != 0;
  int ncol = Colors256 ? 256 : 16;
  if (h + 32 + 3 * (size_t)ncol > FileLen) mag_error(6, 0);
  // Flag A follows the palette, so it starts inside any file whose header
  // is whole; the later streams may lie beyond the end of a file cut short.
  uint32_t offA = le32(hd + 12), offB = le32(hd + 16), offP = le32(hd + 24);
  if (offA > FileLen - h) mag_error(6, 0);
  *Dp->pN_colors_o = ncol;

  int32_t align = Colors256 ? 4 : 8, mask = Colors256 ? 0x7FFC : 0x7FF8;
  int32_t left = (int16_t)le16(hd + 4), top = (int16_t)le16(hd + 6);
  int32_t right = (int16_t)le16(hd + 8), bottom = (int16_t)le16(hd + 10);
  int32_t x0 = left & mask, x1 = (right & mask) + align;
  int32_t y0 = top, y1 = bottom + 1;
  mysnprintf(Dp->info1, 40, "Saved position (%d, %d)-(%d, %d)", (int)left, (int)top, (int)(x1 - 1), (int)bottom);
  if (mode & 1) {
    mystrlcpy(Dp->info2, "Pixel aspect ratio = 1:2", 40);
    y0 *= 2;
    y1 *= 2;
    RowStep = 2;
  } else {
    Dp->info2[0] = 0;
    RowStep = 1;
  }
  if (x1 <= x0 || y1 <= y0) mag_error(6, 0);
  if (Dp->headerOnly) {
    *Dp->pCxOrg = x1 - x0;
    *Dp->pCyOrg = y1 - y0;
    mag_setpal(hd + 32, ncol, nullptr);
    return;
  }

  int32_t cx = *Dp->pCxOrg, cy = *Dp->pCyOrg;
  // A rectangle above the top of the screen cannot be painted in place.
  int paint = overlap && cx >= x1 && cy >= y1 && cy <= 400 && cx >= x1 - x0 && cy >= y1 - y0 &&
              *Dp->pFlGbuf == 1 && *Dp->ppGbuf && y0 >= 0;
  if (!paint) {
    cx = x1 - x0;
    cy = y1 - y0;
    x1 = cx;
    y1 = cy;
    x0 = y0 = 0;
    // Refused before the picture shown is let go.
    if (!dpPictureFits(Dp, cx, cy)) mag_error(7, 0);
    uint64_t size = (uint64_t)cx * (uint64_t)cy + 1024;
    if (size > 0x7FFFFFFFull) mag_error(7, 0);
    *Dp->pFlGbuf = 0;
    Dp->pfnFree(*Dp->ppGbuf);
    *Dp->ppGbuf = nullptr;
    *Dp->ppGbuf = (unsigned char *)Dp->pfnCalloc((size_t)size, 1);
    if (!*Dp->ppGbuf) mag_error(7, 0);
    *Dp->pCxOrg = cx;
    *Dp->pCyOrg = cy;
  }
  Stride = cx;
  Pix = *Dp->ppGbuf + 1024;
  PixCount = (int64_t)cx * cy;
  Unit = Colors256 ? 2 : 4;

  mag_setpal(hd + 32, ncol, *Dp->ppGbuf);
  *Dp->pCndit_p2 = y1 - y0;
  FlagLine = (unsigned char *)Dp->pfnCalloc((size_t)cx, 1);
  if (!FlagLine) mag_error(7, 0);

  FlagA = h + offA;
  FlagAMask = 0x80;
  FlagB = offB > FileLen - h ? FileLen : h + offB;
  PixPos = offP > FileLen - h ? FileLen : h + offP;
  Ran_out = 0;
  void (*setUnit)(unsigned char *, const unsigned char *) = Colors256 ? mag_setGbuf8 : mag_setGbuf4;
  void (*cpUnit)(unsigned char *, int64_t, int64_t, int) = Colors256 ? mag_cpGbuf8 : mag_cpGbuf4;
  int step = 2 * Unit;
  for (int64_t y = y0; y < y1; y += RowStep) {
    *Dp->pCndit_p = (int32_t)(y - y0);
    unsigned char *row = Pix + y * Stride;
    unsigned char *fl = FlagLine;
    int64_t cutX = -1;  // where the data ran out in this row
    for (int64_t x = x0; x < x1 && cutX < 0; x += step, fl++) {
      if (mag_flagABit()) *fl ^= (unsigned char)mag_flagBByte();
      if (Ran_out) {
        cutX = x;
        break;
      }
      unsigned f = *fl;
      for (int half = 0; half < 2; half++) {
        int n = half ? (f & 15) : (f >> 4);
        int64_t ux = x + half * Unit;
        if (n == 0) {
          const unsigned char *w = mag_word();
          if (Ran_out) {
            cutX = ux;
            break;
          }
          setUnit(row + ux, w);
        } else {
          cpUnit(row + ux, ux, y, n);
        }
        Work += (uint64_t)Unit;
      }
    }
    if (cutX >= 0) mag_clearRest(y, cutX, x0, x1, y1, paint);
    if (RowStep == 2 && y + 1 < y1) memcpy(row + Stride + x0, row + x0, (size_t)(x1 - x0));
    if (cutX >= 0) {
      // A file cut short: what was there is shown.
      mag_error(13, 1);
      break;
    }
  }
  Dp->pfnFree(FlagLine);
  FlagLine = nullptr;
}

DECODER_API uint64_t mag_work(void) { return Work; }

DECODER_API int mag_main(DecoderParams *dp, uint32_t overlap) {
  Dp = dp;
  FileData = nullptr;
  FlagLine = nullptr;
  Work = 0;
  if (setjmp(MagJmp)) return 0;
  // As when the file did not open: the message alone.
  if (dp->readFault) {
    dp->pfnErrorMes(dp->readFault, nullptr);
    return 0;
  }

  const char *slash = mystrrchr(dp->filename, '/');
  mysnprintf(dp->title, 384, "%s - %s -", dp->titleApp, slash ? slash + 1 : dp->filename);

  *dp->pN_colors_o = 0;
  *dp->pCndit_p2 = 1;
  *dp->pCndit_p = 0;
  if (!dp->headerOnly) *dp->pCondition = 1;
  for (int i = 0; i < 32768; i++) dp->cmapOrg[i] = 0;

  if (!dp->size) mag_error(3, 0);
  FileData = dp->data;
  FileLen = dp->size;

  // Only the form the type check accepts; anything else would leave a
  // picture that is not there.
  if (FileLen < 8 || memcmp(FileData, "MAKI02  ", 8) != 0) mag_error(6, 0);
  const unsigned char *end = (const unsigned char *)memchr(FileData + 8, 0x1A, FileLen - 8);
  if (!end) mag_error(6, 0);
  *dp->pFiletype = 2;

  size_t clen = (size_t)(end - (FileData + 8));
  const char *c = (const char *)FileData + 8;
  if (*dp->pCom_text) dp->pfnFree(*dp->pCom_text);
  *dp->pCom_text = nullptr;
  // Shift_JIS grows by at most half again in UTF-8, plus the line feed.
  size_t cap = clen * 3 + 4;
  char *text = (char *)dp->pfnMalloc(cap);
  if (!text) mag_error(7, 0);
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

  mag_decode((size_t)(end - FileData) + 1, overlap);

  mag_release();
  if (!dp->headerOnly) *dp->pFlGbuf = 1;
  return 1;
}
