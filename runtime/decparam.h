// The record through which the decoder modules see the program's image
// state. Field order is fixed; pointers are native.
#ifndef DECPARAM_H
#define DECPARAM_H

#include <limits.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "mesid.h"
#include "vumexlib.h"

#ifndef CCHMAXPATH
#define CCHMAXPATH PATH_MAX
#endif

// Type codes of the pictures (Filetype, *pFiletype).
#define FT_NONE 0
#define FT_PIC 1
#define FT_MAG 2
#define FT_BMP 3
#define FT_PIC2 4
#define FT_JPEG 5
#define FT_BMPARRAY 8
#define FT_PPM 9
#define FT_XBM 10
#define FT_PI 11

// What Gbuf holds (FlGbuf, *pFlGbuf).
#define FLGBUF_NONE 0     // no picture
#define FLGBUF_PALETTE 1  // 256 palette entries of 4 bytes (R, G, B, 0), then a byte a pixel
#define FLGBUF_RGB 2      // 3 bytes a pixel: R, G, B

// Condition: what the load or the conversion is doing, for the progress
// in the title.
#define COND_IDLE 0
#define COND_DECODING 1
#define COND_COLOURS 2     // the palette is being made
#define COND_CONVERTING 3
#define COND_REQUESTED 4   // a load asked for, with no progress to show yet

typedef struct _DecoderParams {
  unsigned char **ppGbuf;
  uint16_t *pFlGbuf;
  char filename[CCHMAXPATH];
  uint16_t *pFiletype;
  int32_t *pCxOrg;
  int32_t *pCyOrg;
  int32_t *pAspect;
  uint32_t *pX68kDir;
  int32_t *pN_colors_o;
  char *author;    // 40 bytes
  uint32_t *pComment;
  char **pCom_text;
  char *info1;     // 40 bytes
  char *info2;     // 40 bytes
  int32_t *pCondition;
  int32_t *pCndit_p;
  int32_t *pCndit_p2;
  uint16_t *cmapOrg;  // 32768 entries
  // The picture's bytes, the whole file: read once by the load path, or
  // the host's block (the library's caller, a fuzzer, a pasted bitmap).
  // Decoders read inside data[0 .. size) only; nothing after it is theirs.
  const unsigned char *data;
  size_t size;
  // Set: data is a block of pfnMalloc that the decoder takes over once it
  // has decoded the picture (it frees it and clears data); after a failure
  // the block stays with the one who handed it over.
  uint32_t dataTaken;
  // The message of the reader that could not give the bytes (the file did
  // not open or read, or is too large): the decoder fails with it as with
  // any other fault of its own.
  uint16_t readFault;
  char *title;     // 384 bytes
  char *titleApp;  // 12 bytes
  uint32_t hwnd;
  void *(*pfnMalloc)(size_t size);
  void *(*pfnCalloc)(size_t count, size_t size);
  void (*pfnFree)(void *block);
  void (*pfnErrorMes)(uint16_t id, const char *extra);
  // The most pixels a picture may have: a larger one is refused from its
  // header, before anything is allocated or decoded for it.
  uint64_t maxPixels;
  // Set: the decoder reads the header (size, type, information texts,
  // comment) and returns 1 without decoding the picture.
  uint32_t headerOnly;
  // Shows a warning after which the decode goes on, with the note in the
  // language of the program's messages (none: the note in Japanese).
  void (*pfnWarnGoOn)(uint16_t id);
  // Set: no display conversion follows, so the picture's colours need not
  // be counted; a decoder may then leave the histogram and the count clear.
  uint32_t noColourCount;
} DecoderParams;

// Clears the histogram at the start of a decode. One that leaves the
// colours uncounted does not write it afterwards, so its pages are handed
// back rather than each faulted in to be cleared.
static inline void dpClearHistogram(const DecoderParams *dp) {
  if (dp->noColourCount) myzeropages(dp->cmapOrg, 32768 * sizeof *dp->cmapOrg);
  else memset(dp->cmapOrg, 0, 32768 * sizeof *dp->cmapOrg);
}

// Whether a picture of cx x cy has a size and fits the limit.
static inline int dpPictureFits(const DecoderParams *dp, int64_t cx, int64_t cy) {
  return cx > 0 && cy > 0 && (uint64_t)cx * (uint64_t)cy <= dp->maxPixels;
}

#define DECODER_API extern "C" __attribute__((visibility("default")))

// Entries of the decoder modules.
DECODER_API int mag_main(DecoderParams *dp, uint32_t overlay);
DECODER_API int bmp_main(DecoderParams *dp, const char *prevFilename);
DECODER_API int jpeg_main(DecoderParams *dp, const char *prevFilename);

#endif
