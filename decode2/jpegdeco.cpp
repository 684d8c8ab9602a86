// Placeholder until the JPEG decoder lands.
#include "decparam.h"

int jpeg_main(DecoderParams *dp, const char *) {
  dp->pfnErrorMes(6, nullptr);
  *dp->pCondition = 0;
  return 0;
}
