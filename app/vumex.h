// The program's globals and procedures shared between its source files.
#ifndef VUMEX_H
#define VUMEX_H

#include <setjmp.h>

#include "decfail.h"
#include "decparam.h"
#include "pmbase.h"
#include "vumexlib.h"

// Program messages to the client window.
#define WM_SAVEDONE (WM_USER + 1)
#define WM_BMPREADY (WM_USER + 2)
#define WM_QUITDLG (WM_USER + 3)
#define WM_SLIDESHOW (WM_USER + 4)

#define TID_PROGRESS 0x7FFE
#define TID_SLIDE 0x7FFD

// MaxColor: the display depth.
#define MAXCOLOR_256 0
#define MAXCOLOR_32K 1
#define MAXCOLOR_16M 2
// View: how the 256 colours render (ordered also makes the 32K pattern).
#define VIEW_PLAIN 0
#define VIEW_ORDERED 1
#define VIEW_DIFFUSION 2

// ---- decoded picture ------------------------------------------------------
extern unsigned char *Gbuf;
extern USHORT FlGbuf;
extern LONG CxOrg, CyOrg;
extern USHORT Filetype;
extern LONG Aspect;
extern ULONG X68kDir;
extern ULONG Nofile;
extern LONG N_colors_o;
extern USHORT *C_map_Org;
extern ULONG Comment;
extern char *Com_text;
extern char Info1[40], Info2[40], Author[40];
extern char Title[384];
extern char TitleVumex[12];
extern char Filename[CCHMAXPATH];
extern char FilenameOpen[CCHMAXPATH];
extern char FileMask[10];
extern unsigned char *FileBuf;
extern LONG File_handle;

// ---- display bitmap -------------------------------------------------------
extern unsigned char *Vbuf;
extern ULONG FlVbuf;
extern LONG CxV, CyV, CxVr;
extern LONG CxV1, CyV1, CxVr1;
extern RGB2 Palette[256];
extern LONG N_colors;
extern RGB2 DtPalette[256];
extern LONG N_colors_s;
extern USHORT MaxColor;
extern USHORT View;
extern ULONG Systemcolor;
extern USHORT *C_map_Prc;

// ---- colour maps and gamma ------------------------------------------------
extern USHORT C_map_R[256], C_map_G[256], C_map_B[256];
extern USHORT C_map8_R[256], C_map8_G[256], C_map8_B[256];
extern USHORT C_map_Def[768];
extern USHORT C_map8_Def[768];
extern float GammaDef;
extern float Gamma;
extern ULONG FlGamma;

// ---- progress and control -------------------------------------------------
extern LONG Condition;
extern LONG Cndit_p;
extern LONG Cndit_p2;
extern ULONG Deco_or_Conv;
extern HAB HabSub;
extern HMQ HmqSub;
extern HMTX HmtxLoad, HmtxConv, HmtxSave, HmtxVbuf;
extern TID Decode_threadID;
extern TID Save_threadID;

// ---- load path ------------------------------------------------------------
extern char FilenameDoc[CCHMAXPATH];
extern ULONG Document;
extern USHORT Join;
extern ULONG Overlap;
// Set: a JPEG is shown as its Exif orientation says (profile key
// "JpegRotate", the converter's --no-rotate clears it).
extern ULONG JpegRotate;

// ---- settings and start-up ------------------------------------------------
extern ULONG Volume;
extern SWP SwpTextView;
extern ULONG SlideTime;
extern ULONG ClipWindow;
extern ULONG SavePos;
extern POINTL PtlVumex;
extern LONG ColTextView;
extern char VumexPath[CCHMAXPATH];
extern HMODULE HM_dlg;
extern HAB Hab;
extern HMQ Hmq;
extern ULONG SetPos;
extern ULONG flShowHidden;
extern ULONG SlideCondit, SlidePause, FlSlideList, FlCapturing;
extern HWND Hwnd, HwndClient;

// ---- messages and memory (mes.cpp) ---------------------------------------
extern "C" void errorMes(USHORT id, const char *extra);
extern "C" ULONG warningMes(USHORT id);
extern "C" void *mymalloc(size_t size);
extern "C" void *mycalloc(size_t count, size_t size);
extern "C" void myfree(void *block);
// The text a decoder's error routine shows for a warning: the message, a line
// break and the note that work goes on.
void warnGoOn(USHORT id);
// Whether messages are shown in Japanese (else in English), as the locale says.
int messagesInJapanese(void);
// The failure record of a decoder of the program: its messages through
// errorMes and warnGoOn; with releaseLoad set the load mutex is released
// before the message.
static inline void releaseLoadMutex(void) { DosReleaseMutexSem(HmtxLoad); }
static inline void appDecodeFail(DecodeFail *f, void (*cleanup)(void), void (*afterMessage)(void), int releaseLoad) {
  f->show = errorMes;
  f->warn = warnGoOn;
  f->cleanup = cleanup;
  f->unlock = releaseLoadMutex;
  f->releaseLoad = (uint32_t)releaseLoad;
  f->afterMessage = afterMessage;
}
// Registers the program's string table (ids 1-19, 401, 402).
void vumexRegisterStrings(void);
// Sets up the image state as start-up does, without a window: string table,
// title, mutexes, tables and placeholder blocks. Returns 0 on failure.
int vumexInitState(void);
// The colour tables, the start-up sizes and the placeholder blocks.
int allocImageState(void);

