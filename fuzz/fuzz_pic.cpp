// libFuzzer harness of the PIC decoder: an ordinary decode, and the two
// passes of a split picture decoding into one caller-provided buffer.
#include "fuzz_common.h"

static void fuzzPic(const DecoderParams *dp) {
  if (!pic_decode(dp, PIC_WHOLE)) return;
  if (!pic_decode(dp, PIC_HEADER)) return;
  // Both halves together count against the picture limit, as in a join.
  if (!pictureFits(CxOrg, 2 * (int64_t)CyOrg)) return;
  unsigned long long half = (unsigned long long)CxOrg * (unsigned long long)CyOrg * 3ull;
  unsigned char *buf = (unsigned char *)mymalloc((size_t)(half * 2 + 2));
  if (!buf) return;
  myfree(Gbuf);
  Gbuf = buf;
  if (pic_decode(dp, PIC_HALF)) {
    Gbuf = buf + half;
    pic_decode(dp, PIC_HALF);
  }
  Gbuf = buf;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  DecoderParams dp;
  fuzzSetup(&dp, data, size, "FUZZ.PIC");
  fuzzPic(&dp);
  fuzzLibrary(data, size);
  return 0;
}
