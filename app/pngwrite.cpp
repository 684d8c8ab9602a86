// PNG output into the safe file of VUMEXLIB: a failed write leaves the old
// file as it was.
//
// libpng writes the signature and the chunks before the picture data;
// its errors are a long jump back to pngHead, where nothing is held but
// the library's own structures, destroyed there. The picture data is
// ours: zlib's speed on one stream cannot keep up with pictures of a
// hundred million pixels, so the filtered rows are cut into bands that
// threads compress at once. Each band is raw deflate with the previous
// band's last 32 KB for dictionary and ends on a sync flush, so that the
// bands joined make one zlib stream; libpng has long given up its part by
// then, and no long jump crosses the threads.
#include "pngwrite.h"

#include <png.h>
#include <string.h>
#include <zlib.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "safewrite.h"

int PngThreads = 0;

// Offsets in the bitmap file image.
#define BF_SIZE 2
#define BF_OFFBITS 10
#define BI_WIDTH 18
#define BI_HEIGHT 22
#define BI_BITCOUNT 28
#define BMP_HEADERS 78
#define PAL_ENTRY 4  // B, G, R, 0 in a bitmap; R, G, B, x in Gbuf
#define GBUF_PAL_BYTES 1024
#define PAL_MAX 256
#define PNG_SIDE_MAX 0x7FFFFFFF  // what a PNG header can hold
#define TEXT_MAX 8                // text chunks a picture gets
#define RGB_BYTES 3
#define WINDOW_BYTES ((size_t)1 << 15)  // deflate's reach back
#define WINDOW_BITS_RAW (-15)           // a 32 KB window, no zlib wrapper
#define MEM_LEVEL 8
#define ZLIB_HEADER 2
#define ADLER_BYTES 4
#define CHUNK_HEAD 8                     // length and type
#define CHUNK_CRC 4
#define CHUNK_DATA_MAX 0x7FFFFFFFu       // what a chunk's length can say
#define ZLIB_STEP ((size_t)1 << 30)      // bytes handed to zlib at a time
#define SLOTS_A_THREAD 2                 // bands done or under way, a thread

// A picture to write: rows of palette indices or of three-byte pixels,
// addressed from the top row down.
typedef struct _PngSource {
  LONG cx, cy;
  int indexed;
  const unsigned char *pal;  // indexed: palN entries of 4 bytes
  int palN;
  int palBgr;  // palette entries B, G, R (else R, G, B)
  int bgr;     // pixels B, G, R (else R, G, B)
  const unsigned char *top;  // the top row
  ptrdiff_t step;            // bytes from a row to the one below it
  const PngText *text;
  int ntext;
  int level;  // zlib's
} PngSource;

static ULONG rd32(const unsigned char *p) {
  return (ULONG)p[0] | ((ULONG)p[1] << 8) | ((ULONG)p[2] << 16) | ((ULONG)p[3] << 24);
}
static USHORT rd16(const unsigned char *p) { return (USHORT)(p[0] | (p[1] << 8)); }

static void pngData(png_structp png, png_bytep data, size_t count) {
  if (!mysafewrite((MySafeFile *)png_get_io_ptr(png), data, count)) png_error(png, "write failed");
}
static void pngFlush(png_structp) {}
// The program's message 2 tells of a failure; libpng's texts are not shown.
static void pngFail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
static void pngWarn(png_structp, png_const_charp) {}

// The highest index the rows use, so that the palette covers every pixel.
static int maxIndex(const PngSource *s) {
  int top = 0;
  const unsigned char *row = s->top;
  for (LONG y = 0; y < s->cy && top < PAL_MAX - 1; y++, row += s->step)
    for (LONG x = 0; x < s->cx; x++)
      if (row[x] > top) top = row[x];
  return top;
}

// The library's part: signature, header, palette and text chunks.
static int pngHead(MySafeFile *f, const PngSource *s, const png_color *plte, int palN, png_text *chunks,
                   int ntext) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngFail, pngWarn);
  if (!png) return 0;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return 0;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return 0;
  }
  // The picture limit, not libpng's default, bounds the sides.
  png_set_user_limits(png, PNG_SIDE_MAX, PNG_SIDE_MAX);
  png_set_write_fn(png, f, pngData, pngFlush);
  png_set_IHDR(png, info, (png_uint_32)s->cx, (png_uint_32)s->cy, 8,
               s->indexed ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (s->indexed) png_set_PLTE(png, info, plte, palN);
  if (ntext) png_set_text(png, info, chunks, ntext);
  png_write_info(png, info);
  png_destroy_write_struct(&png, &info);
  return 1;
}

