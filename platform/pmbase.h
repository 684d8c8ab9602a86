// The windowless half of our layer for the original platform's services:
// types, memory objects, mutex semaphores, threads, anchor blocks and queues,
// string resources and message boxes. The Qt half (pmwin) installs a window
// backend here; without one, messages to windows are dropped and message
// boxes go to stderr.
#ifndef PMBASE_H
#define PMBASE_H

#include <limits.h>
#include <stddef.h>
#include <stdint.h>

#define PMAPI extern "C" __attribute__((visibility("default")))

typedef uint32_t ULONG;
typedef int32_t LONG;
typedef uint16_t USHORT;
typedef int16_t SHORT;
typedef uint8_t BYTE;
typedef uint8_t UCHAR;
typedef ULONG BOOL32;
typedef ULONG APIRET;
typedef ULONG LHANDLE;
typedef LHANDLE HWND, HAB, HMQ, HMTX, HMODULE, HPS, HBITMAP, HPOINTER;
typedef ULONG TID, PID;
typedef void *MPARAM;
typedef void *MRESULT;
typedef const char *PCSZ;
#ifndef BOOL
typedef int BOOL;
#endif
#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif
#define NULLHANDLE ((LHANDLE)0)

// Path buffers follow the platform's limit.
#define CCHMAXPATH PATH_MAX

#define MPVOID ((MPARAM)0)
#define MPFROMLONG(l) ((MPARAM)(intptr_t)(LONG)(l))
#define MPFROMP(p) ((MPARAM)(p))
#define MPFROM2SHORT(a, b) ((MPARAM)(uintptr_t)(((ULONG)(USHORT)(a)) | (((ULONG)(USHORT)(b)) << 16)))
#define LONGFROMMP(mp) ((LONG)(intptr_t)(mp))
#define ULONGFROMMP(mp) ((ULONG)(uintptr_t)(mp))
#define PVOIDFROMMP(mp) ((void *)(mp))
#define SHORT1FROMMP(mp) ((USHORT)(uintptr_t)(mp))
#define SHORT2FROMMP(mp) ((USHORT)((uintptr_t)(mp) >> 16))
#define MRFROMLONG(l) ((MRESULT)(intptr_t)(LONG)(l))
#define LONGFROMMR(mr) ((LONG)(intptr_t)(mr))

typedef struct _RGB2 {
  BYTE bBlue, bGreen, bRed, fcOptions;
} RGB2;

typedef struct _POINTL {
  LONG x, y;
} POINTL;

// Window position record: 36 bytes as the profile stores it.
typedef struct _SWP {
  ULONG fl;
  LONG cy, cx, y, x;
  HWND hwndInsertBehind, hwnd;
  ULONG ulReserved1, ulReserved2;
} SWP;
static_assert(sizeof(SWP) == 36, "SWP keeps its stored size");

// Return codes.
#define NO_ERROR 0
#define ERROR_INVALID_HANDLE 6
#define ERROR_NOT_ENOUGH_MEMORY 8
#define ERROR_INVALID_PARAMETER 87
#define ERROR_SEM_OWNER_DIED 105
#define ERROR_SEM_NOT_FOUND 187
#define ERROR_DUPLICATE_NAME 285
#define ERROR_NOT_OWNER 288
#define ERROR_TOO_MANY_SEM_REQUESTS 291
#define ERROR_TIMEOUT 640

#define PAG_READ 0x0001
#define PAG_WRITE 0x0002
#define PAG_EXECUTE 0x0004
#define PAG_COMMIT 0x0010
#define OBJ_TILE 0x0040

#define DC_SEM_SHARED 0x01
#define SEM_INDEFINITE_WAIT ((ULONG)-1)
#define SEM_IMMEDIATE_RETURN 0

#define DCWW_WAIT 0
#define DCWW_NOWAIT 1

// Messages.
#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_SIZE 0x0007
#define WM_COMMAND 0x0020
#define WM_CLOSE 0x0029
#define WM_QUIT 0x002A
#define WM_TIMER 0x0024
#define WM_PAINT 0x0023
#define WM_USER 0x1000

