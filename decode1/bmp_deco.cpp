// OS/2 and Windows bitmaps: 1, 4, 8 and 24 bits, uncompressed, RLE8 and
// RLE4, from a file's bytes or from a bitmap file image the program holds
// in memory (paste, capture).
#include <stdint.h>
#include <string.h>

#include "bytes.h"
#include "decfail.h"
#include "decparam.h"
#include "decowork.h"
#include "vumexlib.h"

#define BMP_HEADMAX 65536

// The compression codes of the header (the OS/2 2.0 header's 3 and 4
// included, which this decoder refuses).
enum { BMP_RGB = 0, BMP_RLE8 = 1, BMP_RLE4 = 2, BMP_HUFFMAN1D = 3, BMP_RLE24 = 4 };

// What one call works with; cleared at the entry.
static struct BmpState {
  DecodeFail fail;
  DecoderParams *dp;
  const unsigned char *buf;  // the file's bytes
  size_t pos, end;           // next byte, size of the file
  int over;                  // the data ran out; zeros are read instead
  int warned;
  uint32_t pal[256];
  uint16_t bitCount;
  int pal3;
  uint32_t compression;
  int topDown;
  uint64_t work;             // pixels and codes taken from the data
  int32_t keyColours;        // colours counted from BmpKeys while it fills
} Bmp;

// A bitmap handed over stays with its owner when the load fails.
static void bmp_release(void) { Bmp.buf = nullptr; }

// The load is done: a bitmap handed over is the decoder's to free.
static void bmp_done(void) {
  if (Bmp.dp->dataTaken) {
    Bmp.dp->pfnFree((void *)Bmp.dp->data);
    Bmp.dp->data = nullptr;
  }
  bmp_release();
}

static void bmp_failFree(void) {
  *Bmp.dp->pCondition = COND_IDLE;
  bmp_release();
}

static void bmp_error(uint16_t id, const char *extra) { decodeFailText(&Bmp.fail, id, extra); }

static inline unsigned bmp_byte(void) {
  if (Bmp.pos < Bmp.end) return Bmp.buf[Bmp.pos++];
  Bmp.over = 1;
  return 0;
}

// Places the read position at file offset off.
static void bmp_seek(uint64_t off) {
  if (off > Bmp.end) {
    Bmp.pos = Bmp.end;
    Bmp.over = 1;
  } else {
    Bmp.pos = (size_t)off;
  }
}

static void bmp_rowDone(void) {
  if (Bmp.over && !Bmp.warned) {
    Bmp.warned = 1;
    decodeFail(&Bmp.fail, MES_PAST_END, 1);
  }
}

static inline void bmp_count(uint16_t *hist, int32_t *n, unsigned key) {
  uint16_t v = hist[key];
  if (!v) (*n)++;
  hist[key] = v == 0xFFFF ? 0xFF00 : (uint16_t)(v + 1);
}

// k pixels of one key at once, as k single counts leave the entry: up to
// 65535, then round 0xFF00..0xFFFF.
static void bmp_countN(uint16_t *hist, int32_t *n, unsigned key, uint64_t k) {
  if (!k) return;
  uint64_t v = hist[key];
  if (!v) (*n)++;
  uint64_t t = v + k;
  hist[key] = (uint16_t)(t <= 0xFFFF ? t : 0xFF00 + (t - 0x10000) % 0x100);
}

static void bmp_setpal(const unsigned char *p, uint32_t n) {
  uint16_t *hist = Bmp.dp->cmapOrg;
  uint32_t stored = n > 256 ? 256 : n;
  int esz = Bmp.pal3 ? 3 : 4;
  for (uint32_t i = 0; i < stored; i++, p += esz) {
    uint32_t b = p[0], g = p[1], r = p[2];
    Bmp.pal[i] = r << 16 | g << 8 | b;
    if (n < 256) hist[(r >> 3) << 10 | (g >> 3) << 5 | (b >> 3)] = 0xFFF0;
  }
  int32_t count = 0;
  for (int i = 0; i < 32768; i++)
    if (hist[i]) count++;
  *Bmp.dp->pN_colors_o = count;
}

