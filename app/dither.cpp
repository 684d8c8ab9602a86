// Dithering row converters: the 2 x 2 pattern of the 32K mode, the ordered
// dither of the 256-colour mode and its edge-keeping error diffusion.
#include "makebmp.h"

USHORT ClampR[256], ClampG[256], ClampB[256];
LONG SquareTbl[512];
// Per pattern position: a component with its low three bits set by the pattern.
static unsigned char Dith24Tbl[4][256];
// Reciprocals of the neighbour weight sums 1..6.
static uint64_t WeightRecip[7];
// Within a row the error -n / w is held at +-24, which any |n| of
// EDIF_NMAX or more reaches: the held value by weight sum and n.
#define EDIF_NMAX 150
static signed char HeldAvg[7][2 * EDIF_NMAX + 1];

// -n / w truncated toward zero by r, the reciprocal of w = 1..6 (0 for
// w = 0).
static inline int negAvg(int n, uint64_t r) {
  int neg = n >> 31;  // all ones below zero
  uint64_t q = ((uint64_t)(unsigned)((n ^ neg) - neg) * r) >> 32;
  int keep = ~neg;
  return ((int)q ^ keep) - keep;
}

static inline int lim24(int e) { return e > 24 ? 24 : e < -24 ? -24 : e; }
static inline int clamp31(int v) { return v < 0 ? 0 : v > 31 ? 31 : v; }
static inline int clampN(int n) { return n < -EDIF_NMAX ? -EDIF_NMAX : n > EDIF_NMAX ? EDIF_NMAX : n; }
int EdifFilled;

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
  for (int w = 0; w <= 6; w++)
    for (int n = -EDIF_NMAX; n <= EDIF_NMAX; n++)
      HeldAvg[w][n + EDIF_NMAX] = (signed char)lim24(negAvg(n, WeightRecip[w]));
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

// The ordered dither to 256 colours with the whole cache filled, rows side
// by side. A pixel whose own key is an exact palette colour takes that
// colour once an earlier pixel has looked that key up for its dither key;
// that is all the cache's history decides. So the rows are scanned first
// for the first look-up of every exact colour (ditherMarks), then made
// (ditherRow) with the position of each colour's first look-up.
static inline void ditherKeys(const unsigned char *px, int dEven, int dOdd, LONG x, unsigned *k, unsigned *kd) {
  unsigned r = C_map_R[px[0]], g = C_map_G[px[1]], b = C_map_B[px[2]];
  *k = (r << 10 | g << 5 | b) & 0x7FFF;
  int d = (x & 1) ? dOdd : dEven;
  *kd = (unsigned)ClampR[(r + d) & 0xFF] | ClampG[(g + d) & 0xFF] | ClampB[(b + d) & 0xFF];
}

static inline void ditherOffsets(LONG y, int *dEven, int *dOdd) {
  *dEven = (y & 1) ? 1 : 0;
  *dOdd = (y & 1) ? 0 : -1;
}

void ditherMarks(const unsigned char *row, LONG y, DitherMarks *m) {
  int dEven, dOdd;
  ditherOffsets(y, &dEven, &dOdd);
  LONG w = CxV1;
  uint64_t base = (uint64_t)y * (uint64_t)w;
  for (LONG x = 0; x < w; x++, row += 3) {
    unsigned k, kd;
    ditherKeys(row, dEven, dOdd, x, &k, &kd);
    USHORT t = C_map_Prc[kd];
    if (!(t & 0x1000)) continue;  // only exact colours are asked for later
    unsigned ti = t & 0xFF;
    if (m->sure[ti] != DITHER_NEVER) continue;
    USHORT e = C_map_Prc[k];
    uint64_t at = base + (uint64_t)x;
    if (!(e & 0x1000)) {
      // The pixel surely looks kd up.
      m->sure[ti] = at;
      m->events.push_back({at, (unsigned short)ti, DITHER_SURE});
      continue;
    }
    // It looks kd up unless its own colour was looked up before; of such
    // pixels only the first for each pair of colours can decide.
    unsigned ei = e & 0xFF, bit = ti << 8 | ei;
    if (m->pairs[bit >> 6] >> (bit & 63) & 1) continue;
    m->pairs[bit >> 6] |= 1ull << (bit & 63);
    m->events.push_back({at, (unsigned short)ti, (unsigned short)ei});
  }
}

