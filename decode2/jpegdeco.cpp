// VUMEXDE2: JPEG pictures (JFIF, Exif or with no application marker)
// through libjpeg. The module supplies the library with the whole file's
// bytes from memory, turns the library's messages into the program's message
// boxes and has the library write its rows into Gbuf.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include <jpeglib.h>
#include <jerror.h>

#include "decfail.h"
#include "decparam.h"
#include "jpegwork.h"
#include "vumexlib.h"

// ---- message table ----------------------------------------------------------
// The templates of the library release this module is built against, in its
// code order. Its two identification entries name texts the library keeps to
// itself; placeholder words stand in for them.
#define JVERSION "version"
#define JCOPYRIGHT_SHORT "copyright"

// Entries are zero-padded to a fixed width: 70 bytes, or more when a
// template of this release is longer.
static constexpr size_t JPEG_MSGWIDTH = std::max({
    (size_t)70,
#define JMESSAGE(code, string) sizeof(string),
#include <jerror.h>
});

#define JMESSAGE(code, string) string,
static const char jpeg_ErrMsg[][JPEG_MSGWIDTH] = {
#include <jerror.h>
};
static constexpr int JPEG_NMSG = (int)(sizeof jpeg_ErrMsg / sizeof jpeg_ErrMsg[0]);
static_assert(JPEG_NMSG == JMSG_LASTMSGCODE, "message table out of step with the library's codes");

#undef JVERSION
#undef JCOPYRIGHT_SHORT

// ---- working state of one call (the module is not reentrant) ----------------
typedef struct {
  struct jpeg_source_mgr pub;
} jpeg_MemSrc;

// What the data source hands out once the file is used up.
static const JOCTET FakeEOI[2] = {0xFF, (JOCTET)JPEG_EOI};

// Cleared at the entry.
static struct JpegState {
  DecodeFail fail;
  DecoderParams *dp;
  struct jpeg_decompress_struct cinfo;
  struct jpeg_error_mgr jerr;
  int cinfoLive;  // cinfo created and not yet destroyed
  jpeg_MemSrc *src;
  unsigned char *scanline;  // the library's CMYK rows, before they become RGB
  // Codes already shown as warnings in this call: a damaged file repeats
  // the same complaint for every marker or restart interval.
  unsigned char warnShown[JPEG_NMSG];
  struct jpeg_progress_mgr progress;
  int readFailed;                    // the file gave nothing; said so already
  int dataEnded;                     // the source has run dry
  int scanEnded;                     // no more of the picture's data can come
  JDIMENSION endRow;                 // the iMCU row being read then
  int absorbing;                     // the library reads a multi-scan file
  uint64_t visits, visitBudget;      // blocks passed over by its scans
  uint64_t work;                     // pixels delivered and blocks visited
} Jpg;

// Pixels are counted per colour key in two private tables, alternate
// pixels in each, so that runs of one colour do not wait on their own
// stores; the histogram is made from the counts when the picture is
// complete. Apart from the call's state, which is cleared at every entry:
// a decode that counts nothing never touches them.
static uint32_t KeyCount[2][32768];

// ---- error manager ---------------------------------------------------------------
static void jpeg_void1(j_common_ptr) {}
static void jpeg_void1(j_decompress_ptr) {}

// The detail text: the code and its template as stored, parameters unfilled.
static void jpeg_formatMsg(j_common_ptr cinfo, char *buffer) {
  int code = cinfo->err->msg_code;
  const char *t = code >= 0 && code < JPEG_NMSG ? jpeg_ErrMsg[code] : jpeg_ErrMsg[0];
  mysnprintf(buffer, JMSG_LENGTH_MAX, "%d(%s)", code, t);
}

static void jpeg_release(void) {
  Jpg.dp->pfnFree(Jpg.scanline);
  Jpg.dp->pfnFree(Jpg.src);
  Jpg.scanline = nullptr;
  Jpg.src = nullptr;
}

// Everything is released and the call returns 0.
static void jpeg_failFree(void) {
  *Jpg.dp->pCondition = COND_IDLE;
  if (Jpg.cinfoLive) {
    jpeg_destroy_decompress(&Jpg.cinfo);
    Jpg.cinfoLive = 0;
  }
  jpeg_release();
}

// The module's own errors.
static void jpeg_error(uint16_t id) { decodeFailText(&Jpg.fail, id, nullptr); }

// The library's errors: its message as the detail of message 3.
static void jpeg_error4lib(j_common_ptr cinfo) {
  char detail[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, detail);
  decodeFailText(&Jpg.fail, MES_LOAD_FAILED, detail);
}

