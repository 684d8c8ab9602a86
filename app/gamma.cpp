// Placeholder gamma curve until the gamma tables land.
#include "vumex.h"

void setGammaMaps(float g) {
  Gamma = g;
  setIdentityMaps();
}