static void put32be(unsigned char *p, ULONG v) {
  p[0] = (unsigned char)(v >> 24);
  p[1] = (unsigned char)(v >> 16);
  p[2] = (unsigned char)(v >> 8);
  p[3] = (unsigned char)v;
}

// A chunk of type and data, as several when too long for one.
static int writeChunk(MySafeFile *f, const char *type, const unsigned char *data, size_t len) {
  do {
    size_t n = len < CHUNK_DATA_MAX ? len : CHUNK_DATA_MAX;
    unsigned char head[CHUNK_HEAD], tail[CHUNK_CRC];
    put32be(head, (ULONG)n);
    memcpy(head + 4, type, 4);
    uLong crc = crc32(0, head + 4, 4);
    if (n) crc = crc32_z(crc, data, n);  // zlib's crc of no buffer is 0
    put32be(tail, (ULONG)crc);
    if (!mysafewrite(f, head, sizeof head) || (n && !mysafewrite(f, data, n)) || !mysafewrite(f, tail, sizeof tail))
      return 0;
    data += n;
    len -= n;
  } while (len);
  return 1;
}

// The bands of a picture, fixed by its shape alone.
typedef struct _Bands {
  const PngSource *s;
  size_t rowBytes;  // pixel bytes of a row
  size_t line;      // with its filter type
  LONG rows;        // rows a band
  LONG n;           // bands
  LONG dictRows;    // rows of the band before that fill the dictionary
  size_t room;      // a band's compressed output at most
  int level, strategy;
  unsigned char *zero;  // a black row: the one above the top row
} Bands;

// A band's compressed data, with room before it for the zlib header and
// after it for the checksum.
typedef struct _Slot {
  unsigned char *buf;
  size_t len;    // deflate's bytes, from buf + ZLIB_HEADER
  size_t raw;    // filtered bytes
  uLong adler;   // theirs
  int state;
} Slot;
#define SLOT_FREE 0
#define SLOT_READY 1
#define SLOT_FAILED 2

// What a compressing thread holds, all of it got before its first band.
typedef struct _Worker {
  z_stream z;
  int zReady;
  unsigned char *filt;  // the dictionary's rows, then the band's, filtered
  unsigned char *rgb;   // two rows turned to R, G, B (when they need it)
  unsigned char *cand;  // a row under four filters
} Worker;

// The PNG filter types.
#define FILTER_NONE 0
#define FILTER_SUB 1
#define FILTER_UP 2
#define FILTER_AVG 3
#define FILTER_PAETH 4
#define FILTERS 5

// What a filtered byte weighs in the choice of filter: its distance from
// zero, read as signed.
static inline ULONG weight(unsigned char v) { return v < 128 ? v : 256u - v; }