void ditherResolve(const DitherMarks *bands, int n, uint64_t *first) {
  for (int i = 0; i < 256; i++) first[i] = DITHER_NEVER;
  for (int b = 0; b < n; b++)
    for (const DitherEvent &ev : bands[b].events) {
      if (first[ev.target] != DITHER_NEVER) continue;
      if (ev.source == DITHER_SURE || first[ev.source] == DITHER_NEVER) first[ev.target] = ev.at;
    }
}

void ditherRow(const unsigned char *row, unsigned char *__restrict dst, LONG y, const uint64_t *first) {
  int dEven, dOdd;
  ditherOffsets(y, &dEven, &dOdd);
  LONG w = CxV1;
  uint64_t base = (uint64_t)y * (uint64_t)w;
  for (LONG x = 0; x < w; x++, row += 3) {
    unsigned k, kd;
    ditherKeys(row, dEven, dOdd, x, &k, &kd);
    USHORT e = C_map_Prc[k];
    int own = (e & 0x1000) && first[e & 0xFF] < base + (uint64_t)x;
    dst[x] = (unsigned char)(own ? e : C_map_Prc[kd]);
  }
}


// Pixels of a row taken at a time: first what each takes from the row
// above and whether it takes its left neighbour, which depend on colours
// only; then the residual carried from pixel to pixel, the only part that
// waits for the one before.
#define EDIF_BLOCK 64

// What a block takes from its neighbours. Everything of a pixel is on the
// lanes of its own arrays, the row above at index + 1, the colour on the left
// at index - 1 of vR..vB (whose index 0 is the pixel before the block), so
// that the loop is the same arithmetic on every lane.
struct EdifBlock {
  int cR[EDIF_BLOCK + 2], cG[EDIF_BLOCK + 2], cB[EDIF_BLOCK + 2];  // colours above, from x - 1
  int uR[EDIF_BLOCK + 2], uG[EDIF_BLOCK + 2], uB[EDIF_BLOCK + 2];  // residuals above, from x - 1
  int vR[EDIF_BLOCK + 1], vG[EDIF_BLOCK + 1], vB[EDIF_BLOCK + 1];  // colours, from x - 1
  int aR[EDIF_BLOCK], aG[EDIF_BLOCK], aB[EDIF_BLOCK];              // the weighted errors taken
  int ws[EDIF_BLOCK];                                              // their weight
  int mL[EDIF_BLOCK];                                              // all ones: the left is taken
  unsigned kk[EDIF_BLOCK];                                         // all ones: some neighbour is taken
  unsigned kz[EDIF_BLOCK];                                         // else the key, else 0
};

static inline int takes(int vr, int vg, int vb, int cr, int cg, int cb) {
  int dr = vr - cr, dg = vg - cg, db = vb - cb;
  return dr * dr + dg * dg + db * db <= 319;
}

static inline unsigned plainKey(int vr, int vg, int vb) {
  return (unsigned)(vr >> 3) << 10 | (unsigned)(vg >> 3) << 5 | (unsigned)(vb >> 3);
}

// One pixel with the neighbours it has (the first or last of a row).
static void edifEdge(EdifBlock &k, int i, bool hasLeft, bool hasRight) {
  int vr = k.vR[i + 1], vg = k.vG[i + 1], vb = k.vB[i + 1];
  int t = takes(vr, vg, vb, k.cR[i + 1], k.cG[i + 1], k.cB[i + 1]), m = -t;
  int ws = 2 * t, nr = 2 * k.uR[i + 1] & m, ng = 2 * k.uG[i + 1] & m, nb = 2 * k.uB[i + 1] & m, tw = 0;
  if (hasLeft) {
    t = takes(vr, vg, vb, k.cR[i], k.cG[i], k.cB[i]);
    m = -t;
    ws += t;
    nr += k.uR[i] & m;
    ng += k.uG[i] & m;
    nb += k.uB[i] & m;
    tw = takes(vr, vg, vb, k.vR[i], k.vG[i], k.vB[i]);
    ws += 2 * tw;
  }
  if (hasRight) {
    t = takes(vr, vg, vb, k.cR[i + 2], k.cG[i + 2], k.cB[i + 2]);
    m = -t;
    ws += t;
    nr += k.uR[i + 2] & m;
    ng += k.uG[i + 2] & m;
    nb += k.uB[i + 2] & m;
  }
  k.aR[i] = nr;
  k.aG[i] = ng;
  k.aB[i] = nb;
  k.ws[i] = ws;
  k.mL[i] = -tw;
  k.kk[i] = ws ? ~0u : 0u;
  k.kz[i] = ws ? 0u : plainKey(vr, vg, vb);
}

