// Dithering row converters: the 2 x 2 pattern of the 32K mode, the ordered
// dither of the 256-colour mode and its edge-keeping error diffusion.
#include "makebmp.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

USHORT ClampR[256], ClampG[256], ClampB[256];
LONG SquareTbl[512];
// Per pattern position: a component with its low three bits set by the pattern.
static unsigned char Dith24Tbl[4][256];
// Reciprocals of the neighbour weight sums 1..6.
static uint64_t WeightRecip[7];
// Within a row the error -n / w is held at +-EDIF_EMAX, which any |n| of
// EDIF_NMAX or more reaches. A residual carried from the left within a row
// is at most EDIF_SMAX either way (a palette colour less a colour less half
// a held error), so with the residuals above held at EDIF_AMAX, which
// changes no held error, the table of held errors by weight sum and n
// covers every n there is.
#define EDIF_EMAX 24
#define EDIF_NMAX 150
#define EDIF_SMAX (255 + EDIF_EMAX / 2)
#define EDIF_AMAX (EDIF_NMAX + 2 * EDIF_SMAX)
#define EDIF_NWIDE (EDIF_AMAX + 2 * EDIF_SMAX)
#define EDIF_HELD_ROW (2 * EDIF_NWIDE + 1)
static signed char HeldAvg[7][EDIF_HELD_ROW];
// A component's part of the key, by its colour + rounding + held error +
// EDIF_EMAX.
#define EDIF_KEY_SPAN (256 + 4 + 2 * EDIF_EMAX)
static USHORT KeyPart[3][EDIF_KEY_SPAN];

// -n / w truncated toward zero by r, the reciprocal of w = 1..6 (0 for
// w = 0).
static inline int negAvg(int n, uint64_t r) {
  int neg = n >> 31;  // all ones below zero
  uint64_t q = ((uint64_t)(unsigned)((n ^ neg) - neg) * r) >> 32;
  int keep = ~neg;
  return ((int)q ^ keep) - keep;
}

static inline int lim24(int e) { return e > EDIF_EMAX ? EDIF_EMAX : e < -EDIF_EMAX ? -EDIF_EMAX : e; }
static inline int clamp31(int v) { return v < 0 ? 0 : v > 31 ? 31 : v; }
static inline int clampN(int n) { return n < -EDIF_NMAX ? -EDIF_NMAX : n > EDIF_NMAX ? EDIF_NMAX : n; }
static inline int clampA(int n) { return n < -EDIF_AMAX ? -EDIF_AMAX : n > EDIF_AMAX ? EDIF_AMAX : n; }
int EdifFilled;

// The diffusion's tables depend on nothing: made once, by the first
// conversion.
static bool edifTables(void) {
  for (int w = 1; w <= 6; w++) WeightRecip[w] = ((uint64_t)1 << 32) / (uint64_t)w + 1;
  for (int w = 0; w <= 6; w++)
    for (int n = -EDIF_NWIDE; n <= EDIF_NWIDE; n++)
      HeldAvg[w][n + EDIF_NWIDE] = (signed char)lim24(negAvg(clampN(n), WeightRecip[w]));
  for (int j = 0; j < EDIF_KEY_SPAN; j++) {
    unsigned q = (unsigned)clamp31((j - EDIF_EMAX) >> 3);
    KeyPart[0][j] = (USHORT)(q << 10);
    KeyPart[1][j] = (USHORT)(q << 5);
    KeyPart[2][j] = (USHORT)q;
  }
  return true;
}

