// Saving the display bitmap on a thread of its own: the bitmap file image
// as it is, 8-bit BMP with RLE8 compression, binary PPM, or PNG (written
// by pngwrite.cpp).
//
// Every writer goes through the safe file of VUMEXLIB: the picture is
// written into a new file that replaces the old one only when it is
// complete, so that a failed save (a full disk, a size limit) leaves the
// old file as it was. Nothing is read back, so a FIFO or a pipe takes the
// file as well. A writer that fails shows message 2.
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dialog.h"
#include "pngwrite.h"
#include "safewrite.h"
#include "vumex.h"

// Offsets in the bitmap file image.
#define BF_SIZE 2
#define BF_OFFBITS 10
#define BI_WIDTH 18
#define BI_HEIGHT 22
#define BI_BITCOUNT 28
#define BI_COMPRESSION 30
#define BI_IMAGESIZE 34
#define BMP_HEADERS 78
#define BI_RLE8 1
#define BMP_SIZE_MAX 0xFFFFFFFFull  // the file-size field's
// Writer kinds: the entry of the dialog's Filetypes list, with KIND_DEEP
// added for a 24-bit bitmap's entries after the first.
#define KIND_BMP 0
#define KIND_RLE8 1
#define KIND_DEEP 0x10

static SaveRequest SaveReq;  // filled by the Save command
static unsigned char *RowBuf;
static size_t RowLen;         // bytes in RowBuf

static ULONG rd32(const unsigned char *p) {
  return (ULONG)p[0] | ((ULONG)p[1] << 8) | ((ULONG)p[2] << 16) | ((ULONG)p[3] << 24);
}
static USHORT rd16(const unsigned char *p) { return (USHORT)(p[0] | (p[1] << 8)); }
static void wr32(unsigned char *p, ULONG v) {
  p[0] = (unsigned char)v;
  p[1] = (unsigned char)(v >> 8);
  p[2] = (unsigned char)(v >> 16);
  p[3] = (unsigned char)(v >> 24);
}

// The end of a writer that could not finish: the new file goes, the old
// one stays.
static int saveFailed(MySafeFile *f) {
  mysafecancel(f);
  errorMes(MES_SAVE_FAILED, nullptr);
  return 0;
}

// Puts the finished file in place of the old one.
static int saveDone(MySafeFile *f) {
  if (mysafeclose(f)) return 1;
  errorMes(MES_SAVE_FAILED, nullptr);
  return 0;
}

// The file-size field of Vbuf, when the image holds at least its headers.
static ULONG vbufSize(void) {
  if (!Vbuf) return 0;
  ULONG size = rd32(Vbuf + BF_SIZE);
  return size >= BMP_HEADERS ? size : 0;
}

int save_bmp(const char *name) {
  ULONG size = vbufSize();
  if (!size) return saveFailed(nullptr);
  MySafeFile *f = mysafeopen(name);
  if (!f) return saveFailed(nullptr);
  if (!mysafewrite(f, Vbuf, size)) return saveFailed(f);
  return saveDone(f);
}

// Appends an item to the row being encoded.
static inline void r8_put(size_t &n, unsigned char a, unsigned char b) {
  RowBuf[n++] = a;
  RowBuf[n++] = b;
}

// Encodes one stored row of cx palette indices into RowBuf; returns the
// length, end of line included.
static size_t r8_encodeRow(const unsigned char *row, LONG cx) {
  size_t n = 0;
  size_t at = 0;      // where the stretch's first item begins
  LONG run = 0;       // count of the open encoded run, 0 when none
  LONG stretch = 0;   // pixels of the open stretch, 0 when none
  for (LONG x = 0; x < cx; x++) {
    unsigned char p = row[x];
    if (x == 0 || p != row[x - 1]) {
      if (stretch == 0 || stretch == 254) {
        at = n;
        r8_put(n, 1, p);
        stretch = 1;
        run = 0;
      } else if (stretch == 1) {
        r8_put(n, 1, p);
        stretch = 2;
      } else if (stretch == 2) {
        unsigned char a = RowBuf[at + 1], b = RowBuf[at + 3];
        n = at;
        RowBuf[n++] = 0;
        RowBuf[n++] = 3;
        RowBuf[n++] = a;
        RowBuf[n++] = b;
        RowBuf[n++] = p;
        stretch = 3;
      } else {
        RowBuf[n++] = p;
        stretch++;
        RowBuf[at + 1] = (unsigned char)stretch;
      }
    } else if (stretch == 0) {
      if (run == 255) {
        r8_put(n, 1, p);
        run = 1;
      } else {
        RowBuf[n - 2] = (unsigned char)++run;
      }
    } else {
      // The predecessor leaves the stretch; the two make a run of 2.
      if (stretch <= 2) {
        RowBuf[n - 2] = 2;
      } else if (stretch == 3) {
        unsigned char a = RowBuf[at + 2], b = RowBuf[at + 3];
        n = at;
        r8_put(n, 1, a);
        r8_put(n, 1, b);
        r8_put(n, 2, p);
      } else {
        LONG left = stretch - 1;
        RowBuf[at + 1] = (unsigned char)left;
        n = at + 2 + (size_t)left;
        if (left & 1) RowBuf[n++] = 0;
        r8_put(n, 2, p);
      }
      stretch = 0;
      run = 2;
    }
  }
  if (stretch >= 3 && (stretch & 1)) RowBuf[n++] = 0;
  r8_put(n, 0, 0);
  return n;
}

