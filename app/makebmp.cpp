// Display conversion: turns Gbuf into the bitmap file image Vbuf, on the load
// thread or on a conversion thread of its own.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#if defined(__linux__)
#include <sched.h>
#endif

#include <atomic>
#include <thread>

#include "makebmp.h"

int MakeBmpResult;
LONG FitSide;

static jmp_buf MbJump;
static unsigned char *NewBmp;  // the bitmap being built, until it becomes Vbuf
static USHORT MbMessage;

// Working buffers of convBmp, released by it or when a fatal error ends the
// conversion.
static unsigned char *WbVrow, *WbHrow;
static SHORT *WbColRow, *WbErrRow;
static ULONG *WbAcc;
static signed char *WbSteps;
static unsigned char *WbCodes;
static SHORT *WbWeights;
static HMagPair *WbPairs;  // enlarging: the output pixels' sources
static unsigned char *WbExpand;
static unsigned char *WbPar;  // the slots and rows of the threads

// Sizes the 16-bit scaling tables cannot handle.
#define MAG_SHRINK_MAX 32767
#define MAG_ENLARGE_MAX 16384
// Vertical sums of 255 x units stay below 2^32.
#define MAG_VSHRINK_MAX 0xFFFFFF

static void releaseDitherBands(void);

static void freeWork(void) {
  myfree(WbVrow);
  myfree(WbHrow);
  myfree(WbColRow);
  myfree(WbErrRow);
  myfree(WbAcc);
  myfree(WbSteps);
  myfree(WbCodes);
  myfree(WbWeights);
  myfree(WbPairs);
  myfree(WbExpand);
  myfree(WbPar);
  WbExpand = nullptr;
  WbPar = nullptr;
  EdifFilled = 0;
  releaseDitherBands();
  WbVrow = WbHrow = nullptr;
  WbColRow = WbErrRow = nullptr;
  WbAcc = nullptr;
  WbSteps = nullptr;
  WbCodes = nullptr;
  WbWeights = nullptr;
  WbPairs = nullptr;
}

// Nothing of the file-scope state may be written after this: the next
// conversion may already be running.
static void releaseLocks(void) {
  DosReleaseMutexSem(HmtxLoad);
  DosReleaseMutexSem(HmtxConv);
}

// A fatal error jumps back to make_bmp's entry, which cleans up there while
// it still knows which thread and queue it belongs to.
void make_bmpError(USHORT message, int goOn) {
  if (goOn) {
    warnGoOn(message);
    return;
  }
  MbMessage = message;
  longjmp(MbJump, 1);
}

static inline void put16(unsigned char *p, unsigned v) {
  p[0] = (unsigned char)v;
  p[1] = (unsigned char)(v >> 8);
}
static inline void put32(unsigned char *p, ULONG v) {
  p[0] = (unsigned char)v;
  p[1] = (unsigned char)(v >> 8);
  p[2] = (unsigned char)(v >> 16);
  p[3] = (unsigned char)(v >> 24);
}

unsigned char *convBmpRaw24(const unsigned char *row, unsigned char *dst, LONG, SHORT *, SHORT *) {
  for (LONG x = CxV1; x > 0; x--, row += 3) {
    dst[0] = (unsigned char)C_map8_B[row[2]];
    dst[1] = (unsigned char)C_map8_G[row[1]];
    dst[2] = (unsigned char)C_map8_R[row[0]];
    dst += 3;
  }
  return dst;
}

unsigned char *convBmpRaw8(const unsigned char *row, unsigned char *dst, LONG, SHORT *, SHORT *) {
  for (LONG x = CxV1; x > 0; x--, row += 3) {
    unsigned k = ((unsigned)C_map_R[row[0]] << 10 | (unsigned)C_map_G[row[1]] << 5 | C_map_B[row[2]]) & 0x7FFF;
    *dst++ = (unsigned char)palCache(k);
  }
  return dst;
}

static void *workAlloc(unsigned long long bytes, int zero) {
  if (bytes > 0xFFFFFFFFull) {
    errorMes(MES_NO_MEMORY, "rc=8");
    return nullptr;
  }
  return zero ? mycalloc((size_t)bytes, 1) : mymalloc((size_t)bytes);
}

// ---- rows side by side -------------------------------------------------------
// Several threads take the output rows in turn, the error diffusion's in
// groups. It reads the row above at x - 1, x and x + 1, so a group follows
// the last row of the one above it a chunk behind, by the counters of the
// slots. Each thread reads its rows from the picture itself, a row that
// needs the vertical magnifier from the source rows it covers.

