// libvumexcodec: the viewer's load path and display conversion behind a C
// interface. The program keeps one image state per process, so every call
// that touches it holds CodecLock; the decoders' messages go to a responder
// that records them instead of a box or stderr.
#include "vumexcodec.h"

#include <string.h>

#include <atomic>
#include <mutex>
#include <string>

#include "vumex.h"

struct vx_picture {
  unsigned flags;
  // The caller's block, read in place, or none: the file at path.
  const unsigned char *data;
  size_t size;
  int inMemory;
  char path[CCHMAXPATH];   // the file, or the name a block goes by
  uint64_t maxPixels;      // the picture limit when it was opened
  int format;
  uint32_t storedW, storedH;
  uint32_t shownW, shownH;
  uint32_t aspectNum, aspectDen;
  std::string comment, author;
};

namespace {

std::mutex CodecLock;
std::atomic<uint64_t> LimitPixels{DEFAULT_MAX_PIXELS};
thread_local std::string LastMessage;

// Message ids the error codes are told by: those of the string table.
const USHORT MES_FIRST = 1, MES_LAST = 19;

// The aspect field's unit: a stored pixel is Aspect / ASPECT_UNIT as wide
// as high.
const LONG ASPECT_UNIT = 2048;
// The 24-bit display bitmap's header before its rows.
const size_t BMP24_BITS = 78;
const size_t GBUF_PALETTE_BYTES = 1024;
const char NO_AUTHOR[] = "(N.A.)";
// The name a memory block goes by in titles: no extension, so never an XBM.
const char MEMORY_NAME[] = "memory";
// The notes of a message after which the work went on, in either language.
const char *const GO_ON_NOTES[] = {GO_ON_NOTE_JA, GO_ON_NOTE_EN};

// What the responder saw during one call (CodecLock held).
struct CallMessages {
  std::string first;  // the first error's text
  USHORT firstId;     // its id, 0 when none
};
CallMessages Seen;

USHORT messageId(const char *text) {
  for (USHORT id = MES_FIRST; id <= MES_LAST; id++) {
    char s[1024];
    if (!WinLoadString(0, NULLHANDLE, id, sizeof s, s) || !s[0]) continue;
    size_t n = strlen(s);
    if (!strncmp(text, s, n)) return id;
  }
  return 0;
}

// The decoders' notes that work goes on are no failure.
int isWarning(USHORT id, const char *text) {
  if (id == MES_PAST_END || id == MES_BAD_DATA) return 1;
  for (const char *note : GO_ON_NOTES)
    if (strstr(text, note)) return 1;
  return 0;
}

ULONG respond(PCSZ text, PCSZ, ULONG style, void *) {
  USHORT id = messageId(text);
  if (!Seen.firstId && !isWarning(id, text)) {
    Seen.first = text;
    Seen.firstId = id ? id : MES_LOAD_FAILED;
  }
  // A question gets the answer that stops before a risk.
  if ((style & 0x0F) == MB_YESNO || (style & 0x0F) == MB_YESNOCANCEL) return MBID_NO;
  return MBID_OK;
}

// Holds CodecLock and the responder for one call; the calling thread's
// message is set when it ends.
struct Call {
  std::lock_guard<std::mutex> hold{CodecLock};
  Call() {
    Seen.first.clear();
    Seen.firstId = 0;
    pmSetMessageBoxResponder(respond, nullptr);
  }
  ~Call() { pmSetMessageBoxResponder(nullptr, nullptr); }
};

int fail(int code, const std::string &text) {
  LastMessage = text;
  return code;
}

std::string messageText(USHORT id, const char *extra) {
  char s[1024];
  WinLoadString(0, NULLHANDLE, id, sizeof s, s);
  std::string t = s;
  if (extra) t += std::string("\n") + extra;
  return t;
}

uint64_t pixels(LONG cx, LONG cy) { return cx > 0 && cy > 0 ? (uint64_t)cx * (uint64_t)cy : 0; }

// The failure of a load, from the first message it gave.
int loadFailure(uint64_t limit) {
  if (!Seen.firstId) return fail(VX_ERR_DATA, messageText(MES_LOAD_FAILED, nullptr));
  int code;
  switch (Seen.firstId) {
  case MES_OPEN_FAILED:
  case MES_DRIVE_NOT_READY: code = VX_ERR_OPEN; break;
  case MES_NOT_PIC:
  case MES_UNSUPPORTED: code = VX_ERR_FORMAT; break;
  case MES_NO_MEMORY: code = pixels(CxOrg, CyOrg) > limit ? VX_ERR_TOO_LARGE : VX_ERR_MEMORY; break;
  default: code = VX_ERR_DATA; break;
  }
  return fail(code, Seen.first);
}

// The big blocks of the last picture go as soon as it is copied out.
void releasePicture(void) {
  myfree(Gbuf);
  Gbuf = nullptr;
  FlGbuf = 0;
  myfree(Vbuf);
  Vbuf = nullptr;
  FlVbuf = 0;
  myfree(Com_text);
  Com_text = nullptr;
  Comment = 0;
}

// The settings of one load: the viewer's 16M colours without gamma, halves
// joined only for a shown picture opened by its name.
int runLoad(const vx_picture *p, ULONG headerOnly) {
  releasePicture();
  MaxColor = MAXCOLOR_16M;
  View = VIEW_PLAIN;
  Systemcolor = 0;
  FlGamma = 0;
  FitSide = 0;
  X68kDir = 1;
  Overlap = 0;
  Join = (USHORT)(p->flags == VX_SHOWN && !p->inMemory);
  MaxPixels = p->maxPixels;
  HeaderOnly = headerOnly;
  CxOrg = CyOrg = 0;
  Aspect = 0;
  mystrlcpy(Author, NO_AUTHOR, sizeof Author);
  mystrlcpy(Filename, p->path, sizeof Filename);
  mystrlcpy(FilenameOpen, p->path, sizeof FilenameOpen);
  Nofile = 0;
  Condition = COND_REQUESTED;
  int ok = p->inMemory ? loadRunMemory(p->path, p->data, p->size) : loadRun(p->path);
  HeaderOnly = 0;
  return ok;
}

uint32_t gcd(uint32_t a, uint32_t b) {
  while (b) {
    uint32_t t = a % b;
    a = b;
    b = t;
  }
  return a;
}

// Reads the header into p; the caller holds the call.
int openHeader(vx_picture *p) {
  if (!vumexInitState()) return fail(VX_ERR_MEMORY, messageText(MES_NO_MEMORY, nullptr));
  if (!p->inMemory) {
    int h = myopen(p->path, MYO_RDONLY, 0);
    unsigned char probe;
    int got = h >= 0 ? myread(h, &probe, 1) : -1;
    if (h >= 0) myclose(h);
    if (got < 0) return fail(VX_ERR_OPEN, messageText(MES_OPEN_FAILED, p->path));
  }
  USHORT type = p->inMemory ? checkFiletypeOf(p->path, p->data, p->size) : checkFiletype(p->path);
  if (type == FT_NONE) return fail(VX_ERR_FORMAT, messageText(MES_UNSUPPORTED, nullptr));
  if (!runLoad(p, 1)) {
    int rc = loadFailure(p->maxPixels);
    releasePicture();
    return rc;
  }
  if (!pictureFits(CxOrg, CyOrg) || CxOrg > 0x7FFFFFFF || CyOrg > 0x7FFFFFFF) {
    releasePicture();
    return fail(VX_ERR_TOO_LARGE, messageText(MES_NO_MEMORY, nullptr));
  }
  p->format = Filetype;
  p->storedW = (uint32_t)CxOrg;
  p->storedH = (uint32_t)CyOrg;
  // The size make_bmp gives the shown picture.
  LONG cx = CxOrg, cy = CyOrg;
  p->aspectNum = p->aspectDen = 1;
  if (Aspect > 0) {
    long long v;
    if (X68kDir) {
      v = (long long)CxOrg * Aspect / ASPECT_UNIT;
      cx = v > 0x7FFFFFFF ? 0 : (LONG)v;
    } else {
      v = (long long)CyOrg * ASPECT_UNIT / Aspect;
      cy = v > 0x7FFFFFFF ? 0 : (LONG)v;
    }
    uint32_t g = gcd((uint32_t)Aspect, (uint32_t)ASPECT_UNIT);
    p->aspectNum = (uint32_t)Aspect / g;
    p->aspectDen = (uint32_t)ASPECT_UNIT / g;
  }
  if (p->flags == VX_SHOWN) {
    if (cx < 1 || cy < 1) {
      releasePicture();
      return fail(VX_ERR_DATA, messageText(MES_CONVERT_ERROR, nullptr));
    }
    p->shownW = (uint32_t)cx;
    p->shownH = (uint32_t)cy;
  } else {
    p->shownW = p->storedW;
    p->shownH = p->storedH;
  }
  p->comment = Comment && Com_text ? Com_text : "";
  p->author = strcmp(Author, NO_AUTHOR) ? Author : "";
  releasePicture();
  return VX_OK;
}

vx_picture *newPicture(unsigned flags) {
  vx_picture *p = new (std::nothrow) vx_picture();
  if (!p) return nullptr;
  p->flags = flags;
  p->maxPixels = LimitPixels;
  return p;
}

// A failure before the header is read, with the viewer's message.
int failOpen(vx_picture *p, int code, USHORT message) {
  vx_close(p);
  Call call;
  if (!vumexInitState()) return fail(code, "");
  return fail(code, messageText(message, nullptr));
}

int finishOpen(vx_picture *p, vx_picture **out) {
  int rc;
  {
    Call call;
    rc = openHeader(p);
  }
  if (rc != VX_OK) {
    vx_close(p);
    return rc;
  }
  *out = p;
  LastMessage.clear();
  return VX_OK;
}

// Copies the display bitmap (bottom row first, B G R) into rgb.
void copyShown(uint8_t *rgb, size_t stride) {
  const unsigned char *bits = Vbuf + BMP24_BITS;
  for (LONG y = 0; y < CyV; y++) {
    const unsigned char *s = bits + (size_t)(CyV - 1 - y) * (size_t)CxVr;
    uint8_t *d = rgb + (size_t)y * stride;
    for (LONG x = 0; x < CxV; x++, s += 3, d += 3) {
      d[0] = s[2];
      d[1] = s[1];
      d[2] = s[0];
    }
  }
}

void copyStored(uint8_t *rgb, size_t stride) {
  size_t w = (size_t)CxOrg;
  for (LONG y = 0; y < CyOrg; y++) {
    uint8_t *d = rgb + (size_t)y * stride;
    if (FlGbuf == FLGBUF_PALETTE) {
      const unsigned char *src = Gbuf + GBUF_PALETTE_BYTES + (size_t)y * w;
      for (size_t x = 0; x < w; x++, d += 3) {
        const unsigned char *e = Gbuf + 4 * src[x];
        d[0] = e[0];
        d[1] = e[1];
        d[2] = e[2];
      }
    } else {
      memcpy(d, Gbuf + (size_t)y * w * 3, w * 3);
    }
  }
}

}  // namespace

