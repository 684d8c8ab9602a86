// Placeholder until the MAG decoder lands.
#include "decparam.h"

int mag_main(DecoderParams *dp, uint32_t) {
  dp->pfnErrorMes(6, nullptr);
  *dp->pCondition = 0;
  return 0;
}
