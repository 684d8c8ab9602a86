// The load path: type detection, companion documents, split pictures and
// the load thread.
#include <string.h>

#include "bytes.h"
#include "exif.h"
#include "formats.h"
#include "../decode2/jpegwork.h"
#include "vumex.h"

static char ThreadFilename[CCHMAXPATH];
static char SecondFilename[CCHMAXPATH];
static unsigned char HeaderBuf[FORMAT_HEAD_BYTES];
static char PairDocBuf[CCHMAXPATH];
static const char JoinPairs[] = "UDUSAB";

// The last '.' of the base name, or null; a '.' in a directory name is no
// extension.
static char *lastDot(const char *path) {
  char *dot = mystrrchr(path, '.');
  const char *slash = mystrrchr(path, '/');
  if (dot && slash && dot < slash) return nullptr;
  return dot;
}

static int fileExists(const char *path) {
  int h = myopen(path, MYO_RDONLY, 0);
  if (h < 0) return 0;
  myclose(h);
  return 1;
}

USHORT checkFiletype(const char *path) {
  int h = myopen(path, MYO_RDONLY | MYO_BINARY, 0);
  if (h < 0) return FT_NONE;
  unsigned char head[sizeof HeaderBuf];
  int n = myread(h, head, sizeof head);
  myclose(h);
  if (n < 0) return FT_NONE;
  return checkFiletypeOf(path, head, (size_t)n);
}

USHORT checkFiletypeOf(const char *name, const unsigned char *data, size_t size) {
  const char *dot = lastDot(name);
  const char *ext = dot ? dot + 1 : name;
  // A short file compares as if padded with zeros.
  memset(HeaderBuf, 0, sizeof HeaderBuf);
  if (size) memcpy(HeaderBuf, data, size < sizeof HeaderBuf ? size : sizeof HeaderBuf);
  for (size_t i = 0; i < PictureFormatCount; i++) {
    const PictureFormat &f = PictureFormats[i];
    if (f.test && f.test(HeaderBuf, ext)) return f.type;
  }
  return FT_NONE;
}

void checkDocument(const char *path) {
  Document = 0;
  char buf[CCHMAXPATH];
  if (!mystrlcpy(buf, path, sizeof buf)) {
    FilenameDoc[0] = 0;
    return;
  }
  char *dot = lastDot(buf);
  if (dot) *dot = 0;
  size_t len = mystrlen(buf);
  if (len + 5 > sizeof buf) {
    FilenameDoc[0] = 0;
    return;
  }
  mystrcpy(buf + len, ".doc");
  mystrlcpy(FilenameDoc, buf, sizeof FilenameDoc);
  if (fileExists(FilenameDoc)) {
    Document = 1;
    return;
  }
  mystrcpy(FilenameDoc + len, ".txt");
  if (fileExists(FilenameDoc)) Document = 1;
}

int checkConnect(char *name, char *second) {
  if (Join == 0) return 0;
  char *dot = lastDot(name);
  if (!dot || dot == name) return 0;
  size_t at = (size_t)(dot - name) - 1;  // the last character of the base name
  if (name[at] == '/') return 0;
  mystrlcpy(second, name, CCHMAXPATH);
  char c = name[at];
  int found = 0;
  for (int pos = 5; pos >= 0 && !found; pos--) {
    if (JoinPairs[pos] != c) continue;
    second[at] = (pos & 1) ? JoinPairs[pos - 1] : JoinPairs[pos + 1];
    if (fileExists(second)) {
      found = 1;
      if (pos & 1) {
        char tmp[CCHMAXPATH];
        mystrlcpy(tmp, name, sizeof tmp);
        mystrlcpy(name, second, CCHMAXPATH);
        mystrlcpy(second, tmp, CCHMAXPATH);
      }
    }
  }
  if (!found) return 0;
  // The pair's document: CATU.PIC looks for CAT.doc/.txt, then CA.doc/.txt.
  mystrlcpy(PairDocBuf, name, sizeof PairDocBuf);
  char *d = lastDot(PairDocBuf);
  size_t base = (size_t)(d - PairDocBuf);
  for (int drop = 1; drop <= 2; drop++) {
    if (base < (size_t)drop || PairDocBuf[base - drop] == '/') break;
    PairDocBuf[base - drop] = '.';
    PairDocBuf[base - drop + 1] = 0;
    checkDocument(PairDocBuf);
    if (Document) break;
  }
  return 1;
}

