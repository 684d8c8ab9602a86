// libFuzzer harness of the MAG decoder. The last input bit chooses whether
// the picture is painted over a fresh 640 x 400 palette picture.
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const char *path = fuzzSetup(data, size, ".MAG");
  ULONG overlay = size && (data[size - 1] & 1);
  if (overlay) {
    myfree(Gbuf);
    Gbuf = (unsigned char *)mycalloc(640 * 400 + 1024, 1);
    if (!Gbuf) return 0;
    CxOrg = 640;
    CyOrg = 400;
    FlGbuf = 1;
  }
  DecoderParams dp;
  fillDecoderParams(&dp, path);
  mag_main(&dp, overlay);
  return 0;
}
