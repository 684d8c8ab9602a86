// The Exif orientation of a JPEG file and the turn of the decoded picture.
// The file may be anyone's: every field read is bounded by its segment,
// and only the first directory is read, so no link can make a loop.
#include <string.h>

#include "bytes.h"
#include "exif.h"
#include "vumex.h"

// ---- markers before the first scan ------------------------------------------------
#define JPEG_MARK 0xFF
#define JPEG_SOI 0xD8
#define JPEG_EOI 0xD9
#define JPEG_SOS 0xDA
#define JPEG_APP1 0xE1
#define JPEG_TEM 0x01
#define JPEG_RST0 0xD0
#define JPEG_RST7 0xD7

// An APP1 segment's body opens with this signature, then the TIFF block.
static const unsigned char ExifSignature[6] = {'E', 'x', 'i', 'f', 0, 0};

// ---- the TIFF block ------------------------------------------------------------------
#define TIFF_HEADER_BYTES 8
#define TIFF_MAGIC 42
#define TIFF_ENTRY_BYTES 12
#define TIFF_TYPE_SHORT 3
#define TIFF_TAG_ORIENTATION 0x0112

// The orientation in IFD0 of the TIFF block t[0 .. n).
static int tiffOrientation(const unsigned char *t, size_t n) {
  if (n < TIFF_HEADER_BYTES) return EXIF_TOP_LEFT;
  uint32_t (*u16)(const unsigned char *);
  uint32_t (*u32)(const unsigned char *);
  if (t[0] == 'I' && t[1] == 'I') {
    u16 = le16;
    u32 = le32;
  } else if (t[0] == 'M' && t[1] == 'M') {
    u16 = be16;
    u32 = be32;
  } else {
    return EXIF_TOP_LEFT;
  }
  if (u16(t + 2) != TIFF_MAGIC) return EXIF_TOP_LEFT;
  // The directory's offset may point anywhere, the header itself included;
  // compared before anything is added to it, so it cannot wrap.
  size_t ifd = u32(t + 4);
  if (ifd > n || n - ifd < 2) return EXIF_TOP_LEFT;
  size_t count = u16(t + ifd);
  size_t room = (n - ifd - 2) / TIFF_ENTRY_BYTES;
  // A directory cut short by the segment: the entries that are there.
  if (count > room) count = room;
  const unsigned char *e = t + ifd + 2;
  for (size_t i = 0; i < count; i++, e += TIFF_ENTRY_BYTES) {
    if (u16(e) != TIFF_TAG_ORIENTATION) continue;
    // One SHORT sits at the start of the entry's value field.
    if (u16(e + 2) != TIFF_TYPE_SHORT || u32(e + 4) != 1) return EXIF_TOP_LEFT;
    uint32_t v = u16(e + 8);
    return v >= EXIF_TOP_LEFT && v <= EXIF_LEFT_BOTTOM ? (int)v : EXIF_TOP_LEFT;
  }
  return EXIF_TOP_LEFT;
}

int exifOrientation(const unsigned char *data, size_t size) {
  if (!data || size < 4 || data[0] != JPEG_MARK || data[1] != JPEG_SOI) return EXIF_TOP_LEFT;
  size_t pos = 2;
  // Every step moves on by at least one byte.
  while (size - pos >= 2) {
    if (data[pos] != JPEG_MARK) return EXIF_TOP_LEFT;
    unsigned marker = data[pos + 1];
    if (marker == JPEG_MARK) {  // fill byte
      pos++;
      continue;
    }
    if (marker == JPEG_SOS || marker == JPEG_EOI) return EXIF_TOP_LEFT;
    if (marker == JPEG_TEM || marker == JPEG_SOI || (marker >= JPEG_RST0 && marker <= JPEG_RST7)) {
      pos += 2;
      continue;
    }
    if (size - pos < 4) return EXIF_TOP_LEFT;
    size_t len = be16(data + pos + 2);  // counts itself, not the marker
    if (len < 2 || len > size - pos - 2) return EXIF_TOP_LEFT;
    const unsigned char *body = data + pos + 4;
    size_t bodyLen = len - 2;
    if (marker == JPEG_APP1 && bodyLen >= sizeof ExifSignature && !memcmp(body, ExifSignature, sizeof ExifSignature))
      return tiffOrientation(body + sizeof ExifSignature, bodyLen - sizeof ExifSignature);
    pos += 2 + len;
  }
  return EXIF_TOP_LEFT;
}

