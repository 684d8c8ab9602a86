// Colour reduction: the palette of a 256-colour display bitmap and the
// nearest palette colour of a 15-bit key.
#include <string.h>

#include "makebmp.h"

// Reduces a 15-bit colour histogram to a display palette and maps keys back to its entries.
// make_palette either copies system colours or runs palette_opt, which builds adjusted counts in
// C_map_Prc, thins them by one of three routes and turns the cells marked 0xFFFF into Palette. The
// same map is then reused: nearestFill overwrites it with palette indices, so it must run after
// Palette and N_colors are set. get_nearest_palette answers for a single key by searching the
// palette directly.
signed char CcBox[CC_MAXBOX][6];
// Boxes in use in CcBox. A box holds inclusive bounds as green low and high, red low and high,
// blue low and high, so an axis a has its bounds at 2 * a and 2 * a + 1.
int CcBoxN;

#define PAL_MAX 248

// Popularity list, most frequent first, one spare slot behind the last.
static USHORT PopCnt[PAL_MAX + 1], PopKey[PAL_MAX + 1];
static int PopN;
static unsigned char Visited[32768];

static inline unsigned keyG(unsigned k) { return (k >> 5) & 31; }
// No mask here: the key must not exceed 0x7FFF.
static inline unsigned keyR(unsigned k) { return k >> 10; }
static inline unsigned keyB(unsigned k) { return k & 31; }

// A new entry goes in front of every entry with the same count.
static void popInsert(USHORT cnt, USHORT key) {
  int lo = 0, hi = PopN;
  while (lo < hi) {
    int mid = (lo + hi) >> 1;
    if (PopCnt[mid] > cnt) lo = mid + 1;
    else hi = mid;
  }
  // A full list takes no entry that would rank behind its last one.
  if (lo >= PAL_MAX) return;
  // When the list is full, the move overwrites its last entry, the least frequent.
  int last = PopN < PAL_MAX ? PopN : PAL_MAX - 1;
  memmove(PopCnt + lo + 1, PopCnt + lo, (size_t)(last - lo) * sizeof(USHORT));
  memmove(PopKey + lo + 1, PopKey + lo, (size_t)(last - lo) * sizeof(USHORT));
  PopCnt[lo] = cnt;
  PopKey[lo] = key;
  if (PopN < PAL_MAX) PopN++;
}

static void popBuild(void) {
  PopN = 0;
  for (unsigned k = 0; k < 32768; k++)
    if (C_map_Prc[k]) popInsert(C_map_Prc[k], (USHORT)k);
}

// Favours colours that are spread out: going from the most popular down, each listed colour
// weakens its neighbours' counts, then the list is rebuilt from the changed counts and its members
// alone stay marked.
void palette_opt2(void) {
  popBuild();
  for (unsigned k = 0; k < 32768; k++) Visited[k] = C_map_Prc[k] == 0;
  for (int i = 0; i < PopN; i++) {
    int key = PopKey[i];
    // From here on a less popular neighbour cannot reduce this colour's count.
    Visited[key] = 1;
    for (int c = -1024; c <= 1024; c += 1024)
      for (int b = -32; b <= 32; b += 32)
        for (int a = -1; a <= 1; a++) {
          if (!a && !b && !c) continue;
          // One step of blue is 1, of green 32 and of red 1024 in a key.
          int n = key + a + b + c;
          if (n < 0 || n > 0x7FFF || Visited[n]) continue;
          USHORT v = (USHORT)(C_map_Prc[n] >> 1);
          // The count stays at least 1, since 0 would drop the colour from the rebuilt list: 100
          // becomes 50, 1 stays 1.
          C_map_Prc[n] = v ? v : 1;
          Visited[n] = 1;
        }
  }
  popBuild();
  memset(C_map_Prc, 0, 32768 * sizeof(USHORT));
  for (int i = 0; i < PopN; i++) C_map_Prc[PopKey[i]] = 0xFFFF;
  N_colors = PopN;
}

