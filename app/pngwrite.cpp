// PNG output through libpng, into the safe file of VUMEXLIB: a failed
// write leaves the old file as it was.
//
// libpng reports errors by a long jump back to pngWrite; between its
// setjmp and the end nothing is held that the jump would leak but the
// library's own structures, which are destroyed there.
#include "pngwrite.h"

#include <png.h>
#include <string.h>

#include "safewrite.h"

// Offsets in the bitmap file image.
#define BF_SIZE 2
#define BF_OFFBITS 10
#define BI_WIDTH 18
#define BI_HEIGHT 22
#define BI_BITCOUNT 28
#define BMP_HEADERS 78
#define PAL_ENTRY 4  // B, G, R, 0 in a bitmap; R, G, B, x in Gbuf
#define GBUF_PAL_BYTES 1024
#define PAL_MAX 256
#define PNG_SIDE_MAX 0x7FFFFFFF  // what a PNG header can hold
#define TEXT_MAX 8                // text chunks a picture gets

// A picture to write: rows of palette indices or of three-byte pixels,
// addressed from the top row down.
typedef struct _PngSource {
  LONG cx, cy;
  int indexed;
  const unsigned char *pal;  // indexed: palN entries of 4 bytes
  int palN;
  int palBgr;  // palette entries B, G, R (else R, G, B)
  int bgr;     // pixels B, G, R (else R, G, B)
  const unsigned char *top;  // the top row
  ptrdiff_t step;            // bytes from a row to the one below it
  const PngText *text;
  int ntext;
  int level;  // zlib's
} PngSource;

static ULONG rd32(const unsigned char *p) {
  return (ULONG)p[0] | ((ULONG)p[1] << 8) | ((ULONG)p[2] << 16) | ((ULONG)p[3] << 24);
}
static USHORT rd16(const unsigned char *p) { return (USHORT)(p[0] | (p[1] << 8)); }

static void pngData(png_structp png, png_bytep data, size_t count) {
  if (!mysafewrite((MySafeFile *)png_get_io_ptr(png), data, count)) png_error(png, "write failed");
}
static void pngFlush(png_structp) {}
// The program's message 2 tells of a failure; libpng's texts are not shown.
static void pngFail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
static void pngWarn(png_structp, png_const_charp) {}

// The highest index the rows use, so that the palette covers every pixel.
static int maxIndex(const PngSource *s) {
  int top = 0;
  const unsigned char *row = s->top;
  for (LONG y = 0; y < s->cy && top < PAL_MAX - 1; y++, row += s->step)
    for (LONG x = 0; x < s->cx; x++)
      if (row[x] > top) top = row[x];
  return top;
}

// The library's part, from a palette and text chunks made ready.
static int pngEmit(MySafeFile *f, const PngSource *s, const png_color *plte, int palN, png_text *chunks,
                   int ntext) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngFail, pngWarn);
  if (!png) return 0;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return 0;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return 0;
  }
  // The picture limit, not libpng's default, bounds the sides.
  png_set_user_limits(png, PNG_SIDE_MAX, PNG_SIDE_MAX);
  png_set_write_fn(png, f, pngData, pngFlush);
  png_set_compression_level(png, s->level);
  png_set_IHDR(png, info, (png_uint_32)s->cx, (png_uint_32)s->cy, 8,
               s->indexed ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (s->indexed) png_set_PLTE(png, info, plte, palN);
  if (ntext) png_set_text(png, info, chunks, ntext);
  png_write_info(png, info);
  if (!s->indexed && s->bgr) png_set_bgr(png);
  const unsigned char *row = s->top;
  for (LONG y = 0; y < s->cy; y++, row += s->step) png_write_row(png, (png_const_bytep)row);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return 1;
}

