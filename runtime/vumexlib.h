// VUMEXLIB: the one set of file, stream, string and memory primitives that
// every module of the system uses, so that a handle opened in one module is
// valid in all of them.
#ifndef VUMEXLIB_H
#define VUMEXLIB_H

#include <stddef.h>
#include <stdio.h>

#define VUMEXLIB_API extern "C" __attribute__((visibility("default")))

// Open flag bits as the callers pass them.
#define MYO_RDONLY 0x0000
#define MYO_WRONLY 0x0001
#define MYO_BINARY 0x0100
#define MYO_CREAT 0x0200
#define MYO_TRUNC 0x0400
#define MYO_EXCL 0x0800

VUMEXLIB_API int mysprintf(char *dest, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
// Bounded form; every caller in the program formats with this one.
VUMEXLIB_API int mysnprintf(char *dest, size_t size, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
VUMEXLIB_API int myopen(const char *path, int flags, int mode);
VUMEXLIB_API int myclose(int handle);
VUMEXLIB_API int myread(int handle, void *buffer, unsigned int count);
VUMEXLIB_API int mywrite(int handle, const void *data, unsigned int count);
VUMEXLIB_API long myfilelength(int handle);
VUMEXLIB_API char *mystrcat(char *dest, const char *src);
VUMEXLIB_API char *mystrncat(char *dest, const char *src, size_t count);
VUMEXLIB_API char *mystrchr(const char *s, int c);
VUMEXLIB_API char *mystrcpy(char *dest, const char *src);
VUMEXLIB_API char *mystrrchr(const char *s, int c);
VUMEXLIB_API char *mystrncpy(char *dest, const char *src, size_t count);
VUMEXLIB_API int mystrncmp(const char *a, const char *b, size_t count);
VUMEXLIB_API char *mystrstr(const char *s, const char *pattern);
VUMEXLIB_API size_t mystrlen(const char *s);
VUMEXLIB_API int mymemcmp(const void *a, const void *b, size_t count);
VUMEXLIB_API void *mymemcpy(void *dest, const void *src, size_t count);
VUMEXLIB_API void *mymemset(void *block, int value, size_t count);
VUMEXLIB_API void *mymemmove(void *dest, const void *src, size_t count);
// A fresh picture buffer, all of whose pages are about to be written: they
// are made present in one go, as large pages where the system allows,
// instead of one fault a page. Only whole pages inside the block are
// advised; a refusal changes nothing.
VUMEXLIB_API void myprefault(void *buf, size_t size);
// Clears size bytes at buf, which must be the program's own private memory
// (its heap or its memory objects): the pages wholly inside are handed back
// to the system, to come back zero-filled when next touched. A clear of
// memory that is not written afterwards then costs no page faults.
VUMEXLIB_API void myzeropages(void *buf, size_t size);
VUMEXLIB_API FILE *myfopen(const char *path, const char *mode);
VUMEXLIB_API size_t myfread(void *buffer, size_t size, size_t count, FILE *stream);
VUMEXLIB_API int myfclose(FILE *stream);

// Bounded copy: at most size-1 bytes and always terminated. Returns 0 when
// src did not fit (dest then holds the cut text), else 1.
VUMEXLIB_API int mystrlcpy(char *dest, const char *src, size_t size);
VUMEXLIB_API int mystrlcat(char *dest, const char *src, size_t size);

#endif

#ifndef VUMEXLIB_TEXT_H
#define VUMEXLIB_TEXT_H
// Text from picture files and documents is usually Shift_JIS. Converts len
// bytes of src (stopping at a zero byte) into UTF-8 in dest, which always
// ends up terminated and never holds a cut character. Valid UTF-8 is kept as
// it is; bytes that are neither become '?'. Returns the length written.
VUMEXLIB_API size_t mysjis2utf8(char *dest, size_t destSize, const char *src, size_t len);
#endif