// Message box styles and answers.
#define MB_OK 0x0000
#define MB_OKCANCEL 0x0001
#define MB_RETRYCANCEL 0x0002
#define MB_ABORTRETRYIGNORE 0x0003
#define MB_YESNO 0x0004
#define MB_YESNOCANCEL 0x0005
#define MB_CANCEL 0x0006
#define MB_ENTER 0x0007
#define MB_ENTERCANCEL 0x0008
#define MB_NOICON 0x0000
#define MB_ICONQUESTION 0x0010
#define MB_ICONEXCLAMATION 0x0020
#define MB_WARNING MB_ICONEXCLAMATION
#define MB_ICONASTERISK 0x0030
#define MB_INFORMATION MB_ICONASTERISK
#define MB_ICONHAND 0x0040
#define MB_ERROR MB_ICONHAND
#define MB_APPLMODAL 0x0000
#define MB_SYSTEMMODAL 0x1000
#define MB_MOVEABLE 0x4000
#define MBID_OK 1
#define MBID_CANCEL 2
#define MBID_ABORT 3
#define MBID_RETRY 4
#define MBID_IGNORE 5
#define MBID_YES 6
#define MBID_NO 7
#define MBID_HELP 8
#define MBID_ENTER 9
#define MBID_ERROR 0xFFFF

#define WA_WARNING 0
#define WA_NOTE 1
#define WA_ERROR 2

#define HWND_DESKTOP ((HWND)1)

// ---- memory objects -------------------------------------------------------
// The block comes committed and zero-filled.
PMAPI APIRET DosAllocMem(void **ppb, ULONG cb, ULONG flags);
PMAPI APIRET DosFreeMem(void *pb);
// Largest single object the layer hands out (default 2 GiB); tests and
// fuzzers lower it to see the out-of-memory paths.
PMAPI void pmSetAllocLimit(size_t bytes);

// ---- mutex semaphores -----------------------------------------------------
// Names are the platform's "\SEM32\..." form; named mutexes are shared by
// all processes of the user.
PMAPI APIRET DosCreateMutexSem(PCSZ name, HMTX *phmtx, ULONG attr, BOOL32 state);
PMAPI APIRET DosOpenMutexSem(PCSZ name, HMTX *phmtx);
PMAPI APIRET DosCloseMutexSem(HMTX hmtx);
PMAPI APIRET DosRequestMutexSem(HMTX hmtx, ULONG timeout);
PMAPI APIRET DosReleaseMutexSem(HMTX hmtx);
PMAPI APIRET DosQueryMutexSem(HMTX hmtx, PID *ppid, TID *ptid, ULONG *pulCount);

// ---- threads --------------------------------------------------------------
typedef void (*PFNTHREAD)(void *arg);
// cbStack is the original 32-bit figure; the layer gives the thread at
// least 1 MiB.
PMAPI APIRET DosCreateThread(TID *ptid, PFNTHREAD pfn, void *arg, ULONG flags, ULONG cbStack);
PMAPI APIRET DosWaitThread(TID *ptid, ULONG option);
PMAPI TID pmCurrentThread(void);
PMAPI APIRET DosSleep(ULONG msec);
PMAPI APIRET DosBeep(ULONG freq, ULONG dur);

// ---- anchor blocks, queues, windows --------------------------------------
PMAPI HAB WinInitialize(ULONG options);
PMAPI BOOL WinTerminate(HAB hab);
PMAPI HMQ WinCreateMsgQueue(HAB hab, LONG cmsg);
PMAPI BOOL WinDestroyMsgQueue(HMQ hmq);
PMAPI BOOL WinPostMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
PMAPI MRESULT WinSendMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
PMAPI BOOL WinSetWindowText(HWND hwnd, PCSZ text);
PMAPI LONG WinQueryWindowText(HWND hwnd, LONG cch, char *buf);
PMAPI ULONG WinStartTimer(HAB hab, HWND hwnd, ULONG id, ULONG ms);
PMAPI BOOL WinStopTimer(HAB hab, HWND hwnd, ULONG id);
PMAPI BOOL WinAlarm(HWND hwndDesktop, ULONG style);
PMAPI ULONG WinMessageBox(HWND parent, HWND owner, PCSZ text, PCSZ caption, USHORT id, ULONG style);

