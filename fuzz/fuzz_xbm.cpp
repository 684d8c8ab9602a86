// libFuzzer harness of the X bitmap decoder. The library knows XBM by a
// file's name only, so its entry refuses a block at once.
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  DecoderParams dp;
  fuzzSetup(&dp, data, size, "FUZZ.XBM");
  xbm_decode(&dp);
  fuzzLibrary(data, size);
  return 0;
}