static inline unsigned paeth(unsigned a, unsigned b, unsigned c) {
  int pa = (int)b - (int)c, pb = (int)a - (int)c, pc = pa + pb;
  pa = pa < 0 ? -pa : pa;
  pb = pb < 0 ? -pb : pb;
  pc = pc < 0 ? -pc : pc;
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// The candidate rows of filterRgb, and their weights.
typedef struct _Filtered {
  unsigned char *f[FILTERS - 1];  // Sub, Up, Average, Paeth
  ULONG w[FILTERS];
} Filtered;

// Byte i of row x, with a to its left, b above and c above a.
static inline void filterByte(const unsigned char *x, size_t i, unsigned a, unsigned b, unsigned c, Filtered *o) {
  unsigned v = x[i];
  unsigned char sub = (unsigned char)(v - a), upf = (unsigned char)(v - b),
                avg = (unsigned char)(v - ((a + b) >> 1)), pae = (unsigned char)(v - paeth(a, b, c));
  o->f[0][i] = sub;
  o->f[1][i] = upf;
  o->f[2][i] = avg;
  o->f[3][i] = pae;
  o->w[FILTER_NONE] += weight((unsigned char)v);
  o->w[FILTER_SUB] += weight(sub);
  o->w[FILTER_UP] += weight(upf);
  o->w[FILTER_AVG] += weight(avg);
  o->w[FILTER_PAETH] += weight(pae);
}

// Sixteen bytes at a time: the filters in bytes, Paeth's predictor in
// 16-bit lanes (eight at a time, which SSE2 has), the weights summed in
// 16-bit lanes for SUM_STEPS steps at most (128 each) and then added up.
typedef unsigned char U8x16 __attribute__((vector_size(16)));
typedef unsigned char U8x8 __attribute__((vector_size(8)));
typedef short S16x8 __attribute__((vector_size(16)));
typedef unsigned short U16x16 __attribute__((vector_size(32)));
#define LANES 16
#define HALF 8
#define SUM_STEPS 256

static inline U8x16 load16(const unsigned char *p) {
  U8x16 v;
  memcpy(&v, p, sizeof v);
  return v;
}
static inline void store16(unsigned char *p, U8x16 v) { memcpy(p, &v, sizeof v); }
// (By reference: wide vectors passed by value would depend on AVX.)
static inline void addWeight(U16x16 &sum, U8x16 v) {
  U8x16 m = -v;
  sum += __builtin_convertvector(v < m ? v : m, U16x16);
}
static inline S16x8 widen8(const unsigned char *p) {
  U8x8 v;
  memcpy(&v, p, sizeof v);
  return __builtin_convertvector(v, S16x8);
}
static inline S16x8 abs16(S16x8 v) { return v < 0 ? -v : v; }
// Paeth's predictor for the 16 bytes at x + i, in two halves of 16-bit lanes.
static inline U8x16 paeth16(const unsigned char *x, const unsigned char *up, size_t i) {
  unsigned char pred[LANES];
  for (int h = 0; h < LANES; h += HALF) {
    S16x8 a = widen8(x + i + h - RGB_BYTES), b = widen8(up + i + h), c = widen8(up + i + h - RGB_BYTES);
    S16x8 pa = b - c, pb = a - c, pc = abs16(pa + pb);
    pa = abs16(pa);
    pb = abs16(pb);
    U8x8 p = __builtin_convertvector((pa <= pb) & (pa <= pc) ? a : pb <= pc ? b : c, U8x8);
    memcpy(pred + h, &p, sizeof p);
  }
  return load16(pred);
}
static inline void addUp(U16x16 *sum, ULONG *w) {
  for (int t = 0; t < FILTERS; t++) {
    for (int l = 0; l < LANES; l++) w[t] += sum[t][l];
    sum[t] = U16x16{};
  }
}

// Row x of n bytes under every filter, given the row above; out gets the
// filter with the least weight (the first of equals) and the row under it.
static void filterRgb(const unsigned char *x, const unsigned char *up, size_t n, unsigned char *cand,
                      unsigned char *out) {
  Filtered o;
  for (int t = 0; t < FILTERS - 1; t++) o.f[t] = cand + (size_t)t * n;
  memset(o.w, 0, sizeof o.w);
  size_t i = 0;
  for (; i < n && i < RGB_BYTES; i++) filterByte(x, i, 0, up[i], 0, &o);  // no pixel to the left
  U16x16 sum[FILTERS] = {};
  for (int steps = 0; i + LANES <= n; i += LANES) {
    U8x16 v = load16(x + i), a = load16(x + i - RGB_BYTES), b = load16(up + i);
    U8x16 f[FILTERS - 1] = {v - a, v - b, v - ((a & b) + ((a ^ b) >> 1)), v - paeth16(x, up, i)};
    addWeight(sum[FILTER_NONE], v);
    for (int t = 0; t < FILTERS - 1; t++) {
      store16(o.f[t] + i, f[t]);
      addWeight(sum[t + 1], f[t]);
    }
    if (++steps == SUM_STEPS) {
      addUp(sum, o.w);
      steps = 0;
    }
  }
  addUp(sum, o.w);
  for (; i < n; i++) filterByte(x, i, x[i - RGB_BYTES], up[i], up[i - RGB_BYTES], &o);
  int best = FILTER_NONE;
  for (int t = FILTER_SUB; t < FILTERS; t++)
    if (o.w[t] < o.w[best]) best = t;
  out[0] = (unsigned char)best;
  memcpy(out + 1, best == FILTER_NONE ? x : o.f[best - 1], n);
}

// Row y as PNG has it: the source row itself, or turned to R, G, B in to.
static const unsigned char *rowAt(const PngSource *s, size_t rowBytes, LONG y, unsigned char *to) {
  const unsigned char *row = s->top + (ptrdiff_t)y * s->step;
  if (s->indexed || !s->bgr) return row;
  for (size_t i = 0; i < rowBytes; i += RGB_BYTES) {
    to[i] = row[i + 2];
    to[i + 1] = row[i + 1];
    to[i + 2] = row[i];
  }
  return to;
}

// Rows y0 to y1 (not included) filtered, one after the other, into out.
static void filterRows(const Bands *g, Worker *w, LONG y0, LONG y1, unsigned char *out) {
  const PngSource *s = g->s;
  int k = 0;  // which of w->rgb holds the row above
  const unsigned char *up = y0 > 0 ? rowAt(s, g->rowBytes, y0 - 1, w->rgb) : g->zero;
  for (LONG y = y0; y < y1; y++, out += g->line) {
    // A black row weighs nothing unfiltered, so none beats that; the
    // regions that no data reached are such rows.
    if (!s->indexed && !memcmp(s->top + (ptrdiff_t)y * s->step, g->zero, g->rowBytes)) {
      out[0] = FILTER_NONE;
      memset(out + 1, 0, g->rowBytes);
      up = g->zero;
      continue;
    }
    unsigned char *spare = w->rgb ? w->rgb + (size_t)(k ^ 1) * g->rowBytes : nullptr;
    const unsigned char *row = rowAt(s, g->rowBytes, y, spare);
    if (s->indexed) {
      out[0] = FILTER_NONE;
      memcpy(out + 1, row, g->rowBytes);
    } else {
      filterRgb(row, up, g->rowBytes, w->cand, out);
    }
    up = row;
    k ^= 1;
  }
}

// Band b filtered and compressed into o; 0 when zlib fails (it takes no
// more memory here).
static int bandRun(const Bands *g, Worker *w, LONG b, Slot *o) {
  LONG y0 = b * g->rows, y1 = y0 + g->rows < g->s->cy ? y0 + g->rows : g->s->cy;
  LONG d = b > 0 ? g->dictRows : 0;
  size_t dictBytes = (size_t)d * g->line, raw = (size_t)(y1 - y0) * g->line;
  filterRows(g, w, y0 - d, y1, w->filt);
  if (deflateReset(&w->z) != Z_OK) return 0;
  if (dictBytes) {
    size_t take = dictBytes < WINDOW_BYTES ? dictBytes : WINDOW_BYTES;
    if (deflateSetDictionary(&w->z, w->filt + dictBytes - take, (uInt)take) != Z_OK) return 0;
  }
  int flush = b == g->n - 1 ? Z_FINISH : Z_SYNC_FLUSH;
  const unsigned char *in = w->filt + dictBytes;
  size_t inLeft = raw, outLeft = g->room;
  w->z.next_out = o->buf + ZLIB_HEADER;
  for (;;) {
    size_t feed = inLeft < ZLIB_STEP ? inLeft : ZLIB_STEP, room = outLeft < ZLIB_STEP ? outLeft : ZLIB_STEP;
    if (!room) return 0;  // past deflate's bound: zlib is not what it says
    w->z.next_in = (Bytef *)in;
    w->z.avail_in = (uInt)feed;
    w->z.avail_out = (uInt)room;
    int last = feed == inLeft;
    int r = deflate(&w->z, last ? flush : Z_NO_FLUSH);
    if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR) return 0;
    in += feed - w->z.avail_in;
    inLeft -= feed - w->z.avail_in;
    outLeft -= room - w->z.avail_out;
    // Done when the input is in and the flush out: the stream's end, or
    // output room left over after a sync flush.
    if (last && !inLeft && (r == Z_STREAM_END || (flush == Z_SYNC_FLUSH && w->z.avail_out))) break;
  }
  o->len = g->room - outLeft;
  o->raw = raw;
  o->adler = adler32_z(adler32(0, nullptr, 0), w->filt + dictBytes, raw);
  return 1;
}

