// OS/2 and Windows bitmaps: 1, 4, 8 and 24 bits, uncompressed, RLE8 and
// RLE4, from a file's bytes or from a bitmap file image the program holds
// in memory (paste, capture).
#include <setjmp.h>
#include <stdint.h>
#include <string.h>

#include "bytes.h"
#include "decparam.h"
#include "decowork.h"
#include "vumexlib.h"

static const char GoOnText[] = "(処理は続行します)";

#define BMP_HEADMAX 65536

static jmp_buf BmpJmp;
static DecoderParams *Dp;

// Read state of one call.
static const unsigned char *Buf;  // the file's bytes
static size_t Pos, End;      // next byte, size of the file
static int Over;             // the data ran out; zeros are read instead
static int Warned;
static uint32_t Pal[256];
static uint16_t BitCount;
static int Pal3;
static uint32_t Compression;
static int TopDown;
static uint64_t Work;         // pixels and codes taken from the data

// A bitmap handed over stays with its owner when the load fails.
static void bmp_release(void) { Buf = nullptr; }

// The load is done: a bitmap handed over is the decoder's to free.
static void bmp_done(void) {
  if (Dp->dataTaken) {
    Dp->pfnFree((void *)Dp->data);
    Dp->data = nullptr;
  }
  bmp_release();
}

static void bmp_error(uint16_t id, const char *extra, int goOn) {
  if (goOn) {
    Dp->pfnErrorMes(id, GoOnText);
    return;
  }
  *Dp->pCondition = 0;
  bmp_release();
  Dp->pfnErrorMes(id, extra);
  longjmp(BmpJmp, 1);
}

static inline unsigned bmp_byte(void) {
  if (Pos < End) return Buf[Pos++];
  Over = 1;
  return 0;
}

// Places the read position at file offset off.
static void bmp_seek(uint64_t off) {
  if (off > End) {
    Pos = End;
    Over = 1;
  } else {
    Pos = (size_t)off;
  }
}