static void jpeg_scanEnded(j_decompress_ptr cinfo);

static void jpeg_emitMsg(j_common_ptr cinfo, int level) {
  if (level > 0) return;
  char detail[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, detail);
  if (level < 0) {
    cinfo->err->num_warnings++;
    // Past the end of the data every complaint is about the end marker
    // put there; the end itself has been reported.
    if (Jpg.dataEnded) return;
    int code = cinfo->err->msg_code;
    // The end of the image inside the picture's data: the file holds no
    // more of it, and the library would make the rest from nothing.
    if (code == JWRN_HIT_MARKER && cinfo->is_decompressor && ((j_decompress_ptr)cinfo)->unread_marker == JPEG_EOI)
      jpeg_scanEnded((j_decompress_ptr)cinfo);
    if (code >= 0 && code < JPEG_NMSG) {
      if (Jpg.warnShown[code]) return;
      Jpg.warnShown[code] = 1;
    }
    Jpg.dp->pfnErrorMes(MES_BAD_DATA, detail);
  } else {
    Jpg.dp->pfnErrorMes(20, detail);
  }
}

// Every scan of a multi-scan file passes over the whole picture, and a scan
// header costs a dozen bytes: a small hostile file of thousands of scans
// keeps the decoder busy for minutes. Real files have a few dozen at most;
// the bound is the one libjpeg-turbo's own TurboJPEG interface uses.
#define JPEG_MAXSCANS 500
// Far fewer scans over a large picture still cost many times its decoding:
// the blocks that all scans visit are bounded by a number of passes over
// the picture's blocks (common files make about ten, some of a single
// component), and for small pictures by the cost of the most scans.
#define JPEG_MAXPASSES 48
#define JPEG_MINVISITS (1u << 20)

// Rows asked of the library at a time: an iMCU row of the tallest sampling
// (four times eight), so that one call can hand out all rows it has ready.
#define JPEG_ROWSPERCALL 32

static void jpeg_progress(j_common_ptr cinfo) {
  if (!cinfo->is_decompressor) return;
  j_decompress_ptr d = (j_decompress_ptr)cinfo;
  if (d->input_scan_number > JPEG_MAXSCANS) jpeg_error(MES_UNSUPPORTED);
  // Called before each iMCU row of a scan is read.
  if (Jpg.absorbing && d->comps_in_scan > 0) {
    uint64_t rows = d->comps_in_scan == 1 ? (uint64_t)d->cur_comp_info[0]->v_samp_factor : 1;
    uint64_t blocks = (uint64_t)d->MCUs_per_row * (uint64_t)d->blocks_in_MCU * rows;
    Jpg.visits += blocks;
    Jpg.work += blocks;
    if (Jpg.visits > Jpg.visitBudget) jpeg_error(MES_UNSUPPORTED);
  }
}

// A multi-scan file keeps all its coefficients, two bytes a sample, for the
// whole picture; a header of a few bytes can ask for many gigabytes. The
// library gets what the largest picture allowed needs (four full-size
// components, with the blocks' edges), never more than this; past it the
// library wants a backing store, which it does not have, and stops with its
// own error.
#define JPEG_MAXMEM (1L << 30)
#define JPEG_MEMPERPIXEL 9
#define JPEG_MEMBASE (16L << 20)

static long jpeg_memCap(void) {
  uint64_t per = Jpg.dp->maxPixels;
  if (per > (uint64_t)JPEG_MAXMEM / JPEG_MEMPERPIXEL) return JPEG_MAXMEM;
  uint64_t cap = (uint64_t)JPEG_MEMBASE + per * JPEG_MEMPERPIXEL;
  return cap < (uint64_t)JPEG_MAXMEM ? (long)cap : JPEG_MAXMEM;
}

// ---- memory data source ------------------------------------------------------------
// Where the picture's data ended is noted so that decoding stops there.
static void jpeg_scanEnded(j_decompress_ptr cinfo) {
  if (Jpg.scanEnded) return;
  Jpg.scanEnded = 1;
  Jpg.endRow = cinfo->input_iMCU_row;
}

// Past the end of the data the library gets end-of-image markers, as from its
// own file source, so it never reads outside the buffer. The end is said
// once.
static boolean jpeg_void2(j_decompress_ptr cinfo) {
  jpeg_scanEnded(cinfo);
  if (!Jpg.dataEnded) {
    Jpg.dataEnded = 1;
    if (!Jpg.readFailed) decodeFail(&Jpg.fail, MES_PAST_END, 1);
  }
  cinfo->src->next_input_byte = FakeEOI;
  cinfo->src->bytes_in_buffer = sizeof FakeEOI;
  return TRUE;
}

