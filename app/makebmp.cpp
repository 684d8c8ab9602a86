// Display conversion: turns Gbuf into the bitmap file image Vbuf, on the load
// thread or on a conversion thread of its own.
#include <string.h>

#include "makebmp.h"

int MakeBmpResult;
LONG FitSide;

static jmp_buf MbJump;
static unsigned char *NewBmp;  // the bitmap being built, until it becomes Vbuf
static USHORT MbMessage;

// Working buffers of convBmp, released by it or when a fatal error ends the
// conversion.
static unsigned char *WbVrow, *WbHrow;
static SHORT *WbColRow, *WbErrRow;
static ULONG *WbAcc;
static signed char *WbSteps;
static unsigned char *WbCodes;
static SHORT *WbWeights;
static unsigned char *WbExpand;

// Sizes the 16-bit scaling tables cannot handle.
#define MAG_SHRINK_MAX 32767
#define MAG_ENLARGE_MAX 16384
// Vertical sums of 255 x units stay below 2^32.
#define MAG_VSHRINK_MAX 0xFFFFFF

static void freeWork(void) {
  myfree(WbVrow);
  myfree(WbHrow);
  myfree(WbColRow);
  myfree(WbErrRow);
  myfree(WbAcc);
  myfree(WbSteps);
  myfree(WbCodes);
  myfree(WbWeights);
  myfree(WbExpand);
  WbExpand = nullptr;
  WbVrow = WbHrow = nullptr;
  WbColRow = WbErrRow = nullptr;
  WbAcc = nullptr;
  WbSteps = nullptr;
  WbCodes = nullptr;
  WbWeights = nullptr;
}

// Nothing of the file-scope state may be written after this: the next
// conversion may already be running.
static void releaseLocks(void) {
  DosReleaseMutexSem(HmtxLoad);
  DosReleaseMutexSem(HmtxConv);
}

// A fatal error jumps back to make_bmp's entry, which cleans up there while
// it still knows which thread and queue it belongs to.
void make_bmpError(USHORT message, int goOn) {
  if (goOn) {
    warnGoOn(message);
    return;
  }
  MbMessage = message;
  longjmp(MbJump, 1);
}

static inline void put16(unsigned char *p, unsigned v) {
  p[0] = (unsigned char)v;
  p[1] = (unsigned char)(v >> 8);
}
static inline void put32(unsigned char *p, ULONG v) {
  p[0] = (unsigned char)v;
  p[1] = (unsigned char)(v >> 8);
  p[2] = (unsigned char)(v >> 16);
  p[3] = (unsigned char)(v >> 24);
}

unsigned char *convBmpRaw24(const unsigned char *row, unsigned char *dst, LONG, SHORT *, SHORT *) {
  for (LONG x = CxV1; x > 0; x--, row += 3) {
    dst[0] = (unsigned char)C_map8_B[row[2]];
    dst[1] = (unsigned char)C_map8_G[row[1]];
    dst[2] = (unsigned char)C_map8_R[row[0]];
    dst += 3;
  }
  return dst;
}

unsigned char *convBmpRaw8(const unsigned char *row, unsigned char *dst, LONG, SHORT *, SHORT *) {
  for (LONG x = CxV1; x > 0; x--, row += 3) {
    unsigned k = ((unsigned)C_map_R[row[0]] << 10 | (unsigned)C_map_G[row[1]] << 5 | C_map_B[row[2]]) & 0x7FFF;
    *dst++ = (unsigned char)palCache(k);
  }
  return dst;
}

static void *workAlloc(unsigned long long bytes, int zero) {
  if (bytes > 0xFFFFFFFFull) {
    errorMes(7, "rc=8");
    return nullptr;
  }
  return zero ? mycalloc((size_t)bytes, 1) : mymalloc((size_t)bytes);
}

