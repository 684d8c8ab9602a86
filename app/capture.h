// Screen capture and Paste: pictures that come as bitmaps instead of files.
#ifndef CAPTURE_H
#define CAPTURE_H

#include "pmwin.h"

// Commands 624 (all), 625 (region) and 626 (the region's first click, the
// position relative to the client in mp2).
MRESULT procCapture(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
// Command 613: the clipboard's bitmap becomes the picture.
void procPaste(void);
// True when the clipboard holds a bitmap.
int clipboardHasBitmap(void);

// The display depth for a colour count: d with 2^d == colors, 1..24; 0 when none.
int captureDepth(LONG colors);
// The bits per pixel of a capture on that display: 1, 4, 8 or 24; 0 when
// the count is no depth.
int captureBits(LONG colors);
// A bitmap file image of cx x cy at d bits per pixel from 24-bit rows
// (B G R, bottom first, rows of stride bytes); pixels start at offBits
// (78 or 1102), colours used as given. Colour values of up to 8 bits are
// the nearest of the first 2^d display colours. mymalloc'd; nullptr after
// message 7 or for a depth it cannot write.
unsigned char *makeBitmapImage(LONG cx, LONG cy, int d, ULONG offBits, ULONG clrUsed, const unsigned char *bgr,
                               size_t stride);

#endif