// The viewer's benchmark log of the load's steps; unset, nothing is logged.
void (*LoadStepLog)(const char *step);
static void loadStep(const char *name) {
  if (LoadStepLog) LoadStepLog(name);
}

uint64_t MaxPixels = DEFAULT_MAX_PIXELS;
ULONG HeaderOnly;
ULONG NoDisplay;
// The last load's picture (JPEG, PPM or PGM, or BMP of 24 bits) was decoded
// without its colours counted.
static int ColoursPending;

void countPendingColours(void) {
  if (!ColoursPending) return;
  ColoursPending = 0;
  if (FlGbuf == FLGBUF_RGB && Gbuf)
    jpeg_countColours(Gbuf, (size_t)CxOrg * (size_t)CyOrg, C_map_Org, &N_colors_o);
}

int pictureFits(int64_t cx, int64_t cy) { return cx > 0 && cy > 0 && (uint64_t)cx * (uint64_t)cy <= MaxPixels; }

void fillDecoderParams(DecoderParams *dp, const char *name) {
  memset(dp, 0, sizeof *dp);
  dp->maxPixels = MaxPixels;
  dp->headerOnly = HeaderOnly;
  dp->noColourCount = NoDisplay;
  dp->ppGbuf = &Gbuf;
  dp->pFlGbuf = &FlGbuf;
  mystrlcpy(dp->filename, name, sizeof dp->filename);
  dp->pFiletype = &Filetype;
  dp->pCxOrg = &CxOrg;
  dp->pCyOrg = &CyOrg;
  dp->pAspect = &Aspect;
  dp->pX68kDir = &X68kDir;
  dp->pN_colors_o = &N_colors_o;
  dp->author = Author;
  dp->pComment = &Comment;
  dp->pCom_text = &Com_text;
  dp->info1 = Info1;
  dp->info2 = Info2;
  dp->pCondition = &Condition;
  dp->pCndit_p = &Cndit_p;
  dp->pCndit_p2 = &Cndit_p2;
  dp->cmapOrg = C_map_Org;
  dp->title = Title;
  dp->titleApp = TitleVumex;
  dp->hwnd = Hwnd;
  dp->pfnMalloc = mymalloc;
  dp->pfnCalloc = mycalloc;
  dp->pfnFree = myfree;
  dp->pfnErrorMes = errorMes;
  dp->pfnWarnGoOn = warnGoOn;
}

// The most a picture file may hold: one block of the program's allocator.
#define MAX_FILE_BYTES 0x7FFFFFF0L

// The first bytes of a file, enough for its type, read before the rest.
#define TYPE_PROBE_BYTES ((long)64 * 1024)

// Reads path whole into dp; with type set, its type is taken from the first
// bytes and a file of no known type is turned away before the rest is read.
static int readFile(DecoderParams *dp, const char *path, USHORT *type) {
  dp->data = nullptr;
  dp->size = 0;
  dp->dataTaken = 0;
  dp->readFault = 0;
  USHORT fault = 0;
  unsigned char *buf = nullptr;
  long got = 0;
  int h = myopen(path, MYO_RDONLY | MYO_BINARY, 0);
  if (h < 0) {
    fault = 14;
  } else {
    long len = myfilelength(h);
    long first = type && len > TYPE_PROBE_BYTES ? TYPE_PROBE_BYTES : len;
    if (len < 0) fault = 3;
    else if (len > MAX_FILE_BYTES) fault = 7;
    else if (len > 0 && !(buf = (unsigned char *)mymalloc((size_t)len))) fault = 7;
    else if (len > 0 && (got = myread(h, buf, (unsigned)first)) <= 0) fault = 3;
    if (!fault && type && (*type = checkFiletypeOf(path, buf, (size_t)got)) == FT_NONE) fault = MES_UNSUPPORTED;
    if (!fault && got == first && first < len) {
      int rest = myread(h, buf + got, (unsigned)(len - got));
      if (rest > 0) got += rest;
    }
    myclose(h);
  }
  if (fault) {
    myfree(buf);
    dp->readFault = fault;
    return 0;
  }
  // An empty file is no fault here: each decoder says what it makes of one.
  dp->data = buf;
  dp->size = (size_t)got;
  return 1;
}