void convTables(void) {
  static const bool edifMade = edifTables();
  (void)edifMade;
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


// A chunk of a row at a time: first what each pixel takes from the row
// above and whether it takes its left neighbour, which depend on colours
// only; then the residual carried from pixel to pixel, the only part that
// waits for the one before.

static inline int takes(int vr, int vg, int vb, int cr, int cg, int cb) {
  int dr = vr - cr, dg = vg - cg, db = vb - cb;
  return dr * dr + dg * dg + db * db <= 319;
}

static inline unsigned plainKey(int vr, int vg, int vb) {
  return (unsigned)(vr >> 3) << 10 | (unsigned)(vg >> 3) << 5 | (unsigned)(vb >> 3);
}

// The planes of a row and of the row above it.
struct EdifPlanes {
  const SHORT *aC, *aE;  // above: colours, residuals
  const SHORT *oC;       // this row's colours
  LONG p;                // a plane's length
};

// What pixel x (index i of its chunk) takes, with the neighbours it has.
// A pixel that takes no neighbour has the error 0 and its plain key, which
// leaving out the rounding's 4 gives. Returns the weighted residuals above
// whole in a; the chunk gets them held.
static inline int edifTakeOne(EdifChunk &k, int i, const EdifPlanes &q, LONG x, int *a) {
  LONG w = q.p - 2, p = q.p;
  const SHORT *aC = q.aC + x + 1, *aE = q.aE + x + 1, *oC = q.oC + x + 1;
  int vr = oC[0], vg = oC[p], vb = oC[2 * p];
  int t = takes(vr, vg, vb, aC[0], aC[p], aC[2 * p]), m = -t;
  int ws = 2 * t, nr = 2 * aE[0] & m, ng = 2 * aE[p] & m, nb = 2 * aE[2 * p] & m, tw = 0;
  if (x > 0) {
    t = takes(vr, vg, vb, aC[-1], aC[p - 1], aC[2 * p - 1]);
    m = -t;
    ws += t;
    nr += aE[-1] & m;
    ng += aE[p - 1] & m;
    nb += aE[2 * p - 1] & m;
    tw = takes(vr, vg, vb, oC[-1], oC[p - 1], oC[2 * p - 1]);
    ws += 2 * tw;
  }
  if (x < w - 1) {
    t = takes(vr, vg, vb, aC[1], aC[p + 1], aC[2 * p + 1]);
    m = -t;
    ws += t;
    nr += aE[1] & m;
    ng += aE[p + 1] & m;
    nb += aE[2 * p + 1] & m;
  }
  int bias = (ws ? 4 : 0) + EDIF_EMAX;
  a[0] = nr;
  a[1] = ng;
  a[2] = nb;
  k.aR[i] = (SHORT)clampA(nr);
  k.aG[i] = (SHORT)clampA(ng);
  k.aB[i] = (SHORT)clampA(nb);
  k.held[i] = (SHORT)(ws * EDIF_HELD_ROW + EDIF_NWIDE);
  k.mL[i] = (SHORT)-tw;
  k.vR[i] = (SHORT)vr;
  k.vG[i] = (SHORT)vg;
  k.vB[i] = (SHORT)vb;
  k.kR[i] = (SHORT)(vr + bias);
  k.kG[i] = (SHORT)(vg + bias);
  k.kB[i] = (SHORT)(vb + bias);
  return ws;
}

#if defined(__SSE2__)
// Within 18 of each other or not: beyond that a square alone passes 319,
// so that held differences give the same answer in 16 bits.
static inline __m128i takesV(__m128i vr, __m128i vg, __m128i vb, __m128i cr, __m128i cg, __m128i cb) {
  const __m128i hi = _mm_set1_epi16(18), lo = _mm_set1_epi16(-18);
  __m128i dr = _mm_min_epi16(_mm_max_epi16(_mm_sub_epi16(vr, cr), lo), hi);
  __m128i dg = _mm_min_epi16(_mm_max_epi16(_mm_sub_epi16(vg, cg), lo), hi);
  __m128i db = _mm_min_epi16(_mm_max_epi16(_mm_sub_epi16(vb, cb), lo), hi);
  __m128i s = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(dr, dr), _mm_mullo_epi16(dg, dg)), _mm_mullo_epi16(db, db));
  return _mm_cmpgt_epi16(_mm_set1_epi16(320), s);
}

static inline __m128i at(const SHORT *p) { return _mm_loadu_si128((const __m128i *)p); }

static inline __m128i weighted(const SHORT *u, __m128i mu, __m128i ml, __m128i mr) {
  const __m128i amax = _mm_set1_epi16(EDIF_AMAX), amin = _mm_set1_epi16(-EDIF_AMAX);
  __m128i up = at(u);
  __m128i a = _mm_add_epi16(_mm_and_si128(_mm_add_epi16(up, up), mu),
                            _mm_add_epi16(_mm_and_si128(at(u - 1), ml), _mm_and_si128(at(u + 1), mr)));
  return _mm_min_epi16(_mm_max_epi16(a, amin), amax);
}

