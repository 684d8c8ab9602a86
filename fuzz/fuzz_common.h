// What every decoder harness needs: the image state set up once, silent
// message boxes, the picture limit, the input handed to a decoder as the
// bytes it is, and the same bytes through the decoding library.
#ifndef FUZZ_COMMON_H
#define FUZZ_COMMON_H

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "vumex.h"
#include "vumexcodec.h"

// The harnesses meet the bounds users meet: the program's own allocator and
// the picture limit, checked from the header. The limit is lowered from its
// default so that one input costs at most some 50 MB and a fraction of a
// second under the sanitizers, and the fuzzer keeps many runs a second.
#define FUZZ_MAX_PIXELS 16000000ull

static ULONG fuzzQuietBox(PCSZ, PCSZ, ULONG style, void *) {
  return (style & 0x0F) == MB_YESNO ? MBID_NO : MBID_OK;
}

// The decoder's record for the input, named name (its title and, for XBM,
// its type). The library sets its own message responder for its calls and
// takes it away after, so it is set again for every input.
static void fuzzSetup(DecoderParams *dp, const uint8_t *data, size_t size, const char *name) {
  static int ready = 0;
  if (!ready) {
    vumexInitState();
    MaxPixels = FUZZ_MAX_PIXELS;
    vx_set_max_pixels(FUZZ_MAX_PIXELS);
    ready = 1;
  }
  pmSetMessageBoxResponder(fuzzQuietBox, nullptr);
  fillDecoderParams(dp, name);
  dp->data = data;
  dp->size = size;
}

// The library's entry on the same bytes, as a host calls it: open, then
// decode what the header promised.
static void fuzzLibrary(const uint8_t *data, size_t size) {
  vx_picture *p = nullptr;
  if (vx_open_memory(data, size, VX_SHOWN, &p) != VX_OK) return;
  uint32_t w = 0, h = 0;
  vx_size(p, &w, &h);
  if ((uint64_t)w * h <= FUZZ_MAX_PIXELS) {
    std::vector<uint8_t> rgb((size_t)w * h * 3 + 1);
    vx_decode(p, rgb.data(), (size_t)w * 3);
  }
  vx_close(p);
}

#endif
