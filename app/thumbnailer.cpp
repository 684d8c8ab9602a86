// vumex-thumbnailer: a thumbnail for the desktop's file managers, made by
// the viewer's own load path and display conversion. No window, no
// message box: messages go to stderr, and any failure ends with a
// non-zero status and no file.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pngwrite.h"
#include "vumex.h"

static const char Usage[] =
    "usage: vumex-thumbnailer [--max-pixels N] -s SIZE INPUT OUTPUT\n"
    "Writes a thumbnail of the picture INPUT (a file name or a file:// URI) as\n"
    "the PNG file OUTPUT, at most SIZE pixels wide and high, with the pixel\n"
    "aspect corrected as the viewer shows it; a smaller picture keeps its size.\n"
    "The PNG carries the freedesktop thumbnail keys (Thumb::URI, Thumb::MTime,\n"
    "...).\n"
    "\n"
    "  -s, --size SIZE     the largest side, 1 to 16384\n"
    "  --max-pixels N      refuse pictures of more than N pixels (default\n"
    "                      128000000), from their header\n"
    "  -h, --help          this text\n"
    "\n"
    "Exit status: 0 success, 1 the picture could not be loaded or the thumbnail\n"
    "not written, 2 usage error.\n";

#define PROGRAM "vumex-thumbnailer"
#define SIZE_MAX_SIDE 16384  // the most the display conversion enlarges to
#define EXIT_FAILED 1
#define EXIT_USAGE 2
#define URI_MAX (3 * CCHMAXPATH + 8)  // a path escaped whole, and "file://"
#define NUMBER_TEXT 24

static const char FileScheme[] = "file://";
static const char LocalHost[] = "localhost";

static int usageError(const char *what) {
  fprintf(stderr, PROGRAM ": %s\n%s", what, Usage);
  return EXIT_USAGE;
}

// Every message box is a line on stderr; a question is answered No.
static ULONG toStderr(PCSZ text, PCSZ, ULONG style, void *) {
  fputs(PROGRAM ": ", stderr);
  for (const char *p = text; *p; p++) fputc(*p == '\n' ? ' ' : *p, stderr);
  fputc('\n', stderr);
  switch (style & 0x0F) {
  case MB_YESNO:
  case MB_YESNOCANCEL: return MBID_NO;
  case MB_CANCEL: return MBID_CANCEL;
  default: return MBID_OK;
  }
}

static int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The local file a file:// URI names (its host empty or "localhost"), with
// its escapes undone; 0 for any other URI, or a path that does not fit.
static int uriToPath(const char *uri, char *path, size_t size) {
  if (strncasecmp(uri, FileScheme, sizeof FileScheme - 1)) return 0;
  const char *p = uri + sizeof FileScheme - 1;
  if (!strncasecmp(p, LocalHost, sizeof LocalHost - 1)) p += sizeof LocalHost - 1;
  if (*p != '/') return 0;
  size_t n = 0;
  for (; *p && *p != '?' && *p != '#'; p++) {
    int c = (unsigned char)*p;
    if (c == '%') {
      int hi = hexValue(p[1]), lo = hi < 0 ? -1 : hexValue(p[2]);
      if (lo < 0) return 0;
      c = hi * 16 + lo;
      if (c == 0) return 0;
      p += 2;
    }
    if (n + 1 >= size) return 0;
    path[n++] = (char)c;
  }
  path[n] = 0;
  return 1;
}

// path made absolute from the current directory, with "." and ".." and
// doubled slashes taken out as a file manager names the file; links are
// not followed.
static int absolutePath(const char *path, char *out, size_t size) {
  char joined[2 * CCHMAXPATH];
  if (path[0] == '/') {
    if (!mystrlcpy(joined, path, sizeof joined)) return 0;
  } else {
    char cwd[CCHMAXPATH];
    if (!getcwd(cwd, sizeof cwd)) return 0;
    if (mysnprintf(joined, sizeof joined, "%s/%s", cwd, path) >= (int)sizeof joined) return 0;
  }
  size_t n = 0;
  out[0] = 0;
  for (char *part = strtok(joined, "/"); part; part = strtok(nullptr, "/")) {
    if (!strcmp(part, ".")) continue;
    if (!strcmp(part, "..")) {
      while (n > 0 && out[n] != '/') n--;
      out[n] = 0;
      continue;
    }
    size_t len = strlen(part);
    if (n + 1 + len + 1 > size) return 0;
    out[n++] = '/';
    memcpy(out + n, part, len + 1);
    n += len;
  }
  if (n == 0) mystrlcpy(out, "/", size);
  return 1;
}