static void jpeg_skipData(j_decompress_ptr cinfo, long n) {
  struct jpeg_source_mgr *s = cinfo->src;
  if (n <= 0) return;
  if ((unsigned long)n > s->bytes_in_buffer) {
    // Skipping off the end: what is left goes, and the next read ends the
    // stream.
    s->next_input_byte += s->bytes_in_buffer;
    s->bytes_in_buffer = 0;
    return;
  }
  s->next_input_byte += n;
  s->bytes_in_buffer -= (size_t)n;
}

// Installs the source over the file's bytes; returns 1, or fails the call.
static int jpeg_initFileRead(j_decompress_ptr cinfo) {
  Jpg.src = (jpeg_MemSrc *)Jpg.dp->pfnMalloc(sizeof(jpeg_MemSrc));
  if (!Jpg.src) jpeg_error(MES_NO_MEMORY);
  size_t got = Jpg.dp->size;
  if (!got) {
    // Decoding goes on with nothing; the library then stops with its own
    // error.
    Jpg.readFailed = 1;
    decodeFail(&Jpg.fail, MES_LOAD_FAILED, 1);
  }
  Jpg.src->pub.next_input_byte = got ? Jpg.dp->data : FakeEOI;
  Jpg.src->pub.bytes_in_buffer = got;
  Jpg.src->pub.init_source = jpeg_void1;
  Jpg.src->pub.fill_input_buffer = jpeg_void2;
  Jpg.src->pub.skip_input_data = jpeg_skipData;
  Jpg.src->pub.resync_to_restart = jpeg_resync_to_restart;
  Jpg.src->pub.term_source = jpeg_void1;
  cinfo->src = &Jpg.src->pub;
  return 1;
}

// ---- pixels -----------------------------------------------------------------------------
static inline unsigned jpeg_key(unsigned r, unsigned g, unsigned b) {
  return ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
}

// Pixels of red, green, blue, counted.
static void jpeg_countRgb(const unsigned char *in, size_t n) {
  uint32_t *c0 = KeyCount[0], *c1 = KeyCount[1];
  size_t x = 0;
  for (; x + 1 < n; x += 2, in += 6) {
    c0[jpeg_key(in[0], in[1], in[2])]++;
    c1[jpeg_key(in[3], in[4], in[5])]++;
  }
  if (x < n) c0[jpeg_key(in[0], in[1], in[2])]++;
}

// CMYK as such files store it, inverted: each stored value is already 255
// minus the ink, so red is C times K.
static void jpeg_cmykToRgb(unsigned char *out, const unsigned char *in, size_t n) {
  for (size_t x = 0; x < n; x++, in += 4, out += 3) {
    unsigned k = in[3];
    out[0] = (unsigned char)(in[0] * k / 255);
    out[1] = (unsigned char)(in[1] * k / 255);
    out[2] = (unsigned char)(in[2] * k / 255);
  }
}

// The histogram as counting pixel by pixel leaves it, from a cleared table:
// an entry runs up to 65535, wraps to 0xFF00 and goes on from there.
static void jpeg_makeHist(uint16_t *hist, int32_t *pNcol) {
  int32_t ncol = 0;
  for (int k = 0; k < 32768; k++) {
    uint64_t n = (uint64_t)KeyCount[0][k] + KeyCount[1][k];
    if (!n) continue;
    ncol++;
    hist[k] = n <= 0xFFFF ? (uint16_t)n : (uint16_t)(0xFF00 + (n - 0x10000) % 0x100);
  }
  *pNcol = ncol;
}

DECODER_API void jpeg_countColours(const unsigned char *rgb, size_t pixels, uint16_t *hist, int32_t *pNcol) {
  // A picture has fewer than 2^32 pixels (its sides are 16-bit), so no
  // entry of the tables can wrap.
  memset(KeyCount, 0, sizeof KeyCount);
  memset(hist, 0, 32768 * sizeof *hist);
  jpeg_countRgb(rgb, pixels);
  jpeg_makeHist(hist, pNcol);
}

