// libjpeg, opened when the first JPEG is decoded: the functions the decoder
// calls, each passed on to the library's own. They are hidden, so the
// module's calls never reach another copy of libjpeg in the process.
#include <stdio.h>
#include <stdlib.h>

#include "dynlib.h"

#pragma GCC visibility push(hidden)
#include <jpeglib.h>
#include <jerror.h>
#pragma GCC visibility pop

#define JPEG_SONAME "libjpeg.so.62"
#define JPEG_SONAME_VAR "VUMEX_LIBJPEG"

#define JPEG_FUNCS(X)          \
  X(jpeg_CreateDecompress)     \
  X(jpeg_destroy_decompress)   \
  X(jpeg_read_header)          \
  X(jpeg_start_decompress)     \
  X(jpeg_read_scanlines)       \
  X(jpeg_finish_decompress)    \
  X(jpeg_has_multiple_scans)   \
  X(jpeg_resync_to_restart)

namespace {
DYNLIB_TABLE(JPEG_FUNCS, JpegFns, jpegLoaded, JPEG_SONAME, JPEG_SONAME_VAR)
}  // namespace

#define JPEG_CALL(f) DYNLIB_CALL(JpegFns, f)

// Every decode starts here. Without the library the caller's error
// manager hears that the library is not the one it was built for, as it
// would from a library of another release.
void jpeg_CreateDecompress(j_decompress_ptr cinfo, int version, size_t structsize) {
  if (!jpegLoaded()) {
    cinfo->mem = nullptr;
    cinfo->global_state = 0;
    ERREXIT2(cinfo, JERR_BAD_LIB_VERSION, 0, version);
    abort();  // an error manager must not return
  }
  JPEG_CALL(jpeg_CreateDecompress)(cinfo, version, structsize);
}

void jpeg_destroy_decompress(j_decompress_ptr cinfo) {
  if (jpegLoaded()) JPEG_CALL(jpeg_destroy_decompress)(cinfo);
}

int jpeg_read_header(j_decompress_ptr cinfo, boolean require_image) {
  return JPEG_CALL(jpeg_read_header)(cinfo, require_image);
}

boolean jpeg_start_decompress(j_decompress_ptr cinfo) { return JPEG_CALL(jpeg_start_decompress)(cinfo); }

JDIMENSION jpeg_read_scanlines(j_decompress_ptr cinfo, JSAMPARRAY scanlines, JDIMENSION max_lines) {
  return JPEG_CALL(jpeg_read_scanlines)(cinfo, scanlines, max_lines);
}

boolean jpeg_finish_decompress(j_decompress_ptr cinfo) { return JPEG_CALL(jpeg_finish_decompress)(cinfo); }

boolean jpeg_has_multiple_scans(j_decompress_ptr cinfo) { return JPEG_CALL(jpeg_has_multiple_scans)(cinfo); }

boolean jpeg_resync_to_restart(j_decompress_ptr cinfo, int desired) {
  return JPEG_CALL(jpeg_resync_to_restart)(cinfo, desired);
}
