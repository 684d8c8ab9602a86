// libFuzzer harness of the Pi decoder.
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  DecoderParams dp;
  fuzzSetup(&dp, data, size, "FUZZ.PI");
  pi_decode(&dp);
  fuzzLibrary(data, size);
  return 0;
}
