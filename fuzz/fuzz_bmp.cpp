// libFuzzer harness of the BMP decoder. The last input bit chooses a file's
// bytes or a bitmap handed over in memory, whose size field the program
// always sets to the size of the image.
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  DecoderParams dp;
  if (size >= 6 && (data[size - 1] & 1)) {
    unsigned char *img = (unsigned char *)mymalloc(size);
    if (!img) return 0;
    memcpy(img, data, size);
    for (int i = 0; i < 4; i++) img[2 + i] = (unsigned char)(size >> (8 * i));
    fuzzSetup(&dp, img, size, "*CLIPBRD.BMP");
    dp.dataTaken = 1;
    if (bmp_main(&dp, "/tmp/prev/PICTURE.MAG") == 0) myfree(img);
  } else {
    fuzzSetup(&dp, data, size, "FUZZ.BMP");
    bmp_main(&dp, Filename);
  }
  fuzzLibrary(data, size);
  return 0;
}