// Threads at most, and the slots of the ring: at least one more than the
// groups in flight, so that a group's slot is free once the group before it
// has been finished.
#define CONV_MAX_THREADS 16
#define CONV_SLOTS(t) (2 * (t) + 2)
#define CONV_MAX_SLOTS CONV_SLOTS(CONV_MAX_THREADS)
#define CONV_ROW_BUFFERS (CONV_MAX_THREADS * EDIF_ROWS)
// Threads on a machine without a processor free.
#define CONV_BUSY_THREADS 4
// Below this many output pixels starting threads costs more than it gains.
#define CONV_PARALLEL_MIN (1ull << 20)
// Diffusion groups run one behind another; in narrow ones they only wait.
#define CONV_WAVE_MIN_WIDTH 256
// Diffusion groups in flight at most when the machine chooses.
#define CONV_WAVE_MAX 6
// Looks at a counter before the thread gives the processor away.
#define CONV_SPINS 256
#define CONV_YIELDS 64
// Palette cache pieces filled at a time.
#define CONV_SLICES NEAR_UNITS
// From this many pixels on, filling the whole palette cache first costs
// less than looking for misses at every pixel.
#define CONV_FILL_MIN (1ull << 19)

static int ConvThreads = CONV_THREADS_AUTO;
void convSetThreads(int n) { ConvThreads = n; }

struct alignas(64) ConvCounter {
  std::atomic<uint64_t> v;
  std::atomic<int> sleepers;  // threads asleep on v: only then is a store told
  // What they wait for: one thread waits for a counter, or all that do wait
  // for the same. A store below it wakes nobody, who would only sleep again.
  std::atomic<uint64_t> want;
};

// The diffusion's slots (diffuseGroups).
static ConvCounter ParDone[CONV_MAX_SLOTS];
static ConvCounter ParNext, ParSlice, ParFilled;
static ConvCounter ParMade;  // the ordered dither's rows made

static struct {
  RowConverter conv;
  int wave;  // the error diffusion
  int vmode;  // the vertical magnification (VMagState's mode)
  int fill;  // the palette cache is filled before any row
  const unsigned char *src;  // the source rows, indices through pal
  size_t srcStride;
  const unsigned char *pal;
  unsigned char *bits;
  LONG w, h;
  // Rows go out a band apart, one band a planned worker: rows side by side
  // share a table of the system's pages, whose first writes wait on one
  // another.
  LONG bands, bandRows;
  int slots;
  LONG sizes[2];
  SHORT *slotCol[CONV_MAX_SLOTS], *slotErr[CONV_MAX_SLOTS];
  // The diffusion's rows of a group above its last, by worker.
  SHORT *lineCol[CONV_MAX_THREADS][EDIF_ROWS - 1], *lineErr[CONV_MAX_THREADS][EDIF_ROWS - 1];
  // By row buffer: a worker has one, or EDIF_ROWS for the diffusion.
  unsigned char *hrow[CONV_ROW_BUFFERS], *expand[CONV_ROW_BUFFERS];
  unsigned char *vrow[CONV_ROW_BUFFERS];  // a row magnified vertically
  ULONG *acc[CONV_ROW_BUFFERS];           // shrinking: the sums of a row
  uint64_t recip;                         // of CyOrg
} Par;