// Rows from y on where the data ended before them: the library's level for
// blocks without data (mid grey, through the colour conversion), counted
// when asked.
static void jpeg_fillRest(unsigned char *out, JDIMENSION y, JDIMENSION w, JDIMENSION h, int comps, int count) {
  if (y >= h) return;
  unsigned char in[4] = {CENTERJSAMPLE, CENTERJSAMPLE, CENTERJSAMPLE, CENTERJSAMPLE};
  // YCCK is delivered as CMYK: 255 minus the luma for C, M and Y.
  if (Jpg.cinfo.jpeg_color_space == JCS_YCCK) in[0] = in[1] = in[2] = MAXJSAMPLE - CENTERJSAMPLE;
  size_t rowOut = (size_t)w * 3;
  unsigned char *row = out + (size_t)y * rowOut;
  if (comps == 3) mymemcpy(row, in, 3);
  else jpeg_cmykToRgb(row, in, 1);
  unsigned key = jpeg_key(row[0], row[1], row[2]);
  for (JDIMENSION x = 1; x < w; x++) mymemcpy(row + 3 * (size_t)x, row, 3);
  for (JDIMENSION r = y + 1; r < h; r++) mymemcpy(out + (size_t)r * rowOut, row, rowOut);
  if (count) KeyCount[0][key] += (uint32_t)((uint64_t)w * (h - y));
}

DECODER_API uint64_t jpeg_work(void) { return Jpg.work; }