// Every pixel of the block as if it had all its neighbours: masks rather
// than branches, since whether a neighbour is taken follows the picture,
// which no predictor guesses.
static void edifInner(EdifBlock &__restrict k, int n) {
  for (int i = 0; i < n; i++) {
    int vr = k.vR[i + 1], vg = k.vG[i + 1], vb = k.vB[i + 1];
    int dr = vr - k.cR[i + 1], dg = vg - k.cG[i + 1], db = vb - k.cB[i + 1];
    int mu = -(dr * dr + dg * dg + db * db <= 319);
    dr = vr - k.cR[i];
    dg = vg - k.cG[i];
    db = vb - k.cB[i];
    int ml = -(dr * dr + dg * dg + db * db <= 319);
    dr = vr - k.cR[i + 2];
    dg = vg - k.cG[i + 2];
    db = vb - k.cB[i + 2];
    int mr = -(dr * dr + dg * dg + db * db <= 319);
    dr = vr - k.vR[i];
    dg = vg - k.vG[i];
    db = vb - k.vB[i];
    int mw = -(dr * dr + dg * dg + db * db <= 319);
    int ws = (2 & mu) + (1 & ml) + (1 & mr) + (2 & mw);
    k.aR[i] = (2 * k.uR[i + 1] & mu) + (k.uR[i] & ml) + (k.uR[i + 2] & mr);
    k.aG[i] = (2 * k.uG[i + 1] & mu) + (k.uG[i] & ml) + (k.uG[i + 2] & mr);
    k.aB[i] = (2 * k.uB[i + 1] & mu) + (k.uB[i] & ml) + (k.uB[i + 2] & mr);
    k.ws[i] = ws;
    k.mL[i] = mw;
    unsigned any = (unsigned)-(ws != 0);
    k.kk[i] = any;
    k.kz[i] = plainKey(vr, vg, vb) & ~any;
  }
}

