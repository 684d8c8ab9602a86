// Preloaded into the converter runs of the sweep. Under the sweep's
// address-space limit a refused allocation would only end in the program's
// "not enough memory" message and exit status 1, which a picture refused
// from its header also gives. Here any allocation the limit refuses ends
// the run at once with a status of its own, so that the sweep sees it.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "bounds.h"

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *block, size_t size);
void *__libc_memalign(size_t align, size_t size);
}

[[noreturn]] static void outOfMemory(const char *what, size_t bytes) {
  char line[128];
  int n = snprintf(line, sizeof line, "sweep: %s of %zu bytes refused by the address-space limit\n", what, bytes);
  if (n > 0) {
    ssize_t w = write(2, line, (size_t)n < sizeof line ? (size_t)n : sizeof line - 1);
    (void)w;
  }
  _exit(SWEEP_OUT_OF_MEMORY_STATUS);
}

extern "C" {

void *malloc(size_t size) {
  void *p = __libc_malloc(size);
  if (!p) outOfMemory("malloc", size);
  return p;
}

void *calloc(size_t count, size_t size) {
  void *p = __libc_calloc(count, size);
  if (!p && count && size) outOfMemory("calloc", count * size);
  return p;
}

void *realloc(void *block, size_t size) {
  void *p = __libc_realloc(block, size);
  if (!p && size) outOfMemory("realloc", size);
  return p;
}

void *memalign(size_t align, size_t size) {
  void *p = __libc_memalign(align, size);
  if (!p) outOfMemory("memalign", size);
  return p;
}

void *aligned_alloc(size_t align, size_t size) { return memalign(align, size); }

int posix_memalign(void **out, size_t align, size_t size) {
  if (align < sizeof(void *) || (align & (align - 1))) return EINVAL;
  *out = memalign(align, size);
  return 0;
}

// The program's memory objects are mappings of their own.
void *mmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset) {
  long r = syscall(SYS_mmap, addr, length, prot, flags, fd, offset);
  if (r == -1) {
    if (errno == ENOMEM && (flags & MAP_ANONYMOUS)) outOfMemory("mapping", length);
    return MAP_FAILED;
  }
  return (void *)r;
}

void *mmap64(void *addr, size_t length, int prot, int flags, int fd, off_t offset) {
  return mmap(addr, length, prot, flags, fd, offset);
}
}
