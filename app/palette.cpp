// Colour reduction: the palette of a 256-colour display bitmap and the
// nearest palette colour of a 15-bit key.
#include <string.h>

#include "makebmp.h"

signed char CcBox[CC_MAXBOX][6];
int CcBoxN;

#define PAL_MAX 248

// Popularity list, most frequent first, one spare slot behind the last.
static USHORT PopCnt[PAL_MAX + 1], PopKey[PAL_MAX + 1];
static int PopN;
static unsigned char Visited[32768];

static inline unsigned keyG(unsigned k) { return (k >> 5) & 31; }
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
  if (lo >= PAL_MAX) return;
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

void palette_opt2(void) {
  popBuild();
  for (unsigned k = 0; k < 32768; k++) Visited[k] = C_map_Prc[k] == 0;
  for (int i = 0; i < PopN; i++) {
    int key = PopKey[i];
    Visited[key] = 1;
    for (int c = -1024; c <= 1024; c += 1024)
      for (int b = -32; b <= 32; b += 32)
        for (int a = -1; a <= 1; a++) {
          if (!a && !b && !c) continue;
          int n = key + a + b + c;
          if (n < 0 || n > 0x7FFF || Visited[n]) continue;
          USHORT v = (USHORT)(C_map_Prc[n] >> 1);
          C_map_Prc[n] = v ? v : 1;
          Visited[n] = 1;
        }
  }
  popBuild();
  memset(C_map_Prc, 0, 32768 * sizeof(USHORT));
  for (int i = 0; i < PopN; i++) C_map_Prc[PopKey[i]] = 0xFFFF;
  N_colors = PopN;
}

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
    int start = nb, changed = 0;
    for (int k = 0; k < start && nb < target; k++) {
      signed char *box = CcBox[k];
      int dG = box[1] - box[0], dR = box[3] - box[2], dB = box[5] - box[4];
      if (!dG && !dR && !dB) continue;
      int axis = (dB > dG && dB > dR) ? 2 : dG > dR ? 0 : 1;
      int m = cc_split(box, axis);
      signed char nbx[6];
      memcpy(nbx, box, 6);
      if (m >= box[2 * axis + 1]) {
        box[2 * axis + 1] = (signed char)(m - 1);
        nbx[2 * axis] = (signed char)m;
      } else {
        box[2 * axis + 1] = (signed char)m;
        nbx[2 * axis] = (signed char)(m + 1);
      }
      changed = 1;
      if (!cc_check(nbx)) continue;
      if (!cc_check(box)) memcpy(box, nbx, 6);
      else memcpy(CcBox[nb++], nbx, 6);
    }
    if (!changed) break;  // only single cells left
  }
  CcBoxN = nb;
}

void palette_set(void) {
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

USHORT get_nearest_palette(USHORT key) {
  int r = (int)keyR(key), g = (int)keyG(key), b = (int)keyB(key);
  unsigned best = 10000, bestIdx = 0x100;
  LONG n = N_colors > 256 ? 256 : N_colors;
  for (LONG i = 0; i < n; i++) {
    const RGB2 &p = Palette[i];
    USHORT d = (USHORT)(SquareTbl[(r - (p.bRed >> 3)) & 0x1FF] + SquareTbl[(g - (p.bGreen >> 3)) & 0x1FF] +
                        SquareTbl[(b - (p.bBlue >> 3)) & 0x1FF]);
    if (d < best) {
      best = d;
      bestIdx = (unsigned)i;
      if (!d) break;  // nothing can be strictly nearer
    }
  }
  if (bestIdx == 0x100) return 0x100;
  return (USHORT)(bestIdx | (best == 0 ? 0x1000 : 0));
}