int convBmp(unsigned char *bits) {
  unsigned char *dst = bits + (size_t)(CyV1 - 1) * (size_t)CxVr1;
  for (int i = 0; i < 32768; i++) C_map_Prc[i] = 0x0FFF;

  unsigned long long cxo = (unsigned long long)CxOrg, cxr = (unsigned long long)CxVr1;
  unsigned long long tbl = 2 * ((cxo > cxr ? cxo : cxr) + 2);
  WbVrow = (unsigned char *)workAlloc((cxo + 1) * 3, 0);
  WbHrow = (unsigned char *)workAlloc((cxr + 1) * 3, 0);
  WbColRow = (SHORT *)workAlloc((cxr + 2) * 3 * sizeof(SHORT), 1);
  WbErrRow = (SHORT *)workAlloc((cxr + 2) * 3 * sizeof(SHORT), 1);
  WbAcc = (ULONG *)workAlloc((cxo + 1) * 3 * sizeof(ULONG), 1);
  WbSteps = (signed char *)workAlloc(tbl, 0);
  WbCodes = (unsigned char *)workAlloc(tbl, 0);
  WbWeights = (SHORT *)workAlloc(tbl * sizeof(SHORT), 0);
  if (FlGbuf == 1) WbExpand = (unsigned char *)workAlloc((cxo + 1) * 6, 0);
  if (!WbVrow || !WbHrow || !WbColRow || !WbErrRow || !WbAcc || !WbSteps || !WbCodes || !WbWeights ||
      (FlGbuf == 1 && !WbExpand))
    make_bmpError(7, 0);

  Cndit_p2 = CyV1;
  Cndit_p = 0;

  const unsigned char *src;
  size_t srcStride;
  int (*reader)(const unsigned char *, unsigned char *, VMagState *, int *);
  VMagState vs;
  if (FlGbuf == 1) {
    reader = magnify_v8;
    src = Gbuf + 1024;
    srcStride = (size_t)CxOrg;
    initVMag(&vs, CxOrg, CyOrg, CyV1, WbAcc, Gbuf, WbExpand);
  } else {
    reader = magnify_v24;
    src = Gbuf;
    srcStride = (size_t)CxOrg * 3;
    initVMag(&vs, CxOrg, CyOrg, CyV1, WbAcc, nullptr, nullptr);
  }
  convTables();
  makeHMagTbl(WbSteps, WbCodes, WbWeights);

  RowConverter conv;
  if (MaxColor == 0) {
    conv = View == 1 ? convBmpDith8 : View == 2 ? convBmpEdif8 : convBmpRaw8;
  } else if (MaxColor == 2) {
    conv = convBmpRaw24;
  } else {
    conv = View ? convBmpDith24 : convBmpRaw24;
  }

  LONG sizes[2] = {CxOrg, CxV1};
  int sameWidth = CxOrg == CxV1;
  int pending = 0;
  LONG out = 0;
  for (LONG y = 0; y < CyOrg && out < CyV1; y++, src += srcStride) {
    while (out < CyV1 && reader(src, WbVrow, &vs, &pending)) {
      const unsigned char *row = WbVrow;
      if (!sameWidth) {
        magnify_h(WbVrow, WbHrow, sizes, WbSteps, WbCodes, WbWeights);
        row = WbHrow;
      }
      conv(row, dst, out, WbColRow, WbErrRow);
      dst -= CxVr1;
      out++;
      Cndit_p = out;
    }
  }
  freeWork();
  return 0;
}

// The size that fits side x side with the ratio of cx x cy: the longer
// side becomes side, the other is rounded and at least 1. A size that fits
// already stays.
void fitSize(LONG side, LONG *cx, LONG *cy) {
  LONG w = *cx, h = *cy;
  if (w <= 0 || h <= 0 || (w <= side && h <= side)) return;
  if (w >= h) {
    *cx = side;
    *cy = (LONG)(((long long)h * side + w / 2) / w);
  } else {
    *cy = side;
    *cx = (LONG)(((long long)w * side + h / 2) / h);
  }
  if (*cx < 1) *cx = 1;
  if (*cy < 1) *cy = 1;
}

// Refuses sizes the conversion cannot make.
static void checkSizes(void) {
  if (CxOrg < 1 || CyOrg < 1 || CxV1 < 1 || CyV1 < 1) make_bmpError(4, 0);
  if (CxV1 < CxOrg && CxOrg > MAG_SHRINK_MAX) make_bmpError(4, 0);
  if (CxV1 > CxOrg && CxV1 > MAG_ENLARGE_MAX) make_bmpError(4, 0);
  if (CyV1 < CyOrg && CyOrg > MAG_VSHRINK_MAX) make_bmpError(4, 0);
  // The bitmap made is a picture too: a size asked for, or a correction of
  // the pixel aspect, may not make the work and memory the limit bounds.
  if (!pictureFits(CxV1, CyV1)) make_bmpError(7, 0);
}