int readInput(DecoderParams *dp, const char *path) { return readFile(dp, path, nullptr); }

int readPicture(DecoderParams *dp, const char *path, USHORT *type) { return readFile(dp, path, type); }

void freeInput(DecoderParams *dp) {
  if (!dp->dataTaken) myfree((void *)dp->data);
  dp->data = nullptr;
  dp->size = 0;
}

// A decoder of the program on a file: read once, decoded from memory; the
// decoder reports a file that does not read.
static int decodeFile(const char *name, int (*decode)(const DecoderParams *, int), int arg) {
  DecoderParams dp;
  fillDecoderParams(&dp, name);
  readInput(&dp, name);
  int result = decode(&dp, arg);
  freeInput(&dp);
  return result;
}

int pic_main(const char *name, int mode) { return decodeFile(name, pic_decode, mode); }
int p2_main(const char *name) {
  return decodeFile(name, [](const DecoderParams *dp, int) { return p2_decode(dp); }, 0);
}
int pi_main(const char *name) {
  return decodeFile(name, [](const DecoderParams *dp, int) { return pi_decode(dp); }, 0);
}
int ppm_main(const char *name) {
  return decodeFile(name, [](const DecoderParams *dp, int) { return ppm_decode(dp); }, 0);
}
int xbm_main(const char *name) {
  return decodeFile(name, [](const DecoderParams *dp, int) { return xbm_decode(dp); }, 0);
}

int loadfile(void) {
  // The user chose this name: one that does not open or read (gone,
  // forbidden, a directory) is reported with the name, not passed over.
  int h = myopen(FilenameOpen, MYO_RDONLY, 0);
  unsigned char probe;
  int got = h >= 0 ? myread(h, &probe, 1) : -1;
  if (h >= 0) myclose(h);
  if (got < 0) {
    errorMes(MES_OPEN_FAILED, FilenameOpen);
    return 0;
  }
  USHORT type = checkFiletype(FilenameOpen);
  if (type == FT_NONE) {
    errorMes(MES_UNSUPPORTED, nullptr);
    return 0;
  }
  checkDocument(FilenameOpen);
  Nofile = 0;
  return startLoadThread(FilenameOpen);
}

int startLoadThread(const char *name) {
  Condition = COND_REQUESTED;
  WinStartTimer(Hab, HwndClient, TID_PROGRESS, 333);
  size_t n = mystrlen(name) + 1;
  char *arg = new char[n];
  memcpy(arg, name, n);
  TID tid;
  if (DosCreateThread(&tid, loadThread, arg, 0, 65536) != NO_ERROR) {
    delete[] arg;
    Nofile = 1;
    Condition = COND_IDLE;
    return 0;
  }
  Decode_threadID = tid;
  return 1;
}

// The title of a joined picture: "CATU.PIC" and "CATD.PIC" give
// "CATU&D.PIC".
static void joinTitle(void) {
  mysnprintf(Title, sizeof Title, "%s - %s", TitleVumex, baseName(ThreadFilename));
  char *tdot = mystrrchr(Title, '.');
  const char *sdot = lastDot(SecondFilename);
  if (tdot && sdot && sdot > SecondFilename) {
    size_t room = sizeof Title - (size_t)(tdot - Title);
    mysnprintf(tdot, room, "&%c%s -", sdot[-1], sdot);
  }
}

// One pass of the join over a half, which is read on its first pass.
static int picPass(DecoderParams *half, int *unread, int mode) {
  if (*unread) {
    readInput(half, half->filename);
    *unread = 0;
  }
  return pic_decode(half, mode);
}

