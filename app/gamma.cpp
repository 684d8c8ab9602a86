// Gamma curves of the working colour maps, as the gamma dialog makes them.
#include <math.h>

#include "vumex.h"

void gammaCurve(double e, USHORT *t8, USHORT *t5) {
  for (int v = 0; v < 256; v++) {
    int t = (int)floor(pow((double)v / 256.0, e) * 256.0);
    if (t < 0) t = 0;
    if (t > 255) t = 255;
    t8[v] = (USHORT)t;
    t5[v] = (USHORT)(t >> 3);
  }
}

// g is the value the user sees; the curve's exponent is its reciprocal.
// A value on the dialog's slider (a multiple of 0.05) uses the exponent
// 20 / position exactly as the dialog computes it.
static double gammaExponent(float g) {
  double pos = (double)g * 20.0;
  double p = floor(pos + 0.5);
  if (p >= 1 && p <= 60 && fabs(pos - p) < 1e-3) return 20.0 / p;
  return g > 0 ? 1.0 / (double)g : 1.0;
}

void gammaTables(double e, USHORT *t8, USHORT *t5) {
  gammaCurve(e, t8, t5);
  for (int v = 0; v < 256; v++) {
    t8[256 + v] = t8[512 + v] = t8[v];
    t5[256 + v] = t5[512 + v] = t5[v];
  }
}

void setGammaMaps(float g) {
  double e = gammaExponent(g);
  Gamma = (float)e;
  gammaCurve(e, C_map8_R, C_map_R);
  for (int v = 0; v < 256; v++) {
    C_map8_G[v] = C_map8_B[v] = C_map8_R[v];
    C_map_G[v] = C_map_B[v] = C_map_R[v];
  }
}

void setDefaultGammaMaps(float g) {
  double e = gammaExponent(g);
  GammaDef = (float)e;
  gammaTables(e, C_map8_Def, C_map_Def);
}
