// vumexconv: the viewer's load path and writers from a shell, without a
// window. Messages go to stderr.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "batch.h"
#include "makebmp.h"
#include "pngwrite.h"
#include "safewrite.h"
#include "vumex.h"

// Printed on stdout for --help and on stderr behind a usage error's message. The option loop in
// main holds the values and ranges named here a second time, so the two have to change together.
static const char Usage[] =
    "usage: vumexconv [OPTIONS] INPUT OUTPUT\n"
    "       vumexconv [OPTIONS] INPUT... -o DIR\n"
    "       vumexconv --info INPUT [OUTPUT]\n"
    "Decodes a picture as the viewer does and writes it to OUTPUT, or each\n"
    "INPUT into the folder DIR. OUTPUT - is the standard output.\n"
    "\n"
    "  --format raw|raw-png|bmp|rle8|ppm|png\n"
    "                             output (default bmp):\n"
    "        raw   the decoded picture before display conversion, as binary PPM\n"
    "              (palette pictures expanded through their palette); --depth,\n"
    "              --dither, --gamma and --size do not apply to it\n"
    "        raw-png  the decoded picture as PNG: palette pictures as 8-bit\n"
    "              palette PNG, others as RGB; the options that do not apply\n"
    "              to raw do not apply to it either\n"
    "        bmp   the display bitmap as uncompressed BMP (8 or 24 bits)\n"
    "        rle8  the display bitmap as 8-bit RLE8 BMP (needs --depth 256)\n"
    "        ppm   the display bitmap as binary PPM (not with --depth 256)\n"
    "        png   the display bitmap as PNG: 8-bit palette PNG with --depth 256,\n"
    "              RGB otherwise\n"
    "  --depth 256|32k|16m        display depth (default 16m)\n"
    "  --dither none|ordered|diffusion\n"
    "                             rendering method (default none); diffusion\n"
    "                             needs --depth 256\n"
    "  --system-colors            256 colours: the display's palette instead of\n"
    "                             one made for the picture\n"
    "  --aspect width|height      correct a pixel aspect by widening (default)\n"
    "                             or by lowering the picture\n"
    "  --no-join                  do not join split PIC pictures (xxxU/xxxD)\n"
    "  --no-rotate                keep JPEG pictures as stored, not turned upright\n"
    "                             as their camera's orientation says\n"
    "  --gamma G                  gamma correction, 0.05 to 3.00\n"
    "  --size WxH                 convert to W x H pixels after loading; each side\n"
    "                             at most 32767 when shrinking, 16384 when\n"
    "                             enlarging\n"
    "  --info                     print the picture's information, read from its\n"
    "                             header only; nothing is converted or written\n"
    "  --max-pixels N             refuse pictures of more than N pixels (default\n"
    "                             128000000), from their header\n"
    "  --help                     this text\n"
    "\n"
    "Many files at once:\n"
    "  -o DIR                     convert every INPUT into the folder DIR (made\n"
    "                             if missing) with the options above, as the\n"
    "                             two-file form would. Each output is named\n"
    "                             after its input with the extension replaced\n"
    "                             by the format's, in lower case (.bmp for bmp\n"
    "                             and rle8, .ppm for raw and ppm, .png for png\n"
    "                             and raw-png): WIZARD.MAG gives WIZARD.bmp. An\n"
    "                             INPUT whose output name is taken already, by\n"
    "                             a file in DIR or by an earlier INPUT, fails\n"
    "  -j N, --jobs N             convert N files at a time, 1 to 256 (default\n"
    "                             one per CPU), each in a process of its own\n"
    "  --force                    replace files of DIR that have an output's\n"
    "                             name (two INPUTs of one name still fail)\n"
    "A terminal shows the progress; the files that failed (and those converted\n"
    "with warnings) are listed at the end, each with its reason.\n"
    "\n"
    "Exit status: 0 success (warnings on stderr), 1 the load, conversion or\n"
    "save failed (with -o DIR: of any file), 2 usage error.\n";


static int usageError(const char *what) {
  // The result is main's exit status for a usage error, so that main can write return
  // usageError(...). The text goes to stderr because stdout may be carrying a picture.
  fprintf(stderr, "vumexconv: %s\n%s", what, Usage);
  return 2;
}

