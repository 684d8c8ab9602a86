/* libvumexcodec: VUMEX's decoders for other programs.
 *
 * Reads MAG, Pi, PIC, PIC2 (and every other format the viewer reads) from
 * a file or a memory block with the viewer's own decoders and display
 * conversion. It never shows a message box, never writes to stderr, never
 * exits the process and never jumps across the caller's frames; errors come
 * back as codes with the viewer's message text. Every function may be
 * called from any thread; decodes are serialised inside the library.
 *
 *   vx_picture *p;
 *   if (vx_open_file("A.MAG", VX_SHOWN, &p) == VX_OK) {
 *     uint32_t w, h;
 *     vx_size(p, &w, &h);
 *     uint8_t *rgb = malloc((size_t)w * h * 3);
 *     if (vx_decode(p, rgb, (size_t)w * 3) == VX_OK) ... use rgb ...
 *     vx_close(p);
 *   } else {
 *     puts(vx_last_message());
 *   }
 */
#ifndef VUMEXCODEC_H
#define VUMEXCODEC_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define VX_API __attribute__((visibility("default")))
#else
#define VX_API
#endif

typedef struct vx_picture vx_picture;

/* Results. */
enum {
  VX_OK = 0,
  VX_ERR_ARGUMENT = 1,  /* a null pointer or an unknown flag */
  VX_ERR_OPEN = 2,      /* the file does not open or read */
  VX_ERR_FORMAT = 3,    /* not a picture the library reads */
  VX_ERR_TOO_LARGE = 4, /* more pixels than the picture limit */
  VX_ERR_MEMORY = 5,    /* not enough memory */
  VX_ERR_DATA = 6       /* damaged past decoding */
};

/* Formats, with the viewer's type codes. */
enum {
  VX_FORMAT_NONE = 0,
  VX_FORMAT_PIC = 1,
  VX_FORMAT_MAG = 2,
  VX_FORMAT_BMP = 3,
  VX_FORMAT_PIC2 = 4,
  VX_FORMAT_JPEG = 5,
  VX_FORMAT_PNM = 9,
  VX_FORMAT_XBM = 10,
  VX_FORMAT_PI = 11
};

/* Open flags. VX_SHOWN: the picture as the viewer shows it at 16M colours
 * (pixel aspect corrected; the two halves of a split PIC picture joined
 * when opened from a file name). VX_STORED: the pixels as stored. */
#define VX_SHOWN 0u
#define VX_STORED 1u

/* Opens a picture and reads its header; nothing is decoded yet. On
 * success *out is set and must be closed with vx_close. XBM, which has no
 * signature, is known by a file name ending in .XBM only. */
VX_API int vx_open_file(const char *path, unsigned flags, vx_picture **out);
/* The same from a block of memory, which the library reads in place: it
 * must stay as it is until vx_close. */
VX_API int vx_open_memory(const void *data, size_t size, unsigned flags, vx_picture **out);
VX_API void vx_close(vx_picture *p);

/* The format (VX_FORMAT_...), and its name ("MAG", "Pi", ...). */
VX_API int vx_format(const vx_picture *p);
VX_API const char *vx_format_name(int format);
/* The size of what vx_decode gives, and the stored size. */
VX_API int vx_size(const vx_picture *p, uint32_t *width, uint32_t *height);
VX_API int vx_stored_size(const vx_picture *p, uint32_t *width, uint32_t *height);
/* A stored pixel's width to height as num:den: 1:1 when square, 1:2 for a
 * 200-line picture whose lines the viewer doubles, the X68000's ratio for
 * its pictures. VX_SHOWN gives square pixels of the corrected picture. */
VX_API int vx_pixel_aspect(const vx_picture *p, uint32_t *num, uint32_t *den);
/* The picture's comment and author, as UTF-8; "" when it has none. */
VX_API const char *vx_comment(const vx_picture *p);
VX_API const char *vx_author(const vx_picture *p);

/* Decodes into rgb: height rows of width * 3 bytes (R, G, B), top row
 * first, each row stride bytes after the one before (stride >= width * 3). */
VX_API int vx_decode(vx_picture *p, uint8_t *rgb, size_t stride);

/* The viewer's message for the calling thread's last failure, as UTF-8
 * ("" after a success). */
VX_API const char *vx_last_message(void);
/* The picture limit for every open from now on (default 128,000,000). */
VX_API void vx_set_max_pixels(uint64_t pixels);

#ifdef __cplusplus
}
#endif

#endif