void make_bmp(void) {
  // Nothing of the file-scope state is touched before the locks are held:
  // a second conversion waits there without disturbing the first.
  const volatile int own = Deco_or_Conv == 0;
  volatile HAB hab = NULLHANDLE;
  volatile HMQ hmq = NULLHANDLE;
  if (own) {
    hab = WinInitialize(0);
    hmq = WinCreateMsgQueue(hab, 0);
  }
  DosRequestMutexSem(HmtxLoad, SEM_INDEFINITE_WAIT);
  DosRequestMutexSem(HmtxConv, SEM_INDEFINITE_WAIT);
  if (own) {
    HabSub = hab;
    HmqSub = hmq;
  }
  NewBmp = nullptr;
  MakeBmpResult = 0;
  if (setjmp(MbJump)) {
    USHORT message = MbMessage;
    myfree(NewBmp);
    NewBmp = nullptr;
    freeWork();
    Condition = 0;
    releaseLocks();
    errorMes(message, nullptr);
    WinSetWindowText(Hwnd, TitleVumex);
    if (own) {
      WinDestroyMsgQueue(hmq);
      WinTerminate(hab);
    }
    return;
  }

  // A picture whose layout flag says nothing valid is there is not read.
  if (FlGbuf == 0 || !Gbuf) make_bmpError(4, 0);
  if (!own) {
    CxV1 = CxOrg;
    CyV1 = CyOrg;
    if (Aspect != 0) {
      long long v;
      if (X68kDir) {
        v = (long long)CxOrg * Aspect / 2048;
        CxV1 = v > 0x7FFFFFFF ? 0 : (LONG)v;
      } else {
        v = (long long)CyOrg * 2048 / Aspect;
        CyV1 = v > 0x7FFFFFFF ? 0 : (LONG)v;
      }
      Aspect = 0;
    }
    if (FitSide > 0) fitSize(FitSide, &CxV1, &CyV1);
  }
  checkSizes();

  unsigned long long size;
  int bpp;
  if (MaxColor == 0) {
    Condition = 2;
    convTables();
    make_palette();
    if (N_colors <= 0) {
      // A histogram without colours: every pixel gets index 0, as the nearest
      // search answers then; one black entry keeps the colours-used field
      // from reading as "all 256".
      memset(Palette, 0, sizeof Palette);
      N_colors = 1;
    }
    CxVr1 = (CxV1 + 3) & ~3;
    bpp = 8;
    size = 78ull + 4ull * (unsigned long long)N_colors + (unsigned long long)CxVr1 * (unsigned long long)CyV1;
  } else {
    N_colors = 256;
    unsigned long long r = (3ull * (unsigned long long)CxV1 + 3) & ~3ull;
    if (r > 0x7FFFFFFF) make_bmpError(7, 0);
    CxVr1 = (LONG)r;
    bpp = 24;
    size = 78ull + (unsigned long long)CxVr1 * (unsigned long long)CyV1;
  }
  NewBmp = size > 0xFFFFFFFFull ? nullptr : (unsigned char *)mycalloc((size_t)size, 1);
  if (!NewBmp) make_bmpError(7, 0);

  unsigned char *h = NewBmp;
  ULONG image = (ULONG)((unsigned long long)CxVr1 * (unsigned long long)CyV1);
  ULONG offBits = bpp == 8 ? 78 + 4 * (ULONG)N_colors : 78;
  put16(h, 0x4D42);
  put32(h + 2, (ULONG)size);
  put16(h + 6, 0);
  put16(h + 8, 0);
  put32(h + 10, offBits);
  put32(h + 14, 64);
  put32(h + 18, (ULONG)CxV1);
  put32(h + 22, (ULONG)CyV1);
  put16(h + 26, 1);
  put16(h + 28, (unsigned)bpp);
  put32(h + 30, 0);
  put32(h + 34, image);
  put32(h + 38, 0);
  put32(h + 42, 0);
  put32(h + 46, bpp == 8 ? (ULONG)N_colors : 0);
  put32(h + 50, bpp == 8 ? (ULONG)N_colors : 0);
  // units, reserved, recording, rendering, size 1, size 2, encoding and
  // identifier stay 0 from the zeroed block.
  if (bpp == 8) memcpy(h + 78, Palette, 4 * (size_t)N_colors);

  Condition = 3;
  convBmp(NewBmp + offBits);

  DosRequestMutexSem(HmtxVbuf, SEM_INDEFINITE_WAIT);
  myfree(Vbuf);
  Vbuf = NewBmp;
  NewBmp = nullptr;
  FlVbuf = 1;
  CxV = CxV1;
  CyV = CyV1;
  CxVr = CxVr1;
  DosReleaseMutexSem(HmtxVbuf);
  MakeBmpResult = 1;
  Condition = 0;
  releaseLocks();

  WinPostMsg(Hwnd, WM_BMPREADY, MPVOID, MPVOID);
  if (own) {
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
  }
}

void make_bmpThread(void *) { make_bmp(); }
