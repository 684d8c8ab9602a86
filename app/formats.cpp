// The table of picture formats: content tests, decoders, names and the
// file dialog's masks.
#include "formats.h"

static int isPic(const unsigned char *b, const char *) { return !mymemcmp(b, "PIC", 3); }
static int isPic2(const unsigned char *b, const char *) { return !mymemcmp(b, "P2DT", 4); }
static int isPi(const unsigned char *b, const char *) { return !mymemcmp(b, "Pi", 2); }
static int isMag(const unsigned char *b, const char *) { return !mymemcmp(b, "MAKI02  ", 8); }
// Start of image and the first byte of the next marker, whichever it is:
// cameras put Exif first, other writers Adobe or the tables.
static int isJpeg(const unsigned char *b, const char *) { return b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF; }
static int isBmp(const unsigned char *b, const char *) { return !mymemcmp(b, "BM", 2); }
static int isPnm(const unsigned char *b, const char *) { return b[0] == 'P' && b[1] >= '1' && b[1] <= '6'; }
// A C source has no signature: its extension says it.
static int isXbm(const unsigned char *, const char *ext) { return !mystrncmp(ext, "XBM", 3); }

// A host's block has no companion file to join.
static int decodePic(DecoderParams *dp, int hosted) { return hosted ? pic_decode(dp, PIC_WHOLE) : picJoin(dp); }
static int decodePic2(DecoderParams *dp, int) { return p2_decode(dp); }
static int decodePi(DecoderParams *dp, int) { return pi_decode(dp); }
static int decodeMag(DecoderParams *dp, int) { return mag_main(dp, Overlap); }
static int decodeJpeg(DecoderParams *dp, int) { return jpeg_main(dp, Filename); }
static int decodeBmp(DecoderParams *dp, int) { return bmp_main(dp, Filename); }
static int decodePnm(DecoderParams *dp, int) { return ppm_decode(dp); }
static int decodeXbm(DecoderParams *dp, int) { return xbm_decode(dp); }

static const char *const PicMasks[] = {"*.PIC (PIC)", nullptr};
static const char *const Pic2Masks[] = {"*.P2 (PIC2)", nullptr};
static const char *const PiMasks[] = {"*.PI (Pi)", nullptr};
static const char *const MagMasks[] = {"*.MAG (MAG)", nullptr};
static const char *const JpegMasks[] = {"*.JPG (JPEG)", nullptr};
static const char *const BmpMasks[] = {"*.BMP (Bitmap)", nullptr};
static const char *const PnmMasks[] = {"*.PPM (portable pixmap)", "*.PGM (portable graymap)",
                                       "*.PBM (portable bitmap)", nullptr};
static const char *const XbmMasks[] = {"*.XBM (X window bitmap)", nullptr};

// PIC2's signature starts like a text graymap's: it is tried first.
const PictureFormat PictureFormats[] = {
    {FT_PIC, "PIC", PicMasks, isPic, decodePic},
    {FT_PIC2, "PIC2", Pic2Masks, isPic2, decodePic2},
    {FT_PI, "Pi", PiMasks, isPi, decodePi},
    {FT_MAG, "MAG", MagMasks, isMag, decodeMag},
    {FT_JPEG, "JPEG", JpegMasks, isJpeg, decodeJpeg},
    {FT_BMP, "BitMap", BmpMasks, isBmp, decodeBmp},
    {FT_BMPARRAY, "BitMapArray", nullptr, nullptr, nullptr},
    {FT_PPM, "Portable (bit/gray/pix)map", PnmMasks, isPnm, decodePnm},
    {FT_XBM, "X window BitMap", XbmMasks, isXbm, decodeXbm},
};
const size_t PictureFormatCount = sizeof PictureFormats / sizeof PictureFormats[0];

const PictureFormat *formatOf(USHORT type) {
  for (const PictureFormat &f : PictureFormats)
    if (f.type == type) return &f;
  return nullptr;
}

// Codes without a row (none, and those no decoder sets) show nothing.
const char *filetypeName(USHORT type) {
  const PictureFormat *f = formatOf(type);
  return f ? f->name : "";
}