// Eight pixels from x on, all of them with both neighbours and none of them
// reading the first pixel's residual above, whose size has no bound: in
// 16 bits the same as edifTakeOne.
static inline void edifTakeEight(EdifChunk &k, int i, const EdifPlanes &q, LONG x) {
  LONG p = q.p;
  const SHORT *aC = q.aC + x + 1, *aE = q.aE + x + 1, *oC = q.oC + x + 1;
  __m128i vr = at(oC), vg = at(oC + p), vb = at(oC + 2 * p);
  __m128i mu = takesV(vr, vg, vb, at(aC), at(aC + p), at(aC + 2 * p));
  __m128i ml = takesV(vr, vg, vb, at(aC - 1), at(aC + p - 1), at(aC + 2 * p - 1));
  __m128i mr = takesV(vr, vg, vb, at(aC + 1), at(aC + p + 1), at(aC + 2 * p + 1));
  __m128i mw = takesV(vr, vg, vb, at(oC - 1), at(oC + p - 1), at(oC + 2 * p - 1));
  const __m128i one = _mm_set1_epi16(1), two = _mm_set1_epi16(2);
  __m128i ws = _mm_add_epi16(_mm_add_epi16(_mm_and_si128(mu, two), _mm_and_si128(ml, one)),
                             _mm_add_epi16(_mm_and_si128(mr, one), _mm_and_si128(mw, two)));
  __m128i some = _mm_andnot_si128(_mm_cmpeq_epi16(ws, _mm_setzero_si128()), _mm_set1_epi16(4));
  __m128i bias = _mm_add_epi16(some, _mm_set1_epi16(EDIF_EMAX));
  _mm_storeu_si128((__m128i *)(k.aR + i), weighted(aE, mu, ml, mr));
  _mm_storeu_si128((__m128i *)(k.aG + i), weighted(aE + p, mu, ml, mr));
  _mm_storeu_si128((__m128i *)(k.aB + i), weighted(aE + 2 * p, mu, ml, mr));
  __m128i held = _mm_add_epi16(_mm_mullo_epi16(ws, _mm_set1_epi16(EDIF_HELD_ROW)), _mm_set1_epi16(EDIF_NWIDE));
  _mm_storeu_si128((__m128i *)(k.held + i), held);
  _mm_storeu_si128((__m128i *)(k.mL + i), mw);
  _mm_storeu_si128((__m128i *)(k.vR + i), vr);
  _mm_storeu_si128((__m128i *)(k.vG + i), vg);
  _mm_storeu_si128((__m128i *)(k.vB + i), vb);
  _mm_storeu_si128((__m128i *)(k.kR + i), _mm_add_epi16(vr, bias));
  _mm_storeu_si128((__m128i *)(k.kG + i), _mm_add_epi16(vg, bias));
  _mm_storeu_si128((__m128i *)(k.kB + i), _mm_add_epi16(vb, bias));
}
#endif