static inline void cpuRelax(void) {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Spins a little, then gives the processor away; a thread that has waited
// long sleeps until the counter reaches what it waits for, leaving its
// processor to the one it waits for. Sleepers say what they want and count
// themselves in before they look a last time, and a store looks at both
// after it (all in one total order), so no store that reaches it passes a
// sleeper by.
static void waitAtLeast(ConvCounter &c, uint64_t v) {
  for (int spins = 0;; spins++) {
    uint64_t now = c.v.load(std::memory_order_acquire);
    if (now >= v) return;
    if (spins < CONV_SPINS) {
      cpuRelax();
    } else if (spins < CONV_SPINS + CONV_YIELDS) {
      std::this_thread::yield();
    } else {
      c.want.store(v, std::memory_order_seq_cst);
      c.sleepers.fetch_add(1, std::memory_order_seq_cst);
      now = c.v.load(std::memory_order_seq_cst);
      if (now < v) c.v.wait(now, std::memory_order_acquire);
      c.sleepers.fetch_sub(1, std::memory_order_relaxed);
    }
  }
}

// After a store of v.
static void tell(ConvCounter &c, uint64_t v) {
  if (c.sleepers.load(std::memory_order_seq_cst) && v >= c.want.load(std::memory_order_seq_cst)) c.v.notify_all();
}

static void publish(ConvCounter &c, uint64_t v) {
  c.v.store(v, std::memory_order_seq_cst);
  tell(c, v);
}

// The nearest colour of a key does not depend on what the cache holds, so
// filling it all first gives every row what filling it on demand gives.
static void fillSlices(void) {
  for (;;) {
    uint64_t s = ParSlice.v.fetch_add(1, std::memory_order_relaxed);
    if (s >= CONV_SLICES) return;
    nearestFill((int)s);
    tell(ParFilled, ParFilled.v.fetch_add(1, std::memory_order_seq_cst) + 1);
  }
}

// Source row sy as RGB; which of row buffer b's two expansion rows holds it
// when the source has a palette.
static inline const unsigned char *sourceRow(LONG sy, int b, int which) {
  const unsigned char *p = Par.src + (size_t)sy * Par.srcStride;
  if (!Par.pal) return p;
  unsigned char *e = Par.expand[b] + (size_t)which * ((size_t)CxOrg + 1) * 3;
  expandRow8(p, Par.pal, CxOrg, e);
  return e;
}

// Output row y of the vertical magnifier, straight from the rows it covers,
// so that every worker makes its own: what the magnifier makes row after
// row (magnifyV) by the same sums. In row buffer buf.
static const unsigned char *vmagRow(LONG y, int buf) {
  size_t n = (size_t)CxOrg * 3;
  unsigned char *out = Par.vrow[buf];
  uint64_t cyOrg = (uint64_t)CyOrg, cyV1 = (uint64_t)CyV1;
  if (Par.vmode == 1) {
    // Each source row is cyV1 units high, each output row cyOrg.
    uint64_t s0 = (uint64_t)y * cyOrg, s1 = s0 + cyOrg;
    ULONG *acc = Par.acc[buf];
    memset(acc, 0, n * sizeof(ULONG));
    for (uint64_t sy = s0 / cyV1; sy * cyV1 < s1; sy++) {
      uint64_t a = sy * cyV1 > s0 ? sy * cyV1 : s0, b = (sy + 1) * cyV1 < s1 ? (sy + 1) * cyV1 : s1;
      ULONG u = (ULONG)(b - a);
      const unsigned char *src = sourceRow((LONG)sy, buf, 0);
      for (size_t i = 0; i < n; i++) acc[i] += src[i] * u;
    }
    uint64_t rc = Par.recip;
    for (size_t i = 0; i < n; i++) out[i] = (unsigned char)divRecip(acc[i], rc);
    return out;
  }
  // Output row y at source row pos + rem / (cyV1 - 1).
  uint64_t den = cyV1 - 1, at = (uint64_t)y * (cyOrg - 1);
  LONG pos = (LONG)(at / den);
  uint64_t rem = at % den;
  if (rem == 0) return sourceRow(pos, buf, 0);
  int f = (int)(rem * 16 / den);
  unsigned w1 = MagW1[f], w2 = 32 - w1;
  const unsigned char *prev = sourceRow(pos, buf, 0), *cur = sourceRow(pos + 1, buf, 1);
  for (size_t i = 0; i < n; i++) out[i] = (unsigned char)((prev[i] * w1 + cur[i] * w2) >> 5);
  return out;
}

// Output row y through the magnifiers, in row buffer b.
static const unsigned char *parRow(LONG y, int b) {
  const unsigned char *row = Par.vmode ? vmagRow(y, b) : sourceRow(y, b, 0);
  if (Par.hrow[b]) {
    if (WbPairs) magnifyPairs(row, Par.hrow[b], CxV1, WbPairs);
    else magnify_h(row, Par.hrow[b], Par.sizes, WbSteps, WbCodes, WbWeights);
    row = Par.hrow[b];
  }
  return row;
}

static void fillFirst(void) {
  if (Par.fill) {
    fillSlices();
    waitAtLeast(ParFilled, CONV_SLICES);
  }
}

// Worker k: rows in turn until none is left, the n-th taken being row
// n / bands of band n % bands (past the last row of a short last band,
// none).
static void convRows(int k) {
  fillFirst();
  uint64_t bands = (uint64_t)Par.bands, tickets = bands * (uint64_t)Par.bandRows;
  for (;;) {
    uint64_t t = ParNext.v.fetch_add(1, std::memory_order_relaxed);
    if (t >= tickets) return;
    LONG y = (LONG)((t % bands) * (uint64_t)Par.bandRows + t / bands);
    if (y >= Par.h) continue;
    Par.conv(parRow(y, k), Par.bits + (size_t)(Par.h - 1 - y) * (size_t)CxVr1, y, nullptr, nullptr);
    if (k == 0) Cndit_p = t + 1 < (uint64_t)Par.h ? (LONG)(t + 1) : Par.h;
  }
}

// Worker k of the diffusion: groups of rows in turn. Group g keeps its last
// row in slot g % slots, whose counter it stores as g * (width + 1) + the
// pixels done, so that a counter only grows while its slot is reused.
static void diffuseGroups(int k) {
  fillFirst();
  LONG w = Par.w;
  uint64_t span = (uint64_t)w + 1;
  EdifGroup g;
  for (;;) {
    uint64_t gi = ParNext.v.fetch_add(1, std::memory_order_relaxed);
    if (gi >= ((uint64_t)Par.h + EDIF_ROWS - 1) / EDIF_ROWS) return;
    LONG y0 = (LONG)(gi * EDIF_ROWS);
    int rows = Par.h - y0 < EDIF_ROWS ? (int)(Par.h - y0) : EDIF_ROWS;
    int s = (int)(gi % (uint64_t)Par.slots), p = (int)((gi + (uint64_t)Par.slots - 1) % (uint64_t)Par.slots);
    EdifRowIO io[EDIF_ROWS];
    for (int j = 0; j < rows; j++) {
      LONG y = y0 + j;
      io[j].src = parRow(y, k * EDIF_ROWS + j);
      io[j].dst = Par.bits + (size_t)(Par.h - 1 - y) * (size_t)CxVr1;
      io[j].col = j == rows - 1 ? Par.slotCol[s] : Par.lineCol[k][j];
      io[j].err = j == rows - 1 ? Par.slotErr[s] : Par.lineErr[k][j];
    }
    const SHORT *col = gi ? Par.slotCol[p] : WbColRow, *err = gi ? Par.slotErr[p] : WbErrRow;
    edifBegin(&g, rows, io, col, err);
    uint64_t base = gi * span;
    LONG told = 0;
    for (int c = 0, steps = edifSteps(&g); c < steps; c++) {
      LONG need = edifNeedAbove(&g, c);
      if (gi && need) {
        waitAtLeast(ParDone[p], base - span + (uint64_t)need);
        // The row above was just written on another processor: ask for all
        // of the chunk at once rather than line by line.
        for (LONG x = (LONG)c * EDIF_CHUNK; x <= need; x += 64 / (LONG)sizeof(SHORT))
          for (int pl = 0; pl < 3; pl++) {
            __builtin_prefetch(col + (size_t)pl * (size_t)(w + 2) + x);
            __builtin_prefetch(err + (size_t)pl * (size_t)(w + 2) + x);
          }
      }
      edifStep(&g, c);
      LONG done = edifDoneLast(&g, c);
      if (done > told && done < w) {
        publish(ParDone[s], base + (uint64_t)done);
        told = done;
      }
    }
    publish(ParDone[s], base + (uint64_t)w);
    if (k == 0) Cndit_p = y0 + rows;
  }
}

// The ordered dither to 256 colours: each worker's band of rows, scanned and
// then made. The bands are made by a dither and released by freeWork; a
// vector of the program's own would be touched at every exit to destroy it.
static std::vector<DitherMarks> *DitherStore;
static DitherMarks *DitherBands;
static uint64_t DitherFirst[256];

static void releaseDitherBands(void) {
  delete DitherStore;
  DitherStore = nullptr;
  DitherBands = nullptr;
}

// Bands of rows a worker takes in turn: several per worker, so that one
// that loses its processor leaves its share to the others.
#define DITHER_BANDS_PER_THREAD 4

static void ditherBand(int k, int bands, int make) {
  if (!make) {
    fillFirst();
    for (;;) {
      uint64_t b = ParNext.v.fetch_add(1, std::memory_order_relaxed);
      if (b >= (uint64_t)bands) return;
      LONG y0 = (LONG)((uint64_t)Par.h * b / (uint64_t)bands);
      LONG y1 = (LONG)((uint64_t)Par.h * (b + 1) / (uint64_t)bands);
      for (LONG y = y0; y < y1; y++) ditherMarks(parRow(y, k), y, &DitherBands[b]);
    }
  }
  for (;;) {
    uint64_t yy = ParMade.v.fetch_add(1, std::memory_order_relaxed);
    if (yy >= (uint64_t)Par.h) return;
    LONG y = (LONG)yy;
    ditherRow(parRow(y, k), Par.bits + (size_t)(Par.h - 1 - y) * (size_t)CxVr1, y, DitherFirst);
    if (k == 0) Cndit_p = y + 1;
  }
}

// Runs ditherBand's step on every worker, this thread being worker 0.
static void ditherStep(int threads, int bands, int make) {
  std::thread pool[CONV_MAX_THREADS];
  int started = 0;
  for (int k = 1; k < threads; k++) {
    try {
      pool[k] = std::thread(ditherBand, k, bands, make);
      started++;
    } catch (...) {
      break;  // the bands are shared out among the threads there are
    }
  }
  ditherBand(0, bands, make);
  for (int k = 1; k < 1 + started; k++) pool[k].join();
}

// Threads of the whole system that run or wait for a processor now, this
// one included (the fourth field of /proc/loadavg: runnable/all); 1 when
// the system does not say.
static int runnableNow(void) {
  int runnable = 1;
  FILE *f = fopen("/proc/loadavg", "re");
  if (f) {
    double a, b, c;
    int r, all;
    if (fscanf(f, "%lf %lf %lf %d/%d", &a, &b, &c, &r, &all) == 5 && r > 0) runnable = r;
    fclose(f);
  }
  return runnable;
}

// Threads for this conversion, 0 for the rows one after another.
static int convThreadCount(RowConverter conv) {
  int n = ConvThreads;
  if (n == CONV_THREADS_AUTO) {
    const char *e = getenv("VUMEX_THREADS");
    if (e && *e) {
      char *end;
      long v = strtol(e, &end, 10);
      if (!*end && v >= 0) n = v ? (int)(v > CONV_MAX_THREADS ? CONV_MAX_THREADS : v) : CONV_THREADS_NONE;
    }
  }
  if (n == CONV_THREADS_NONE) return 0;
  // Alone, the ordered dither's two passes cost more than filling the cache
  // on demand.
  if (n == 1 && conv == convBmpDith8) return 0;
  if (n > 0) return n > CONV_MAX_THREADS ? CONV_MAX_THREADS : n;
  // The work grows with the rows read as well as with those made.
  unsigned long long made = (unsigned long long)CxV1 * (unsigned long long)CyV1;
  unsigned long long read = (unsigned long long)CxOrg * (unsigned long long)CyOrg;
  if ((made > read ? made : read) < CONV_PARALLEL_MIN) return 0;
  if (conv == convBmpEdif8 && CxV1 < CONV_WAVE_MIN_WIDTH) return 0;
  int all = (int)std::thread::hardware_concurrency(), usable = all;
#if defined(__linux__)
  // Those this process may run on, when it is bound to some.
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) < usable) usable = CPU_COUNT(&set);
#endif
  return convThreadsOnMachine(all, usable, runnableNow(), conv == convBmpEdif8, CxV1);
}

