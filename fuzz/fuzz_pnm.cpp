// libFuzzer harness of the portable anymap decoder.
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const char *path = fuzzSetup(data, size, ".PPM");
  // Big pictures from tiny files only fill memory; smaller ones keep the
  // runs many.
  pmSetAllocLimit((size_t)32 << 20);
  ppm_main(path);
  return 0;
}