// Headers, palette and texts; leaves the read position at the pixel data.
static void bmp_getinfo(int fromMemory) {
  // A file's headers and palette lie in its first 64 KB.
  size_t head = !fromMemory && Bmp.end > BMP_HEADMAX ? BMP_HEADMAX : Bmp.end;
  if (head < 18 || Bmp.buf[0] != 'B' || Bmp.buf[1] != 'M') bmp_error(MES_UNSUPPORTED, nullptr);
  uint32_t offBits = le32(Bmp.buf + 10);
  uint32_t hsize = le32(Bmp.buf + 14);
  int64_t w, h;
  uint16_t planes;
  uint32_t clrUsed = 0;
  Bmp.compression = BMP_RGB;
  if (hsize <= 24) {
    if (head < 26) bmp_error(MES_UNSUPPORTED, nullptr);
    w = le16(Bmp.buf + 18);
    h = le16(Bmp.buf + 20);
    planes = (uint16_t)le16(Bmp.buf + 22);
    Bmp.bitCount = (uint16_t)le16(Bmp.buf + 24);
    Bmp.pal3 = 1;
  } else {
    if (head < 50) bmp_error(MES_UNSUPPORTED, nullptr);
    w = (int32_t)le32(Bmp.buf + 18);
    h = (int32_t)le32(Bmp.buf + 22);
    planes = (uint16_t)le16(Bmp.buf + 26);
    Bmp.bitCount = (uint16_t)le16(Bmp.buf + 28);
    Bmp.compression = le32(Bmp.buf + 30);
    clrUsed = le32(Bmp.buf + 46);
    Bmp.pal3 = 0;
  }
  Bmp.topDown = h < 0;
  if (Bmp.topDown) h = -h;
  if (Bmp.bitCount == 1 || Bmp.bitCount == 4 || Bmp.bitCount == 8) {
    uint32_t n = clrUsed && !Bmp.pal3 ? clrUsed : 1u << Bmp.bitCount;
    *Bmp.dp->pN_colors_o = (int32_t)(n > 256 ? 256 : n);
    uint64_t at = 14 + (uint64_t)hsize;
    uint64_t bytes = (uint64_t)(n > 256 ? 256 : n) * (Bmp.pal3 ? 3 : 4);
    if (at + bytes > head) bmp_error(MES_UNSUPPORTED, nullptr);
    bmp_setpal(Bmp.buf + at, n);
  } else if (Bmp.bitCount == 24) {
    *Bmp.dp->pN_colors_o = 0;
  } else {
    bmp_error(MES_UNSUPPORTED, "(cBitCount)");
  }
  if (!Bmp.pal3) {
    if (Bmp.compression == BMP_HUFFMAN1D) bmp_error(MES_UNSUPPORTED, "(huffman compress)");
    if (Bmp.compression == BMP_RLE24 || (Bmp.compression && Bmp.bitCount == 24)) bmp_error(MES_UNSUPPORTED, "(24bit RLE)");
    if (Bmp.compression > BMP_RLE24) bmp_error(MES_UNSUPPORTED, nullptr);
  }
  if (planes != 1) bmp_error(MES_UNSUPPORTED, "(cPlanes!=1)");
  if (w <= 0 || h <= 0 || h > INT32_MAX) bmp_error(MES_UNSUPPORTED, nullptr);
  // Refused before anything of the picture shown changes.
  if (!Bmp.dp->headerOnly && !dpPictureFits(Bmp.dp, w, h)) bmp_error(MES_NO_MEMORY, nullptr);
  *Bmp.dp->pCxOrg = (int32_t)w;
  *Bmp.dp->pCyOrg = (int32_t)h;

  mysnprintf(Bmp.dp->info1, 40, "%dbit/pixel  %s", (int)Bmp.bitCount,
             Bmp.bitCount >= 24 ? "" : Bmp.pal3 ? "(3byte/palette)" : "(4byte/palette)");
  mystrlcpy(Bmp.dp->info2, Bmp.compression == BMP_RGB ? "Uncompressed" : "Compressed (RLE)", 40);
  mystrlcpy(Bmp.dp->author, "(N.A.)", 40);
  if (!Bmp.dp->headerOnly) bmp_seek(offBits);
}

