// libFuzzer harness of the portable anymap decoder.
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const char *path = fuzzSetup(data, size, ".PPM");
  ppm_main(path);
  return 0;
}
