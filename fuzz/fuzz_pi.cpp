// libFuzzer harness of the Pi decoder.
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const char *path = fuzzSetup(data, size, ".PI");
  // Large pictures decode slowly from short inputs; keep runs brisk.
  pmSetAllocLimit((size_t)16 << 20);
  pi_main(path);
  return 0;
}
