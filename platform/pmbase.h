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

#endif