int convThreadsOnMachine(int all, int usable, int runnable, int diffusion, LONG width) {
  int hw = usable < CONV_MAX_THREADS ? usable : CONV_MAX_THREADS;
  // The others that run or wait may be more than the processors: none is
  // idle then.
  int idle = all - (runnable - 1);
  if (idle < 0) idle = 0;
  if (diffusion) {
    // The diffusion's rows hand on to one another at every chunk: one row
    // whose thread waits for a processor holds up all that follow, which
    // makes it many times slower than one thread. It takes only processors
    // that are idle now.
    if (hw > idle) hw = idle;
    // More rows in flight gain little once a row waits for the one above
    // at every chunk, and each one more is another that may lose its
    // processor and hold up all that follow.
    if (hw > CONV_WAVE_MAX) hw = CONV_WAVE_MAX;
    // A group of rows starts its chunk c once the group above has finished
    // chunk c + 1 in its last row: a thread more than the groups that are
    // then at work only waits, and may be asleep when its turn comes.
    long long chunks = ((long long)width + EDIF_CHUNK - 1) / EDIF_CHUNK;
    // Its steps, as edifSteps counts them.
    long long apart = EDIF_LAG * (EDIF_ROWS - 1) + 2, steps = chunks + apart - 2;
    long long atWork = (steps + apart - 1) / apart;
    if (hw > atWork) hw = (int)atWork;
  } else {
    // Rows of their own: on a busy machine the idle processors, but a few
    // all the same, which still gain.
    int few = hw < CONV_BUSY_THREADS ? hw : CONV_BUSY_THREADS;
    if (hw > idle) hw = idle > few ? idle : few;
  }
  return hw < 2 ? 0 : hw;
}

