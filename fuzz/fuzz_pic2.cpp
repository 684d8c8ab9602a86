// libFuzzer harness of the PIC2 decoder.
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const char *path = fuzzSetup(data, size, ".P2");
  if (p2_main(path)) FlGbuf = 0;
  Condition = 0;
  return 0;
}