// The new Gbuf, with the palette in front for palette pictures; the
// palette entries then become colour keys.
static unsigned char *bmp_newGbuf(void) {
  uint64_t w = (uint64_t)*Bmp.dp->pCxOrg, h = (uint64_t)*Bmp.dp->pCyOrg;
  uint64_t size = Bmp.bitCount == 24 ? w * h * 3 + 2 : w * h + 1024;
  // As for every picture of the program: one block of at most 2 GB.
  if (size > 0x7FFFFFFFull) bmp_error(MES_NO_MEMORY, nullptr);
  *Bmp.dp->pFlGbuf = FLGBUF_NONE;
  Bmp.dp->pfnFree(*Bmp.dp->ppGbuf);
  *Bmp.dp->ppGbuf = nullptr;
  unsigned char *g = (unsigned char *)Bmp.dp->pfnMalloc((size_t)size);
  if (!g) bmp_error(MES_NO_MEMORY, nullptr);
  *Bmp.dp->ppGbuf = g;
  myprefault(g, (size_t)size);
  if (Bmp.bitCount <= 8) {
    memset(g, 0, 1024);
    for (int i = 0; i < 256; i++) {
      uint32_t c = Bmp.pal[i];
      g[4 * i] = (unsigned char)(c >> 16);
      g[4 * i + 1] = (unsigned char)(c >> 8);
      g[4 * i + 2] = (unsigned char)c;
      Bmp.pal[i] = ((c >> 19) & 31) << 10 | ((c >> 11) & 31) << 5 | ((c >> 3) & 31);
    }
  }
  return g;
}

static unsigned char *bmp_row(unsigned char *g, int64_t y) {
  int64_t w = *Bmp.dp->pCxOrg, h = *Bmp.dp->pCyOrg;
  int64_t row = Bmp.topDown ? y : h - 1 - y;
  if (Bmp.bitCount == 24) return g + row * w * 3;
  return g + 1024 + row * w;
}

// Pixels 0..n-1 of a row from its stored bytes.
static void bmp_pixels(unsigned char *d, const unsigned char *src, int64_t n, uint16_t *hist, int32_t *ncol) {
  switch (Bmp.bitCount) {
  case 1:
    for (int64_t x = 0; x < n; x++) d[x] = (src[x >> 3] >> (7 - (x & 7))) & 1;
    break;
  case 4:
    for (int64_t x = 0; x < n; x++) d[x] = (x & 1) ? src[x >> 1] & 15 : src[x >> 1] >> 4;
    break;
  case 8:
    for (int64_t x = 0; x < n; x++) {
      d[x] = src[x];
      bmp_count(hist, ncol, Bmp.pal[src[x]]);
    }
    break;
  default:
    for (int64_t x = 0; x < n; x++, src += 3, d += 3) {
      unsigned b = src[0], gr = src[1], r = src[2];
      d[0] = (unsigned char)r;
      d[1] = (unsigned char)gr;
      d[2] = (unsigned char)b;
      bmp_count(hist, ncol, (r >> 3) << 10 | (gr >> 3) << 5 | (b >> 3));
    }
    break;
  }
}

// The pixels of each colour key in a 24-bit picture, counted plainly while
// the rows are read and put in the histogram when an entry fills and at the
// end: the saturating count of n pixels at once is the count of n single
// ones, in any order.
#define BMP_KEYS_FULL 0xFFFF
static uint16_t BmpKeys[32768];

static void bmp_addKey(unsigned k) {
  bmp_countN(Bmp.dp->cmapOrg, &Bmp.keyColours, k, BmpKeys[k]);
  BmpKeys[k] = 0;
}

static inline void bmp_countKey(unsigned k) {
  if (++BmpKeys[k] == BMP_KEYS_FULL) bmp_addKey(k);
}

// A whole 24-bit row: four bytes a pixel are read and stored, the fourth
// being the next pixel's; the last pixel is done alone, so that nothing is
// read past the data or stored past the row.
template <bool Count>
static void bmp_rgbRow(unsigned char *d, const unsigned char *src, int64_t n) {
  int64_t x = 0;
  for (; x + 1 < n; x++, src += 3, d += 3) {
    uint32_t v;
    memcpy(&v, src, 4);
    uint32_t rgb = __builtin_bswap32(v) >> 8;
    memcpy(d, &rgb, 4);
    if (Count) bmp_countKey(((v >> 19) & 31) << 10 | ((v >> 11) & 31) << 5 | ((v >> 3) & 31));
  }
  for (; x < n; x++, src += 3, d += 3) {
    unsigned b = src[0], gr = src[1], r = src[2];
    d[0] = (unsigned char)r;
    d[1] = (unsigned char)gr;
    d[2] = (unsigned char)b;
    if (Count) bmp_countKey((r >> 3) << 10 | (gr >> 3) << 5 | (b >> 3));
  }
}

// The keys still counted here into the histogram; *ncol becomes the count
// of colours with them.
static void bmp_addKeys(int32_t *ncol) {
  for (unsigned k = 0; k < 32768; k++)
    if (BmpKeys[k]) bmp_addKey(k);
  *ncol = Bmp.keyColours;
}