// Writes the whole RLE8 file: Vbuf's header and palette with the fields
// of the encoded rows, then the rows, the last ending the bitmap. The
// header needs the encoded length, so the rows are encoded twice: once to
// count, once to write.
int save_R8bmp_main(MySafeFile *file) {
  ULONG size = vbufSize();
  ULONG off = size ? rd32(Vbuf + BF_OFFBITS) : 0;
  if (!size || CxVr <= 0 || CyV <= 0 || off < BMP_HEADERS || off > size ||
      (unsigned long long)CxVr * (unsigned long long)CyV > size - off)
    return 0;
  RowLen = 2 * (size_t)CxVr + 4;
  RowBuf = (unsigned char *)mymalloc(RowLen);
  unsigned char *head = (unsigned char *)mymalloc(off);
  int ok = RowBuf && head;
  unsigned long long len = off;
  for (LONG y = 0; ok && y < CyV; y++) len += r8_encodeRow(Vbuf + off + (size_t)y * CxVr, CxVr);
  if (len > BMP_SIZE_MAX) ok = 0;
  if (ok) {
    memcpy(head, Vbuf, off);
    wr32(head + BF_SIZE, (ULONG)len);
    wr32(head + BI_IMAGESIZE, (ULONG)(len - off));
    wr32(head + BI_COMPRESSION, BI_RLE8);
    ok = mysafewrite(file, head, off);
  }
  for (LONG y = 0; ok && y < CyV; y++) {
    size_t n = r8_encodeRow(Vbuf + off + (size_t)y * CxVr, CxVr);
    if (y == CyV - 1) RowBuf[n - 1] = 1;  // the last end of line becomes the end of bitmap
    ok = mysafewrite(file, RowBuf, n);
  }
  myfree(head);
  myfree(RowBuf);
  RowBuf = nullptr;
  return ok;
}

int save_R8bmp(const char *name) {
  MySafeFile *f = mysafeopen(name);
  if (!f) return saveFailed(nullptr);
  if (!save_R8bmp_main(f)) return saveFailed(f);
  return saveDone(f);
}

int save_ppm(const char *name, HAB hab) {
  ULONG size = vbufSize();
  if (!size) return saveFailed(nullptr);
  LONG w = (LONG)rd32(Vbuf + BI_WIDTH);
  LONG hgt = (LONG)rd32(Vbuf + BI_HEIGHT);
  ULONG off = rd32(Vbuf + BF_OFFBITS);
  if (rd16(Vbuf + BI_BITCOUNT) != 24 || w <= 0 || hgt <= 0 || off > size) return saveFailed(nullptr);
  ULONG rowLen = rd32(Vbuf + BI_IMAGESIZE) / (ULONG)hgt;
  if ((unsigned long long)rowLen < 3ull * (unsigned long long)w ||
      (unsigned long long)rowLen * (unsigned long long)hgt > size - off)
    return saveFailed(nullptr);

  char ver[20];
  if (WinLoadString(hab, NULLHANDLE, 402, sizeof ver, ver) <= 0) ver[0] = 0;
  // A line break in the file name would end the comment line and turn the
  // rest of the name into header fields.
  char shown[CCHMAXPATH];
  mystrlcpy(shown, Filename, sizeof shown);
  for (char *p = shown; *p; p++)
    if ((unsigned char)*p < 0x20 || *p == 0x7F) *p = '?';
  char head[CCHMAXPATH + 160];
  int len = mysnprintf(head, sizeof head, "P6\n# Saver: Vumex %s\n# %s  %d x %d\n%d %d\n255\n", ver, shown,
                       (int)CxOrg, (int)CyOrg, (int)w, (int)hgt);
  if (len < 0 || (size_t)len >= sizeof head) return saveFailed(nullptr);

  MySafeFile *f = mysafeopen(name);
  if (!f) return saveFailed(nullptr);
  RowLen = (size_t)w * 3;
  RowBuf = (unsigned char *)mymalloc(RowLen);
  int ok = RowBuf && mysafewrite(f, head, (size_t)len);
  for (LONG y = hgt - 1; ok && y >= 0; y--) {
    const unsigned char *src = Vbuf + off + (size_t)y * rowLen;
    for (LONG x = 0; x < w; x++) {
      RowBuf[3 * x] = src[3 * x + 2];
      RowBuf[3 * x + 1] = src[3 * x + 1];
      RowBuf[3 * x + 2] = src[3 * x];
    }
    ok = mysafewrite(f, RowBuf, RowLen);
  }
  myfree(RowBuf);
  RowBuf = nullptr;
  if (!ok) return saveFailed(f);
  return saveDone(f);
}