extern "C" {

int vx_open_file(const char *path, unsigned flags, vx_picture **out) {
  if (out) *out = nullptr;
  if (!path || !out || flags > VX_STORED) return fail(VX_ERR_ARGUMENT, "");
  vx_picture *p = newPicture(flags);
  if (!p) return fail(VX_ERR_MEMORY, "");
  if (!mystrlcpy(p->path, path, sizeof p->path) || !path[0]) return failOpen(p, VX_ERR_OPEN, MES_OPEN_FAILED);
  return finishOpen(p, out);
}

int vx_open_memory(const void *data, size_t size, unsigned flags, vx_picture **out) {
  if (out) *out = nullptr;
  if ((!data && size) || !out || flags > VX_STORED) return fail(VX_ERR_ARGUMENT, "");
  vx_picture *p = newPicture(flags);
  if (!p) return fail(VX_ERR_MEMORY, "");
  p->data = (const unsigned char *)data;
  p->size = size;
  p->inMemory = 1;
  mystrlcpy(p->path, MEMORY_NAME, sizeof p->path);
  return finishOpen(p, out);
}

void vx_close(vx_picture *p) {
  delete p;
}

int vx_format(const vx_picture *p) { return p ? p->format : VX_FORMAT_NONE; }

const char *vx_format_name(int format) {
  switch (format) {
  case VX_FORMAT_PIC: return "PIC";
  case VX_FORMAT_MAG: return "MAG";
  case VX_FORMAT_BMP: return "BMP";
  case VX_FORMAT_PIC2: return "PIC2";
  case VX_FORMAT_JPEG: return "JPEG";
  case VX_FORMAT_PNM: return "PNM";
  case VX_FORMAT_XBM: return "XBM";
  case VX_FORMAT_PI: return "Pi";
  default: return "";
  }
}

int vx_size(const vx_picture *p, uint32_t *width, uint32_t *height) {
  if (!p || !width || !height) return VX_ERR_ARGUMENT;
  *width = p->shownW;
  *height = p->shownH;
  return VX_OK;
}

int vx_stored_size(const vx_picture *p, uint32_t *width, uint32_t *height) {
  if (!p || !width || !height) return VX_ERR_ARGUMENT;
  *width = p->storedW;
  *height = p->storedH;
  return VX_OK;
}

int vx_pixel_aspect(const vx_picture *p, uint32_t *num, uint32_t *den) {
  if (!p || !num || !den) return VX_ERR_ARGUMENT;
  int shown = p->flags == VX_SHOWN;
  *num = shown ? 1 : p->aspectNum;
  *den = shown ? 1 : p->aspectDen;
  return VX_OK;
}

const char *vx_comment(const vx_picture *p) { return p ? p->comment.c_str() : ""; }
const char *vx_author(const vx_picture *p) { return p ? p->author.c_str() : ""; }

int vx_decode(vx_picture *p, uint8_t *rgb, size_t stride) {
  if (!p || !rgb || stride / 3 < p->shownW) return fail(VX_ERR_ARGUMENT, "");
  Call call;
  if (!runLoad(p, 0)) {
    int rc = loadFailure(p->maxPixels);
    releasePicture();
    return rc;
  }
  // The file may have changed since its header was read: nothing is
  // written beyond the size the caller was given.
  int rc = VX_OK;
  if (p->flags == VX_SHOWN) {
    if (!Vbuf || !FlVbuf || (uint32_t)CxV != p->shownW || (uint32_t)CyV != p->shownH) rc = VX_ERR_DATA;
    else copyShown(rgb, stride);
  } else {
    if (!Gbuf || (FlGbuf != FLGBUF_PALETTE && FlGbuf != FLGBUF_RGB) || (uint32_t)CxOrg != p->storedW ||
        (uint32_t)CyOrg != p->storedH)
      rc = VX_ERR_DATA;
    else copyStored(rgb, stride);
  }
  releasePicture();
  if (rc != VX_OK) return fail(rc, messageText(MES_LOAD_FAILED, nullptr));
  LastMessage.clear();
  return VX_OK;
}

const char *vx_last_message(void) { return LastMessage.c_str(); }

void vx_set_max_pixels(uint64_t pixels) { LimitPixels = pixels; }

}  // extern "C"