// The data ended in row y after n pixels: the rest of the picture is
// index 0 (black at 24 bits), counted as decoded zeros would be.
static void bmp_fillRest(unsigned char *g, int64_t y, int64_t n, uint16_t *hist, int32_t *ncol) {
  int64_t w = *Bmp.dp->pCxOrg, h = *Bmp.dp->pCyOrg;
  size_t px = Bmp.bitCount == 24 ? 3 : 1;
  memset(bmp_row(g, y) + n * px, 0, (size_t)(w - n) * px);
  for (int64_t r = y + 1; r < h; r++) memset(bmp_row(g, r), 0, (size_t)w * px);
  uint64_t left = (uint64_t)(w - n) + (uint64_t)(h - 1 - y) * (uint64_t)w;
  if (Bmp.bitCount == 8) bmp_countN(hist, ncol, Bmp.pal[0], left);
  else if (Bmp.bitCount == 24) bmp_countN(hist, ncol, 0, left);
}

static void bmp_decode(void) {
  int64_t w = *Bmp.dp->pCxOrg, h = *Bmp.dp->pCyOrg;
  size_t rowLen = (size_t)(((uint64_t)w * Bmp.bitCount + 31) / 32 * 4);
  unsigned char *g = bmp_newGbuf();
  uint16_t *hist = Bmp.dp->cmapOrg;
  int32_t ncol = *Bmp.dp->pN_colors_o;
  int rgb = Bmp.bitCount == 24;
  // With no display conversion to follow, a 24-bit picture's colours are
  // counted from Gbuf only if they are asked for later.
  int uncounted = rgb && Bmp.dp->noColourCount;
  // Whole 24-bit rows count through BmpKeys, added where the data end.
  int keys = rgb && !uncounted;
  if (keys) {
    memset(BmpKeys, 0, sizeof BmpKeys);
    Bmp.keyColours = ncol;
  }
  for (int64_t y = 0; y < h; y++) {
    *Bmp.dp->pCndit_p = (int32_t)y;
    unsigned char *d = bmp_row(g, y);
    size_t avail = Bmp.end - Bmp.pos;
    if (avail >= rowLen) {
      if (uncounted) bmp_rgbRow<false>(d, Bmp.buf + Bmp.pos, w);
      else if (rgb) bmp_rgbRow<true>(d, Bmp.buf + Bmp.pos, w);
      else bmp_pixels(d, Bmp.buf + Bmp.pos, w, hist, &ncol);
      Bmp.pos += rowLen;
      Bmp.work += (uint64_t)w;
      *Bmp.dp->pN_colors_o = ncol;
      continue;
    }
    // The file ends inside this row: the whole pixels that are there, a
    // pixel cut short completed with zeros, and no decoding after that.
    if (keys) {
      bmp_addKeys(&ncol);
      keys = 0;
    }
    int64_t n = (int64_t)(Bmp.bitCount == 24 ? avail / 3 : avail * 8 / Bmp.bitCount);
    if (n > w) n = w;
    bmp_pixels(d, Bmp.buf + Bmp.pos, n, hist, &ncol);
    size_t used = Bmp.bitCount == 24 ? (size_t)n * 3 : 0;
    if (Bmp.bitCount == 24 && n < w && avail > used) {
      unsigned char part[3] = {0, 0, 0};
      memcpy(part, Bmp.buf + Bmp.pos + used, avail - used);
      bmp_pixels(d + used, part, 1, hist, &ncol);
      n++;
    }
    Bmp.work += (uint64_t)n;
    Bmp.pos = Bmp.end;
    Bmp.over = 1;
    bmp_fillRest(g, y, n, hist, &ncol);
    // Progress as if every row had been read.
    *Bmp.dp->pCndit_p = (int32_t)(h - 1);
    break;
  }
  if (keys) bmp_addKeys(&ncol);
  if (uncounted && Bmp.over) {
    // What a row cut short counted on its own.
    memset(hist, 0, 32768 * sizeof *hist);
    ncol = 0;
  }
  *Bmp.dp->pN_colors_o = ncol;
  bmp_rowDone();
}

