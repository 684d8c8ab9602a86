// libFuzzer harness of the PIC decoder: an ordinary decode, and the two
// passes of a split picture decoding into one caller-provided buffer.
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const char *path = fuzzSetup(data, size, ".PIC");
  if (!pic_main(path, 0)) return 0;
  if (!pic_main(path, 1)) return 0;
  // Both halves together count against the picture limit, as in a join.
  if (!pictureFits(CxOrg, 2 * (int64_t)CyOrg)) return 0;
  unsigned long long half = (unsigned long long)CxOrg * (unsigned long long)CyOrg * 3ull;
  unsigned char *buf = (unsigned char *)mymalloc((size_t)(half * 2 + 2));
  if (!buf) return 0;
  myfree(Gbuf);
  Gbuf = buf;
  if (pic_main(path, 2)) {
    Gbuf = buf + half;
    pic_main(path, 2);
  }
  Gbuf = buf;
  return 0;
}
