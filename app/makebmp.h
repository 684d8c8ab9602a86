// Display conversion internals shared by its source files (and the tests):
// colour reduction, dithering row converters and magnification.
#ifndef MAKEBMP_H
#define MAKEBMP_H

#include <stdint.h>
#include <string.h>

#include <vector>

#include "vumex.h"

// ---- frame (makebmp.cpp) ----------------------------------------------------
int convBmp(unsigned char *bits);
// Threads of the conversion: CONV_THREADS_AUTO by the picture's size and the
// machine, CONV_THREADS_NONE one row after another, n > 0 rows side by side
// on n threads whatever the size. With AUTO, the environment's VUMEX_THREADS
// decides the same way (0 for none). Every count gives the same bitmap.
#define CONV_THREADS_AUTO 0
#define CONV_THREADS_NONE (-1)
void convSetThreads(int n);
// The threads a conversion takes of a machine of all processors, usable of
// them this process's, with runnable threads running or waiting now (this
// one counted): 0 for one, else 2 up to the most there may be.
int convThreadsOnMachine(int all, int usable, int runnable, int diffusion, LONG width);
void make_bmpError(USHORT message, int goOn);

// Row converter: row of CxV1 RGB pixels -> destination; y counts output rows
// from the top; the colour and error rows belong to the error diffusion.
typedef unsigned char *(*RowConverter)(const unsigned char *row, unsigned char *dst, LONG y, SHORT *colRow,
                                       SHORT *errRow);
unsigned char *convBmpRaw24(const unsigned char *row, unsigned char *dst, LONG y, SHORT *colRow, SHORT *errRow);
unsigned char *convBmpRaw8(const unsigned char *row, unsigned char *dst, LONG y, SHORT *colRow, SHORT *errRow);

// ---- colour reduction (palette.cpp) -------------------------------------------
void make_palette(void);
void palette_opt(void);
void palette_opt2(void);
void palette_set(void);
// A box: green low, green high, red low, red high, blue low, blue high.
int cc_split(const signed char *box, int axis);  // axis 0 green, 1 red, 2 blue
int cc_check(const signed char *box);
USHORT get_nearest_palette(USHORT key);
#define CC_MAXBOX 248
// The box division of C_map_Prc, stopped at `target` boxes.
void ccDivide(int target);
extern signed char CcBox[CC_MAXBOX][6];
extern int CcBoxN;

// The entry of a palette cache value with its colour: index, red << 8,
// green << 16, blue << 24.
static inline uint32_t palNearPack(USHORT e) {
  const RGB2 &p = Palette[e & 0xFF];
  return (uint32_t)(e & 0xFF) | (uint32_t)p.bRed << 8 | (uint32_t)p.bGreen << 16 | (uint32_t)p.bBlue << 24;
}
// The whole cache at once in NEAR_UNITS pieces that may be filled in any
// order, side by side: C_map_Prc and, packed, PalNear.
#define NEAR_UNITS 64
void nearestFill(int unit);
extern uint32_t PalNear[32768];

// Palette index cache lookup, filling the entry on a miss.
static inline USHORT palCache(unsigned key) {
  USHORT e = C_map_Prc[key];
  if (e == 0x0FFF) {
    e = get_nearest_palette((USHORT)key);
    C_map_Prc[key] = e;
  }
  return e;
}

