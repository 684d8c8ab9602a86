// Placeholder until the BMP decoder lands.
#include "decparam.h"

int bmp_main(DecoderParams *dp, const char *) {
  dp->pfnErrorMes(6, nullptr);
  *dp->pCondition = 0;
  return 0;
}