// Carves the slots and the workers' rows out of one block, each piece on a
// line of its own.
static unsigned long long parCarve(unsigned char *base, int threads, int slots, unsigned long long cxo,
                                   unsigned long long cxr) {
  unsigned long long at = 0;
  auto piece = [&](unsigned long long bytes) -> unsigned char * {
    unsigned char *p = base ? base + at : nullptr;
    at += (bytes + 63) & ~63ull;
    return p;
  };
  unsigned long long rowBytes = (cxr + 2) * 3 * sizeof(SHORT);
  for (int i = 0; i < slots; i++) {
    Par.slotCol[i] = Par.wave ? (SHORT *)piece(rowBytes) : nullptr;
    Par.slotErr[i] = Par.wave ? (SHORT *)piece(rowBytes) : nullptr;
  }
  for (int k = 0; k < threads; k++)
    for (int j = 0; j < EDIF_ROWS - 1; j++) {
      Par.lineCol[k][j] = Par.wave ? (SHORT *)piece(rowBytes) : nullptr;
      Par.lineErr[k][j] = Par.wave ? (SHORT *)piece(rowBytes) : nullptr;
    }
  for (int b = 0; b < threads * (Par.wave ? EDIF_ROWS : 1); b++) {
    Par.hrow[b] = Par.sizes[0] != Par.sizes[1] ? piece((cxr + 1) * 3) : nullptr;
    Par.expand[b] = Par.pal ? piece((cxo + 1) * 6) : nullptr;
    Par.vrow[b] = Par.vmode ? piece((cxo + 1) * 3) : nullptr;
    Par.acc[b] = Par.vmode == 1 ? (ULONG *)piece((cxo + 1) * 3 * sizeof(ULONG)) : nullptr;
  }
  return at;
}

