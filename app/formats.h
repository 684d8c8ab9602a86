// The picture formats the program reads: one row each, in the order the
// file dialog lists them and the content tests are tried.
#ifndef FORMATS_H
#define FORMATS_H

#include "vumex.h"

// The bytes the content tests see: a shorter file is padded with zeros.
#define FORMAT_HEAD_BYTES 31

typedef struct _PictureFormat {
  USHORT type;               // FT_*
  const char *name;          // as the Information dialog names it
  const char *const *masks;  // the file dialog's entries; null: not listed
  // Whether head (FORMAT_HEAD_BYTES) or the name's extension says the
  // format; null for a type only a decoder sets.
  int (*test)(const unsigned char *head, const char *ext);
  // The decoder on dp's input; hosted: a host's block, with no companion
  // file to look for.
  int (*decode)(DecoderParams *dp, int hosted);
} PictureFormat;

extern const PictureFormat PictureFormats[];
extern const size_t PictureFormatCount;

// The row of a type code, or null.
const PictureFormat *formatOf(USHORT type);

#endif
