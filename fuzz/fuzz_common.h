// What every decoder harness needs: the image state set up once, silent
// message boxes, the picture limit, and the input as a file.
#ifndef FUZZ_COMMON_H
#define FUZZ_COMMON_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "vumex.h"

// The harnesses meet the bounds users meet: the program's own allocator and
// the picture limit, checked from the header. The limit is lowered from its
// default so that one input costs at most some 50 MB and a fraction of a
// second under the sanitizers, and the fuzzer keeps many runs a second.
#define FUZZ_MAX_PIXELS 16000000ull

static ULONG fuzzQuietBox(PCSZ, PCSZ, ULONG style, void *) {
  return (style & 0x0F) == MB_YESNO ? MBID_NO : MBID_OK;
}

// Writes the input to a per-process file named with ext and returns its path.
static const char *fuzzSetup(const uint8_t *data, size_t size, const char *ext) {
  static int ready = 0;
  static char path[256];
  if (!ready) {
    vumexInitState();
    pmSetMessageBoxResponder(fuzzQuietBox, nullptr);
    MaxPixels = FUZZ_MAX_PIXELS;
    const char *t = getenv("TMPDIR");
    snprintf(path, sizeof path, "%s/vumexfuzz.%d%s", t && *t ? t : "/tmp", (int)getpid(), ext);
    ready = 1;
  }
  FILE *f = fopen(path, "wb");
  if (!f) abort();
  if (size) fwrite(data, 1, size, f);
  fclose(f);
  return path;
}

#endif