static int workerInit(const Bands *g, Worker *w) {
  memset(w, 0, sizeof *w);
  w->filt = (unsigned char *)malloc((size_t)(g->dictRows + g->rows) * g->line);
  if (!g->s->indexed) {
    if (g->s->bgr) w->rgb = (unsigned char *)malloc(2 * g->rowBytes);
    w->cand = (unsigned char *)malloc((FILTERS - 1) * g->rowBytes);
  }
  if (!w->filt || (!g->s->indexed && ((!w->rgb && g->s->bgr) || !w->cand))) return 0;
  w->zReady = deflateInit2(&w->z, g->level, Z_DEFLATED, WINDOW_BITS_RAW, MEM_LEVEL, g->strategy) == Z_OK;
  return w->zReady;
}
static void workerEnd(Worker *w) {
  if (w->zReady) deflateEnd(&w->z);
  free(w->filt);
  free(w->rgb);
  free(w->cand);
}

// Band b's data in the file: the zlib header before the first band, the
// checksum of all after the last.
static int slotWrite(MySafeFile *f, const Bands *g, LONG b, Slot *o, uLong *adler) {
  unsigned char *from = o->buf + ZLIB_HEADER, *end = from + o->len;
  *adler = b == 0 ? o->adler : adler32_combine(*adler, o->adler, (z_off_t)o->raw);
  if (b == 0) {
    // Deflate with a 32 KB window; the level as zlib would mark it.
    unsigned cmf = 0x78, flevel = g->level < 2 ? 0 : g->level < 6 ? 1 : g->level == 6 ? 2 : 3;
    unsigned flg = flevel << 6;
    flg += (31 - (cmf * 256 + flg) % 31) % 31;
    *--from = (unsigned char)flg;
    *--from = (unsigned char)cmf;
  }
  if (b == g->n - 1) {
    put32be(end, (ULONG)*adler);
    end += ADLER_BYTES;
  }
  return writeChunk(f, "IDAT", from, (size_t)(end - from));
}

