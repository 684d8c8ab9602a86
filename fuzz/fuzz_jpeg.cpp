// libFuzzer harness of the JPEG decoder module, called as the load thread
// calls it.
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const char *path = fuzzSetup(data, size, ".JPG");
  DecoderParams dp;
  fillDecoderParams(&dp, path);
  if (!jpeg_main(&dp, Filename)) FlGbuf = 0;
  return 0;
}
