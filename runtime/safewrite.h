// Writing a file whole or not at all.
//
// A regular file (or one that does not exist yet) is written into a new
// file beside it, which is flushed to the disk and then renamed over it:
// until then the old file stays as it was, and after a failure it is all
// that is there. Through a symbolic link the link's final target is
// replaced and the link kept. The old file's permissions and owner go to
// the new one; a new file gets those of the umask.
//
// Anything else (a FIFO, a pipe, a terminal or other device, /dev/stdout)
// cannot be replaced: it is opened and written straight through, once.
// MYSAFE_STDOUT, given as the name, is the standard output as it is open:
// written from where it stands, not opened again, truncated or replaced.
//
// Data goes out in blocks of MYSAFE_BLOCK bytes, however small the pieces
// the caller hands over.
#ifndef VUMEXLIB_SAFEWRITE_H
#define VUMEXLIB_SAFEWRITE_H

#include "vumexlib.h"

#define MYSAFE_BLOCK ((size_t)1 << 18)

typedef struct MySafeFile MySafeFile;

// This very string stands for the standard output; a copy of it is a file
// name like any other.
VUMEXLIB_API const char MYSAFE_STDOUT[];

// Opens name for writing; null on failure (errno tells why). A file that
// exists is only replaced when it could be written in place as well.
VUMEXLIB_API MySafeFile *mysafeopen(const char *name);
// Appends count bytes; 0 once anything has failed.
VUMEXLIB_API int mysafewrite(MySafeFile *f, const void *data, size_t count);
// Room in the block for up to *room bytes (at least 1), to be filled in
// place and handed on with mysafeadvance; null once anything has failed.
VUMEXLIB_API unsigned char *mysafespace(MySafeFile *f, size_t *room);
// Appends the count bytes (at most the room given) put at mysafespace's
// pointer; 0 once anything has failed.
VUMEXLIB_API int mysafeadvance(MySafeFile *f, size_t count);
// Writes out the rest and puts the new file in place of the old; 1 when it
// is there, 0 when not (the new file is then gone and the old one kept).
// Frees f in either case.
VUMEXLIB_API int mysafeclose(MySafeFile *f);
// Gives up: the new file is removed, the old one kept. Frees f.
VUMEXLIB_API void mysafecancel(MySafeFile *f);

#endif