// What the Qt half provides. Any member may be null.
typedef struct _PmWindowBackend {
  BOOL (*postMsg)(HWND, ULONG, MPARAM, MPARAM);
  MRESULT (*sendMsg)(HWND, ULONG, MPARAM, MPARAM);
  BOOL (*setWindowText)(HWND, PCSZ);
  LONG (*queryWindowText)(HWND, LONG, char *);
  ULONG (*startTimer)(HAB, HWND, ULONG, ULONG);
  BOOL (*stopTimer)(HAB, HWND, ULONG);
  BOOL (*alarm)(HWND, ULONG);
  ULONG (*messageBox)(HWND, HWND, PCSZ, PCSZ, USHORT, ULONG);
  // True on a thread that owns windows: its waits must keep handling what
  // other threads send to it.
  BOOL (*isWindowThread)(void);
  // Handles pending sent messages of the calling window thread.
  void (*pump)(void);
  // ---- added with the window layer ----
  // Called by DosLoadModule/DosFreeModule so the window half can drop what
  // it built from a module's resources.
  void (*moduleFreed)(HMODULE);
} PmWindowBackend;
PMAPI void pmSetWindowBackend(const PmWindowBackend *backend);
PMAPI const PmWindowBackend *pmWindowBackend(void);

// Tests answer message boxes with a responder; it sees every box first.
typedef ULONG (*PmMsgBoxResponder)(PCSZ text, PCSZ caption, ULONG style, void *ctx);
PMAPI void pmSetMessageBoxResponder(PmMsgBoxResponder fn, void *ctx);

// ---- string resources -----------------------------------------------------
typedef struct _PmStringRes {
  ULONG id;
  const char *text;  // UTF-8
} PmStringRes;
// A module's string table; module 0 is the program itself.
PMAPI void pmRegisterStrings(HMODULE hmod, const PmStringRes *table, size_t count);
PMAPI LONG WinLoadString(HAB hab, HMODULE hmod, ULONG id, LONG cchMax, char *buf);


// ---- modules ----------------------------------------------------------------
// A module name without '/' is looked up as lib<name>.so (lower case) beside
// the running program, then on the loader's path. A module that exports
// pmModuleResourceTable() has its resources registered under its handle.
#define ERROR_FILE_NOT_FOUND 2
#define ERROR_MOD_NOT_FOUND 126
#define ERROR_PROC_NOT_FOUND 127
typedef void (*PFN)(void);
PMAPI APIRET DosLoadModule(char *pszFailName, ULONG cbName, PCSZ pszModName, HMODULE *phmod);
PMAPI APIRET DosQueryProcAddr(HMODULE hmod, ULONG ordinal, PCSZ pszName, PFN *ppfn);
PMAPI APIRET DosFreeModule(HMODULE hmod);
// Full path of the running program ("" when it cannot be found).
PMAPI const char *pmProgramPath(void);

// ---- resources ----------------------------------------------------------------
// A module's resources in a form of our own, compiled into the module.
// Menu items form a flat list in display order; level 0 is the top.
#define MIS_TEXT 0x0001
#define MIS_SEPARATOR 0x0004
#define MIS_SUBMENU 0x0010
#define MIA_CHECKED 0x2000
#define MIA_DISABLED 0x4000
typedef struct _PmMenuItemRes {
  USHORT level;
  USHORT style;  // MIS_*
  USHORT attr;   // MIA_*
  USHORT id;
  const char *text;  // "~" marks the mnemonic, a tab the shortcut text
} PmMenuItemRes;
typedef struct _PmMenuRes {
  ULONG id;
  const PmMenuItemRes *items;
  size_t count;
} PmMenuRes;

#define AF_CHAR 0x0001
#define AF_VIRTUALKEY 0x0002
#define AF_SHIFT 0x0008
#define AF_CONTROL 0x0010
#define AF_ALT 0x0020
// Virtual keys used by accelerators.
#define VK_SHIFT 0x09
#define VK_PAGEUP 0x11
#define VK_PAGEDOWN 0x12
#define VK_END 0x13
#define VK_HOME 0x14
#define VK_LEFT 0x15
#define VK_UP 0x16
#define VK_RIGHT 0x17
#define VK_DOWN 0x18
#define VK_INSERT 0x1A
#define VK_DELETE 0x1B
#define VK_SPACE 0x10
#define VK_BACKSPACE 0x05
#define VK_TAB 0x06
#define VK_NEWLINE 0x08
#define VK_ESC 0x0F
#define VK_ENTER 0x1E
#define VK_F1 0x20
#define VK_F3 0x22
typedef struct _PmAccelRes {
  USHORT fs;   // AF_*
  USHORT key;  // a character for AF_CHAR, else a VK_ value
  USHORT cmd;
} PmAccelRes;
typedef struct _PmAccelTableRes {
  ULONG id;
  const PmAccelRes *entries;
  size_t count;
} PmAccelTableRes;

