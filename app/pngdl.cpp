// libpng, opened when the first PNG is written: the functions the writer
// calls, each passed on to the library's own. Hidden, so that they never
// stand in for libpng in another module of the process.
#include <limits.h>
#include <setjmp.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "dynlib.h"

#pragma GCC visibility push(hidden)
#include <png.h>
#pragma GCC visibility pop

#define PNG_SONAME "libpng16.so.16"
#define PNG_SONAME_VAR "VUMEX_LIBPNG"

#define PNG_FUNCS(X)          \
  X(png_create_write_struct)  \
  X(png_create_info_struct)   \
  X(png_destroy_write_struct) \
  X(png_set_longjmp_fn)       \
  X(png_longjmp)              \
  X(png_error)                \
  X(png_get_io_ptr)           \
  X(png_set_user_limits)      \
  X(png_set_write_fn)         \
  X(png_set_IHDR)             \
  X(png_set_PLTE)             \
  X(png_set_text)             \
  X(png_write_info)

namespace {
DYNLIB_TABLE(PNG_FUNCS, PngFns, pngLoaded, PNG_SONAME, PNG_SONAME_VAR)
}  // namespace

#define PNG_CALL(f) DYNLIB_CALL(PngFns, f)

// Every write starts here; without the library there is no write, as when
// the library has no memory for one.
png_structp png_create_write_struct(png_const_charp user_png_ver, png_voidp error_ptr, png_error_ptr error_fn,
                                    png_error_ptr warn_fn) {
  if (!pngLoaded()) return nullptr;
  return PNG_CALL(png_create_write_struct)(user_png_ver, error_ptr, error_fn, warn_fn);
}

png_infop png_create_info_struct(png_const_structrp png_ptr) { return PNG_CALL(png_create_info_struct)(png_ptr); }

void png_destroy_write_struct(png_structpp png_ptr_ptr, png_infopp info_ptr_ptr) {
  PNG_CALL(png_destroy_write_struct)(png_ptr_ptr, info_ptr_ptr);
}

jmp_buf *png_set_longjmp_fn(png_structrp png_ptr, png_longjmp_ptr longjmp_fn, size_t jmp_buf_size) {
  return PNG_CALL(png_set_longjmp_fn)(png_ptr, longjmp_fn, jmp_buf_size);
}

void png_longjmp(png_const_structrp png_ptr, int val) {
  PNG_CALL(png_longjmp)(png_ptr, val);
  abort();  // the library's own never returns
}

void png_error(png_const_structrp png_ptr, png_const_charp error_message) {
  PNG_CALL(png_error)(png_ptr, error_message);
  abort();  // the library's own never returns
}

png_voidp png_get_io_ptr(png_const_structrp png_ptr) { return PNG_CALL(png_get_io_ptr)(png_ptr); }

void png_set_user_limits(png_structrp png_ptr, png_uint_32 user_width_max, png_uint_32 user_height_max) {
  PNG_CALL(png_set_user_limits)(png_ptr, user_width_max, user_height_max);
}

void png_set_write_fn(png_structrp png_ptr, png_voidp io_ptr, png_rw_ptr write_data_fn,
                      png_flush_ptr output_flush_fn) {
  PNG_CALL(png_set_write_fn)(png_ptr, io_ptr, write_data_fn, output_flush_fn);
}

void png_set_IHDR(png_const_structrp png_ptr, png_inforp info_ptr, png_uint_32 width, png_uint_32 height,
                  int bit_depth, int color_type, int interlace_method, int compression_method, int filter_method) {
  PNG_CALL(png_set_IHDR)(png_ptr, info_ptr, width, height, bit_depth, color_type, interlace_method,
                         compression_method, filter_method);
}

void png_set_PLTE(png_structrp png_ptr, png_inforp info_ptr, png_const_colorp palette, int num_palette) {
  PNG_CALL(png_set_PLTE)(png_ptr, info_ptr, palette, num_palette);
}

void png_set_text(png_const_structrp png_ptr, png_inforp info_ptr, png_const_textp text_ptr, int num_text) {
  PNG_CALL(png_set_text)(png_ptr, info_ptr, text_ptr, num_text);
}

void png_write_info(png_structrp png_ptr, png_const_inforp info_ptr) { PNG_CALL(png_write_info)(png_ptr, info_ptr); }