// Helpers every decoder uses for its title and base name.
const char *baseName(const char *path);
void makeTitle(const char *path);  // Title = TitleVumex " - " base " -"
// Histogram: one pixel of direct colour.
static inline void histAdd(USHORT *hist, unsigned r, unsigned g, unsigned b, LONG *count) {
  unsigned k = ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
  USHORT v = hist[k];
  if (v == 0) (*count)++;
  hist[k] = v == 0xFFFF ? 0xFF00 : (USHORT)(v + 1);
}
// The name the Information dialog shows for a type code.
const char *filetypeName(USHORT type);
// Sets all six working colour maps to the identities.
void setIdentityMaps(void);

// ---- load path (load.cpp) -------------------------------------------------
int loadfile(void);
// Condition 4, the progress timer and a load thread on a copy of name;
// 1 when the thread runs.
int startLoadThread(const char *name);
void loadThread(void *name);  // thread body; name is a heap copy it releases
int loadRun(const char *name);  // the load thread's work on the calling thread
// The same on the size bytes at data that readPicture read from the file
// name; the load frees them.
int loadRunRead(const char *name, const unsigned char *data, size_t size);
// The same on size bytes at data that the host holds, named name (the title,
// an XBM's extension); no file is read and no companion looked for.
int loadRunMemory(const char *name, const unsigned char *data, size_t size);
USHORT checkFiletype(const char *path);
// The type from the first bytes of a picture named name.
USHORT checkFiletypeOf(const char *name, const unsigned char *data, size_t size);
void fillDecoderParams(DecoderParams *dp, const char *name);
// Reads the whole file path once into dp's input, a block of the program's
// allocator that freeInput releases. Returns 0 when it cannot, with
// dp->readFault set to the message: 14 (it does not open), 3 (it does not
// read) or 7 (too large, no memory). An empty file reads as an empty block.
int readInput(DecoderParams *dp, const char *path);
// The same, taking the type from the first bytes as checkFiletypeOf does: a
// file of no known type is turned away (readFault MES_UNSUPPORTED) before
// the rest of it is read.
int readPicture(DecoderParams *dp, const char *path, USHORT *type);
void freeInput(DecoderParams *dp);
// The picture limit: the most pixels a picture may have (the area limit of
// common image tools' policies), set by the profile key "MaxPixels" and the
// converter's --max-pixels. A picture over it gets message 7 from its header.
#define DEFAULT_MAX_PIXELS 128000000ull
extern uint64_t MaxPixels;
int pictureFits(int64_t cx, int64_t cy);
// Set by the converter's --info: decoders read the header only.
extern ULONG HeaderOnly;
// Set by the converter when it writes the decoded picture or converts it
// itself: a load makes no display bitmap.
extern ULONG NoDisplay;
// Counts the colours of a picture loaded with NoDisplay, for a conversion
// after all; nothing once counted.
void countPendingColours(void);
void checkDocument(const char *path);
int checkConnect(char *name, char *second);

// ---- decoders of the program -----------------------------------------------
// Each decodes dp's input and takes the picture's name from dp->filename.
// The modes of the PIC decoder: the whole picture, its header only, or one
// half of a split picture into the Gbuf the caller made for both.
enum { PIC_WHOLE = 0, PIC_HEADER = 1, PIC_HALF = 2 };
int pic_decode(const DecoderParams *dp, int mode);
// A split PIC picture joined with its companion half when there is one.
int picJoin(DecoderParams *first);
int p2_decode(const DecoderParams *dp);
int pi_decode(const DecoderParams *dp);
int ppm_decode(const DecoderParams *dp);
int xbm_decode(const DecoderParams *dp);
// The same on the file name, read with readInput.
int pic_main(const char *name, int mode);
int p2_main(const char *name);
int pi_main(const char *name);
int ppm_main(const char *name);
int xbm_main(const char *name);

// ---- display conversion (makebmp.cpp) --------------------------------------
void make_bmp(void);
void make_bmpThread(void *);  // conversion thread entry
// Gamma maps for gamma g, as the gamma dialog's OK makes them.
void setGammaMaps(float g);
// One channel of a gamma curve with exponent e (the reciprocal of the
// shown value): 8-bit levels into t8, the same shifted right by 3 into t5.
void gammaCurve(double e, USHORT *t8, USHORT *t5);
// The curve in the three colours of a default map (R, G, B of 256 each).
void gammaTables(double e, USHORT *t8, USHORT *t5);
// The default maps a load applies when FlGamma is set, and GammaDef, for
// the value g the user sees.
void setDefaultGammaMaps(float g);
// The conversion finished with a new bitmap in place (1) or failed (0); set
// by make_bmp, read by the load path.
extern int MakeBmpResult;
// When above 0, the load path's conversion scales the picture, aspect
// corrected, down to fit FitSide x FitSide (the thumbnailer's one
// conversion); see fitSize.
extern LONG FitSide;
void fitSize(LONG side, LONG *cx, LONG *cy);

// ---- saving (save.cpp) ------------------------------------------------------
// What the save thread is handed: the writer (0 BMP, 1 RLE8 BMP, 2 and 0x12
// PNG, any other value PPM; the command sets 0x11 for PPM) and the file to
// write.
typedef struct _SaveRequest {
  USHORT kind;
  char name[CCHMAXPATH];
} SaveRequest;
int save_bmp(const char *name);
int save_R8bmp(const char *name);
int save_R8bmp_main(struct MySafeFile *file);
int save_ppm(const char *name, HAB hab);
void saveThread(void *request);
void savefile(void);
// The name the Save dialog offers for a picture loaded from loaded.
void saveInitialName(const char *loaded, char *out, size_t size);

#endif