// Returns the pixel-weighted mean level along the axis, rounded down, or the lower bound for an
// empty box.
int cc_split(const signed char *box, int axis) {
  // 64-bit sums: a picture of more than 2^32 / 31 pixels would overflow 32.
  unsigned long long sum = 0, cnt = 0;
  for (int g = box[0]; g <= box[1]; g++)
    for (int r = box[2]; r <= box[3]; r++) {
      const USHORT *p = C_map_Prc + (r << 10 | g << 5);
      for (int b = box[4]; b <= box[5]; b++) {
        unsigned c = p[b];
        if (!c) continue;
        unsigned level = axis == 0 ? (unsigned)g : axis == 1 ? (unsigned)r : (unsigned)b;
        sum += (unsigned long long)level * c;
        cnt += c;
      }
    }
  return cnt ? (int)(sum / cnt) : box[2 * axis];
}

int cc_check(const signed char *box) {
  for (int g = box[0]; g <= box[1]; g++)
    for (int r = box[2]; r <= box[3]; r++) {
      const USHORT *p = C_map_Prc + (r << 10 | g << 5);
      for (int b = box[4]; b <= box[5]; b++)
        if (p[b]) return 1;
    }
  return 0;
}

// Splits the cube into up to `target` boxes that each hold colours.
void ccDivide(int target) {
  static const signed char whole[6] = {0, 31, 0, 31, 0, 31};
  memcpy(CcBox[0], whole, 6);
  int nb = 1;
  if (target > CC_MAXBOX) target = CC_MAXBOX;
  while (nb < target) {
    // Boxes added during a pass wait for the next one, so splitting goes round all boxes evenly
    // instead of exhausting the first.
    int start = nb, changed = 0;
    for (int k = 0; k < start && nb < target; k++) {
      signed char *box = CcBox[k];
      int dG = box[1] - box[0], dR = box[3] - box[2], dB = box[5] - box[4];
      if (!dG && !dR && !dB) continue;
      // The longest side is split. Red wins a tie with either other side, green a tie with blue,
      // so the chosen side has at least two levels.
      int axis = (dB > dG && dB > dR) ? 2 : dG > dR ? 0 : 1;
      int m = cc_split(box, axis);
      signed char nbx[6];
      memcpy(nbx, box, 6);
      // A mean on the upper bound leaves no level above it, so that level itself becomes the upper
      // part. Otherwise bounds 0 to 31 with mean 12 give 0 to 12 and 13 to 31.
      if (m >= box[2 * axis + 1]) {
        box[2 * axis + 1] = (signed char)(m - 1);
        nbx[2 * axis] = (signed char)m;
      } else {
        box[2 * axis + 1] = (signed char)m;
        nbx[2 * axis] = (signed char)(m + 1);
      }
      changed = 1;
      // With an empty upper part the box has merely shrunk in place, and no new box is counted.
      if (!cc_check(nbx)) continue;
      if (!cc_check(box)) memcpy(box, nbx, 6);
      else memcpy(CcBox[nb++], nbx, 6);
    }
    if (!changed) break;  // only single cells left
  }
  CcBoxN = nb;
}

void palette_set(void) {
  // N_colors drops for empty boxes inside the loop, so the limit is taken beforehand.
  int boxes = N_colors;
  for (int k = 0; k < boxes; k++) {
    const signed char *box = CcBox[k];
    ULONG sr = 0, sg = 0, sb = 0, n = 0;
    for (int g = box[0]; g <= box[1]; g++)
      for (int r = box[2]; r <= box[3]; r++) {
        USHORT *p = C_map_Prc + (r << 10 | g << 5);
        for (int b = box[4]; b <= box[5]; b++) {
          if (!p[b]) continue;
          sr += (ULONG)r;
          sg += (ULONG)g;
          sb += (ULONG)b;
          n++;
          p[b] = 0;
        }
      }
    // Each occupied cell weighs the same here, whatever its count: red levels 4, 4 and 7 give 5.
    // The mean lies inside its own box, so clearing the other boxes cannot erase it.
    if (n) C_map_Prc[(sr / n) << 10 | (sg / n) << 5 | (sb / n)] = 0xFFFF;
    else N_colors--;
  }
}

