// libFuzzer harness of the MAG decoder. The last input bit chooses whether
// the picture is painted over a fresh 640 x 400 palette picture.
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  ULONG overlay = size && (data[size - 1] & 1);
  DecoderParams dp;
  fuzzSetup(&dp, data, size, "FUZZ.MAG");
  if (overlay) {
    myfree(Gbuf);
    Gbuf = (unsigned char *)mycalloc(640 * 400 + 1024, 1);
    if (!Gbuf) return 0;
    CxOrg = 640;
    CyOrg = 400;
    FlGbuf = 1;
  }
  mag_main(&dp, overlay);
  fuzzLibrary(data, size);
  return 0;
}