// ---- the turn ------------------------------------------------------------------------------
// Each orientation as the stored pixel (x, y) finds its place: x and y
// first mirrored within the stored size, then exchanged.
struct Turn {
  unsigned char mirrorX, mirrorY, swap;
};
static const Turn Turns[EXIF_LEFT_BOTTOM + 1] = {
    {0, 0, 0},  // no orientation 0
    {0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {0, 1, 1}, {1, 1, 1}, {1, 0, 1},
};

// Palette pictures keep their palette before the pixels, one byte each.
#define GBUF_PALETTE_BYTES 1024
#define GBUF_INDEXED 1
#define RGB_BYTES 3
// Square tiles of the stored picture, so that the columns written for a
// quarter turn stay in the cache.
#define TURN_TILE 64

static int validTurn(int orientation) { return orientation > EXIF_TOP_LEFT && orientation <= EXIF_LEFT_BOTTOM; }

int exifSwapsSides(int orientation) { return validTurn(orientation) && Turns[orientation].swap; }

// The pixels of src (cx x cy, px bytes each, rows top first) into dst in
// their places for the orientation.
static void turnPixels(unsigned char *dst, const unsigned char *src, size_t cx, size_t cy, size_t px, int orientation) {
  const Turn &t = Turns[orientation];
  size_t outW = t.swap ? cy : cx;
  // Where the stored (0, 0) goes and how far one step along x and along y
  // moves it, in pixels of dst.
  auto place = [&](size_t x, size_t y) -> ptrdiff_t {
    size_t ux = t.mirrorX ? cx - 1 - x : x, uy = t.mirrorY ? cy - 1 - y : y;
    return t.swap ? (ptrdiff_t)(ux * outW + uy) : (ptrdiff_t)(uy * outW + ux);
  };
  ptrdiff_t base = place(0, 0);
  ptrdiff_t stepX = cx > 1 ? place(1, 0) - base : 0, stepY = cy > 1 ? place(0, 1) - base : 0;
  for (size_t ty = 0; ty < cy; ty += TURN_TILE) {
    size_t yEnd = cy - ty < TURN_TILE ? cy : ty + TURN_TILE;
    for (size_t tx = 0; tx < cx; tx += TURN_TILE) {
      size_t xEnd = cx - tx < TURN_TILE ? cx : tx + TURN_TILE;
      for (size_t y = ty; y < yEnd; y++) {
        const unsigned char *s = src + (y * cx + tx) * px;
        ptrdiff_t d = base + (ptrdiff_t)y * stepY + (ptrdiff_t)tx * stepX;
        for (size_t x = tx; x < xEnd; x++, s += px, d += stepX) memcpy(dst + (size_t)d * px, s, px);
      }
    }
  }
}

int orientPicture(int orientation) {
  if (!validTurn(orientation)) return 1;
  if (!HeaderOnly) {
    if (!Gbuf || FlGbuf == FLGBUF_NONE || CxOrg <= 0 || CyOrg <= 0) return 1;
    size_t head = FlGbuf == GBUF_INDEXED ? GBUF_PALETTE_BYTES : 0;
    size_t px = FlGbuf == GBUF_INDEXED ? 1 : RGB_BYTES;
    // The decoder allocated this much already, so the product fits.
    size_t bytes = head + (size_t)CxOrg * (size_t)CyOrg * px;
    unsigned char *turned = (unsigned char *)mymalloc(bytes);
    // A picture is never lost for want of the memory to turn it.
    if (!turned) return 0;
    memcpy(turned, Gbuf, head);
    turnPixels(turned + head, Gbuf + head, (size_t)CxOrg, (size_t)CyOrg, px, orientation);
    myfree(Gbuf);
    Gbuf = turned;
  }
  if (Turns[orientation].swap) {
    LONG cx = CxOrg;
    CxOrg = CyOrg;
    CyOrg = cx;
  }
  return 1;
}