void palette_opt(void) {
  memset(C_map_Prc, 0, 32768 * sizeof(USHORT));
  LONG n = 0;
  for (unsigned i = 0; i < 32768; i++) {
    USHORT c = C_map_Org[i];
    if (!c) continue;
    unsigned r = keyR(i) * 8, g = keyG(i) * 8, b = keyB(i) * 8;
    unsigned j = ((unsigned)C_map_R[r] << 10 | (unsigned)C_map_G[g] << 5 | C_map_B[b]) & 0x7FFF;
    USHORT old = C_map_Prc[j];
    if (!old) n++;
    unsigned sum = (unsigned)old + c;
    // Several original keys can land on one cell. The sum is capped because a wrapped one could
    // become 0 and read as an unused colour.
    C_map_Prc[j] = sum > 0xFFFF ? 0xFF00 : (USHORT)sum;
  }
  if (n <= 247) {
    for (unsigned k = 0; k < 32768; k++)
      if (C_map_Prc[k]) C_map_Prc[k] = 0xFFFF;
    N_colors = n;
  } else if (n <= 599) {
    palette_opt2();
  } else {
    ccDivide(CC_MAXBOX);
    N_colors = CcBoxN;
    palette_set();
  }
  memset(Palette, 0, sizeof Palette);
  LONG e = 0;
  for (int key = 0x7FFF; key >= 0 && e < 256; key--) {
    if (C_map_Prc[key] != 0xFFFF) continue;
    Palette[e].bBlue = (BYTE)(keyB((unsigned)key) * 8);
    Palette[e].bGreen = (BYTE)(keyG((unsigned)key) * 8);
    Palette[e].bRed = (BYTE)(keyR((unsigned)key) * 8);
    Palette[e].fcOptions = 0;
    e++;
  }
  N_colors = e;
}

void make_palette(void) {
  if (Systemcolor) {
    // The display may show more colours than a palette holds; only its
    // first 256 real colours can serve.
    LONG n = N_colors_s < 0 ? 0 : N_colors_s > 256 ? 256 : N_colors_s;
    memcpy(Palette, DtPalette, (size_t)n * sizeof(RGB2));
    N_colors = n;
    return;
  }
  palette_opt();
}

// Returns the index of the first nearest entry, with 0x1000 added when all three 5-bit levels
// match, or 0x100 for an empty palette.
USHORT get_nearest_palette(USHORT key) {
  int r = (int)keyR(key), g = (int)keyG(key), b = (int)keyB(key);
  // Above the largest possible distance, 3 * 31 * 31 = 2883, so any entry beats it.
  unsigned best = 10000, bestIdx = 0x100;
  LONG n = N_colors > 256 ? 256 : N_colors;
  for (LONG i = 0; i < n; i++) {
    const RGB2 &p = Palette[i];
    int dr = r - (p.bRed >> 3), dg = g - (p.bGreen >> 3), db = b - (p.bBlue >> 3);
    unsigned d = (unsigned)(dr * dr + dg * dg + db * db);
    if (d < best) {
      best = d;
      bestIdx = (unsigned)i;
      if (!d) break;  // nothing can be strictly nearer
    }
  }
  if (bestIdx == 0x100) return 0x100;
  return (USHORT)(bestIdx | (best == 0 ? 0x1000 : 0));
}

uint32_t PalNear[32768];

// Keys of a block of NEAR_SIDE levels on each axis share the entries that
// can be nearest to any of them: those no farther from the block than the
// entry whose farthest corner is nearest. Ties with the nearest are among
// them too, and they are searched in the palette's order, so every key gets
// what the search over the whole palette gives.
#define NEAR_SIDE 4