// A bitmap (or icon) resource: an OS/2 2.0 bitmap file image, given
// directly or made on first use.
typedef struct _PmBitmapRes {
  ULONG id;
  const unsigned char *data;
  size_t size;
  const unsigned char *(*make)(size_t *size);
} PmBitmapRes;

// Dialog templates belong to the dialog engine; the registry only keeps
// them by id.
typedef struct _PmDialogRes {
  ULONG id;
  const void *tmpl;
} PmDialogRes;

typedef struct _PmResources {
  const PmStringRes *strings;
  size_t nStrings;
  const PmMenuRes *menus;
  size_t nMenus;
  const PmAccelTableRes *accels;
  size_t nAccels;
  const PmBitmapRes *bitmaps;  // bitmaps and icons share one id space
  size_t nBitmaps;
  const PmDialogRes *dialogs;
  size_t nDialogs;
} PmResources;
// Module 0 is the program itself.
PMAPI void pmRegisterResources(HMODULE hmod, const PmResources *res);
PMAPI const PmResources *pmModuleResources(HMODULE hmod);
PMAPI const PmMenuRes *pmFindMenu(HMODULE hmod, ULONG id);
PMAPI const PmAccelTableRes *pmFindAccel(HMODULE hmod, ULONG id);
PMAPI const PmBitmapRes *pmFindBitmap(HMODULE hmod, ULONG id);
PMAPI const unsigned char *pmBitmapData(HMODULE hmod, ULONG id, size_t *size);
PMAPI const void *pmFindDialog(HMODULE hmod, ULONG id);
// What a module exports so that DosLoadModule registers its resources.
typedef const PmResources *(*PFN_PMRESOURCES)(void);

// ---- profiles -------------------------------------------------------------------
// A profile is a readable text file: "[application]" lines, then
// "key = "text"" for strings and "key = 01 02 ..." (hex bytes) for data.
// A write changes only its key's line (or adds one to its application's
// section) and keeps every other byte of the file; it replaces the file at
// once (a new file beside it, synced, renamed over it; through symbolic
// links to their target, with its permissions), re-reading it first so that
// others' changes stay. A file that cannot be read, or is over 16 MB, is
// never written: stderr is told once, queries find what could be read and
// writes fail. pmprf.cpp tells how damaged lines read.
typedef LHANDLE HINI;
#define HINI_USERPROFILE ((HINI)-1)
PMAPI HINI PrfOpenProfile(HAB hab, PCSZ pszFileName);
PMAPI BOOL PrfCloseProfile(HINI hini);
// Returns the length copied including the terminating zero.
PMAPI ULONG PrfQueryProfileString(HINI hini, PCSZ app, PCSZ key, PCSZ def, void *buf, ULONG cchBuf);
// True when the key exists and all of its value fitted; *pcb = bytes copied.
PMAPI BOOL PrfQueryProfileData(HINI hini, PCSZ app, PCSZ key, void *buf, ULONG *pcb);
PMAPI BOOL PrfQueryProfileSize(HINI hini, PCSZ app, PCSZ key, ULONG *pcb);
PMAPI BOOL PrfWriteProfileString(HINI hini, PCSZ app, PCSZ key, PCSZ text);  // text null: delete the key
PMAPI BOOL PrfWriteProfileData(HINI hini, PCSZ app, PCSZ key, const void *data, ULONG cb);

// ---- task list -------------------------------------------------------------------
// There is no switch list here: each running program that has a task-list
// entry holds a lock file in the user's runtime directory, which records its
// title. Counting live entries replaces walking the switch list.
PMAPI ULONG pmAddSwitchEntry(PCSZ title);        // returns an entry id, 0 on failure
PMAPI void pmChangeSwitchEntry(ULONG entry, PCSZ title);
PMAPI void pmRemoveSwitchEntry(ULONG entry);
// Entries of live programs (this one included) whose title contains text.
PMAPI ULONG pmCountSwitchEntries(PCSZ text);


// The layer's fixed 256-entry system palette (0x00RRGGBB): the 16 standard
// colours, a 6x6x6 cube and 24 greys. A true-colour display reports these
// as its real colours; the windowless program uses them too.
PMAPI ULONG pmSystemColour(LONG index);
#endif
