// libFuzzer harness of the portable anymap decoder.
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  DecoderParams dp;
  fuzzSetup(&dp, data, size, "FUZZ.PPM");
  ppm_decode(&dp);
  fuzzLibrary(data, size);
  return 0;
}