static int pngWrite(MySafeFile *f, const PngSource *s) {
  if (s->cx <= 0 || s->cy <= 0 || s->cx > PNG_SIDE_MAX || s->cy > PNG_SIDE_MAX) return 0;
  png_color plte[PAL_MAX];
  int palN = 0;
  if (s->indexed) {
    // Indices past the palette's end (a bitmap made elsewhere) are black.
    palN = s->palN;
    if (palN < PAL_MAX) {
      int top = maxIndex(s);
      if (top >= palN) palN = top + 1;
    }
    memset(plte, 0, sizeof plte);
    for (int i = 0; i < s->palN && i < PAL_MAX; i++) {
      const unsigned char *e = s->pal + (size_t)i * PAL_ENTRY;
      plte[i].red = s->palBgr ? e[2] : e[0];
      plte[i].green = e[1];
      plte[i].blue = s->palBgr ? e[0] : e[2];
    }
  }
  png_text chunks[TEXT_MAX];
  int ntext = s->ntext < TEXT_MAX ? s->ntext : TEXT_MAX;
  for (int i = 0; i < ntext; i++) {
    memset(&chunks[i], 0, sizeof chunks[i]);
    chunks[i].compression = PNG_TEXT_COMPRESSION_NONE;
    chunks[i].key = (png_charp)s->text[i].key;
    chunks[i].text = (png_charp)s->text[i].text;
    chunks[i].text_length = strlen(s->text[i].text);
  }
  return pngEmit(f, s, plte, palN, chunks, ntext);
}

// Opens, writes and puts the file in place; message 2 when anything fails.
static int pngSave(const char *name, const PngSource *s) {
  MySafeFile *f = s ? mysafeopen(name) : nullptr;
  if (!f) {
    errorMes(2, nullptr);
    return 0;
  }
  if (!pngWrite(f, s)) {
    mysafecancel(f);
    errorMes(2, nullptr);
    return 0;
  }
  if (!mysafeclose(f)) {
    errorMes(2, nullptr);
    return 0;
  }
  return 1;
}

// The rows of Vbuf as a PNG source: stored bottom row first, each padded to
// a multiple of 4 bytes. Null when the image does not hold what its
// header says.
static const PngSource *vbufSource(PngSource *s) {
  if (!Vbuf) return nullptr;
  ULONG size = rd32(Vbuf + BF_SIZE);
  if (size < BMP_HEADERS) return nullptr;
  ULONG off = rd32(Vbuf + BF_OFFBITS);
  LONG w = (LONG)rd32(Vbuf + BI_WIDTH), h = (LONG)rd32(Vbuf + BI_HEIGHT);
  USHORT bits = rd16(Vbuf + BI_BITCOUNT);
  if (w <= 0 || h <= 0 || (bits != 8 && bits != 24) || off < BMP_HEADERS || off > size) return nullptr;
  unsigned long long stride = bits == 8 ? ((unsigned long long)w + 3) & ~3ull : (3ull * (unsigned long long)w + 3) & ~3ull;
  if (stride * (unsigned long long)h > size - off) return nullptr;
  memset(s, 0, sizeof *s);
  s->cx = w;
  s->cy = h;
  s->indexed = bits == 8;
  if (s->indexed) {
    ULONG n = (off - BMP_HEADERS) / PAL_ENTRY;
    s->pal = Vbuf + BMP_HEADERS;
    s->palN = n > PAL_MAX ? PAL_MAX : (int)n;
    s->palBgr = 1;
  }
  s->bgr = 1;
  s->top = Vbuf + off + (size_t)(h - 1) * (size_t)stride;
  s->step = -(ptrdiff_t)stride;
  return s;
}

int save_png(const char *name, const PngText *text, int ntext, int level) {
  PngSource s;
  const PngSource *src = vbufSource(&s);
  if (src) {
    s.text = text;
    s.ntext = ntext;
    s.level = level;
  }
  return pngSave(name, src);
}

int save_png_raw(const char *name) {
  PngSource s;
  memset(&s, 0, sizeof s);
  s.level = PNG_LEVEL_SAVE;
  const PngSource *src = nullptr;
  // Any layout but the indexed one is RGB, as the display conversion reads it.
  if (Gbuf && FlGbuf != 0 && CxOrg > 0 && CyOrg > 0) {
    s.cx = CxOrg;
    s.cy = CyOrg;
    s.indexed = FlGbuf == 1;
    if (s.indexed) {
      s.pal = Gbuf;
      s.palN = PAL_MAX;
      s.top = Gbuf + GBUF_PAL_BYTES;
      s.step = (ptrdiff_t)CxOrg;
    } else {
      s.top = Gbuf;
      s.step = (ptrdiff_t)CxOrg * 3;
    }
    src = &s;
  }
  return pngSave(name, src);
}
