// libFuzzer harness of the PIC2 decoder.
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  DecoderParams dp;
  fuzzSetup(&dp, data, size, "FUZZ.P2");
  if (p2_decode(&dp)) FlGbuf = 0;
  Condition = 0;
  fuzzLibrary(data, size);
  return 0;
}
