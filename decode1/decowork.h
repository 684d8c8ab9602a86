// What the last call of each decoder of this module took from its data:
// the pixels it made from it and the codes it read. Pixels filled in where
// the data ended are not counted. The tests bound it by the picture's area
// and the file's size.
#ifndef DECOWORK_H
#define DECOWORK_H

#include <stdint.h>

#include "decparam.h"

DECODER_API uint64_t bmp_work(void);
DECODER_API uint64_t mag_work(void);

#endif