// Distance from level p to the nearest level of the block starting at lo: for lo = 8, p = 5 gives
// 3, 9 gives 0 and 13 gives 2.
static inline int axisNear(int p, int lo) { return p < lo ? lo - p : p > lo + NEAR_SIDE - 1 ? p - lo - NEAR_SIDE + 1 : 0; }
// Distance to the block's farther end: for lo = 8, p = 9 gives 2 and 13 gives 5.
static inline int axisFar(int p, int lo) {
  int a = p - lo, b = lo + NEAR_SIDE - 1 - p;
  a = a < 0 ? -a : a;
  b = b < 0 ? -b : b;
  return a > b ? a : b;
}

// Fills the keys of one unit, 4 red by 4 green levels with all 32 blues; units 0 to 63 cover the
// map without overlapping.
void nearestFill(int unit) {
  LONG n = N_colors > 256 ? 256 : N_colors;
  // Unit 10 starts at red 4 and green 8.
  int r0 = (unit / (32 / NEAR_SIDE)) * NEAR_SIDE, g0 = (unit % (32 / NEAR_SIDE)) * NEAR_SIDE;
  if (n <= 0) {
    for (int r = r0; r < r0 + NEAR_SIDE; r++)
      for (int g = g0; g < g0 + NEAR_SIDE; g++)
        for (int b = 0; b < 32; b++) {
          unsigned k = (unsigned)(r << 10 | g << 5 | b);
          C_map_Prc[k] = 0x100;
          PalNear[k] = palNearPack(0x100);
        }
    return;
  }
  int pr[256], pg[256], pb[256];
  for (LONG i = 0; i < n; i++) {
    pr[i] = Palette[i].bRed >> 3;
    pg[i] = Palette[i].bGreen >> 3;
    pb[i] = Palette[i].bBlue >> 3;
  }
  // Distances along red and green are the same for the whole unit.
  int nearRG[256], farRG[256];
  for (LONG i = 0; i < n; i++) {
    int a = axisNear(pr[i], r0), c = axisNear(pg[i], g0);
    nearRG[i] = a * a + c * c;
    a = axisFar(pr[i], r0);
    c = axisFar(pg[i], g0);
    farRG[i] = a * a + c * c;
  }
  int cr[256], cg[256], cb[256], ci[256];
  for (int b0 = 0; b0 < 32; b0 += NEAR_SIDE) {
    int bound = 1 << 30;
    for (LONG i = 0; i < n; i++) {
      int f = axisFar(pb[i], b0);
      f = farRG[i] + f * f;
      bound = f < bound ? f : bound;
    }
    int nc = 0;
    for (LONG i = 0; i < n; i++) {
      int a = axisNear(pb[i], b0);
      // Only strictly farther entries go: with a bound of 12, one at 12 stays and one at 13 is
      // dropped. The entry that set the bound always stays, so the list is never empty.
      if (nearRG[i] + a * a > bound) continue;
      cr[nc] = pr[i];
      cg[nc] = pg[i];
      cb[nc] = pb[i];
      ci[nc] = (int)i;
      nc++;
    }
    for (int r = r0; r < r0 + NEAR_SIDE; r++)
      for (int g = g0; g < g0 + NEAR_SIDE; g++)
        for (int b = b0; b < b0 + NEAR_SIDE; b++) {
          int best = 1 << 30, bi = 0;
          for (int j = 0; j < nc; j++) {
            int dr = r - cr[j], dg = g - cg[j], db = b - cb[j];
            int d = dr * dr + dg * dg + db * db;
            if (d < best) {
              best = d;
              bi = ci[j];
            }
          }
          unsigned k = (unsigned)(r << 10 | g << 5 | b);
          USHORT e = (USHORT)(bi | (best == 0 ? 0x1000 : 0));
          C_map_Prc[k] = e;
          PalNear[k] = palNearPack(e);
        }
  }
}