// What chunk c of a row needs of the row above and of the picture, before
// any of its residuals; its colours to the row.
template <bool filled>
static void edifPrepare(EdifLine &L, int c) {
  LONG w = CxV1, b0 = (LONG)c * EDIF_CHUNK, p = w + 2;
  int n = w - b0 < EDIF_CHUNK ? (int)(w - b0) : EDIF_CHUNK;
  EdifChunk &k = L.k;
  const unsigned char *px = L.src + 3 * b0;
  SHORT *oC = L.col + b0 + 1;
  for (int i = 0; i < n; i++, px += 3) {
    oC[i] = (SHORT)(C_map8_R[px[0]] & 0xFF);
    oC[p + i] = (SHORT)(C_map8_G[px[1]] & 0xFF);
    oC[2 * p + i] = (SHORT)(C_map8_B[px[2]] & 0xFF);
  }
  EdifPlanes q = {L.colAbove, L.errAbove, L.col, p};
  int a[3];
  // The first two pixels read the first one's residual above.
  int i = b0 ? 0 : n < 2 ? n : 2;
#if defined(__SSE2__)
  for (; i + 8 <= n && b0 + i + 8 < w; i += 8) edifTakeEight(k, i, q, b0 + i);
#endif
  for (; i < n; i++) edifTakeOne(k, i, q, b0 + i, a);
  k.b0 = b0;
  k.n = n;
  if (b0 == 0) {
    // The first pixel: no left neighbour, the error unlimited; it waits for
    // nothing of the row.
    int ws = edifTakeOne(k, 0, q, 0, a);
    int vr = k.vR[0], vg = k.vG[0], vb = k.vB[0];
    uint64_t r = WeightRecip[ws];
    int er = negAvg(a[0], r), eg = negAvg(a[1], r), eb = negAvg(a[2], r);
    unsigned key = !ws ? plainKey(vr, vg, vb)
                       : (unsigned)ClampR[((vr + er + 4) >> 3) & 0xFF] | ClampG[((vg + eg + 4) >> 3) & 0xFF] |
                             ClampB[((vb + eb + 4) >> 3) & 0xFF];
    uint32_t v = filled ? PalNear[key] : palNearPack(palCache(key));
    k.out[0] = (unsigned char)v;
    L.sr = (SHORT)((int)(v >> 8 & 0xFF) - vr - er);
    L.sg = (SHORT)((int)(v >> 16 & 0xFF) - vg - eg);
    L.sb = (SHORT)((int)(v >> 24) - vb - eb);
    k.resR[0] = (SHORT)L.sr;
    k.resG[0] = (SHORT)L.sg;
    k.resB[0] = (SHORT)L.sb;
    // Its residual is not limited either: the second pixel takes it here,
    // whole, with its own.
    if (n > 1) {
      edifTakeOne(k, 1, q, 1, a);
      int m = k.mL[1];
      k.aR[1] = (SHORT)clampA(a[0] + (2 * L.sr & m));
      k.aG[1] = (SHORT)clampA(a[1] + (2 * L.sg & m));
      k.aB[1] = (SHORT)clampA(a[2] + (2 * L.sb & m));
      k.mL[1] = 0;
    }
  }
}

// Pixels i0..i1-1 of the chunks of N rows of a group (first, first + 1, ...),
// side by side: each row's pixels wait for its left neighbour only.
template <int N, bool filled>
static void edifCarry(EdifLine *first, int i0, int i1) {
  int sr[N], sg[N], sb[N];
  for (int j = 0; j < N; j++) {
    sr[j] = first[j].sr;
    sg[j] = first[j].sg;
    sb[j] = first[j].sb;
  }
  const signed char *heldAvg = &HeldAvg[0][0];
  const USHORT *keyR = KeyPart[0], *keyG = KeyPart[1], *keyB = KeyPart[2];
  for (int i = i0; i < i1; i++) {
#pragma GCC unroll 4
    for (int j = 0; j < N; j++) {
      EdifChunk &k = first[j].k;
      int m = k.mL[i];
      const signed char *held = heldAvg + k.held[i];
      int er = held[k.aR[i] + (2 * sr[j] & m)];
      int eg = held[k.aG[i] + (2 * sg[j] & m)];
      int eb = held[k.aB[i] + (2 * sb[j] & m)];
      unsigned key = (unsigned)keyR[k.kR[i] + er] | keyG[k.kG[i] + eg] | keyB[k.kB[i] + eb];
      uint32_t v = filled ? PalNear[key] : palNearPack(palCache(key));
      k.out[i] = (unsigned char)v;
      // Within EDIF_SMAX: a SHORT as it is.
      sr[j] = (int)(v >> 8 & 0xFF) - k.vR[i] - (er >> 1);
      sg[j] = (int)(v >> 16 & 0xFF) - k.vG[i] - (eg >> 1);
      sb[j] = (int)(v >> 24) - k.vB[i] - (eb >> 1);
      k.resR[i] = (SHORT)sr[j];
      k.resG[i] = (SHORT)sg[j];
      k.resB[i] = (SHORT)sb[j];
    }
  }
  for (int j = 0; j < N; j++) {
    first[j].sr = sr[j];
    first[j].sg = sg[j];
    first[j].sb = sb[j];
  }
}

