// The orientation a camera records in a JPEG's Exif block, and the turn
// of the decoded picture that shows it upright.
#ifndef EXIF_H
#define EXIF_H

#include <stddef.h>

// Exif orientations: where the stored picture's first row and first column
// belong when it is seen upright.
#define EXIF_TOP_LEFT 1      // as stored
#define EXIF_TOP_RIGHT 2     // mirrored left to right
#define EXIF_BOTTOM_RIGHT 3  // turned by 180 degrees
#define EXIF_BOTTOM_LEFT 4   // mirrored top to bottom
#define EXIF_LEFT_TOP 5      // transposed
#define EXIF_RIGHT_TOP 6     // to be turned 90 degrees clockwise
#define EXIF_RIGHT_BOTTOM 7  // transverse
#define EXIF_LEFT_BOTTOM 8   // to be turned 90 degrees counter-clockwise

// The orientation of the JPEG file in data[0 .. size): 1..8, and 1 when
// the file has no Exif block or a damaged one.
int exifOrientation(const unsigned char *data, size_t size);

// Whether the orientation exchanges width and height.
int exifSwapsSides(int orientation);

// Turns the decoded picture (Gbuf in any of its layouts, CxOrg x CyOrg)
// upright for the orientation; a header-only read gets the size alone.
// Returns 0 when the memory for the turn was refused (message 7 shown):
// the picture then stays as stored.
int orientPicture(int orientation);

#endif