// The threads and the bands between them: a thread takes the next band
// while fewer than nslots are done or under way and not yet written; the
// writer takes them in order.
typedef struct _Pool {
  const Bands *g;
  Slot *slots;
  LONG nslots;
  std::mutex m;
  std::condition_variable work, done;
  LONG next = 0, written = 0;
  int stop = 0;
  int working = 0;  // threads that got their memory
} Pool;

static void poolThread(Pool *p) {
  Worker w;
  int ok = workerInit(p->g, &w);
  std::unique_lock<std::mutex> lock(p->m);
  if (!ok) {  // short of memory: the others do without this one
    p->working--;
    p->done.notify_all();
  }
  while (ok) {
    p->work.wait(lock, [p] { return p->stop || p->next >= p->g->n || p->next < p->written + p->nslots; });
    if (p->stop || p->next >= p->g->n) break;
    LONG b = p->next++;
    Slot *o = &p->slots[b % p->nslots];
    lock.unlock();
    int r = bandRun(p->g, &w, b, o);
    lock.lock();
    o->state = r ? SLOT_READY : SLOT_FAILED;
    p->done.notify_all();
  }
  lock.unlock();
  workerEnd(&w);
}

static int inlineRun(MySafeFile *f, const Bands *g, Slot *o);

// The bands on threads threads, written as they come.
static int poolRun(MySafeFile *f, const Bands *g, Slot *slots, LONG nslots, int threads) {
  Pool p;
  p.g = g;
  p.slots = slots;
  p.nslots = nslots;
  std::thread th[PNG_THREADS_MAX];
  int started = 0;
  for (; started < threads; started++) {
    try {
      th[started] = std::thread(poolThread, &p);
    } catch (...) {
      break;
    }
    std::lock_guard<std::mutex> lock(p.m);
    p.working++;
  }
  if (!started) return inlineRun(f, g, slots);
  int ok = 1;
  uLong adler = 0;
  for (LONG b = 0; ok && b < g->n; b++) {
    Slot *o = &slots[b % nslots];
    {
      std::unique_lock<std::mutex> lock(p.m);
      p.done.wait(lock, [&] { return o->state != SLOT_FREE || p.working <= 0; });
      if (o->state != SLOT_READY) break;
    }
    ok = slotWrite(f, g, b, o, &adler);
    std::lock_guard<std::mutex> lock(p.m);
    o->state = SLOT_FREE;
    p.written++;
    p.work.notify_all();
  }
  {
    std::lock_guard<std::mutex> lock(p.m);
    ok = ok && p.written == g->n;
    p.stop = 1;
    p.work.notify_all();
  }
  for (int i = 0; i < started; i++) th[i].join();
  return ok;
}

