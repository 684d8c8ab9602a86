// The load path: type detection, companion documents, split pictures and
// the load thread.
#include <string.h>

#include "vumex.h"

static char ThreadFilename[CCHMAXPATH];
static char SecondFilename[CCHMAXPATH];
static unsigned char HeaderBuf[31];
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
  const char *dot = lastDot(path);
  const char *ext = dot ? dot + 1 : path;
  memset(HeaderBuf, 0, sizeof HeaderBuf);
  int n = myread(h, HeaderBuf, sizeof HeaderBuf);
  myclose(h);
  if (n < 0) return FT_NONE;
  const unsigned char *b = HeaderBuf;
  // Start of image and the first byte of the next marker, whichever it is:
  // cameras put Exif first, other writers Adobe or the tables.
  static const unsigned char jpegStart[3] = {0xFF, 0xD8, 0xFF};
  if (!mymemcmp(b, "PIC", 3)) return FT_PIC;
  if (!mymemcmp(b, "P2DT", 4)) return FT_PIC2;
  if (!mymemcmp(b, "MAKI02  ", 8)) return FT_MAG;
  if (!mymemcmp(b, "BM", 2)) return FT_BMP;
  if (b[0] == 'P' && b[1] >= '1' && b[1] <= '6') return FT_PPM;
  if (!mymemcmp(b, "Pi", 2)) return FT_PI;
  if (!mymemcmp(b, jpegStart, sizeof jpegStart)) return FT_JPEG;
  if (!mystrncmp(ext, "XBM", 3)) return FT_XBM;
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

uint64_t MaxPixels = DEFAULT_MAX_PIXELS;
ULONG HeaderOnly;
ULONG NoDisplay;

int pictureFits(int64_t cx, int64_t cy) { return cx > 0 && cy > 0 && (uint64_t)cx * (uint64_t)cy <= MaxPixels; }

void fillDecoderParams(DecoderParams *dp, const char *name) {
  memset(dp, 0, sizeof *dp);
  dp->maxPixels = MaxPixels;
  dp->headerOnly = HeaderOnly;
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
  dp->hFile = -1;
  dp->title = Title;
  dp->titleApp = TitleVumex;
  dp->hwnd = Hwnd;
  dp->pfnMalloc = mymalloc;
  dp->pfnCalloc = mycalloc;
  dp->pfnFree = myfree;
  dp->pfnErrorMes = errorMes;
}

int loadfile(void) {
  // The user chose this name: one that does not open or read (gone,
  // forbidden, a directory) is reported with the name, not passed over.
  int h = myopen(FilenameOpen, MYO_RDONLY, 0);
  unsigned char probe;
  int got = h >= 0 ? myread(h, &probe, 1) : -1;
  if (h >= 0) myclose(h);
  if (got < 0) {
    errorMes(14, FilenameOpen);
    return 0;
  }
  USHORT type = checkFiletype(FilenameOpen);
  if (type == FT_NONE) {
    errorMes(6, nullptr);
    return 0;
  }
  checkDocument(FilenameOpen);
  Nofile = 0;
  return startLoadThread(FilenameOpen);
}