// The decoded picture as binary PPM, through the same safe file as the
// viewer's writers: a failure leaves the old file as it was. An RGB
// picture goes out from Gbuf as it lies; palette pixels are expanded
// straight into the writer's block.
static int writeRaw(const char *path) {
  // From here the file has to end in exactly one of mysafeclose or mysafecancel; both stand behind
  // the writing below, which therefore leaves its loop with ok at 0 instead of returning.
  MySafeFile *f = mysafeopen(path);
  if (!f) {
    errorMes(MES_SAVE_FAILED, nullptr);
    return 0;
  }
  char head[64];
  int n = mysnprintf(head, sizeof head, "P6\n%d %d\n255\n", (int)CxOrg, (int)CyOrg);
  // Each side is widened before the multiplication, so that the product is formed in size_t and
  // not in LONG.
  size_t pixels = (size_t)CxOrg * (size_t)CyOrg;
  int ok = mysafewrite(f, head, (size_t)n);
  if (ok && FlGbuf == FLGBUF_PALETTE) {
    // A palette picture's Gbuf starts with 1024 bytes of palette, and one index byte per pixel
    // follows. The other layout has no palette and three bytes per pixel, hence pixels * 3 below.
    const unsigned char *pal = Gbuf, *src = Gbuf + 1024;
    while (ok && pixels > 0) {
      size_t room;
      // mysafespace lends the free part of the writer's block and its size in room; the bytes put
      // there count only once mysafeadvance is told of them.
      unsigned char *d = mysafespace(f, &room);
      if (!d) {
        ok = 0;
        break;
      }
      // Whole pixels only, and no more than are left: a room of 8 bytes with 100 pixels to go
      // gives k = 2, and 6 bytes are advanced.
      size_t k = room / 3 < pixels ? room / 3 : pixels;
      // With k at 0 neither src nor pixels would move and the loop would not end, so this case has
      // to make progress by itself.
      if (k == 0) {
        // The block's last byte or two: one pixel across its end.
        unsigned char one[3];
        expandRow8(src, pal, 1, one);
        ok = mysafewrite(f, one, sizeof one);
        k = 1;
      } else {
        expandRow8(src, pal, (LONG)k, d);
        ok = mysafeadvance(f, 3 * k);
      }
      src += k;
      pixels -= k;
    }
  } else if (ok) {
    ok = mysafewrite(f, Gbuf, pixels * 3);
  }
  // The file is closed only when every write succeeded, and a failing close makes the whole save
  // fail too.
  if (ok) ok = mysafeclose(f);
  else mysafecancel(f);
  if (!ok) errorMes(MES_SAVE_FAILED, nullptr);
  return ok;
}

// Reads the globals that the load filled, so it may run only after loadRunRead succeeded. Every
// label is printed even when its value is empty, which keeps the number of labels the same for
// each picture.
static void printInfo(const char *input) {
  printf("File name: %s\n", baseName(input));
  printf("File type: %s\n", filetypeName(Filetype));
  printf("Size: %d x %d\n", (int)CxOrg, (int)CyOrg);
  // A count that only the pixels give is not made up from the header.
  if (N_colors_o > 0) printf("Colors: %d\n", (int)N_colors_o);
  else printf("Colors: not counted\n");
  printf("Info1: %s\n", Info1);
  printf("Info2: %s\n", Info2);
  printf("Author: %s\n", Author);
  // Both are tested because Com_text is a pointer and must not reach printf as null.
  printf("Comment: %s\n", Comment && Com_text ? Com_text : "");
}

// A conversion of its own, on a conversion thread, as the dialogs start it.
static int convertAgain(void) {
  // The caller sets CxV1, CyV1 and any gamma maps before this, since the thread works from the
  // globals.
  Condition = COND_COLOURS;
  Deco_or_Conv = 0;
  // Cleared before the thread starts, so that a 1 left by an earlier conversion can't pass for
  // this one's success.
  MakeBmpResult = 0;
  TID tid;
  if (DosCreateThread(&tid, make_bmpThread, nullptr, 0, 65536) != NO_ERROR) return 0;
  Decode_threadID = tid;
  // MakeBmpResult is read only after the thread has ended; without the wait it could still be the
  // 0 set above.
  DosWaitThread(&tid, DCWW_WAIT);
  return MakeBmpResult;
}