// A file:// URI for an absolute path: every byte escaped but the
// unreserved ones and those a path segment may hold, as GLib writes it.
static int pathToUri(const char *path, char *uri, size_t size) {
  static const char Keep[] = "-._~!$&'()*+,;=:@/";
  static const char Hex[] = "0123456789ABCDEF";
  if (!mystrlcpy(uri, FileScheme, size)) return 0;
  size_t n = strlen(uri);
  for (const unsigned char *p = (const unsigned char *)path; *p; p++) {
    if (n + 4 > size) return 0;
    if ((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9') || strchr(Keep, *p)) {
      uri[n++] = (char)*p;
    } else {
      uri[n++] = '%';
      uri[n++] = Hex[*p >> 4];
      uri[n++] = Hex[*p & 15];
    }
  }
  uri[n] = 0;
  return 1;
}

static int parseCount(const char *v, unsigned long long lo, unsigned long long hi, unsigned long long *out) {
  if (!v || v[0] < '0' || v[0] > '9') return 0;
  char *end = nullptr;
  errno = 0;
  unsigned long long n = strtoull(v, &end, 10);
  if (errno || !end || *end || n < lo || n > hi) return 0;
  *out = n;
  return 1;
}

int main(int argc, char **argv) {
  const char *input = nullptr, *output = nullptr;
  unsigned long long side = 0, maxPixels = DEFAULT_MAX_PIXELS;
  for (int i = 1; i < argc; i++) {
    const char *a = argv[i];
    if (!strcmp(a, "-h") || !strcmp(a, "--help")) {
      fputs(Usage, stdout);
      return 0;
    } else if (!strcmp(a, "-s") || !strcmp(a, "--size")) {
      if (!parseCount(i + 1 < argc ? argv[++i] : nullptr, 1, SIZE_MAX_SIDE, &side))
        return usageError("-s takes a size from 1 to 16384");
    } else if (!strcmp(a, "--max-pixels")) {
      if (!parseCount(i + 1 < argc ? argv[++i] : nullptr, 1, ~0ull, &maxPixels))
        return usageError("--max-pixels takes a number of pixels above 0");
    } else if (a[0] == '-' && a[1]) {
      fprintf(stderr, PROGRAM ": unknown option %s\n", a);
      return EXIT_USAGE;
    } else if (!input) {
      input = a;
    } else if (!output) {
      output = a;
    } else {
      return usageError("too many file names");
    }
  }
  if (!side) return usageError("-s SIZE is needed");
  if (!input || !output) return usageError("INPUT and OUTPUT are needed");
  pmSetMessageBoxResponder(toStderr, nullptr);

  // The file and the URI that names it, either given.
  char path[CCHMAXPATH], outPath[CCHMAXPATH], uri[URI_MAX];
  if (!strncasecmp(input, "file:", 5)) {
    if (!uriToPath(input, path, sizeof path) || !mystrlcpy(uri, input, sizeof uri)) {
      fprintf(stderr, PROGRAM ": not a local file: %s\n", input);
      return EXIT_FAILED;
    }
  } else {
    char abs[CCHMAXPATH];
    if (!mystrlcpy(path, input, sizeof path) || !absolutePath(path, abs, sizeof abs) ||
        !pathToUri(abs, uri, sizeof uri)) {
      fprintf(stderr, PROGRAM ": path too long: %s\n", input);
      return EXIT_FAILED;
    }
  }
  if (!strncasecmp(output, "file:", 5) ? !uriToPath(output, outPath, sizeof outPath)
                                       : !mystrlcpy(outPath, output, sizeof outPath)) {
    fprintf(stderr, PROGRAM ": cannot write to %s\n", output);
    return EXIT_FAILED;
  }
  struct stat st;
  if (stat(path, &st) != 0) {
    fprintf(stderr, PROGRAM ": %s: %s\n", path, strerror(errno));
    return EXIT_FAILED;
  }
  if (!S_ISREG(st.st_mode)) {
    fprintf(stderr, PROGRAM ": %s: not a file\n", path);
    return EXIT_FAILED;
  }

  // The viewer's load at 16 million colours with its default options.
  if (!vumexInitState()) {
    errorMes(MES_NO_MEMORY, nullptr);
    return EXIT_FAILED;
  }
  MaxColor = MAXCOLOR_16M;
  MaxPixels = maxPixels;
  HeaderOnly = 0;
  View = VIEW_PLAIN;
  Systemcolor = 0;
  X68kDir = 1;
  Join = 1;
  FlGamma = 0;
  mystrlcpy(Filename, path, sizeof Filename);
  mystrlcpy(FilenameOpen, path, sizeof FilenameOpen);
  if (checkFiletype(FilenameOpen) == FT_NONE) {
    errorMes(MES_UNSUPPORTED, nullptr);
    return EXIT_FAILED;
  }
  // The display conversion scales the shown size down itself, from the
  // decoded picture, as a conversion to that size in the Size dialog does.
  FitSide = (LONG)side;
  Nofile = 0;
  Condition = COND_REQUESTED;
  if (!loadRun(FilenameOpen)) return EXIT_FAILED;

  char mtime[NUMBER_TEXT], bytes[NUMBER_TEXT], width[NUMBER_TEXT], height[NUMBER_TEXT];
  mysnprintf(mtime, sizeof mtime, "%lld", (long long)st.st_mtime);
  mysnprintf(bytes, sizeof bytes, "%lld", (long long)st.st_size);
  mysnprintf(width, sizeof width, "%ld", (long)CxOrg);
  mysnprintf(height, sizeof height, "%ld", (long)CyOrg);
  const PngText text[] = {
      {"Thumb::URI", uri},           {"Thumb::MTime", mtime},         {"Thumb::Size", bytes},
      {"Thumb::Image::Width", width}, {"Thumb::Image::Height", height}, {"Software", "VUMEX"},
  };
  return save_png(outPath, text, (int)(sizeof text / sizeof text[0]), PNG_LEVEL_FAST) ? 0 : EXIT_FAILED;
}