int startLoadThread(const char *name) {
  Condition = 4;
  WinStartTimer(Hab, HwndClient, TID_PROGRESS, 333);
  size_t n = mystrlen(name) + 1;
  char *arg = new char[n];
  memcpy(arg, name, n);
  TID tid;
  if (DosCreateThread(&tid, loadThread, arg, 0, 65536) != NO_ERROR) {
    delete[] arg;
    Nofile = 1;
    Condition = 0;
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

// The join of a split PIC picture; returns the decoder's result.
static int picJoin(void) {
  if (!checkConnect(ThreadFilename, SecondFilename)) return pic_main(ThreadFilename, 0);
  if (!pic_main(ThreadFilename, 1)) return 0;
  LONG cx = CxOrg, cy = CyOrg;
  if (!pic_main(SecondFilename, 1)) return 0;
  if (CxOrg != cx || CyOrg != cy) return pic_main(ThreadFilename, 0);
  if (HeaderOnly) {
    CyOrg = 2 * cy;
    FlGbuf = 0;
    joinTitle();
    return 1;
  }
  // Each half may fit the picture limit while both together do not.
  if (!pictureFits(cx, 2 * (int64_t)cy)) {
    errorMes(7, nullptr);
    return 0;
  }
  // Both halves in one buffer; sizes were checked by the header reader,
  // but the doubled product is checked here.
  unsigned long long half = (unsigned long long)cx * (unsigned long long)cy * 3ull;
  FlGbuf = 0;
  myfree(Gbuf);
  Gbuf = nullptr;
  unsigned char *buf = half * 2 + 2 > 0xFFFFFFFFull ? nullptr : (unsigned char *)mymalloc((size_t)(half * 2 + 2));
  if (!buf) {
    errorMes(7, nullptr);
    return 0;
  }
  Gbuf = buf;
  Cndit_p2 = 2 * cy;
  if (!pic_main(ThreadFilename, 2)) {
    myfree(buf);
    Gbuf = nullptr;
    return 0;
  }
  Gbuf = buf + half;
  Condition = 4;
  if (!pic_main(SecondFilename, 2)) {
    myfree(buf);
    Gbuf = nullptr;
    return 0;
  }
  Gbuf = buf;
  CyOrg = 2 * cy;
  Condition = 4;
  joinTitle();
  return 1;
}

int loadRun(const char *name) {
  DosRequestMutexSem(HmtxLoad, SEM_INDEFINITE_WAIT);
  Deco_or_Conv = 1;
  DecoderParams dp;
  mystrlcpy(ThreadFilename, name, sizeof ThreadFilename);
  fillDecoderParams(&dp, ThreadFilename);
  USHORT type;
  int result = 0;
  if (name[0] == '*') {
    type = FT_BMP;
    dp.fileBuf = FileBuf;
    Gamma = 1.0f;
    setIdentityMaps();
  } else {
    type = checkFiletype(ThreadFilename);
    if (type == FT_NONE) {
      // The file changed since loadfile looked at it: a failed load, so
      // that the progress state does not stay at "requested".
      errorMes(6, nullptr);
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
  switch (type) {
  case FT_PIC: result = picJoin(); break;
  case FT_MAG: result = mag_main(&dp, Overlap); break;
  case FT_BMP: result = bmp_main(&dp, Filename); break;
  case FT_PIC2: result = p2_main(ThreadFilename); break;
  case FT_JPEG: result = jpeg_main(&dp, Filename); break;
  case FT_PPM: result = ppm_main(ThreadFilename); break;
  case FT_XBM: result = xbm_main(ThreadFilename); break;
  case FT_PI: result = pi_main(ThreadFilename); break;
  default: Condition = 0; result = 0; break;
  }
  if (!result) goto failed;
  if (name[0] == '*') FileBuf = nullptr;
  // A header-only read has no picture to convert.
  if (!HeaderOnly && !NoDisplay && !(type == FT_BMP && result != 1)) {
    make_bmp();
    if (!MakeBmpResult) {
      // make_bmp has shown its message and restored the title.
      while (DosReleaseMutexSem(HmtxLoad) == NO_ERROR) {
      }
      return 0;
    }
  }
  Condition = 0;
  mystrlcpy(Filename, dp.filename, sizeof Filename);
  {
    const char *dot = lastDot(Filename);
    mystrlcpy(FileMask, "*", sizeof FileMask);
    if (dot) mystrlcat(FileMask, dot, sizeof FileMask);
  }
  DosReleaseMutexSem(HmtxLoad);
  return 1;

failed:
  Nofile = 1;
  Condition = 0;
  FlGbuf = 0;
  WinSetWindowText(Hwnd, TitleVumex);
  DosReleaseMutexSem(HmtxLoad);
  return 0;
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
