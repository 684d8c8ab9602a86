// Dithering row converters: the 2 x 2 pattern of the 32K mode, the ordered
// dither of the 256-colour mode and its edge-keeping error diffusion.
#include "makebmp.h"

USHORT ClampR[256], ClampG[256], ClampB[256];
LONG SquareTbl[512];
// Per pattern position: a component with its low three bits set by the pattern.
static unsigned char Dith24Tbl[4][256];
// Reciprocals of the neighbour weight sums 1..6.
static uint64_t WeightRecip[7];

void convTables(void) {
  for (int b = 0; b < 256; b++) {
    unsigned lv = b < 32 ? (unsigned)b : b < 128 ? 31u : 0u;
    ClampR[b] = (USHORT)(lv << 10);
    ClampG[b] = (USHORT)(lv << 5);
    ClampB[b] = (USHORT)lv;
  }
  for (int d = -256; d < 256; d++) SquareTbl[d & 0x1FF] = d * d;
  // Row of the pattern table by the low three bits, and its four positions.
  static const unsigned char rowOf[8] = {0, 1, 1, 2, 2, 3, 3, 4};
  static const unsigned char pat[5][4] = {{0, 0, 0, 0}, {7, 0, 0, 0}, {7, 0, 7, 0}, {7, 7, 7, 0}, {7, 7, 7, 7}};
  for (int p = 0; p < 4; p++)
    for (int v = 0; v < 256; v++) Dith24Tbl[p][v] = (unsigned char)((v & 0xF8) | pat[rowOf[v & 7]][p]);
  for (int w = 1; w <= 6; w++) WeightRecip[w] = ((uint64_t)1 << 32) / (uint64_t)w + 1;
}

unsigned char *convBmpDith24(const unsigned char *row, unsigned char *dst, LONG y, SHORT *, SHORT *) {
  const unsigned char *even = Dith24Tbl[(y & 1) << 1], *odd = Dith24Tbl[((y & 1) << 1) | 1];
  LONG w = CxV1;
  for (LONG x = 0; x < w; x++, row += 3) {
    const unsigned char *t = (x & 1) ? odd : even;
    dst[0] = t[C_map8_B[row[2]] & 0xFF];
    dst[1] = t[C_map8_G[row[1]] & 0xFF];
    dst[2] = t[C_map8_R[row[0]] & 0xFF];
    dst += 3;
  }
  return dst;
}

unsigned char *convBmpDith8(const unsigned char *row, unsigned char *dst, LONG y, SHORT *, SHORT *) {
  // Offset at even and odd x of this row.
  int dEven = (y & 1) ? 1 : 0, dOdd = (y & 1) ? 0 : -1;
  LONG w = CxV1;
  for (LONG x = 0; x < w; x++, row += 3) {
    unsigned r = C_map_R[row[0]], g = C_map_G[row[1]], b = C_map_B[row[2]];
    unsigned k = (r << 10 | g << 5 | b) & 0x7FFF;
    USHORT e = C_map_Prc[k];
    if (e != 0x0FFF && (e & 0x1000)) {
      *dst++ = (unsigned char)e;
      continue;
    }
    int d = (x & 1) ? dOdd : dEven;
    unsigned kd = (unsigned)ClampR[(r + d) & 0xFF] | ClampG[(g + d) & 0xFF] | ClampB[(b + d) & 0xFF];
    *dst++ = (unsigned char)palCache(kd);
  }
  return dst;
}

// -n / w truncated toward zero, for w = 1..6.
static inline int negAvg(int n, int w) {
  uint64_t r = WeightRecip[w];
  return n >= 0 ? -(int)(((uint64_t)(unsigned)n * r) >> 32) : (int)(((uint64_t)(unsigned)-n * r) >> 32);
}

static inline int lim24(int e) { return e > 24 ? 24 : e < -24 ? -24 : e; }