// The bands one after the other on this thread.
static int inlineRun(MySafeFile *f, const Bands *g, Slot *o) {
  Worker w;
  int ok = workerInit(g, &w);
  uLong adler = 0;
  for (LONG b = 0; ok && b < g->n; b++) ok = bandRun(g, &w, b, o) && slotWrite(f, g, b, o, &adler);
  workerEnd(&w);
  return ok;
}

// The picture data and the end.
static int pngImage(MySafeFile *f, const PngSource *s) {
  Bands g;
  memset(&g, 0, sizeof g);
  g.s = s;
  g.rowBytes = (size_t)s->cx * (s->indexed ? 1 : RGB_BYTES);
  g.line = g.rowBytes + 1;
  g.rows = PNG_BAND_BYTES / g.line > 0 ? (LONG)(PNG_BAND_BYTES / g.line) : 1;
  if (g.rows > s->cy) g.rows = s->cy;
  g.n = (s->cy - 1) / g.rows + 1;
  g.dictRows = (LONG)((WINDOW_BYTES + g.line - 1) / g.line);
  if (g.dictRows > g.rows) g.dictRows = g.rows;
  g.level = s->level;
  g.strategy = s->indexed ? Z_DEFAULT_STRATEGY : Z_FILTERED;
  z_stream probe;
  memset(&probe, 0, sizeof probe);
  if (deflateInit2(&probe, g.level, Z_DEFLATED, WINDOW_BITS_RAW, MEM_LEVEL, g.strategy) != Z_OK) return 0;
  // deflateBound counts a final block; a sync flush adds an empty one.
  const size_t flushBytes = 8;
  g.room = deflateBound(&probe, (uLong)((size_t)g.rows * g.line)) + flushBytes;
  deflateEnd(&probe);

  int threads = PngThreads > 0 ? PngThreads : (int)std::thread::hardware_concurrency();
  if (threads > PNG_THREADS_MAX) threads = PNG_THREADS_MAX;
  if (threads > g.n) threads = (int)g.n;
  if (threads < 1) threads = 1;
  LONG nslots = threads > 1 ? (LONG)threads * SLOTS_A_THREAD : 1;
  g.zero = (unsigned char *)calloc(g.rowBytes, 1);
  Slot *slots = (Slot *)calloc((size_t)nslots, sizeof *slots);
  int ok = g.zero && slots;
  for (LONG i = 0; ok && i < nslots; i++) ok = (slots[i].buf = (unsigned char *)malloc(ZLIB_HEADER + g.room + ADLER_BYTES)) != nullptr;
  if (ok) ok = threads > 1 ? poolRun(f, &g, slots, nslots, threads) : inlineRun(f, &g, slots);
  if (ok) ok = writeChunk(f, "IEND", nullptr, 0);
  for (LONG i = 0; slots && i < nslots; i++) free(slots[i].buf);
  free(slots);
  free(g.zero);
  return ok;
}

