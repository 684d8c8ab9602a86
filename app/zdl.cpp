// zlib, opened when the first PNG is written: the functions the writer
// calls, each passed on to the library's own. Hidden, so that they never
// stand in for zlib in another module of the process.
#include <limits.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

#include "dynlib.h"

#pragma GCC visibility push(hidden)
#include <zlib.h>
#pragma GCC visibility pop

#define Z_SONAME "libz.so.1"
#define Z_SONAME_VAR "VUMEX_LIBZ"

#define Z_FUNCS(X)           \
  X(deflateInit2_)           \
  X(deflate)                 \
  X(deflateEnd)              \
  X(deflateReset)            \
  X(deflateSetDictionary)    \
  X(deflateBound)            \
  X(crc32)                   \
  X(crc32_z)                 \
  X(adler32)                 \
  X(adler32_z)               \
  X(adler32_combine)

namespace {
DYNLIB_TABLE(Z_FUNCS, ZFns, zLoaded, Z_SONAME, Z_SONAME_VAR)
}  // namespace

#define Z_CALL(f) DYNLIB_CALL(ZFns, f)

// Every stream starts here; without the library none starts, as with a
// library of another release.
int deflateInit2_(z_streamp strm, int level, int method, int windowBits, int memLevel, int strategy,
                  const char *version, int stream_size) {
  if (!zLoaded()) return Z_VERSION_ERROR;
  return Z_CALL(deflateInit2_)(strm, level, method, windowBits, memLevel, strategy, version, stream_size);
}

int deflate(z_streamp strm, int flush) { return Z_CALL(deflate)(strm, flush); }

int deflateEnd(z_streamp strm) { return Z_CALL(deflateEnd)(strm); }

int deflateReset(z_streamp strm) { return Z_CALL(deflateReset)(strm); }

int deflateSetDictionary(z_streamp strm, const Bytef *dictionary, uInt dictLength) {
  return Z_CALL(deflateSetDictionary)(strm, dictionary, dictLength);
}

uLong deflateBound(z_streamp strm, uLong sourceLen) { return Z_CALL(deflateBound)(strm, sourceLen); }

// The checksums come after a stream has started, so the library is there;
// they load it all the same rather than count on that.
uLong crc32(uLong crc, const Bytef *buf, uInt len) { return zLoaded() ? Z_CALL(crc32)(crc, buf, len) : 0; }

uLong crc32_z(uLong crc, const Bytef *buf, z_size_t len) { return zLoaded() ? Z_CALL(crc32_z)(crc, buf, len) : 0; }

uLong adler32(uLong adler, const Bytef *buf, uInt len) { return zLoaded() ? Z_CALL(adler32)(adler, buf, len) : 0; }

uLong adler32_z(uLong adler, const Bytef *buf, z_size_t len) {
  return zLoaded() ? Z_CALL(adler32_z)(adler, buf, len) : 0;
}

uLong adler32_combine(uLong adler1, uLong adler2, z_off_t len2) {
  return zLoaded() ? Z_CALL(adler32_combine)(adler1, adler2, len2) : 0;
}
