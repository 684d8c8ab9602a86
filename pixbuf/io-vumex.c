/* gdk-pixbuf loader for MAG, Pi, PIC and PIC2 through libvumexcodec.
 *
 * Gives the picture as VUMEX shows it at 16M colours: 8-bit RGB, no alpha,
 * the pixel aspect of X68000 and 200-line pictures corrected. The
 * picture's comment and author, when it has them, are the pixbuf options
 * "tEXt::Comment" and "tEXt::Author" (gdk_pixbuf_get_option), as the PNG
 * loader names its text chunks.
 *
 * Incremental loading collects the bytes and decodes them all when the
 * loading stops: the decoders want the whole file, and these pictures are
 * small. Errors come back as GError with the library's message; the loader
 * prints nothing.
 */
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#include <gmodule.h>
#include <stdio.h>

#include "vumexcodec.h"

#define COMMENT_OPTION "tEXt::Comment"
#define AUTHOR_OPTION "tEXt::Author"
#define READ_CHUNK 16384

typedef struct {
  GdkPixbufModuleSizeFunc size_func;
  GdkPixbufModulePreparedFunc prepared_func;
  GdkPixbufModuleUpdatedFunc updated_func;
  gpointer user_data;
  GByteArray *data;
} VumexContext;

static void set_error(GError **error, int rc) {
  int code;
  switch (rc) {
    case VX_ERR_MEMORY:
    case VX_ERR_TOO_LARGE: code = GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY; break;
    case VX_ERR_FORMAT: code = GDK_PIXBUF_ERROR_UNKNOWN_TYPE; break;
    default: code = GDK_PIXBUF_ERROR_CORRUPT_IMAGE; break;
  }
  const char *msg = vx_last_message();
  /* A GError's message must be UTF-8. */
  if (msg == NULL || *msg == '\0' || !g_utf8_validate(msg, -1, NULL)) msg = "The picture cannot be read.";
  g_set_error_literal(error, GDK_PIXBUF_ERROR, code, msg);
}

static void set_text_option(GdkPixbuf *pixbuf, const char *key, const char *text) {
  if (text != NULL && *text != '\0' && g_utf8_validate(text, -1, NULL)) gdk_pixbuf_set_option(pixbuf, key, text);
}

/* Decodes a whole file. With a context, its size callback may ask for the
 * size only (a side of 0): then *out stays NULL and the call succeeds. */
static gboolean decode(const guint8 *data, gsize size, const VumexContext *ctx, GdkPixbuf **out,
                       GError **error) {
  *out = NULL;
  vx_picture *pic = NULL;
  int rc = vx_open_memory(data, size, VX_SHOWN, &pic);
  if (rc != VX_OK) {
    set_error(error, rc);
    return FALSE;
  }
  uint32_t w = 0, h = 0;
  rc = vx_size(pic, &w, &h);
  if (rc != VX_OK || w == 0 || h == 0 || w > G_MAXINT || h > G_MAXINT) {
    if (rc == VX_OK) rc = VX_ERR_DATA;
    set_error(error, rc);
    vx_close(pic);
    return FALSE;
  }
  if (ctx != NULL && ctx->size_func != NULL) {
    gint want_w = (gint)w, want_h = (gint)h;
    ctx->size_func(&want_w, &want_h, ctx->user_data);
    if (want_w == 0 || want_h == 0) {
      vx_close(pic);
      return TRUE;
    }
  }
  GdkPixbuf *pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, (int)w, (int)h);
  if (pixbuf == NULL) {
    g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                "Not enough memory for a picture of %u x %u pixels.", (unsigned)w, (unsigned)h);
    vx_close(pic);
    return FALSE;
  }
  rc = vx_decode(pic, gdk_pixbuf_get_pixels(pixbuf), (size_t)gdk_pixbuf_get_rowstride(pixbuf));
  if (rc != VX_OK) {
    set_error(error, rc);
    g_object_unref(pixbuf);
    vx_close(pic);
    return FALSE;
  }
  set_text_option(pixbuf, COMMENT_OPTION, vx_comment(pic));
  set_text_option(pixbuf, AUTHOR_OPTION, vx_author(pic));
  vx_close(pic);
  *out = pixbuf;
  return TRUE;
}

static gpointer begin_load(GdkPixbufModuleSizeFunc size_func, GdkPixbufModulePreparedFunc prepared_func,
                           GdkPixbufModuleUpdatedFunc updated_func, gpointer user_data, GError **error) {
  (void)error;
  VumexContext *ctx = g_new0(VumexContext, 1);
  ctx->size_func = size_func;
  ctx->prepared_func = prepared_func;
  ctx->updated_func = updated_func;
  ctx->user_data = user_data;
  ctx->data = g_byte_array_new();
  return ctx;
}

static gboolean load_increment(gpointer context, const guchar *buf, guint size, GError **error) {
  (void)error;
  VumexContext *ctx = context;
  g_byte_array_append(ctx->data, buf, size);
  return TRUE;
}

static gboolean stop_load(gpointer context, GError **error) {
  VumexContext *ctx = context;
  GdkPixbuf *pixbuf = NULL;
  gboolean ok = decode(ctx->data->data, ctx->data->len, ctx, &pixbuf, error);
  if (pixbuf != NULL) {
    if (ctx->prepared_func != NULL) ctx->prepared_func(pixbuf, NULL, ctx->user_data);
    if (ctx->updated_func != NULL)
      ctx->updated_func(pixbuf, 0, 0, gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf), ctx->user_data);
    g_object_unref(pixbuf);
  }
  g_byte_array_unref(ctx->data);
  g_free(ctx);
  return ok;
}

static GdkPixbuf *load(FILE *f, GError **error) {
  GByteArray *data = g_byte_array_new();
  guint8 chunk[READ_CHUNK];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) g_byte_array_append(data, chunk, (guint)n);
  GdkPixbuf *pixbuf = NULL;
  if (ferror(f))
    g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED, "The file cannot be read.");
  else
    decode(data->data, data->len, NULL, &pixbuf, error);
  g_byte_array_unref(data);
  return pixbuf;
}

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule *module);
G_MODULE_EXPORT void fill_info(GdkPixbufFormat *info);

void fill_vtable(GdkPixbufModule *module) {
  module->load = load;
  module->begin_load = begin_load;
  module->load_increment = load_increment;
  module->stop_load = stop_load;
}

/* The signatures of the four formats. PIC's three letters never start a
 * Softimage PIC (0x53 0x80 0xF6 0x34); Pi's two say little, so any longer
 * signature of another loader wins over them. */
static GdkPixbufModulePattern signature[] = {
    {"MAKI02  ", NULL, 100},
    {"P2DT", NULL, 100},
    {"PIC", NULL, 80},
    {"Pi", NULL, 30},
    {NULL, NULL, 0},
};

static gchar *mime_types[] = {"image/x-mag", "image/x-pi", "image/x-x68k-pic", "image/x-pic2", NULL};
static gchar *extensions[] = {"mag", "pi", "pic", "p2", NULL};

void fill_info(GdkPixbufFormat *info) {
  info->name = "vumex";
  info->signature = signature;
  info->description = "MAG, Pi, PIC and PIC2 pictures";
  info->mime_types = mime_types;
  info->extensions = extensions;
  /* The library serialises its decodes; each load has a context of its own. */
  info->flags = GDK_PIXBUF_FORMAT_THREADSAFE;
  info->license = "Other";
}