typedef int (*RowReader)(const unsigned char *, unsigned char *, VMagState *, int *);

// One row after another, each through the magnifiers and the converter.
static void convSequential(unsigned char *bits, const unsigned char *src, size_t srcStride, RowReader reader,
                           VMagState *vs, RowConverter conv) {
  unsigned char *dst = bits + (size_t)(CyV1 - 1) * (size_t)CxVr1;
  LONG sizes[2] = {CxOrg, CxV1};
  int sameWidth = CxOrg == CxV1;
  int pending = 0;
  LONG out = 0;
  for (LONG y = 0; y < CyOrg && out < CyV1; y++, src += srcStride) {
    while (out < CyV1 && reader(src, WbVrow, vs, &pending)) {
      const unsigned char *row = WbVrow;
      if (!sameWidth) {
        if (WbPairs) magnifyPairs(WbVrow, WbHrow, CxV1, WbPairs);
        else magnify_h(WbVrow, WbHrow, sizes, WbSteps, WbCodes, WbWeights);
        row = WbHrow;
      }
      conv(row, dst, out, WbColRow, WbErrRow);
      dst -= CxVr1;
      out++;
      Cndit_p = out;
    }
  }
}

int convBmp(unsigned char *bits) {
  for (int i = 0; i < 32768; i++) C_map_Prc[i] = 0x0FFF;

  unsigned long long cxo = (unsigned long long)CxOrg, cxr = (unsigned long long)CxVr1;
  unsigned long long tbl = 2 * ((cxo > cxr ? cxo : cxr) + 2);
  WbVrow = (unsigned char *)workAlloc((cxo + 1) * 3, 0);
  WbHrow = (unsigned char *)workAlloc((cxr + 1) * 3, 0);
  WbColRow = (SHORT *)workAlloc((cxr + 2) * 3 * sizeof(SHORT), 1);
  WbErrRow = (SHORT *)workAlloc((cxr + 2) * 3 * sizeof(SHORT), 1);
  WbAcc = (ULONG *)workAlloc((cxo + 1) * 3 * sizeof(ULONG), 1);
  WbSteps = (signed char *)workAlloc(tbl, 0);
  WbCodes = (unsigned char *)workAlloc(tbl, 0);
  WbWeights = (SHORT *)workAlloc(tbl * sizeof(SHORT), 0);
  if (FlGbuf == FLGBUF_PALETTE) WbExpand = (unsigned char *)workAlloc((cxo + 1) * 6, 0);
  if (CxV1 > CxOrg) WbPairs = (HMagPair *)workAlloc((unsigned long long)CxV1 * sizeof(HMagPair), 0);
  if (!WbVrow || !WbHrow || !WbColRow || !WbErrRow || !WbAcc || !WbSteps || !WbCodes || !WbWeights ||
      (FlGbuf == FLGBUF_PALETTE && !WbExpand) || (CxV1 > CxOrg && !WbPairs))
    make_bmpError(MES_NO_MEMORY, 0);

  Cndit_p2 = CyV1;
  Cndit_p = 0;

  const unsigned char *src;
  size_t srcStride;
  RowReader reader;
  VMagState vs;
  if (FlGbuf == FLGBUF_PALETTE) {
    reader = magnify_v8;
    src = Gbuf + 1024;
    srcStride = (size_t)CxOrg;
    initVMag(&vs, CxOrg, CyOrg, CyV1, WbAcc, Gbuf, WbExpand);
  } else {
    reader = magnify_v24;
    src = Gbuf;
    srcStride = (size_t)CxOrg * 3;
    initVMag(&vs, CxOrg, CyOrg, CyV1, WbAcc, nullptr, nullptr);
  }
  convTables();
  makeHMagTbl(WbSteps, WbCodes, WbWeights);
  if (WbPairs) makeHMagPairs(WbSteps, WbCodes, WbWeights, CxV1, WbPairs);

  RowConverter conv;
  if (MaxColor == MAXCOLOR_256) {
    conv = View == VIEW_ORDERED ? convBmpDith8 : View == VIEW_DIFFUSION ? convBmpEdif8 : convBmpRaw8;
  } else if (MaxColor == MAXCOLOR_16M) {
    conv = convBmpRaw24;
  } else {
    conv = View != VIEW_PLAIN ? convBmpDith24 : convBmpRaw24;
  }

  int threads = convThreadCount(conv);
  // The diffusion takes its rows in groups, on this thread alone too.
  if (!threads && conv == convBmpEdif8) threads = 1;
  if (!threads) {
    convSequential(bits, src, srcStride, reader, &vs, conv);
    freeWork();
    return 0;
  }

  // Everything that can fail comes before the first thread: a fatal error
  // leaves by a jump that no thread may outlive.
  Par.conv = conv;
  Par.wave = conv == convBmpEdif8;
  Par.vmode = vs.mode;
  Par.recip = vs.recip;
  // Threads share the palette cache only filled; alone, the diffusion fills
  // it when that costs less than looking for misses.
  Par.fill = MaxColor == MAXCOLOR_256 &&
             (threads > 1 || !Par.wave || (unsigned long long)CxV1 * (unsigned long long)CyV1 >= CONV_FILL_MIN);
  EdifFilled = Par.fill;
  Par.src = src;
  Par.srcStride = srcStride;
  Par.pal = FlGbuf == FLGBUF_PALETTE ? Gbuf : nullptr;
  Par.bits = bits;
  Par.w = CxV1;
  Par.h = CyV1;
  Par.bands = threads;
  Par.bandRows = (CyV1 + threads - 1) / threads;
  Par.slots = CONV_SLOTS(threads);
  Par.sizes[0] = CxOrg;
  Par.sizes[1] = CxV1;
  // The diffusion's rows have zeros on either side.
  WbPar = (unsigned char *)workAlloc(parCarve(nullptr, threads, Par.slots, cxo, cxr), Par.wave);
  if (!WbPar) make_bmpError(MES_NO_MEMORY, 0);
  parCarve(WbPar, threads, Par.slots, cxo, cxr);
  for (int i = 0; i < Par.slots; i++) ParDone[i].v.store(0, std::memory_order_relaxed);
  ParNext.v.store(0, std::memory_order_relaxed);
  ParMade.v.store(0, std::memory_order_relaxed);
  ParSlice.v.store(0, std::memory_order_relaxed);
  ParFilled.v.store(0, std::memory_order_relaxed);

  if (conv == convBmpDith8) {
    int room = 1;
    int bands = threads * DITHER_BANDS_PER_THREAD;
    if (bands > CyV1) bands = (int)CyV1;
    try {
      if (!DitherStore) DitherStore = new std::vector<DitherMarks>();
      DitherStore->resize((size_t)bands);
      // Room for every event a band can record, so that no thread allocates.
      for (DitherMarks &m : *DitherStore) {
        m.clear();
        m.events.reserve(256 + 256 * 256);
      }
    } catch (...) {
      room = 0;
    }
    if (!room) make_bmpError(MES_NO_MEMORY, 0);
    DitherBands = DitherStore->data();
    ditherStep(threads, bands, 0);
    ditherResolve(DitherBands, bands, DitherFirst);
    ditherStep(threads, bands, 1);
    Cndit_p = CyV1;
    freeWork();
    return 0;
  }

  // This thread is worker 0.
  void (*worker)(int) = Par.wave ? diffuseGroups : convRows;
  std::thread pool[CONV_MAX_THREADS];
  int first = 1, started = 0;
  for (int k = first; k < threads; k++) {
    try {
      pool[k] = std::thread(worker, k);
      started++;
    } catch (...) {
      break;  // the rows are shared out among the threads there are
    }
  }
  worker(0);
  for (int k = first; k < first + started; k++) pool[k].join();
  Cndit_p = CyV1;
  freeWork();
  return 0;
}