static int pngWrite(MySafeFile *f, const PngSource *s) {
  if (s->cx <= 0 || s->cy <= 0 || s->cx > PNG_SIDE_MAX || s->cy > PNG_SIDE_MAX) return 0;
  png_color plte[PAL_MAX];
  int palN = 0;
  if (s->indexed) {
    // Indices past the palette's end (a bitmap made elsewhere) are black.
    palN = s->palN;
    if (palN < PAL_MAX) {
      int top = maxIndex(s);
      if (top >= palN) palN = top + 1;
    }
    memset(plte, 0, sizeof plte);
    for (int i = 0; i < s->palN && i < PAL_MAX; i++) {
      const unsigned char *e = s->pal + (size_t)i * PAL_ENTRY;
      plte[i].red = s->palBgr ? e[2] : e[0];
      plte[i].green = e[1];
      plte[i].blue = s->palBgr ? e[0] : e[2];
    }
  }
  png_text chunks[TEXT_MAX];
  int ntext = s->ntext < TEXT_MAX ? s->ntext : TEXT_MAX;
  for (int i = 0; i < ntext; i++) {
    memset(&chunks[i], 0, sizeof chunks[i]);
    chunks[i].compression = PNG_TEXT_COMPRESSION_NONE;
    chunks[i].key = (png_charp)s->text[i].key;
    chunks[i].text = (png_charp)s->text[i].text;
    chunks[i].text_length = strlen(s->text[i].text);
  }
  return pngHead(f, s, plte, palN, chunks, ntext) && pngImage(f, s);
}

// Opens, writes and puts the file in place; message 2 when anything fails.
static int pngSave(const char *name, const PngSource *s) {
  MySafeFile *f = s ? mysafeopen(name) : nullptr;
  if (!f) {
    errorMes(MES_SAVE_FAILED, nullptr);
    return 0;
  }
  if (!pngWrite(f, s)) {
    mysafecancel(f);
    errorMes(MES_SAVE_FAILED, nullptr);
    return 0;
  }
  if (!mysafeclose(f)) {
    errorMes(MES_SAVE_FAILED, nullptr);
    return 0;
  }
  return 1;
}

// The rows of Vbuf as a PNG source: stored bottom row first, each padded to
// a multiple of 4 bytes. Null when the image does not hold what its
// header says.
static const PngSource *vbufSource(PngSource *s) {
  if (!Vbuf) return nullptr;
  ULONG size = rd32(Vbuf + BF_SIZE);
  if (size < BMP_HEADERS) return nullptr;
  ULONG off = rd32(Vbuf + BF_OFFBITS);
  LONG w = (LONG)rd32(Vbuf + BI_WIDTH), h = (LONG)rd32(Vbuf + BI_HEIGHT);
  USHORT bits = rd16(Vbuf + BI_BITCOUNT);
  if (w <= 0 || h <= 0 || (bits != 8 && bits != 24) || off < BMP_HEADERS || off > size) return nullptr;
  unsigned long long stride = bits == 8 ? ((unsigned long long)w + 3) & ~3ull : (3ull * (unsigned long long)w + 3) & ~3ull;
  if (stride * (unsigned long long)h > size - off) return nullptr;
  memset(s, 0, sizeof *s);
  s->cx = w;
  s->cy = h;
  s->indexed = bits == 8;
  if (s->indexed) {
    ULONG n = (off - BMP_HEADERS) / PAL_ENTRY;
    s->pal = Vbuf + BMP_HEADERS;
    s->palN = n > PAL_MAX ? PAL_MAX : (int)n;
    s->palBgr = 1;
  }
  s->bgr = 1;
  s->top = Vbuf + off + (size_t)(h - 1) * (size_t)stride;
  s->step = -(ptrdiff_t)stride;
  return s;
}

int save_png(const char *name, const PngText *text, int ntext, int level) {
  PngSource s;
  const PngSource *src = vbufSource(&s);
  if (src) {
    s.text = text;
    s.ntext = ntext;
    s.level = level;
  }
  return pngSave(name, src);
}

int save_png_raw(const char *name) {
  PngSource s;
  memset(&s, 0, sizeof s);
  s.level = PNG_LEVEL_SAVE;
  const PngSource *src = nullptr;
  // Any layout but the indexed one is RGB, as the display conversion reads it.
  if (Gbuf && FlGbuf != FLGBUF_NONE && CxOrg > 0 && CyOrg > 0) {
    s.cx = CxOrg;
    s.cy = CyOrg;
    s.indexed = FlGbuf == FLGBUF_PALETTE;
    if (s.indexed) {
      s.pal = Gbuf;
      s.palN = PAL_MAX;
      s.top = Gbuf + GBUF_PAL_BYTES;
      s.step = (ptrdiff_t)CxOrg;
    } else {
      s.top = Gbuf;
      s.step = (ptrdiff_t)CxOrg * 3;
    }
    src = &s;
  }
  return pngSave(name, src);
}