// ---- entry --------------------------------------------------------------------------------
DECODER_API int jpeg_main(DecoderParams *dp, const char *) {
  // Cleared in place: the record is too large for a temporary on the stack.
  memset(&Jpg, 0, sizeof Jpg);
  Jpg.dp = dp;
  decodeFailFor(&Jpg.fail, dp, jpeg_failFree);
  if (setjmp(Jpg.fail.jump)) return 0;
  if (decodeReadFault(dp)) return 0;

  const char *slash = mystrrchr(dp->filename, '/');
  mysnprintf(dp->title, 384, "%s - %s -", dp->titleApp, slash ? slash + 1 : dp->filename);
  dpClearHistogram(dp);
  *dp->pN_colors_o = 0;

  Jpg.jerr.error_exit = jpeg_error4lib;
  Jpg.jerr.emit_message = jpeg_emitMsg;
  Jpg.jerr.output_message = jpeg_void1;
  Jpg.jerr.format_message = jpeg_formatMsg;
  Jpg.jerr.reset_error_mgr = jpeg_void1;
  Jpg.jerr.jpeg_message_table = nullptr;
  Jpg.cinfo.err = &Jpg.jerr;
  jpeg_create_decompress(&Jpg.cinfo);
  Jpg.cinfoLive = 1;
  Jpg.progress.progress_monitor = jpeg_progress;
  Jpg.cinfo.progress = &Jpg.progress;
  Jpg.cinfo.mem->max_memory_to_use = jpeg_memCap();
  jpeg_initFileRead(&Jpg.cinfo);

  jpeg_read_header(&Jpg.cinfo, TRUE);
  JDIMENSION w = Jpg.cinfo.image_width, hgt = Jpg.cinfo.image_height;
  // Grey comes out as RGB from the library; four-colour files come out as
  // CMYK and are turned into RGB here. Anything else has no colours to show.
  int comps;
  switch (Jpg.cinfo.jpeg_color_space) {
  case JCS_GRAYSCALE:
    Jpg.cinfo.out_color_space = JCS_RGB;
    comps = 3;
    break;
  case JCS_YCbCr:
  case JCS_RGB:
    comps = 3;
    break;
  case JCS_CMYK:
  case JCS_YCCK:
    Jpg.cinfo.out_color_space = JCS_CMYK;
    comps = 4;
    break;
  default:
    jpeg_error(MES_UNSUPPORTED);
    return 0;
  }
  // Refused before anything of the picture shown changes.
  if (!dp->headerOnly && !dpPictureFits(dp, w, hgt)) jpeg_error(MES_NO_MEMORY);
  *dp->pCxOrg = (int32_t)w;
  *dp->pCyOrg = (int32_t)hgt;
  dp->info1[0] = 0;
  dp->info2[0] = 0;
  mystrlcpy(dp->author, "(N.A.)", 40);
  *dp->pComment = 0;
  *dp->pFiletype = FT_JPEG;
  if (dp->headerOnly) {
    jpeg_destroy_decompress(&Jpg.cinfo);
    Jpg.cinfoLive = 0;
    jpeg_release();
    return 1;
  }
  *dp->pCndit_p2 = (int32_t)hgt;
  *dp->pCndit_p = 0;
  *dp->pCondition = COND_DECODING;

  uint64_t frameBlocks = 0;
  for (int c = 0; c < Jpg.cinfo.num_components; c++)
    frameBlocks += (uint64_t)Jpg.cinfo.comp_info[c].width_in_blocks * Jpg.cinfo.comp_info[c].height_in_blocks;
  Jpg.visitBudget = frameBlocks * JPEG_MAXPASSES;
  if (Jpg.visitBudget < JPEG_MINVISITS) Jpg.visitBudget = JPEG_MINVISITS;

  // Sizes come from 16-bit fields, so the products fit in 64 bits.
  uint64_t rowIn = (uint64_t)w * (uint64_t)comps;
  uint64_t rowOut = (uint64_t)w * 3u;
  uint64_t total = rowOut * (uint64_t)hgt;
  if (total > SIZE_MAX) jpeg_error(MES_NO_MEMORY);
  // RGB rows are written by the library where they belong; CMYK ones pass
  // through a row of their own.
  if (comps == 4) {
    Jpg.scanline = (unsigned char *)dp->pfnMalloc((size_t)rowIn);
    if (!Jpg.scanline) jpeg_error(MES_NO_MEMORY);
  }
  if (*dp->ppGbuf) dp->pfnFree(*dp->ppGbuf);
  *dp->ppGbuf = (unsigned char *)dp->pfnMalloc((size_t)total);
  if (!*dp->ppGbuf) jpeg_error(MES_NO_MEMORY);
  Jpg.absorbing = 1;
  jpeg_start_decompress(&Jpg.cinfo);
  Jpg.absorbing = 0;
  *dp->pFlGbuf = FLGBUF_RGB;
  // Touching its pages one at a time, row by row, would cost a fifth of
  // the whole decode.
  myprefault(*dp->ppGbuf, (size_t)total);
  if (Jpg.cinfo.output_components != comps || Jpg.cinfo.output_width != w) jpeg_error(MES_UNSUPPORTED);
  unsigned char *out = *dp->ppGbuf;
  int count = !dp->noColourCount;
  if (count) memset(KeyCount, 0, sizeof KeyCount);
  JSAMPROW rows[JPEG_ROWSPERCALL];
  JDIMENSION perCall = comps == 3 ? JPEG_ROWSPERCALL : 1;
  // A file of one scan is decoded as its rows are read: once its data has
  // ended, the library is asked only for the rest of the iMCU row it was
  // reading, whose last rows may take their colours from the next. A
  // multi-scan file has been read whole by now.
  int oneScan = !jpeg_has_multiple_scans(&Jpg.cinfo);
  JDIMENSION stopRow = hgt;
  while (Jpg.cinfo.output_scanline < stopRow) {
    JDIMENSION y = Jpg.cinfo.output_scanline;
    unsigned char *at = out + (size_t)y * (size_t)rowOut;
    JDIMENSION ask = std::min(perCall, stopRow - y);
    if (comps == 3)
      for (JDIMENSION r = 0; r < ask; r++) rows[r] = at + (size_t)r * (size_t)rowOut;
    else
      rows[0] = Jpg.scanline;
    // The source never suspends; a call that gave no row would loop here.
    JDIMENSION got = jpeg_read_scanlines(&Jpg.cinfo, rows, ask);
    if (got < 1 || got > ask) jpeg_error(MES_LOAD_FAILED);
    *dp->pCndit_p += (int32_t)got;
    Jpg.work += (uint64_t)w * got;
    if (comps == 4) jpeg_cmykToRgb(at, Jpg.scanline, w);
    if (Jpg.scanEnded && oneScan && stopRow == hgt) {
      uint64_t end = ((uint64_t)Jpg.endRow + 1) * (uint64_t)Jpg.cinfo.max_v_samp_factor * (uint64_t)Jpg.cinfo.min_DCT_scaled_size;
      if (end < hgt) stopRow = (JDIMENSION)end;
    }
    if (count && y < stopRow) jpeg_countRgb(at, (size_t)w * (std::min(y + got, stopRow) - y));
  }
  // A call hands out rows of one iMCU row at most, so none came past the
  // stop; were there any, they are filled as the rows after it.
  JDIMENSION done = std::min(Jpg.cinfo.output_scanline, stopRow);
  if (done < hgt) {
    jpeg_fillRest(out, done, w, hgt, comps, count);
    *dp->pCndit_p = (int32_t)hgt;
  } else {
    jpeg_finish_decompress(&Jpg.cinfo);
  }
  if (count) jpeg_makeHist(dp->cmapOrg, dp->pN_colors_o);
  jpeg_destroy_decompress(&Jpg.cinfo);
  Jpg.cinfoLive = 0;
  jpeg_release();
  return 1;
}