static void bmp_RLdecode(void) {
  int64_t w = *Bmp.dp->pCxOrg, h = *Bmp.dp->pCyOrg;
  unsigned char *g = bmp_newGbuf();
  // Everything a code does not reach stays index 0.
  memset(g + 1024, 0, (size_t)(w * h));
  uint16_t *hist = Bmp.dp->cmapOrg;
  int32_t ncol = *Bmp.dp->pN_colors_o;
  int rle8 = Bmp.compression == BMP_RLE8;
  int64_t x = 0, y = 0;
  unsigned char *d = bmp_row(g, 0);
  *Bmp.dp->pCndit_p = 0;
  while (y < h) {
    unsigned n = bmp_byte(), b = bmp_byte();
    Bmp.work++;
    if (n > 0) {
      // Only the pixels inside the row are made; the rest of a run is
      // passed over at once.
      int64_t k = x < w ? (n < w - x ? (int64_t)n : w - x) : 0;
      if (rle8) {
        memset(d + x, (int)b, (size_t)k);
        bmp_countN(hist, &ncol, Bmp.pal[b], (uint64_t)k);
      } else {
        for (int64_t i = 0; i < k; i++) d[x + i] = (unsigned char)((i & 1) ? b & 15 : b >> 4);
      }
      Bmp.work += (uint64_t)k;
      x += n;
    } else if (b == 0 || b == 2) {
      int64_t dy = 1;
      if (b == 2) {
        x += bmp_byte();
        dy = bmp_byte();
      } else {
        x = 0;
      }
      if (dy) {
        y += dy;
        *Bmp.dp->pN_colors_o = ncol;
        bmp_rowDone();
        *Bmp.dp->pCndit_p = (int32_t)(y < h ? y : h);
        if (y < h) d = bmp_row(g, y);
      }
    } else if (b == 1) {
      break;
    } else {
      unsigned cur = 0;
      for (unsigned i = 0; i < b; i++, x++) {
        unsigned v;
        if (rle8) {
          v = bmp_byte();
        } else {
          if (!(i & 1)) cur = bmp_byte();
          v = (i & 1) ? cur & 15 : cur >> 4;
        }
        if (x < w) {
          d[x] = (unsigned char)v;
          if (rle8) bmp_count(hist, &ncol, Bmp.pal[v]);
        }
      }
      Bmp.work += b;
      unsigned bytes = rle8 ? b : (b + 1) / 2;
      if (bytes & 1) bmp_byte();
    }
    // Past the end of the data nothing more is decoded: the rows not
    // reached stay index 0.
    if (Bmp.over) {
      *Bmp.dp->pCndit_p = (int32_t)h;
      break;
    }
  }
  *Bmp.dp->pN_colors_o = ncol;
  bmp_rowDone();
}

DECODER_API uint64_t bmp_work(void) { return Bmp.work; }

DECODER_API int bmp_main(DecoderParams *dp, const char *prevFilename) {
  Bmp = {};
  Bmp.dp = dp;
  decodeFailFor(&Bmp.fail, dp, bmp_failFree);
  if (setjmp(Bmp.fail.jump)) return 0;
  if (decodeReadFault(dp)) return 0;

  int fromMemory = dp->filename[0] == '*';
  if (fromMemory) {
    const char *name = dp->filename + 1;
    mysnprintf(dp->title, 384, "%s - %s -", dp->titleApp, name);
    // The picture is named as if it lay beside the one shown before.
    char path[CCHMAXPATH];
    path[0] = 0;
    const char *slash = prevFilename ? mystrrchr(prevFilename, '/') : nullptr;
    if (slash) {
      size_t n = (size_t)(slash - prevFilename) + 1;
      if (n >= sizeof path) n = 0;
      memcpy(path, prevFilename, n);
      path[n] = 0;
    }
    mystrlcat(path, name, sizeof path);
    mystrlcpy(dp->filename, path, sizeof dp->filename);
    if (!dp->data) bmp_error(MES_UNSUPPORTED, nullptr);
  } else {
    const char *slash = mystrrchr(dp->filename, '/');
    mysnprintf(dp->title, 384, "%s - %s -", dp->titleApp, slash ? slash + 1 : dp->filename);
  }
  Bmp.buf = dp->data;
  Bmp.end = dp->size;
  Bmp.pos = 0;

  *dp->pN_colors_o = 0;
  *dp->pComment = 0;
  dpClearHistogram(dp);

  bmp_getinfo(fromMemory);
  if (dp->headerOnly) {
    bmp_done();
    *dp->pFiletype = FT_BMP;
    return fromMemory ? 2 : 1;
  }
  *dp->pCndit_p2 = *dp->pCyOrg;
  *dp->pCndit_p = 0;
  *dp->pCondition = COND_DECODING;

  if (Bmp.compression == BMP_RGB) bmp_decode();
  else bmp_RLdecode();

  bmp_done();
  *dp->pFiletype = FT_BMP;
  *dp->pFlGbuf = Bmp.bitCount > 8 ? FLGBUF_RGB : FLGBUF_PALETTE;
  return fromMemory ? 2 : 1;
}
