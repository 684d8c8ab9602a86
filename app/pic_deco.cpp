// Placeholder until the decoder lands: the type is refused as unsupported.
#include "vumex.h"

int pic_main(const char *name, int mode) {
  (void)name;
  (void)mode;
  errorMes(6, nullptr);
  Condition = 0;
  return 0;
}
