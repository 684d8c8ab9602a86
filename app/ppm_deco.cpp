// Placeholder until the decoders land.
#include "vumex.h"

int ppm_main(const char *name) {
  (void)name;
  errorMes(6, nullptr);
  Condition = 0;
  return 0;
}

int xbm_main(const char *name) {
  (void)name;
  errorMes(6, nullptr);
  Condition = 0;
  return 0;
}
