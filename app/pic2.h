// Between the PIC2 container (pic2deco.cpp) and the decoder of the coded
// stream of its "P2SS" blocks (pic2lib.cpp).
#ifndef PIC2_H
#define PIC2_H

#include "bytes.h"
#include "vumex.h"

// A warning that a file shows at most once, however many blocks cause it.
void p2_Warn(int n);

// Coded stream of one "P2SS" block. block points at the block's kind; the
// stream may be read up to end (the end of the file data), never further.
// Returns 0 when the block cannot be decoded (its message is shown).
int p2_SSInit(int depth, const unsigned char *block, const unsigned char *end);
// Decodes line y of a block w wide and h high; *line gets w colour values
// 0x00RRGGBB, valid until the next call. Returns y.
int p2_SSLineDecode(int y, int w, int h, const ULONG **line);
void p2_SSEnd(void);
// Clears the block state at the decoder's entry.
void p2_SSReset(void);
// Non-zero once the stream has been fed so many zero bits past the end of
// the file that what follows cannot be picture data any more.
int p2_SSExhausted(void);

int p2_ArthDecoBit(int k);
int p2_ArthDecoN(int k);
int p2_GetNum15(int k, int p);
int p2_GetNum24(int k, int p);

#endif