// The same for 1..N rows.
template <bool filled, int N = EDIF_ROWS>
static void edifCarryRows(EdifLine *first, int rows, int i0, int i1) {
  if (i0 >= i1) return;
  if (rows == N) edifCarry<N, filled>(first, i0, i1);
  else if constexpr (N > 1) edifCarryRows<filled, N - 1>(first, rows, i0, i1);
}

// The chunk's indices and residuals to the row.
static void edifFlush(EdifLine &L) {
  EdifChunk &k = L.k;
  LONG p = CxV1 + 2;
  size_t n = (size_t)k.n;
  SHORT *e = L.err + k.b0 + 1;
  memcpy(L.dst + k.b0, k.out, n);
  memcpy(e, k.resR, n * sizeof(SHORT));
  memcpy(e + p, k.resG, n * sizeof(SHORT));
  memcpy(e + 2 * p, k.resB, n * sizeof(SHORT));
}

void edifBegin(EdifGroup *g, int rows, const EdifRowIO *io, const SHORT *colAbove, const SHORT *errAbove) {
  LONG w = CxV1;
  g->rows = rows;
  g->chunks = w > 0 ? (int)((w + EDIF_CHUNK - 1) / EDIF_CHUNK) : 0;
  for (int j = 0; j < rows; j++) {
    EdifLine &L = g->line[j];
    L.src = io[j].src;
    L.dst = io[j].dst;
    L.col = io[j].col;
    L.err = io[j].err;
    L.colAbove = j ? io[j - 1].col : colAbove;
    L.errAbove = j ? io[j - 1].err : errAbove;
    L.sr = L.sg = L.sb = 0;
  }
}

int edifSteps(const EdifGroup *g) { return g->chunks ? g->chunks + EDIF_LAG * (g->rows - 1) : 0; }

static inline LONG chunkEnd(int c) {
  LONG x1 = ((LONG)c + 1) * EDIF_CHUNK;
  return x1 < CxV1 ? x1 : CxV1;
}

LONG edifNeedAbove(const EdifGroup *g, int c) {
  if (c >= g->chunks) return 0;
  LONG x1 = chunkEnd(c);
  return x1 < CxV1 ? x1 + 1 : CxV1;
}

LONG edifDoneLast(const EdifGroup *g, int c) {
  int k = c - EDIF_LAG * (g->rows - 1);
  return k < 0 ? 0 : chunkEnd(k);
}

template <bool filled>
static void edifStepAs(EdifGroup *g, int c) {
  // The rows at work: those whose chunk c - EDIF_LAG * j exists, one run.
  int lo = -1, hi = -1;
  for (int j = 0; j < g->rows; j++) {
    int k = c - EDIF_LAG * j;
    if (k < 0 || k >= g->chunks) continue;
    if (lo < 0) lo = j;
    hi = j;
    edifPrepare<filled>(g->line[j], k);
  }
  if (lo < 0) return;
  EdifLine *first = &g->line[lo];
  int rows = hi - lo + 1, shortest = EDIF_CHUNK;
  for (int j = 0; j < rows; j++) {
    if (first[j].k.n < shortest) shortest = first[j].k.n;
    if (first[j].k.b0) edifCarryRows<filled>(&first[j], 1, 0, 1);
  }
  edifCarryRows<filled>(first, rows, 1, shortest);
  for (int j = 0; j < rows; j++) {
    edifCarryRows<filled>(&first[j], 1, shortest, first[j].k.n);
    edifFlush(first[j]);
  }
}

void edifStep(EdifGroup *g, int c) {
  if (EdifFilled) edifStepAs<true>(g, c);
  else edifStepAs<false>(g, c);
}

unsigned char *convBmpEdif8(const unsigned char *row, unsigned char *dst, LONG, SHORT *col, SHORT *err) {
  // The row overwrites the one above: a copy of that is read.
  size_t planes = 3 * (size_t)(CxV1 + 2);
  std::vector<SHORT> above(col, col + planes);
  above.insert(above.end(), err, err + planes);
  EdifGroup g;
  EdifRowIO io = {row, dst, col, err};
  edifBegin(&g, 1, &io, above.data(), above.data() + planes);
  for (int c = 0, n = edifSteps(&g); c < n; c++) edifStep(&g, c);
  return dst + (CxV1 > 0 ? CxV1 : 0);
}
