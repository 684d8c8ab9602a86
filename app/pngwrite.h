// PNG output: the display bitmap (the viewer's fifth save
// type, the converter's --format png, the thumbnailer) and the decoded
// picture (the converter's --format raw-png).
#ifndef PNGWRITE_H
#define PNGWRITE_H

#include "vumex.h"

// A tEXt chunk: a Latin-1 keyword of 1 to 79 bytes and its text.
typedef struct _PngText {
  const char *key;
  const char *text;
} PngText;

// zlib levels: the usual one for saved pictures; the fastest for
// thumbnails, about three times faster for a sixth more bytes.
#define PNG_LEVEL_SAVE 6
#define PNG_LEVEL_FAST 1

// The picture data is compressed in bands of whole rows of about this many
// filtered bytes, on several threads; the band does not depend on the
// machine, so neither does the file.
#define PNG_BAND_BYTES ((size_t)1 << 19)
#define PNG_THREADS_MAX 16

// Threads that compress the bands: 0 for one a processor (up to
// PNG_THREADS_MAX). Only tests set it; the file is the same either way.
extern int PngThreads;

// Vbuf as PNG: an 8-bit bitmap as an 8-bit palette picture with its
// palette, a 24-bit bitmap as RGB; with the text chunks given (ntext may
// be 0), compressed at level. Written through the safe file; on failure
// message 2, and the old file, if any, stays as it was. Returns 1 on
// success.
int save_png(const char *name, const PngText *text, int ntext, int level);
// Gbuf as PNG at its decoded size: a palette picture with its palette of
// 256 entries, any other as RGB, at PNG_LEVEL_SAVE. Failures as for
// save_png.
int save_png_raw(const char *name);

#endif