// The join of the upper and the lower half: both headers, then both
// halves into one buffer.
static int picJoinHalves(DecoderParams *upper, int *upperUnread, DecoderParams *lower, int *lowerUnread) {
  if (!picPass(upper, upperUnread, 1)) return 0;
  LONG cx = CxOrg, cy = CyOrg;
  if (!picPass(lower, lowerUnread, 1)) return 0;
  if (CxOrg != cx || CyOrg != cy) return picPass(upper, upperUnread, 0);
  if (HeaderOnly) {
    CyOrg = 2 * cy;
    FlGbuf = FLGBUF_NONE;
    joinTitle();
    return 1;
  }
  // Each half may fit the picture limit while both together do not.
  if (!pictureFits(cx, 2 * (int64_t)cy)) {
    errorMes(MES_NO_MEMORY, nullptr);
    return 0;
  }
  // Both halves in one buffer; sizes were checked by the header reader,
  // but the doubled product is checked here.
  unsigned long long half = (unsigned long long)cx * (unsigned long long)cy * 3ull;
  FlGbuf = FLGBUF_NONE;
  myfree(Gbuf);
  Gbuf = nullptr;
  unsigned char *buf = half * 2 + 2 > 0xFFFFFFFFull ? nullptr : (unsigned char *)mymalloc((size_t)(half * 2 + 2));
  if (!buf) {
    errorMes(MES_NO_MEMORY, nullptr);
    return 0;
  }
  Gbuf = buf;
  Cndit_p2 = 2 * cy;
  if (!pic_decode(upper, PIC_HALF)) {
    myfree(buf);
    Gbuf = nullptr;
    return 0;
  }
  Gbuf = buf + half;
  Condition = COND_REQUESTED;
  if (!pic_decode(lower, PIC_HALF)) {
    myfree(buf);
    Gbuf = nullptr;
    return 0;
  }
  Gbuf = buf;
  CyOrg = 2 * cy;
  Condition = COND_REQUESTED;
  joinTitle();
  return 1;
}

// The join of a split PIC picture, the file read first being either half;
// returns the decoder's result.
int picJoin(DecoderParams *first) {
  if (!checkConnect(ThreadFilename, SecondFilename)) return pic_decode(first, PIC_WHOLE);
  // checkConnect puts the upper half first.
  int swapped = strcmp(first->filename, ThreadFilename) != 0;
  DecoderParams other;
  fillDecoderParams(&other, swapped ? ThreadFilename : SecondFilename);
  DecoderParams *upper = swapped ? &other : first, *lower = swapped ? first : &other;
  int unread = 1, none = 0;
  int *upperUnread = swapped ? &unread : &none, *lowerUnread = swapped ? &none : &unread;
  int result = picJoinHalves(upper, upperUnread, lower, lowerUnread);
  if (!unread) freeInput(&other);
  return result;
}

// The decoder of the type on dp's input.
static int decodeInput(DecoderParams *dp, USHORT type, int hosted) {
  const PictureFormat *f = formatOf(type);
  if (!f || !f->decode) {
    Condition = COND_IDLE;
    return 0;
  }
  return f->decode(dp, hosted);
}

// Where a load's bytes come from.
enum LoadFrom {
  LOAD_FILE,    // read here from the file
  LOAD_READ,    // the file's, read by the caller and handed over
  LOAD_HOSTED,  // the host's block, kept by the host
};

