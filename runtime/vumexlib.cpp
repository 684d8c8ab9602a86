/*
 * Wraps POSIX file calls and the C library, and adds routines that do more: opens that refuse
 * directories, bounded string copies, page-level memory advice and the conversion of Shift_JIS
 * text to UTF-8. Nothing here keeps state between calls; an opened handle or stream belongs to the
 * caller until it is closed. The text conversion first decides what the bytes are, then copies or
 * converts them, with one helper testing for UTF-8 and another doing the bounded appends.
 */
#include "vumexlib.h"

#include <fcntl.h>
#include <stdarg.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

int mysprintf(char *dest, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = vsprintf(dest, format, ap);
  va_end(ap);
  return n;
}

int mysnprintf(char *dest, size_t size, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  // The result is the length of the full text, not of what was stored, so n >= size tells the
  // caller that the text was cut.
  int n = vsnprintf(dest, size, format, ap);
  va_end(ap);
  return n;
}

int myopen(const char *path, int flags, int mode) {
  int f = O_CLOEXEC;
  // The callers' bits differ from the system's and are translated one by one: 0x0601 becomes
  // O_WRONLY | O_CREAT | O_TRUNC.
  switch (flags & 3) {
  case 0: f |= O_RDONLY; break;
  case 1: f |= O_WRONLY; break;
  default: f |= O_RDWR; break;
  }
  if (flags & MYO_CREAT) f |= O_CREAT;
  if (flags & MYO_TRUNC) f |= O_TRUNC;
  if (flags & MYO_EXCL) f |= O_EXCL;
  // Binary is the only mode on this system: no translation to turn off.
  // The permission bits are those of the caller's platform: 0x180 is S_IREAD|S_IWRITE.
  int fd;
  if (mode != 0) {
    mode_t m = 0;
    // Each bit is granted to owner, group and others alike: 0x180 gives 0666, which a umask of 022
    // narrows to 0644.
    if (mode & 0x100) m |= 0444;
    if (mode & 0x080) m |= 0222;
    fd = open(path, f, m);  // the umask narrows it as usual
  } else {
    fd = open(path, f);
  }
  if (fd < 0) return -1;
  // A directory opens on Linux but is no file to the callers.
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

int myclose(int handle) { return close(handle) == 0 ? 0 : -1; }

// Keeps reading after a short read, so less than count means end of file or an error. An error
// after some bytes have arrived returns those bytes, not -1.
int myread(int handle, void *buffer, unsigned int count) {
  size_t done = 0;
  while (done < count) {
    ssize_t n = read(handle, (char *)buffer + done, count - done);
    if (n < 0) return done ? (int)done : -1;
    if (n == 0) break;
    done += (size_t)n;
  }
  return (int)done;
}

int mywrite(int handle, const void *data, unsigned int count) {
  size_t done = 0;
  while (done < count) {
    ssize_t n = write(handle, (const char *)data + done, count - done);
    // Unlike myread, an error gives -1 even when part of the data has already gone out.
    if (n < 0) return -1;
    done += (size_t)n;
  }
  return (int)done;
}

long myfilelength(int handle) {
  struct stat st;
  if (fstat(handle, &st) != 0) return -1;
  return (long)st.st_size;
}

char *mystrcat(char *dest, const char *src) { return strcat(dest, src); }
char *mystrncat(char *dest, const char *src, size_t count) { return strncat(dest, src, count); }
char *mystrchr(const char *s, int c) { return (char *)strchr(s, c); }
char *mystrcpy(char *dest, const char *src) { return strcpy(dest, src); }
char *mystrrchr(const char *s, int c) { return (char *)strrchr(s, c); }
char *mystrncpy(char *dest, const char *src, size_t count) { return strncpy(dest, src, count); }
int mystrncmp(const char *a, const char *b, size_t count) { return strncmp(a, b, count); }
char *mystrstr(const char *s, const char *pattern) { return (char *)strstr(s, pattern); }

size_t mystrlen(const char *s) {
  const char *p = s;
  while (*p) p++;
  return (size_t)(p - s);
}

int mymemcmp(const void *a, const void *b, size_t count) {
  const unsigned char *x = (const unsigned char *)a, *y = (const unsigned char *)b;
  for (size_t i = 0; i < count; i++)
    if (x[i] != y[i]) return (int)x[i] - (int)y[i];
  return 0;
}

// A zero count returns early because the C functions require valid pointers even for zero bytes; a
// null block with count 0 is thus allowed in these three.
void *mymemcpy(void *dest, const void *src, size_t count) { return count ? memcpy(dest, src, count) : dest; }
void *mymemset(void *block, int value, size_t count) { return count ? memset(block, value, count) : block; }
void *mymemmove(void *dest, const void *src, size_t count) { return count ? memmove(dest, src, count) : dest; }

#define PREFAULT_MIN (64 * 1024)

// The whole pages inside size bytes at buf, [*a, *e); false when none is.
static bool innerPages(const void *buf, size_t size, uintptr_t *a, uintptr_t *e) {
  // The start is rounded up and the end down: 0x3000 bytes at 0x1010 give [0x2000, 0x4000). In a
  // block holding no whole page the end does not pass the start.
  const uintptr_t page = 4096;
  *a = ((uintptr_t)buf + page - 1) & ~(page - 1);
  *e = ((uintptr_t)buf + size) & ~(page - 1);
  return *e > *a;
}

void myprefault(void *buf, size_t size) {
  // A small block is part of the heap: advice would split the heap's mapping
  // and cost more than the few faults it spares.
  uintptr_t a, e;
  if (size < PREFAULT_MIN || !innerPages(buf, size, &a, &e)) return;
  // Must come before the populating call: pages already present as small ones would gain nothing
  // from it at that moment.
  madvise((void *)a, e - a, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
  madvise((void *)a, e - a, MADV_POPULATE_WRITE);
#endif
}

void myzeropages(void *buf, size_t size) {
  uintptr_t b = (uintptr_t)buf, a, e;
  // Falls back to a plain memset when there is no whole page or the system refuses the advice, so
  // the block ends up zero either way.
  if (!innerPages(buf, size, &a, &e) || madvise((void *)a, e - a, MADV_DONTNEED) != 0) {
    memset(buf, 0, size);
    return;
  }
  // The partial pages at both ends may share their page with other data and are cleared by hand:
  // for 0x3000 bytes at 0x1010, 0xFF0 at the front and 0x10 at the back.
  memset(buf, 0, a - b);
  memset((void *)e, 0, b + size - e);
}

FILE *myfopen(const char *path, const char *mode) {
  FILE *f = fopen(path, mode);
  if (!f) return nullptr;
  struct stat st;
  if (fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
    fclose(f);
    return nullptr;
  }
  return f;
}

size_t myfread(void *buffer, size_t size, size_t count, FILE *stream) { return fread(buffer, size, count, stream); }
int myfclose(FILE *stream) { return fclose(stream); }

int mystrlcpy(char *dest, const char *src, size_t size) {
  if (size == 0) return 0;
  size_t n = strlen(src);
  // Equality counts as too long, since the terminator needs a byte: "abcd" into size 4 leaves
  // "abc" and returns 0.
  if (n >= size) {
    memcpy(dest, src, size - 1);
    dest[size - 1] = 0;
    return 0;
  }
  memcpy(dest, src, n + 1);
  return 1;
}

int mystrlcat(char *dest, const char *src, size_t size) {
  // size is that of the whole buffer, not the room left. A dest with no terminator within it is
  // left untouched and 0 returned.
  size_t have = strnlen(dest, size);
  if (have >= size) return 0;
  return mystrlcpy(dest + have, src, size - have);
}

#include <iconv.h>

static bool isValidUtf8(const unsigned char *s, size_t n) {
  size_t i = 0;
  while (i < n) {
    unsigned char c = s[i];
    if (c < 0x80) { i++; continue; }
    size_t k;
    // C0 and C1 could only start overlong forms, and leads above F4 lie beyond U+10FFFF. A
    // sequence cut off by the end of the text is invalid too.
    if ((c & 0xE0) == 0xC0 && c >= 0xC2) k = 1;
    else if ((c & 0xF0) == 0xE0) k = 2;
    else if ((c & 0xF8) == 0xF0 && c <= 0xF4) k = 3;
    else return false;
    for (size_t j = 1; j <= k; j++)
      if (i + j >= n || (s[i + j] & 0xC0) != 0x80) return false;
    i += k + 1;
  }
  return true;
}

// Appends src[0..n) to dest without cutting a UTF-8 sequence.
static size_t putUtf8(char *dest, size_t destSize, size_t at, const char *src, size_t n) {
  // Needs at < destSize and keeps one byte for the terminator, which the caller writes. src[n] is
  // the first byte left out; while it is a continuation byte the cut lies inside a character and
  // moves back. Two 3-byte characters into 6 bytes: n goes 5, 4, 3, and one is kept.
  if (at + n >= destSize) {
    n = destSize - 1 - at;
    while (n > 0 && ((unsigned char)src[n] & 0xC0) == 0x80) n--;
  }
  memcpy(dest + at, src, n);
  return at + n;
}

size_t mysjis2utf8(char *dest, size_t destSize, const char *src, size_t len) {
  if (!dest || destSize == 0) return 0;
  dest[0] = 0;
  if (!src) return 0;
  len = strnlen(src, len);
  // Shift_JIS that was once taken for Latin-1 and stored as UTF-8: every
  // character below U+0100 and some of them C1 controls, which real text
  // never holds. Undo that step and convert the bytes it hid.
  char undone[1024];
  if (isValidUtf8((const unsigned char *)src, len) && len < 2 * sizeof undone) {
    const unsigned char *u = (const unsigned char *)src;
    size_t n = 0;
    bool latin = true, c1 = false;
    for (size_t i = 0; i < len && latin;) {
      if (u[i] < 0x80) {
        undone[n++] = (char)u[i++];
      } else if ((u[i] == 0xC2 || u[i] == 0xC3) && i + 1 < len) {
        // C2 and C3 lead U+0080 to U+00FF, so the character fits one byte: C2 83 gives 0x83, C3 81
        // gives 0xC1.
        unsigned char b = (unsigned char)(((u[i] & 3) << 6) | (u[i + 1] & 0x3F));
        if (b < 0xA0) c1 = true;
        undone[n++] = (char)b;
        i += 2;
      } else {
        latin = false;
      }
      if (n >= sizeof undone) latin = false;
    }
    // All three must hold. Without a C1 control it may be real accented text, and bytes that form
    // valid UTF-8 are not taken for Shift_JIS.
    if (latin && c1 && !isValidUtf8((const unsigned char *)undone, n)) {
      src = undone;
      len = n;
    }
  }
  if (isValidUtf8((const unsigned char *)src, len)) {
    size_t at = putUtf8(dest, destSize, 0, src, len);
    dest[at] = 0;
    return at;
  }
  iconv_t cd = iconv_open("UTF-8", "CP932");
  // If neither converter opens, the loop still runs: ASCII passes and every other byte becomes
  // '?'.
  if (cd == (iconv_t)-1) cd = iconv_open("UTF-8", "SHIFT_JIS");
  size_t at = 0;
  const char *in = src;
  size_t left = len;
  char tmp[8];
  while (left > 0 && at < destSize - 1) {
    // One character at a time, so a bad byte costs only itself.
    size_t step = ((unsigned char)in[0] >= 0x81 && (unsigned char)in[0] <= 0x9F) ||
                          ((unsigned char)in[0] >= 0xE0 && (unsigned char)in[0] <= 0xFC)
                      ? 2
                      : 1;
    // A lead byte at the very end has no partner; alone it fails to convert and becomes '?'.
    if (step > left) step = left;
    char *ip = (char *)in, *op = tmp;
    size_t il = step, ol = sizeof tmp;
    size_t r = cd == (iconv_t)-1 ? (size_t)-1 : iconv(cd, &ip, &il, &op, &ol);
    if (r == (size_t)-1 || il != 0) {
      // Resets the converter so that a failed character leaves no state behind for the next one.
      if (cd != (iconv_t)-1) iconv(cd, nullptr, nullptr, nullptr, nullptr);
      tmp[0] = (unsigned char)in[0] < 0x80 ? in[0] : '?';
      op = tmp + 1;
      // Only the first byte is consumed, so 81 20 gives '?' and then the space, which is read
      // again on its own.
      step = 1;
    }
    size_t before = at;
    at = putUtf8(dest, destSize, at, tmp, (size_t)(op - tmp));
    // Stopping here also keeps a later, shorter character from slipping in after the one that did
    // not fit.
    if (at == before && op != tmp) break;  // no room for the whole character
    in += step;
    left -= step;
  }
  if (cd != (iconv_t)-1) iconv_close(cd);
  dest[at] = 0;
  return at;
}
