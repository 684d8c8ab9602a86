// What the last call of the JPEG decoder had the library do: the pixels it
// delivered and the blocks its scans passed over while a multi-scan file
// was read. Rows filled in where the data ended are not counted. The tests
// bound it by the picture's area and the file's size.
#ifndef JPEGWORK_H
#define JPEGWORK_H

#include <stddef.h>
#include <stdint.h>

#include "decparam.h"

DECODER_API uint64_t jpeg_work(void);

// The histogram of an RGB picture as the decoder makes it (hist cleared
// first, the number of its colours in *pNcol): for a picture decoded
// without its colours counted.
DECODER_API void jpeg_countColours(const unsigned char *rgb, size_t pixels, uint16_t *hist, int32_t *pNcol);

#endif