// The size that fits side x side with the ratio of cx x cy: the longer
// side becomes side, the other is rounded and at least 1. A size that fits
// already stays.
void fitSize(LONG side, LONG *cx, LONG *cy) {
  LONG w = *cx, h = *cy;
  if (w <= 0 || h <= 0 || (w <= side && h <= side)) return;
  if (w >= h) {
    *cx = side;
    *cy = (LONG)(((long long)h * side + w / 2) / w);
  } else {
    *cy = side;
    *cx = (LONG)(((long long)w * side + h / 2) / h);
  }
  if (*cx < 1) *cx = 1;
  if (*cy < 1) *cy = 1;
}

// Refuses sizes the conversion cannot make.
static void checkSizes(void) {
  if (CxOrg < 1 || CyOrg < 1 || CxV1 < 1 || CyV1 < 1) make_bmpError(MES_CONVERT_ERROR, 0);
  if (CxV1 < CxOrg && CxOrg > MAG_SHRINK_MAX) make_bmpError(MES_CONVERT_ERROR, 0);
  if (CxV1 > CxOrg && CxV1 > MAG_ENLARGE_MAX) make_bmpError(MES_CONVERT_ERROR, 0);
  if (CyV1 < CyOrg && CyOrg > MAG_VSHRINK_MAX) make_bmpError(MES_CONVERT_ERROR, 0);
  // The bitmap made is a picture too: a size asked for, or a correction of
  // the pixel aspect, may not make the work and memory the limit bounds.
  if (!pictureFits(CxV1, CyV1)) make_bmpError(MES_NO_MEMORY, 0);
}