// ---- dithering (dither.cpp) ---------------------------------------------------
// Clamp, square and pattern tables, built at the start of every conversion.
void convTables(void);
extern USHORT ClampR[256], ClampG[256], ClampB[256];
extern LONG SquareTbl[512];
unsigned char *convBmpDith24(const unsigned char *row, unsigned char *dst, LONG y, SHORT *colRow, SHORT *errRow);
unsigned char *convBmpDith8(const unsigned char *row, unsigned char *dst, LONG y, SHORT *colRow, SHORT *errRow);
// The ordered dither to 256 colours by rows side by side, the whole palette
// cache filled: each band of rows is scanned for the events that decide
// when each exact colour is first looked up, those of all bands resolved in
// order, then every row made.
#define DITHER_NEVER (~0ull)
#define DITHER_SURE 0xFFFF
typedef struct _DitherEvent {
  uint64_t at;            // the pixel, rows after one another
  unsigned short target;  // palette index of the exact colour it looks up
  unsigned short source;  // unless the one of its own key was looked up before; DITHER_SURE
} DitherEvent;
struct DitherMarks {
  uint64_t sure[256];          // the first sure look-up of each colour in the band
  uint64_t pairs[256 * 256 / 64];  // pairs of colours already recorded
  std::vector<DitherEvent> events;
  void clear() {
    for (uint64_t &v : sure) v = DITHER_NEVER;
    memset(pairs, 0, sizeof pairs);
    events.clear();
  }
};
void ditherMarks(const unsigned char *row, LONG y, DitherMarks *m);
// first[i]: the pixel where exact colour i is first looked up.
void ditherResolve(const DitherMarks *bands, int n, uint64_t *first);
void ditherRow(const unsigned char *row, unsigned char *dst, LONG y, const uint64_t *first);
unsigned char *convBmpEdif8(const unsigned char *row, unsigned char *dst, LONG y, SHORT *colRow, SHORT *errRow);
// The diffusion by groups of up to EDIF_ROWS rows, one thread to a group:
// row j of a group runs EDIF_LAG chunks of EDIF_CHUNK pixels behind row
// j - 1, so that it reads only what that row has finished, while the rows'
// chains of pixels, each waiting for its left neighbour, overlap in the
// processor. Before step c the row above the group must hold
// edifNeedAbove(c) pixels; after it the group's last row holds
// edifDoneLast(c).
//
// A row keeps its colours and residuals for the row below as three planes
// of SHORTs (red, green, blue), each CxV1 + 2 long, pixel x at x + 1 and
// zeros on either side: what a row takes from outside the picture.
#define EDIF_ROWS 2
#define EDIF_CHUNK 64
#define EDIF_LAG 2
static inline SHORT &edifAt(SHORT *planes, LONG x, int c) {
  return planes[(size_t)c * (size_t)(CxV1 + 2) + (size_t)x + 1];
}
typedef struct _EdifRowIO {
  const unsigned char *src;  // CxV1 RGB pixels
  unsigned char *dst;        // CxV1 indices
  SHORT *col, *err;          // its colours and residuals
} EdifRowIO;
// A chunk of a row, by pixel, made before its residuals.
struct EdifChunk {
  SHORT aR[EDIF_CHUNK], aG[EDIF_CHUNK], aB[EDIF_CHUNK];  // the weighted residuals taken, held
  SHORT held[EDIF_CHUNK];                                  // where the errors of its weight sum start
  SHORT mL[EDIF_CHUNK];                                    // all ones: the left is taken
  SHORT vR[EDIF_CHUNK], vG[EDIF_CHUNK], vB[EDIF_CHUNK];  // the colour
  SHORT kR[EDIF_CHUNK], kG[EDIF_CHUNK], kB[EDIF_CHUNK];  // where the colour's key parts start
  SHORT resR[EDIF_CHUNK], resG[EDIF_CHUNK], resB[EDIF_CHUNK];
  unsigned char out[EDIF_CHUNK];
  LONG b0;
  int n;
};
struct EdifLine {
  const unsigned char *src;
  unsigned char *dst;
  const SHORT *colAbove, *errAbove;
  SHORT *col, *err;
  int sr, sg, sb;  // the residual on the left
  EdifChunk k;
};
struct EdifGroup {
  int rows, chunks;
  EdifLine line[EDIF_ROWS];
};
void edifBegin(EdifGroup *g, int rows, const EdifRowIO *io, const SHORT *colAbove, const SHORT *errAbove);
int edifSteps(const EdifGroup *g);
LONG edifNeedAbove(const EdifGroup *g, int c);
LONG edifDoneLast(const EdifGroup *g, int c);
void edifStep(EdifGroup *g, int c);
// Set while the whole palette cache is filled: the diffusion then reads
// PalNear without looking for misses.
extern int EdifFilled;

// ---- magnification (magnify.cpp) ---------------------------------------------
extern const unsigned char MagW1[16];
// Fills the horizontal tables from CxOrg and CxV1.
void makeHMagTbl(signed char *steps, unsigned char *codes, SHORT *weights);
// sizes[0] = source width, sizes[1] = output width.
void magnify_h(const unsigned char *in, unsigned char *out, const LONG *sizes, const signed char *steps,
               const unsigned char *codes, const SHORT *weights);
// An enlarged row's output pixel: the sum of the source pixels at byte
// offsets a and b, weighted wa and wb, over 32 (a copy has wb 0).
typedef struct _HMagPair {
  uint32_t a, b;
  uint16_t wa, wb;
} HMagPair;
// The pairs of the dst output pixels of the tables makeHMagTbl made for
// enlarging, in which each output pixel takes one or two entries.
void makeHMagPairs(const signed char *steps, const unsigned char *codes, const SHORT *weights, LONG dst,
                   HMagPair *pairs);
// What magnify_h makes of an enlarged row, from its pairs.
void magnifyPairs(const unsigned char *in, unsigned char *out, LONG dst, const HMagPair *pairs);

typedef struct _VMagState {
  int mode;               // 0 same height, 1 shrink, 2 enlarge
  LONG cyOrg, cyV1;       // source and output rows
  LONG rowsIn, rowsOut;   // rows done
  LONG need, hold;        // shrink: units the output row still needs, the source row still holds
  LONG pos, rem;          // enlarge: next output row at pos + rem / (cyV1 - 1)
  LONG cx;                // pixels per row
  uint64_t recip;         // reciprocal of cyOrg
  ULONG *acc;             // shrink: three sums per source column
  const unsigned char *pal;  // 8-bit source: its palette (R, G, B, x)
  unsigned char *ex[2];     // 8-bit source: two rows expanded to RGB
  LONG exRow;               // the source row in ex[exRow & 1]
} VMagState;
// acc needs 3 * (cx + 1) zeroed sums when shrinking; an 8-bit source needs
// pal and 2 * 3 * cx bytes at expand.
void initVMag(VMagState *st, LONG cx, LONG cyOrg, LONG cyV1, ULONG *acc, const unsigned char *pal,
              unsigned char *expand);
int magnify_v24(const unsigned char *src, unsigned char *out, VMagState *st, int *pending);
int magnify_v8(const unsigned char *src, unsigned char *out, VMagState *st, int *pending);
// cx palette indices -> RGB through pal (R, G, B, x).
void expandRow8(const unsigned char *src, const unsigned char *pal, LONG cx, unsigned char *out);

// Exact n / d for n < 2^32 and 2 <= d < 2^32 without a division.
static inline uint64_t recipOf(uint32_t d) {
  return d >= 2 ? (uint64_t)(((unsigned __int128)1 << 64) / d) + 1 : 0;
}
static inline uint32_t divRecip(uint32_t n, uint64_t r) { return (uint32_t)(((unsigned __int128)n * r) >> 64); }

#endif