void saveThread(void *request) {
  const SaveRequest *rq = (const SaveRequest *)request;
  USHORT kind = rq->kind;
  char name[CCHMAXPATH];
  int fits = mystrlcpy(name, rq->name, sizeof name);
  HAB hab = WinInitialize(0);
  HMQ hmq = WinCreateMsgQueue(hab, 0);
  DosRequestMutexSem(HmtxSave, SEM_INDEFINITE_WAIT);
  if (!fits || !name[0]) errorMes(MES_SAVE_FAILED, nullptr);  // never a cut name
  else if (kind == KIND_BMP) save_bmp(name);
  else if (kind == KIND_RLE8) save_R8bmp(name);
  else if ((kind & ~KIND_DEEP) == SAVE_TYPE_PNG) save_png(name, nullptr, 0, PNG_LEVEL_SAVE);
  else save_ppm(name, hab);
  WinSendMsg(Hwnd, WM_SAVEDONE, MPVOID, MPVOID);
  DosReleaseMutexSem(HmtxSave);
  WinDestroyMsgQueue(hmq);
  WinTerminate(hab);
}

// The file dialog and the dialog engine live with the windows; the
// converter, which saves without asking, links neither.
#pragma weak WinDlgBox
MRESULT dlgProcMyFile(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) __attribute__((weak));

// The name offered first: the picture's name with the extension BMP. Only
// a dot of the file's own name counts, so that a dot in a directory name
// cannot send the file elsewhere.
void saveInitialName(const char *loaded, char *out, size_t size) {
  const char *base = strrchr(loaded, '/');
  base = base ? base + 1 : loaded;
  const char *dot = strrchr(base, '.');
  if (!dot || (size_t)(dot - loaded) + 1 + 3 >= size) {
    mystrlcpy(out, "TMP.BMP", size);
    return;
  }
  memcpy(out, loaded, (size_t)(dot - loaded) + 1);
  out[dot - loaded + 1] = 0;
  mystrlcat(out, "BMP", size);
}

// Whether the chosen name is a file to overwrite: one that opens for
// reading. It is opened without waiting, so that a FIFO without a writer
// cannot hold the window.
static int fileThere(const char *name) {
  int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat st;
  int there = fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
  close(fd);
  return there;
}

void savefile(void) {
  if (Nofile != 0 || !WinDlgBox || !dlgProcMyFile) {
    WinAlarm(HWND_DESKTOP, WA_ERROR);
    return;
  }
  DosRequestMutexSem(HmtxVbuf, SEM_INDEFINITE_WAIT);
  int deep = rd16(Vbuf + BI_BITCOUNT) == 24;
  MyFileDlg rec;
  for (;;) {
    char mask[10] = "*.BMP";
    memset(&rec, 0, sizeof rec);
    rec.cb = sizeof rec;
    rec.type = deep ? MYFILE_SAVE24 : MYFILE_SAVE8;
    rec.title = "Save file";
    rec.mask = mask;
    saveInitialName(Filename, rec.fullName, sizeof rec.fullName);
    WinDlgBox(HWND_DESKTOP, Hwnd, dlgProcMyFile, 0, DLG_MYFILE, &rec);
    if (rec.result != 1) {
      DosReleaseMutexSem(HmtxVbuf);
      return;
    }
    if (!fileThere(rec.fullName)) break;
    if (warningMes(MES_OVERWRITE) == MBID_YES) break;
  }
  SHORT index = rec.typeIndex < 0 ? 0 : rec.typeIndex;
  SaveReq.kind = (USHORT)(index + (deep && index != 0 ? KIND_DEEP : 0));
  mystrlcpy(SaveReq.name, rec.fullName, sizeof SaveReq.name);
  if (DosCreateThread(&Save_threadID, saveThread, &SaveReq, 0, 8192) != NO_ERROR) {
    // No thread will report WM_SAVEDONE: give the bitmap back here.
    DosReleaseMutexSem(HmtxVbuf);
    errorMes(MES_SAVE_FAILED, nullptr);
  }
}
