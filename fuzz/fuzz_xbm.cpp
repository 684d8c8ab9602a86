// libFuzzer harness of the X bitmap decoder.
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const char *path = fuzzSetup(data, size, ".XBM");
  xbm_main(path);
  return 0;
}
