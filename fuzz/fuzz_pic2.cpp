// libFuzzer harness of the PIC2 decoder.
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Huge declared sizes only measure how fast zeroed memory comes; the
  // allocation limit itself is covered by the tests.
  if (size >= 120 && ((data[116] << 8 | data[117]) & 0x7FFF) * ((data[118] << 8 | data[119]) & 0x7FFF) > (1 << 20))
    return 0;
  const char *path = fuzzSetup(data, size, ".P2");
  if (p2_main(path)) FlGbuf = 0;
  Condition = 0;
  return 0;
}