// Runs in a fixed order: parse the words, check how the options combine, hand over to runBatch
// when there is a folder, else set up the state, copy the options into the globals, load, and
// write. Usage errors are thus found before a file is opened.
int main(int argc, char **argv) {
  const char *format = "bmp";
  const char *input = nullptr, *output = nullptr;
  // depth and dither hold the numbers of the MAXCOLOR_ and VIEW_ constants (0 to 2), so they are
  // later assigned to MaxColor and View unchanged.
  int depth = 2, dither = 0, sysColors = 0, aspectWidth = 1, join = 1, info = 0;
  int rotate = 1;
  // 0 means not given, which works because the accepted range starts at 0.05. sizeW, sizeH and
  // jobs use 0 the same way.
  double gamma = 0;
  long sizeW = 0, sizeH = 0;
  uint64_t maxPixels = DEFAULT_MAX_PIXELS;
  // The batch form hands the options on to one conversion per file.
  const char *outDir = nullptr;
  int jobs = 0, force = 0, batchOnly = 0;
  // Both hold pointers into argv, not copies: names the plain words, forwarded the options with
  // their values.
  std::vector<const char *> names, forwarded;
  for (int i = 1; i < argc; i++) {
    const char *a = argv[i];
    // value() moves i on to the option's value, so the option's own place is kept for the copy
    // into forwarded.
    int first = i;
    auto value = [&](const char *opt) -> const char * {
      // A null result means the option was the last word; every caller has to test for it.
      if (i + 1 >= argc) return nullptr;
      (void)opt;
      return argv[++i];
    };
    if (!strcmp(a, "--help") || !strcmp(a, "-h")) {
      fputs(Usage, stdout);
      return 0;
    } else if (!strcmp(a, "--format")) {
      format = value(a);
      if (!format || (strcmp(format, "raw") && strcmp(format, "raw-png") && strcmp(format, "bmp") &&
                      strcmp(format, "rle8") && strcmp(format, "ppm") && strcmp(format, "png")))
        return usageError("--format takes raw, raw-png, bmp, rle8, ppm or png");
    } else if (!strcmp(a, "--depth")) {
      const char *v = value(a);
      if (!v) return usageError("--depth needs a value");
      if (!strcmp(v, "256")) depth = 0;
      else if (!strcasecmp(v, "32k")) depth = 1;
      else if (!strcasecmp(v, "16m")) depth = 2;
      else return usageError("--depth takes 256, 32k or 16m");
    } else if (!strcmp(a, "--dither")) {
      const char *v = value(a);
      if (!v) return usageError("--dither needs a value");
      if (!strcmp(v, "none")) dither = 0;
      else if (!strcmp(v, "ordered")) dither = 1;
      else if (!strcmp(v, "diffusion")) dither = 2;
      else return usageError("--dither takes none, ordered or diffusion");
    } else if (!strcmp(a, "--system-colors")) {
      sysColors = 1;
    } else if (!strcmp(a, "--aspect")) {
      const char *v = value(a);
      if (!v) return usageError("--aspect needs a value");
      if (!strcmp(v, "width")) aspectWidth = 1;
      else if (!strcmp(v, "height")) aspectWidth = 0;
      else return usageError("--aspect takes width or height");
    } else if (!strcmp(a, "--no-join")) {
      join = 0;
    } else if (!strcmp(a, "--no-rotate")) {
      rotate = 0;
    } else if (!strcmp(a, "--gamma")) {
      const char *v = value(a);
      char *end = nullptr;
      if (v) {
        // strtod sets errno on a range error but doesn't clear it, so an old value would look like
        // a failure.
        errno = 0;
        gamma = strtod(v, &end);
      }
      // The range is tested as a negated "inside" so that NaN, for which every comparison is
      // false, is refused too. The 1e-9 allows for rounding at both ends.
      if (!v || !end || *end || errno || !(gamma >= 0.05 - 1e-9 && gamma <= 3.0 + 1e-9))
        return usageError("--gamma takes a value from 0.05 to 3.00");
    } else if (!strcmp(a, "--size")) {
      const char *v = value(a);
      char *end = nullptr;
      if (v) {
        // For 640x480 the first strtol stops at the x and the second starts behind it, leaving end
        // at the closing null. For 640 alone there is no x, end becomes null and the value is
        // refused.
        sizeW = strtol(v, &end, 10);
        if (end && (*end == 'x' || *end == 'X')) sizeH = strtol(end + 1, &end, 10);
        else end = nullptr;
      }
      if (!v || !end || *end || sizeW <= 0 || sizeH <= 0 || sizeW > 32767 || sizeH > 32767)
        return usageError("--size takes WxH with W and H from 1 to 32767");
    } else if (!strcmp(a, "--info")) {
      info = 1;
    } else if (!strcmp(a, "--max-pixels")) {
      const char *v = value(a);
      char *end = nullptr;
      unsigned long long n = 0;
      // strtoull accepts a minus sign and would turn -1 into the largest number, so such a value
      // is not parsed; end stays null and the test below refuses it.
      if (v && v[0] != '-') {
        errno = 0;
        n = strtoull(v, &end, 10);
      }
      if (!v || !end || *end || errno || n == 0) return usageError("--max-pixels takes a number of pixels above 0");
      maxPixels = n;
    } else if (!strcmp(a, "-o")) {
      outDir = value(a);
      if (!outDir) return usageError("-o needs a folder");
      // Skips the copy into forwarded: the folder, the job count and --force belong to the batch
      // as a whole, not to one file's conversion.
      continue;
    } else if (!strcmp(a, "--jobs") || !strncmp(a, "-j", 2)) {
      // Takes -j8, -j 8 and --jobs 8. In --jobs the second character is a dash, so its number
      // comes from the next word.
      const char *v = a[1] == 'j' && a[2] ? a + 2 : value(a);
      char *end = nullptr;
      long n = v ? strtol(v, &end, 10) : 0;
      if (!v || !end || *end || n < 1 || n > BATCH_MAX_JOBS) return usageError("-j takes a number from 1 to 256");
      jobs = (int)n;
      // Remembers that an option of the batch form was seen; -o may still follow, so this is
      // judged after the loop.
      batchOnly = 1;
      continue;
    } else if (!strcmp(a, "--force")) {
      force = batchOnly = 1;
      continue;
    } else if (a[0] == '-' && a[1] == '-') {
      fprintf(stderr, "vumexconv: unknown option %s\n", a);
      return 2;
    } else {
      // A single dash lands here as well, which is how - becomes the OUTPUT.
      names.push_back(a);
      continue;
    }
    // Copies argv[first] to argv[i]: two words for --depth 256, one for --no-join.
    forwarded.insert(forwarded.end(), argv + first, argv + i + 1);
  }
  if (outDir) {
    if (info) return usageError("--info does not go with -o");
    if (names.empty()) return usageError("-o DIR needs at least one INPUT");
  } else {
    if (batchOnly) return usageError("-j and --force go with -o DIR");
    if (names.size() > 2) return usageError("too many file names");
    input = names.size() > 0 ? names[0] : nullptr;
    output = names.size() > 1 ? names[1] : nullptr;
    // With --info the INPUT is enough; an OUTPUT given as well is accepted but not written.
    if (!input || (!output && !info)) return usageError("INPUT and OUTPUT are needed");
  }
  // These three checks stand before the batch branch so that a bad combination stops either form
  // at once. As depth starts at 2, rle8 without --depth 256 is refused.
  if (!strcmp(format, "rle8") && depth != 0) return usageError("rle8 needs an 8-bit bitmap (--depth 256)");
  if (!strcmp(format, "ppm") && depth == 0) return usageError("ppm needs a 24-bit bitmap (not --depth 256)");
  if (dither == 2 && depth != 0) return usageError("diffusion needs --depth 256");
  if (outDir) {
    BatchJob job;
    job.program = argv[0];
    job.format = format;
    job.options = forwarded;
    job.inputs = names;
    job.outDir = outDir;
    job.jobs = jobs;
    job.force = force;
    return runBatch(job);
  }
  // The names are copied into arrays of CCHMAXPATH characters, so one place is needed for the
  // closing null.
  if (strlen(input) >= CCHMAXPATH || (output && strlen(output) >= CCHMAXPATH)) return usageError("path too long");
  // A name starting with '*' stands for a bitmap the program holds; a file
  // of such a name is reached through the current folder.
  char named[CCHMAXPATH];
  if (input[0] == '*') {
    if (mysnprintf(named, sizeof named, "./%s", input) >= (int)sizeof named) return usageError("path too long");
    input = named;
  }
  if (output && !info && !strcmp(output, "-")) {
    // Only the exact word - means standard output; a file of that name can be given as ./-
    // instead.
    if (isatty(STDOUT_FILENO)) return usageError("a picture is not written to a terminal: name a file or redirect -");
    output = MYSAFE_STDOUT;
  }

  // Has to come before the load, which relies on the mutexes and tables set up here.
  if (!vumexInitState()) {
    errorMes(MES_NO_MEMORY, nullptr);
    return 1;
  }
  // The load and the conversion take their settings from globals, so all of these are assigned
  // before readPicture.
  MaxColor = (USHORT)depth;
  MaxPixels = maxPixels;
  HeaderOnly = (ULONG)info;
  View = (USHORT)dither;
  Systemcolor = (ULONG)sysColors;
  X68kDir = (ULONG)aspectWidth;
  Join = (USHORT)join;
  JpegRotate = (ULONG)rotate;
  // Outputs that are not the display bitmap of the load, or a bitmap of
  // another size, need no first conversion: it would only cost time and a
  // second copy of the picture.
  NoDisplay = !strcmp(format, "raw") || !strcmp(format, "raw-png") || sizeW > 0;
  // Gamma alone is applied by the load's own conversion, as the viewer's
  // default gamma is.
  FlGamma = gamma > 0 && sizeW == 0;
  // With --size FlGamma stays 0 and the gamma waits for setGammaMaps below, so it is applied in
  // one conversion only.
  if (FlGamma) setDefaultGammaMaps((float)gamma);
  mystrlcpy(Filename, input, sizeof Filename);
  mystrlcpy(FilenameOpen, input, sizeof FilenameOpen);

  // What loadfile does, with messages for the cases it passes over silently;
  // the file is read once, for its type and for the load. A document beside
  // the picture is the viewer's to show, so it is not looked for here.
  DecoderParams in;
  USHORT type;
  if (!readPicture(&in, FilenameOpen, &type)) {
    USHORT fault = in.readFault;
    // Only a file that does not open (14) and one too large for memory (7) get messages of their
    // own; any other fault is reported as MES_UNSUPPORTED.
    errorMes(fault == 14 ? MES_OPEN_FAILED : fault == 7 ? MES_NO_MEMORY : MES_UNSUPPORTED, nullptr);
    return 1;
  }
  Nofile = 0;
  Condition = COND_REQUESTED;
  // The load takes over in.data and frees it, so freeInput must not be called on it here.
  if (!loadRunRead(FilenameOpen, in.data, in.size)) return 1;
  if (info) {
    printInfo(FilenameOpen);
    return 0;
  }

  // The raw forms return before the resizing, so --size 100x100 with raw still writes CxOrg x
  // CyOrg pixels.
  if (!strcmp(format, "raw")) return writeRaw(output) ? 0 : 1;
  if (!strcmp(format, "raw-png")) return save_png_raw(output) ? 0 : 1;

  if (sizeW > 0) {
    if (gamma > 0) setGammaMaps((float)gamma);
    // The size asked for, which the conversion reads. The load made no display bitmap in this
    // case, so the writers below depend on convertAgain succeeding.
    CxV1 = (LONG)sizeW;
    CyV1 = (LONG)sizeH;
    if (!convertAgain()) return 1;
  }
  int ok;
  // The format was checked while parsing, so the last else can only be ppm. The writers return
  // nonzero for success, which is turned round into the exit status.
  if (!strcmp(format, "bmp")) ok = save_bmp(output);
  else if (!strcmp(format, "rle8")) ok = save_R8bmp(output);
  else if (!strcmp(format, "png")) ok = save_png(output, nullptr, 0, PNG_LEVEL_SAVE);
  else ok = save_ppm(output, Hab);
  return ok ? 0 : 1;
}