// In place, the row's colours and residuals overwrite those of the row above
// one pixel behind the reads; otherwise they go to arrays of their own.
// A block reads all it needs of the row above before it writes, and its
// writes stay a pixel behind its start. filled: the whole palette cache is
// there (PalNear).
template <bool inPlace, bool filled>
static void edifSpan(const unsigned char *row, unsigned char *__restrict dst, const SHORT *col, const SHORT *err,
                     SHORT *colOut, SHORT *errOut, LONG x0, LONG x1, EdifLeft *left) {
  LONG w = CxV1;
  int lr = left->r, lg = left->g, lb = left->b;
  int sr = left->sr, sg = left->sg, sb = left->sb;
  SHORT *cOut = inPlace ? (SHORT *)col : colOut, *eOut = inPlace ? (SHORT *)err : errOut;
  EdifBlock k;
  for (LONG b0 = x0; b0 < x1; b0 += EDIF_BLOCK) {
    int n = x1 - b0 < EDIF_BLOCK ? (int)(x1 - b0) : EDIF_BLOCK;
    // The row above from x - 1 to x + 1 of every pixel, nothing outside it.
    for (int j = 0; j < n + 2; j++) {
      LONG x = b0 - 1 + j;
      if (x < 0 || x >= w) {
        k.cR[j] = k.cG[j] = k.cB[j] = k.uR[j] = k.uG[j] = k.uB[j] = 0;
        continue;
      }
      const SHORT *ca = col + 3 * x, *ea = err + 3 * x;
      k.cR[j] = ca[0];
      k.cG[j] = ca[1];
      k.cB[j] = ca[2];
      k.uR[j] = ea[0];
      k.uG[j] = ea[1];
      k.uB[j] = ea[2];
    }
    k.vR[0] = lr;
    k.vG[0] = lg;
    k.vB[0] = lb;
    const unsigned char *px = row + 3 * b0;
    for (int i = 0; i < n; i++, px += 3) {
      k.vR[i + 1] = C_map8_R[px[0]] & 0xFF;
      k.vG[i + 1] = C_map8_G[px[1]] & 0xFF;
      k.vB[i + 1] = C_map8_B[px[2]] & 0xFF;
    }
    // Nothing reads the colours above the block's pixels any more.
    for (int i = b0 ? 0 : 1; i < n; i++) {
      SHORT *c = cOut + 3 * (b0 + i - 1);
      c[0] = (SHORT)k.vR[i];
      c[1] = (SHORT)k.vG[i];
      c[2] = (SHORT)k.vB[i];
    }
    edifInner(k, n);
    if (b0 == 0) edifEdge(k, 0, false, w > 1);
    if (b0 + n == w && w > 1) edifEdge(k, n - 1, true, false);
    lr = k.vR[n];
    lg = k.vG[n];
    lb = k.vB[n];
    int i = 0;
    if (b0 == 0) {
      // The first pixel: no left neighbour, the error unlimited.
      int vr = k.vR[1], vg = k.vG[1], vb = k.vB[1];
      uint64_t r = WeightRecip[k.ws[0]];
      int er = negAvg(k.aR[0], r), eg = negAvg(k.aG[0], r), eb = negAvg(k.aB[0], r);
      unsigned key = !k.kk[0] ? k.kz[0]
                            : (unsigned)ClampR[((vr + er + 4) >> 3) & 0xFF] |
                                                ClampG[((vg + eg + 4) >> 3) & 0xFF] | ClampB[((vb + eb + 4) >> 3) & 0xFF];
      uint32_t v = filled ? PalNear[key] : palNearPack(palCache(key));
      dst[0] = (unsigned char)v;
      sr = (SHORT)((int)(v >> 8 & 0xFF) - vr - er);
      sg = (SHORT)((int)(v >> 16 & 0xFF) - vg - eg);
      sb = (SHORT)((int)(v >> 24) - vb - eb);
      i = 1;
    }
    SHORT *e = eOut + 3 * (b0 + i - 1);
    unsigned char *d = dst + b0;
    for (; i < n; i++, e += 3) {
      int m = k.mL[i];
      const signed char *held = HeldAvg[k.ws[i]] + EDIF_NMAX;
      int er = held[clampN(k.aR[i] + (2 * sr & m))];
      int eg = held[clampN(k.aG[i] + (2 * sg & m))];
      int eb = held[clampN(k.aB[i] + (2 * sb & m))];
      int vr = k.vR[i + 1], vg = k.vG[i + 1], vb = k.vB[i + 1];
      unsigned ke = (unsigned)clamp31((vr + er + 4) >> 3) << 10 | (unsigned)clamp31((vg + eg + 4) >> 3) << 5 |
                    (unsigned)clamp31((vb + eb + 4) >> 3);
      unsigned key = (ke & k.kk[i]) | k.kz[i];
      uint32_t v = filled ? PalNear[key] : palNearPack(palCache(key));
      d[i] = (unsigned char)v;
      e[0] = (SHORT)sr;
      e[1] = (SHORT)sg;
      e[2] = (SHORT)sb;
      sr = (SHORT)((int)(v >> 8 & 0xFF) - vr - (er >> 1));
      sg = (SHORT)((int)(v >> 16 & 0xFF) - vg - (eg >> 1));
      sb = (SHORT)((int)(v >> 24) - vb - (eb >> 1));
    }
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
  if (col == colOut) {
    if (EdifFilled) edifSpan<true, true>(row, dst, col, err, nullptr, nullptr, x0, x1, left);
    else edifSpan<true, false>(row, dst, col, err, nullptr, nullptr, x0, x1, left);
  } else {
    if (EdifFilled) edifSpan<false, true>(row, dst, col, err, colOut, errOut, x0, x1, left);
    else edifSpan<false, false>(row, dst, col, err, colOut, errOut, x0, x1, left);
  }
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
  if (EdifFilled) edifSpan<true, true>(row, dst, col, err, nullptr, nullptr, 0, CxV1, &left);
  else edifSpan<true, false>(row, dst, col, err, nullptr, nullptr, 0, CxV1, &left);
  convEdifEnd(col, err, &left);
  return dst + (CxV1 > 0 ? CxV1 : 0);
}