// The load of name: its file read once, here or by the caller, the host's
// block, or for a name starting with '*' the bitmap in FileBuf.
static int loadInput(const char *name, const unsigned char *data, size_t size, LoadFrom from) {
  int hosted = from == LOAD_HOSTED;
  DosRequestMutexSem(HmtxLoad, SEM_INDEFINITE_WAIT);
  loadStep("load");
  Deco_or_Conv = 1;
  DecoderParams dp;
  ColoursPending = 0;
  mystrlcpy(ThreadFilename, name, sizeof ThreadFilename);
  fillDecoderParams(&dp, ThreadFilename);
  USHORT type;
  int result = 0, readHere = 0;
  if (name[0] == '*') {
    type = FT_BMP;
    // Its size field is the size of the block, as the one who made it set it.
    dp.data = FileBuf;
    dp.size = FileBuf ? le32(FileBuf + 2) : 0;
    dp.dataTaken = 1;
    Gamma = 1.0f;
    setIdentityMaps();
  } else {
    if (from != LOAD_FILE) {
      dp.data = data;
      dp.size = size;
      readHere = from == LOAD_READ;
    } else {
      readHere = 1;
      if (!readInput(&dp, ThreadFilename)) {
        // Gone or unreadable since loadfile looked at it: as a file of no
        // known type.
        errorMes(dp.readFault == 7 ? 7 : 6, nullptr);
        goto failed;
      }
    }
    type = checkFiletypeOf(ThreadFilename, dp.data, dp.size);
    if (type == FT_NONE) {
      // The file changed since loadfile looked at it: a failed load, so
      // that the progress state does not stay at "requested".
      errorMes(MES_UNSUPPORTED, nullptr);
      goto failed;
    }
    if (FlGamma) {
      Gamma = GammaDef;
      memcpy(C_map_R, C_map_Def, 512);
      memcpy(C_map_G, C_map_Def + 256, 512);
      memcpy(C_map_B, C_map_Def + 512, 512);
      memcpy(C_map8_R, C_map8_Def, 512);
      memcpy(C_map8_G, C_map8_Def + 256, 512);
      memcpy(C_map8_B, C_map8_Def + 512, 512);
    } else {
      Gamma = 1.0f;
      setIdentityMaps();
    }
  }
  // Read before the decoder, which may take the file's bytes; assigned
  // apart, as the jumps to failed pass the declaration.
  int turn;
  turn = type == FT_JPEG && JpegRotate ? exifOrientation(dp.data, dp.size) : EXIF_TOP_LEFT;
  result = decodeInput(&dp, type, hosted);
  // Decoders that honour the request leave the count at 0, which no counted
  // picture has: a bitmap's two colours stay as its decoder counts them.
  ColoursPending = result && dp.noColourCount && !HeaderOnly && FlGbuf == FLGBUF_RGB && N_colors_o == 0 &&
                   (type == FT_JPEG || type == FT_BMP || type == FT_PPM);
  if (result) orientPicture(turn);
  loadStep("decoded");
  if (readHere) freeInput(&dp);  // again below does nothing
  if (!result) goto failed;
  if (name[0] == '*') FileBuf = nullptr;
  // A header-only read has no picture to convert.
  if (!HeaderOnly && !NoDisplay && !(type == FT_BMP && result != 1)) {
    make_bmp();
    loadStep("converted");
    if (!MakeBmpResult) {
      // make_bmp has shown its message and restored the title.
      while (DosReleaseMutexSem(HmtxLoad) == NO_ERROR) {
      }
      return 0;
    }
  }
  Condition = COND_IDLE;
  mystrlcpy(Filename, dp.filename, sizeof Filename);
  {
    const char *dot = lastDot(Filename);
    mystrlcpy(FileMask, "*", sizeof FileMask);
    if (dot) mystrlcat(FileMask, dot, sizeof FileMask);
  }
  DosReleaseMutexSem(HmtxLoad);
  return 1;

failed:
  if (readHere) freeInput(&dp);
  Nofile = 1;
  Condition = COND_IDLE;
  FlGbuf = FLGBUF_NONE;
  WinSetWindowText(Hwnd, TitleVumex);
  DosReleaseMutexSem(HmtxLoad);
  return 0;
}

int loadRun(const char *name) { return loadInput(name, nullptr, 0, LOAD_FILE); }

int loadRunRead(const char *name, const unsigned char *data, size_t size) {
  return loadInput(name, data, size, LOAD_READ);
}

int loadRunMemory(const char *name, const unsigned char *data, size_t size) {
  return loadInput(name, data, size, LOAD_HOSTED);
}

void loadThread(void *arg) {
  char *name = (char *)arg;
  HabSub = WinInitialize(0);
  HmqSub = WinCreateMsgQueue(HabSub, 0);
  loadRun(name);
  delete[] name;
  WinDestroyMsgQueue(HmqSub);
  WinTerminate(HabSub);
}
