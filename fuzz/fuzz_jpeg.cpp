// libFuzzer harness of the JPEG decoder module, called as the load thread
// calls it. The library itself is not instrumented, so the input and the
// module's blocks come from an allocator that ends each one at a page no one
// may touch: a read by the library past the data it was handed faults at
// once.
#include <sys/mman.h>

#include "fuzz_common.h"

static const size_t FuzzPage = 4096;
// The largest block the program's own allocator hands out.
static const size_t FuzzLimit = (size_t)2 << 30;

// A header page holding the mapping's length, the block, then the guard.
static void *fuzzGuardMalloc(size_t size) {
  if (size == 0) size = 1;
  if (size > FuzzLimit) {
    errorMes(7, "rc=8");
    return nullptr;
  }
  size_t body = (size + FuzzPage - 1) / FuzzPage * FuzzPage;
  size_t span = FuzzPage + body + FuzzPage;
  unsigned char *base = (unsigned char *)mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) {
    errorMes(7, "rc=8");
    return nullptr;
  }
  *(size_t *)base = span;
  mprotect(base + FuzzPage + body, FuzzPage, PROT_NONE);
  return base + FuzzPage + body - size;
}

static void *fuzzGuardCalloc(size_t count, size_t size) {
  if (size && count > FuzzLimit / size) return fuzzGuardMalloc(FuzzLimit + 1);
  return fuzzGuardMalloc(count * size);  // fresh pages are zero
}

static void fuzzGuardFree(void *block) {
  if (!block) return;
  // The block starts less than a page after the header page.
  unsigned char *base = (unsigned char *)((uintptr_t)block & ~(uintptr_t)(FuzzPage - 1)) - FuzzPage;
  munmap(base, *(size_t *)base);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The one copy of the input: into a block that ends at the guard page.
  unsigned char *guarded = (unsigned char *)fuzzGuardMalloc(size);
  if (!guarded) return 0;
  if (size) memcpy(guarded, data, size);
  DecoderParams dp;
  fuzzSetup(&dp, guarded, size, "FUZZ.JPG");
  // Gbuf changes hands between the program's allocator and this one.
  myfree(Gbuf);
  Gbuf = nullptr;
  dp.pfnMalloc = fuzzGuardMalloc;
  dp.pfnCalloc = fuzzGuardCalloc;
  dp.pfnFree = fuzzGuardFree;
  jpeg_main(&dp, Filename);
  fuzzGuardFree(Gbuf);
  Gbuf = nullptr;
  FlGbuf = 0;
  fuzzLibrary(guarded, size);
  fuzzGuardFree(guarded);
  return 0;
}