static void bmp_rowDone(void) {
  if (Over && !Warned) {
    Warned = 1;
    bmp_error(13, nullptr, 1);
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
  uint16_t *hist = Dp->cmapOrg;
  uint32_t stored = n > 256 ? 256 : n;
  int esz = Pal3 ? 3 : 4;
  for (uint32_t i = 0; i < stored; i++, p += esz) {
    uint32_t b = p[0], g = p[1], r = p[2];
    Pal[i] = r << 16 | g << 8 | b;
    if (n < 256) hist[(r >> 3) << 10 | (g >> 3) << 5 | (b >> 3)] = 0xFFF0;
  }
  int32_t count = 0;
  for (int i = 0; i < 32768; i++)
    if (hist[i]) count++;
  *Dp->pN_colors_o = count;
}

// Headers, palette and texts; leaves the read position at the pixel data.
static void bmp_getinfo(int fromMemory) {
  // A file's headers and palette lie in its first 64 KB.
  size_t head = !fromMemory && End > BMP_HEADMAX ? BMP_HEADMAX : End;
  if (head < 18 || Buf[0] != 'B' || Buf[1] != 'M') bmp_error(6, nullptr, 0);
  uint32_t offBits = le32(Buf + 10);
  uint32_t hsize = le32(Buf + 14);
  int64_t w, h;
  uint16_t planes;
  uint32_t clrUsed = 0;
  Compression = 0;
  if (hsize <= 24) {
    if (head < 26) bmp_error(6, nullptr, 0);
    w = le16(Buf + 18);
    h = le16(Buf + 20);
    planes = (uint16_t)le16(Buf + 22);
    BitCount = (uint16_t)le16(Buf + 24);
    Pal3 = 1;
  } else {
    if (head < 50) bmp_error(6, nullptr, 0);
    w = (int32_t)le32(Buf + 18);
    h = (int32_t)le32(Buf + 22);
    planes = (uint16_t)le16(Buf + 26);
    BitCount = (uint16_t)le16(Buf + 28);
    Compression = le32(Buf + 30);
    clrUsed = le32(Buf + 46);
    Pal3 = 0;
  }
  TopDown = h < 0;
  if (TopDown) h = -h;
  if (BitCount == 1 || BitCount == 4 || BitCount == 8) {
    uint32_t n = clrUsed && !Pal3 ? clrUsed : 1u << BitCount;
    *Dp->pN_colors_o = (int32_t)(n > 256 ? 256 : n);
    uint64_t at = 14 + (uint64_t)hsize;
    uint64_t bytes = (uint64_t)(n > 256 ? 256 : n) * (Pal3 ? 3 : 4);
    if (at + bytes > head) bmp_error(6, nullptr, 0);
    bmp_setpal(Buf + at, n);
  } else if (BitCount == 24) {
    *Dp->pN_colors_o = 0;
  } else {
    bmp_error(6, "(cBitCount)", 0);
  }
  if (!Pal3) {
    if (Compression == 3) bmp_error(6, "(huffman compress)", 0);
    if (Compression == 4 || (Compression && BitCount == 24)) bmp_error(6, "(24bit RLE)", 0);
    if (Compression > 4) bmp_error(6, nullptr, 0);
  }
  if (planes != 1) bmp_error(6, "(cPlanes!=1)", 0);
  if (w <= 0 || h <= 0 || h > INT32_MAX) bmp_error(6, nullptr, 0);
  // Refused before anything of the picture shown changes.
  if (!Dp->headerOnly && !dpPictureFits(Dp, w, h)) bmp_error(7, nullptr, 0);
  *Dp->pCxOrg = (int32_t)w;
  *Dp->pCyOrg = (int32_t)h;

  mysnprintf(Dp->info1, 40, "%dbit/pixel  %s", (int)BitCount,
             BitCount >= 24 ? "" : Pal3 ? "(3byte/palette)" : "(4byte/palette)");
  mystrlcpy(Dp->info2, Compression == 0 ? "Uncompressed" : "Compressed (RLE)", 40);
  mystrlcpy(Dp->author, "(N.A.)", 40);
  if (!Dp->headerOnly) bmp_seek(offBits);
}

// The new Gbuf, with the palette in front for palette pictures; the
// palette entries then become colour keys.
static unsigned char *bmp_newGbuf(void) {
  uint64_t w = (uint64_t)*Dp->pCxOrg, h = (uint64_t)*Dp->pCyOrg;
  uint64_t size = BitCount == 24 ? w * h * 3 + 2 : w * h + 1024;
  // As for every picture of the program: one block of at most 2 GB.
  if (size > 0x7FFFFFFFull) bmp_error(7, nullptr, 0);
  *Dp->pFlGbuf = 0;
  Dp->pfnFree(*Dp->ppGbuf);
  *Dp->ppGbuf = nullptr;
  unsigned char *g = (unsigned char *)Dp->pfnMalloc((size_t)size);
  if (!g) bmp_error(7, nullptr, 0);
  *Dp->ppGbuf = g;
  if (BitCount <= 8) {
    memset(g, 0, 1024);
    for (int i = 0; i < 256; i++) {
      uint32_t c = Pal[i];
      g[4 * i] = (unsigned char)(c >> 16);
      g[4 * i + 1] = (unsigned char)(c >> 8);
      g[4 * i + 2] = (unsigned char)c;
      Pal[i] = ((c >> 19) & 31) << 10 | ((c >> 11) & 31) << 5 | ((c >> 3) & 31);
    }
  }
  return g;
}

static unsigned char *bmp_row(unsigned char *g, int64_t y) {
  int64_t w = *Dp->pCxOrg, h = *Dp->pCyOrg;
  int64_t row = TopDown ? y : h - 1 - y;
  if (BitCount == 24) return g + row * w * 3;
  return g + 1024 + row * w;
}

// Pixels 0..n-1 of a row from its stored bytes.
static void bmp_pixels(unsigned char *d, const unsigned char *src, int64_t n, uint16_t *hist, int32_t *ncol) {
  switch (BitCount) {
  case 1:
    for (int64_t x = 0; x < n; x++) d[x] = (src[x >> 3] >> (7 - (x & 7))) & 1;
    break;
  case 4:
    for (int64_t x = 0; x < n; x++) d[x] = (x & 1) ? src[x >> 1] & 15 : src[x >> 1] >> 4;
    break;
  case 8:
    for (int64_t x = 0; x < n; x++) {
      d[x] = src[x];
      bmp_count(hist, ncol, Pal[src[x]]);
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

// The data ended in row y after n pixels: the rest of the picture is
// index 0 (black at 24 bits), counted as decoded zeros would be.
static void bmp_fillRest(unsigned char *g, int64_t y, int64_t n, uint16_t *hist, int32_t *ncol) {
  int64_t w = *Dp->pCxOrg, h = *Dp->pCyOrg;
  size_t px = BitCount == 24 ? 3 : 1;
  memset(bmp_row(g, y) + n * px, 0, (size_t)(w - n) * px);
  for (int64_t r = y + 1; r < h; r++) memset(bmp_row(g, r), 0, (size_t)w * px);
  uint64_t left = (uint64_t)(w - n) + (uint64_t)(h - 1 - y) * (uint64_t)w;
  if (BitCount == 8) bmp_countN(hist, ncol, Pal[0], left);
  else if (BitCount == 24) bmp_countN(hist, ncol, 0, left);
}

static void bmp_decode(void) {
  int64_t w = *Dp->pCxOrg, h = *Dp->pCyOrg;
  size_t rowLen = (size_t)(((uint64_t)w * BitCount + 31) / 32 * 4);
  unsigned char *g = bmp_newGbuf();
  uint16_t *hist = Dp->cmapOrg;
  int32_t ncol = *Dp->pN_colors_o;
  for (int64_t y = 0; y < h; y++) {
    *Dp->pCndit_p = (int32_t)y;
    unsigned char *d = bmp_row(g, y);
    size_t avail = End - Pos;
    if (avail >= rowLen) {
      bmp_pixels(d, Buf + Pos, w, hist, &ncol);
      Pos += rowLen;
      Work += (uint64_t)w;
      *Dp->pN_colors_o = ncol;
      continue;
    }
    // The file ends inside this row: the whole pixels that are there, a
    // pixel cut short completed with zeros, and no decoding after that.
    int64_t n = (int64_t)(BitCount == 24 ? avail / 3 : avail * 8 / BitCount);
    if (n > w) n = w;
    bmp_pixels(d, Buf + Pos, n, hist, &ncol);
    size_t used = BitCount == 24 ? (size_t)n * 3 : 0;
    if (BitCount == 24 && n < w && avail > used) {
      unsigned char part[3] = {0, 0, 0};
      memcpy(part, Buf + Pos + used, avail - used);
      bmp_pixels(d + used, part, 1, hist, &ncol);
      n++;
    }
    Work += (uint64_t)n;
    Pos = End;
    Over = 1;
    bmp_fillRest(g, y, n, hist, &ncol);
    // Progress as if every row had been read.
    *Dp->pCndit_p = (int32_t)(h - 1);
    break;
  }
  *Dp->pN_colors_o = ncol;
  bmp_rowDone();
}

static void bmp_RLdecode(void) {
  int64_t w = *Dp->pCxOrg, h = *Dp->pCyOrg;
  unsigned char *g = bmp_newGbuf();
  // Everything a code does not reach stays index 0.
  memset(g + 1024, 0, (size_t)(w * h));
  uint16_t *hist = Dp->cmapOrg;
  int32_t ncol = *Dp->pN_colors_o;
  int rle8 = Compression == 1;
  int64_t x = 0, y = 0;
  unsigned char *d = bmp_row(g, 0);
  *Dp->pCndit_p = 0;
  while (y < h) {
    unsigned n = bmp_byte(), b = bmp_byte();
    Work++;
    if (n > 0) {
      // Only the pixels inside the row are made; the rest of a run is
      // passed over at once.
      int64_t k = x < w ? (n < w - x ? (int64_t)n : w - x) : 0;
      if (rle8) {
        memset(d + x, (int)b, (size_t)k);
        bmp_countN(hist, &ncol, Pal[b], (uint64_t)k);
      } else {
        for (int64_t i = 0; i < k; i++) d[x + i] = (unsigned char)((i & 1) ? b & 15 : b >> 4);
      }
      Work += (uint64_t)k;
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
        *Dp->pN_colors_o = ncol;
        bmp_rowDone();
        *Dp->pCndit_p = (int32_t)(y < h ? y : h);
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
          if (rle8) bmp_count(hist, &ncol, Pal[v]);
        }
      }
      Work += b;
      unsigned bytes = rle8 ? b : (b + 1) / 2;
      if (bytes & 1) bmp_byte();
    }
    // Past the end of the data nothing more is decoded: the rows not
    // reached stay index 0.
    if (Over) {
      *Dp->pCndit_p = (int32_t)h;
      break;
    }
  }
  *Dp->pN_colors_o = ncol;
  bmp_rowDone();
}

DECODER_API uint64_t bmp_work(void) { return Work; }

DECODER_API int bmp_main(DecoderParams *dp, const char *prevFilename) {
  Dp = dp;
  Buf = nullptr;
  Over = Warned = 0;
  Work = 0;
  for (int i = 0; i < 256; i++) Pal[i] = 0;
  if (setjmp(BmpJmp)) return 0;
  // As when the file did not open: the message alone.
  if (dp->readFault) {
    dp->pfnErrorMes(dp->readFault, nullptr);
    return 0;
  }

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
    if (!dp->data) bmp_error(6, nullptr, 0);
  } else {
    const char *slash = mystrrchr(dp->filename, '/');
    mysnprintf(dp->title, 384, "%s - %s -", dp->titleApp, slash ? slash + 1 : dp->filename);
  }
  Buf = dp->data;
  End = dp->size;
  Pos = 0;

  *dp->pN_colors_o = 0;
  *dp->pComment = 0;
  for (int i = 0; i < 32768; i++) dp->cmapOrg[i] = 0;

  bmp_getinfo(fromMemory);
  if (dp->headerOnly) {
    bmp_done();
    *dp->pFiletype = 3;
    return fromMemory ? 2 : 1;
  }
  *dp->pCndit_p2 = *dp->pCyOrg;
  *dp->pCndit_p = 0;
  *dp->pCondition = 1;

  if (Compression == 0) bmp_decode();
  else bmp_RLdecode();

  bmp_done();
  *dp->pFiletype = 3;
  *dp->pFlGbuf = BitCount > 8 ? 2 : 1;
  return fromMemory ? 2 : 1;
}