// In place, the row's colours and residuals overwrite those of the row above
// one pixel behind the reads; otherwise they go to arrays of their own.
template <bool inPlace>
static inline void edifSpan(const unsigned char *row, unsigned char *dst, const SHORT *col, const SHORT *err,
                            SHORT *__restrict colOut, SHORT *__restrict errOut, LONG x0, LONG x1, EdifLeft *left) {
  LONG w = CxV1;
  const LONG *sq = SquareTbl;
  int lr = left->r, lg = left->g, lb = left->b;
  int sr = left->sr, sg = left->sg, sb = left->sb;
  row += 3 * (size_t)x0;
  for (LONG x = x0; x < x1; x++, row += 3) {
    int vr = C_map8_R[row[0]] & 0xFF, vg = C_map8_G[row[1]] & 0xFF, vb = C_map8_B[row[2]] & 0xFF;
    int ws = 0, nr = 0, ng = 0, nb = 0;
#define EDIF_TAKE(cr, cg, cb, er, eg, eb, wt)                                               \
  if (sq[(vr - (cr)) & 0x1FF] + sq[(vg - (cg)) & 0x1FF] + sq[(vb - (cb)) & 0x1FF] <= 319) { \
    ws += (wt);                                                                             \
    nr += (wt) * (er);                                                                      \
    ng += (wt) * (eg);                                                                      \
    nb += (wt) * (eb);                                                                      \
  }
    const SHORT *ca = col + 3 * x, *ea = err + 3 * x;
    if (x > 0) EDIF_TAKE(ca[-3], ca[-2], ca[-1], ea[-3], ea[-2], ea[-1], 1)
    EDIF_TAKE(ca[0], ca[1], ca[2], ea[0], ea[1], ea[2], 2)
    if (x + 1 < w) EDIF_TAKE(ca[3], ca[4], ca[5], ea[3], ea[4], ea[5], 1)
    if (x > 0) EDIF_TAKE(lr, lg, lb, sr, sg, sb, 2)
#undef EDIF_TAKE
    int er = 0, eg = 0, eb = 0;
    unsigned key;
    if (!ws) {
      key = (unsigned)(vr >> 3) << 10 | (unsigned)(vg >> 3) << 5 | (unsigned)(vb >> 3);
    } else {
      er = negAvg(nr, ws);
      eg = negAvg(ng, ws);
      eb = negAvg(nb, ws);
      if (x > 0) {
        er = lim24(er);
        eg = lim24(eg);
        eb = lim24(eb);
      }
      key = (unsigned)ClampR[((vr + er + 4) >> 3) & 0xFF] | ClampG[((vg + eg + 4) >> 3) & 0xFF] |
            ClampB[((vb + eb + 4) >> 3) & 0xFF];
    }
    unsigned idx = palCache(key) & 0xFF;
    dst[x] = (unsigned char)idx;
    const RGB2 &p = Palette[idx];
    int hr, hg, hb;  // the part of e the residual keeps
    if (x > 0) {
      hr = er >> 1;
      hg = eg >> 1;
      hb = eb >> 1;
      SHORT *c = (inPlace ? (SHORT *)col : colOut) + 3 * (x - 1);
      SHORT *e = (inPlace ? (SHORT *)err : errOut) + 3 * (x - 1);
      c[0] = (SHORT)lr;
      c[1] = (SHORT)lg;
      c[2] = (SHORT)lb;
      e[0] = (SHORT)sr;
      e[1] = (SHORT)sg;
      e[2] = (SHORT)sb;
    } else {
      hr = er;
      hg = eg;
      hb = eb;
    }
    lr = vr;
    lg = vg;
    lb = vb;
    sr = (SHORT)(p.bRed - vr - hr);
    sg = (SHORT)(p.bGreen - vg - hg);
    sb = (SHORT)(p.bBlue - vb - hb);
  }
  left->r = lr;
  left->g = lg;
  left->b = lb;
  left->sr = sr;
  left->sg = sg;
  left->sb = sb;
}

void convEdifSpan(const unsigned char *row, unsigned char *dst, const SHORT *col, const SHORT *err, SHORT *colOut,
                  SHORT *errOut, LONG x0, LONG x1, EdifLeft *left) {
  if (col == colOut) edifSpan<true>(row, dst, col, err, nullptr, nullptr, x0, x1, left);
  else edifSpan<false>(row, dst, col, err, colOut, errOut, x0, x1, left);
}

void convEdifEnd(SHORT *colOut, SHORT *errOut, const EdifLeft *left) {
  LONG w = CxV1;
  if (w <= 0) return;
  SHORT *c = colOut + 3 * (w - 1), *e = errOut + 3 * (w - 1);
  c[0] = (SHORT)left->r;
  c[1] = (SHORT)left->g;
  c[2] = (SHORT)left->b;
  e[0] = (SHORT)left->sr;
  e[1] = (SHORT)left->sg;
  e[2] = (SHORT)left->sb;
}

unsigned char *convBmpEdif8(const unsigned char *row, unsigned char *dst, LONG, SHORT *col, SHORT *err) {
  EdifLeft left = {};
  edifSpan<true>(row, dst, col, err, nullptr, nullptr, 0, CxV1, &left);
  convEdifEnd(col, err, &left);
  return dst + (CxV1 > 0 ? CxV1 : 0);
}