void make_bmp(void) {
  // Nothing of the file-scope state is touched before the locks are held:
  // a second conversion waits there without disturbing the first.
  const volatile int own = Deco_or_Conv == 0;
  volatile HAB hab = NULLHANDLE;
  volatile HMQ hmq = NULLHANDLE;
  if (own) {
    hab = WinInitialize(0);
    hmq = WinCreateMsgQueue(hab, 0);
  }
  DosRequestMutexSem(HmtxLoad, SEM_INDEFINITE_WAIT);
  DosRequestMutexSem(HmtxConv, SEM_INDEFINITE_WAIT);
  if (own) {
    HabSub = hab;
    HmqSub = hmq;
  }
  countPendingColours();
  NewBmp = nullptr;
  MakeBmpResult = 0;
  if (setjmp(MbJump)) {
    USHORT message = MbMessage;
    myfree(NewBmp);
    NewBmp = nullptr;
    freeWork();
    Condition = COND_IDLE;
    releaseLocks();
    errorMes(message, nullptr);
    WinSetWindowText(Hwnd, TitleVumex);
    if (own) {
      WinDestroyMsgQueue(hmq);
      WinTerminate(hab);
    }
    return;
  }

  // A picture whose layout flag says nothing valid is there is not read.
  if (FlGbuf == FLGBUF_NONE || !Gbuf) make_bmpError(MES_CONVERT_ERROR, 0);
  if (!own) {
    CxV1 = CxOrg;
    CyV1 = CyOrg;
    if (Aspect != 0) {
      long long v;
      if (X68kDir) {
        v = (long long)CxOrg * Aspect / 2048;
        CxV1 = v > 0x7FFFFFFF ? 0 : (LONG)v;
      } else {
        v = (long long)CyOrg * 2048 / Aspect;
        CyV1 = v > 0x7FFFFFFF ? 0 : (LONG)v;
      }
      Aspect = 0;
    }
    if (FitSide > 0) fitSize(FitSide, &CxV1, &CyV1);
  }
  checkSizes();

  unsigned long long size;
  int bpp;
  if (MaxColor == MAXCOLOR_256) {
    Condition = COND_COLOURS;
    convTables();
    make_palette();
    if (N_colors <= 0) {
      // A histogram without colours: every pixel gets index 0, as the nearest
      // search answers then; one black entry keeps the colours-used field
      // from reading as "all 256".
      memset(Palette, 0, sizeof Palette);
      N_colors = 1;
    }
    CxVr1 = (CxV1 + 3) & ~3;
    bpp = 8;
    size = 78ull + 4ull * (unsigned long long)N_colors + (unsigned long long)CxVr1 * (unsigned long long)CyV1;
  } else {
    N_colors = 256;
    unsigned long long r = (3ull * (unsigned long long)CxV1 + 3) & ~3ull;
    if (r > 0x7FFFFFFF) make_bmpError(MES_NO_MEMORY, 0);
    CxVr1 = (LONG)r;
    bpp = 24;
    size = 78ull + (unsigned long long)CxVr1 * (unsigned long long)CyV1;
  }
  NewBmp = size > 0xFFFFFFFFull ? nullptr : (unsigned char *)mycalloc((size_t)size, 1);
  if (!NewBmp) make_bmpError(MES_NO_MEMORY, 0);

  unsigned char *h = NewBmp;
  ULONG image = (ULONG)((unsigned long long)CxVr1 * (unsigned long long)CyV1);
  ULONG offBits = bpp == 8 ? 78 + 4 * (ULONG)N_colors : 78;
  put16(h, 0x4D42);
  put32(h + 2, (ULONG)size);
  put16(h + 6, 0);
  put16(h + 8, 0);
  put32(h + 10, offBits);
  put32(h + 14, 64);
  put32(h + 18, (ULONG)CxV1);
  put32(h + 22, (ULONG)CyV1);
  put16(h + 26, 1);
  put16(h + 28, (unsigned)bpp);
  put32(h + 30, 0);
  put32(h + 34, image);
  put32(h + 38, 0);
  put32(h + 42, 0);
  put32(h + 46, bpp == 8 ? (ULONG)N_colors : 0);
  put32(h + 50, bpp == 8 ? (ULONG)N_colors : 0);
  // units, reserved, recording, rendering, size 1, size 2, encoding and
  // identifier stay 0 from the zeroed block.
  if (bpp == 8) memcpy(h + 78, Palette, 4 * (size_t)N_colors);

  Condition = COND_CONVERTING;
  convBmp(NewBmp + offBits);

  DosRequestMutexSem(HmtxVbuf, SEM_INDEFINITE_WAIT);
  myfree(Vbuf);
  Vbuf = NewBmp;
  NewBmp = nullptr;
  FlVbuf = 1;
  CxV = CxV1;
  CyV = CyV1;
  CxVr = CxVr1;
  DosReleaseMutexSem(HmtxVbuf);
  MakeBmpResult = 1;
  Condition = COND_IDLE;
  releaseLocks();

  WinPostMsg(Hwnd, WM_BMPREADY, MPVOID, MPVOID);
  if (own) {
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
  }
}

void make_bmpThread(void *) { make_bmp(); }
