// Placeholder until the decoder lands: the type is refused as unsupported.
#include "vumex.h"

int pi_main(const char *name) {
  (void)name;
  errorMes(6, nullptr);
  Condition = 0;
  return 0;
}
