// The windowed half of our layer for the original platform's services, on
// Qt 6 Widgets: window classes and procedures, frame windows, message
// queues, timers, menus, accelerators, scroll bars, presentation spaces,
// bitmaps and palettes, message boxes. Coordinates are the original
// platform's: origin at the lower left, y upward; they are converted to
// Qt's only inside this layer. See README.md beside this file.
#ifndef PMWIN_H
#define PMWIN_H

#include "pmbase.h"

typedef LHANDLE HDC, HPAL, HACCEL;
typedef MRESULT (*PFNWP)(HWND, ULONG, MPARAM, MPARAM);

typedef struct _RECTL {
  LONG xLeft, yBottom, xRight, yTop;
} RECTL;
typedef struct _SIZEL {
  LONG cx, cy;
} SIZEL;
typedef struct _QMSG {
  HWND hwnd;
  ULONG msg;
  MPARAM mp1, mp2;
  ULONG time;
  POINTL ptl;
  ULONG reserved;
} QMSG;

#pragma pack(push, 1)
typedef struct _BITMAPINFOHEADER2 {
  ULONG cbFix;
  ULONG cx, cy;
  USHORT cPlanes, cBitCount;
  ULONG ulCompression, cbImage, cxResolution, cyResolution, cclrUsed, cclrImportant;
  USHORT usUnits, usReserved, usRecording, usRendering;
  ULONG cSize1, cSize2, ulColorEncoding, ulIdentifier;
} BITMAPINFOHEADER2;
typedef struct _BITMAPINFO2 {
  BITMAPINFOHEADER2 hdr;
  RGB2 argbColor[1];
} BITMAPINFO2;
typedef struct _BITMAPFILEHEADER2 {
  USHORT usType;
  ULONG cbSize;
  SHORT xHotspot, yHotspot;
  ULONG offBits;
  BITMAPINFOHEADER2 bmp2;
} BITMAPFILEHEADER2;
#pragma pack(pop)
static_assert(sizeof(BITMAPINFOHEADER2) == 64, "OS/2 2.0 information header");
static_assert(sizeof(BITMAPFILEHEADER2) == 78, "OS/2 2.0 file header");

// ---- messages -----------------------------------------------------------------
#define WM_ENABLE 0x0004
#define WM_SHOW 0x0005
#define WM_MOVE 0x0006
#define WM_ACTIVATE 0x000D
#define WM_SETFOCUS 0x000F
#define WM_SYSCOMMAND 0x0021
#define WM_CONTROL 0x0030
#define WM_VSCROLL 0x0031
#define WM_HSCROLL 0x0032
#define WM_INITMENU 0x0033
#define WM_MENUSELECT 0x0034
#define WM_MENUEND 0x0035
#define WM_INITDLG 0x003B
#define WM_ERASEBACKGROUND 0x004F
#define WM_REALIZEPALETTE 0x0067
#define WM_MOUSEMOVE 0x0070
#define WM_BUTTON1DOWN 0x0071
#define WM_BUTTON1UP 0x0072
#define WM_BUTTON1DBLCLK 0x0073
#define WM_BUTTON2DOWN 0x0074
#define WM_BUTTON2UP 0x0075
#define WM_BUTTON2DBLCLK 0x0076
#define WM_CHAR 0x007A
#define WM_BUTTON1CLICK 0x0411
#define WM_BUTTON2CLICK 0x0414
// The mouse's back and forward buttons (Qt's BackButton, ForwardButton).
#define WM_XBUTTON1DOWN 0x0420
#define WM_XBUTTON2DOWN 0x0421
// The layer's own: the wheel, to the window under the pointer (over a
// frame's scroll bars, to its client). mp1: the vertical and horizontal
// turns in eighths of a degree (120 a notch; up and left positive); mp2:
// the KC_ keys held, and the desktop's lines a notch.
#define WM_MOUSEWHEEL 0x0FE0
#define KC_SHIFT 0x0008
#define KC_CTRL 0x0010
#define KC_ALT 0x0020

// WM_COMMAND sources (low half of mp2).
#define CMDSRC_PUSHBUTTON 1
#define CMDSRC_MENU 2
#define CMDSRC_ACCELERATOR 3
#define CMDSRC_OTHER 0

// Menus.
#define MM_INSERTITEM 0x0180
#define MM_QUERYITEMCOUNT 0x0184
#define MM_QUERYITEMTEXT 0x018B
#define MM_SETITEMTEXT 0x018E
#define MM_QUERYITEMATTR 0x0191
#define MM_SETITEMATTR 0x0192
#define MIT_NONE ((USHORT)-1)

// Scroll bars.
#define SBM_SETSCROLLBAR 0x01A0
#define SBM_SETPOS 0x01A1
#define SBM_QUERYPOS 0x01A2
#define SBM_QUERYRANGE 0x01A3
#define SBM_SETTHUMBSIZE 0x01A6
#define SB_LINEUP 1
#define SB_LINEDOWN 2
#define SB_LINELEFT 1
#define SB_LINERIGHT 2
#define SB_PAGEUP 3
#define SB_PAGEDOWN 4
#define SB_PAGELEFT 3
#define SB_PAGERIGHT 4
#define SB_SLIDERTRACK 5
#define SB_SLIDERPOSITION 6
#define SB_ENDSCROLL 7
#define SBS_HORZ 0x0000
#define SBS_VERT 0x0001
#define SBS_AUTOSIZE 0x2000

// Window styles and frame creation flags.
#define WS_VISIBLE 0x80000000u
#define WS_DISABLED 0x40000000u
#define CS_SIZEREDRAW 0x00000004u
#define FCF_TITLEBAR 0x00000001u
#define FCF_SYSMENU 0x00000002u
#define FCF_MENU 0x00000004u
#define FCF_SIZEBORDER 0x00000008u
#define FCF_MINBUTTON 0x00000010u
#define FCF_MAXBUTTON 0x00000020u
#define FCF_MINMAX (FCF_MINBUTTON | FCF_MAXBUTTON)
#define FCF_VERTSCROLL 0x00000040u
#define FCF_HORZSCROLL 0x00000080u
#define FCF_DLGBORDER 0x00000100u
#define FCF_BORDER 0x00000200u
#define FCF_SHELLPOSITION 0x00000400u
#define FCF_TASKLIST 0x00000800u
#define FCF_ICON 0x00004000u
#define FCF_ACCELTABLE 0x00008000u
#define FCF_AUTOICON 0x40000000u

// Frame control ids.
#define FID_SYSMENU 0x8002
#define FID_TITLEBAR 0x8003
#define FID_MINMAX 0x8004
#define FID_MENU 0x8005
#define FID_VERTSCROLL 0x8006
#define FID_HORZSCROLL 0x8007
#define FID_CLIENT 0x8008

// Window positioning.
#define SWP_SIZE 0x0001
#define SWP_MOVE 0x0002
#define SWP_ZORDER 0x0004
#define SWP_SHOW 0x0008
#define SWP_HIDE 0x0010
#define SWP_ACTIVATE 0x0080
#define SWP_MAXIMIZE 0x0800
#define SWP_MINIMIZE 0x0400
#define SWP_RESTORE 0x1000
#define HWND_TOP ((HWND)3)
#define HWND_BOTTOM ((HWND)4)
#define HWND_OBJECT ((HWND)2)

// WinQueryWindow.
#define QW_NEXT 0
#define QW_PREV 1
#define QW_TOP 2
#define QW_BOTTOM 3
#define QW_OWNER 4
#define QW_PARENT 5
// Window words.
#define QWL_USER 0
#define QWL_STYLE (-2)
#define QWS_ID (-1)

// System values.
#define SV_CXSCREEN 20
#define SV_CYSCREEN 21
#define SV_CXVSCROLL 22
#define SV_CYHSCROLL 23
#define SV_CYTITLEBAR 30
#define SV_CYMENU 36

// WinPopupMenu.
#define PU_POSITIONONITEM 0x0001
#define PU_HCONSTRAIN 0x0002
#define PU_VCONSTRAIN 0x0004
#define PU_NONE 0x0000
#define PU_MOUSEBUTTON1DOWN 0x0008
#define PU_MOUSEBUTTON1 0x0040
#define PU_MOUSEBUTTON2 0x0080
#define PU_KEYBOARD 0x0200
#define PU_SELECTITEM 0x0400

// Graphics.
#define PU_PELS 0x0008
#define GPIT_MICRO 0x1000
#define GPIA_ASSOC 0x4000
#define CBM_INIT 0x0004
#define DBM_NORMAL 0x0000
#define DBM_STRETCH 0x0004
#define LCOL_PURECOLOR 0x0004
#define LCOLF_CONSECRGB 2
#define CAPS_COLORS 14
#define CAPS_COLOR_BITCOUNT 11
#define HBM_ERROR ((HBITMAP)-1)
#define PMERR_BITMAP_IS_SELECTED 0x2032
#define CLR_BACKGROUND 0
#define CLR_NEUTRAL 1
#define SYSCLR_WINDOW (-5)

// ---- anchor blocks and the message loop ----------------------------------
// The first WinInitialize on a thread that owns no windows yet makes the
// application object; that thread becomes the window thread.
PMAPI BOOL WinGetMsg(HAB hab, QMSG *pqmsg, HWND hwndFilter, ULONG first, ULONG last);
PMAPI MRESULT WinDispatchMsg(HAB hab, QMSG *pqmsg);
PMAPI BOOL WinPeekMsg(HAB hab, QMSG *pqmsg, HWND hwndFilter, ULONG first, ULONG last, ULONG fl);
PMAPI BOOL WinPostQueueMsg(HMQ hmq, ULONG msg, MPARAM mp1, MPARAM mp2);
PMAPI HAB WinQueryAnchorBlock(HWND hwnd);
#define PM_REMOVE 1
#define PM_NOREMOVE 0

// ---- window classes and windows ------------------------------------------
PMAPI BOOL WinRegisterClass(HAB hab, PCSZ className, PFNWP proc, ULONG style, ULONG cbWindowData);
PMAPI MRESULT WinDefWindowProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
// The procedure a window of a built-in class gets by default (frame, menu,
// scroll bar); subclassing procedures call what WinSubclassWindow returned.
PMAPI PFNWP WinSubclassWindow(HWND hwnd, PFNWP proc);
PMAPI HWND WinCreateWindow(HWND parent, PCSZ className, PCSZ text, ULONG style, LONG x, LONG y, LONG cx, LONG cy,
                           HWND owner, HWND behind, ULONG id, void *ctlData, void *presParams);
PMAPI HWND WinCreateStdWindow(HWND parent, ULONG style, ULONG *pflCreate, PCSZ clientClass, PCSZ title,
                              ULONG clientStyle, HMODULE hmod, ULONG idResources, HWND *phwndClient);
PMAPI BOOL WinDestroyWindow(HWND hwnd);
PMAPI BOOL WinIsWindow(HAB hab, HWND hwnd);
PMAPI HWND WinWindowFromID(HWND parent, ULONG id);
PMAPI HWND WinQueryWindow(HWND hwnd, LONG cmd);
PMAPI BOOL WinSetOwner(HWND hwnd, HWND owner);
PMAPI ULONG WinQueryWindowULong(HWND hwnd, LONG index);
PMAPI BOOL WinSetWindowULong(HWND hwnd, LONG index, ULONG value);
PMAPI void *WinQueryWindowPtr(HWND hwnd, LONG index);
PMAPI BOOL WinSetWindowPtr(HWND hwnd, LONG index, void *p);
PMAPI USHORT WinQueryWindowUShort(HWND hwnd, LONG index);
PMAPI BOOL WinSetWindowBits(HWND hwnd, LONG index, ULONG data, ULONG mask);
PMAPI BOOL WinShowWindow(HWND hwnd, BOOL show);
PMAPI BOOL WinIsWindowVisible(HWND hwnd);
PMAPI BOOL WinEnableWindow(HWND hwnd, BOOL enable);
PMAPI BOOL WinIsWindowEnabled(HWND hwnd);
PMAPI BOOL WinSetActiveWindow(HWND desktop, HWND hwnd);
PMAPI BOOL WinSetFocus(HWND desktop, HWND hwnd);
PMAPI HWND WinQueryFocus(HWND desktop);
PMAPI BOOL WinInvalidateRect(HWND hwnd, const RECTL *prcl, BOOL includeChildren);
PMAPI BOOL WinUpdateWindow(HWND hwnd);
PMAPI HWND WinQueryDesktopWindow(HAB hab, HDC hdc);
PMAPI HWND WinQueryObjectWindow(HWND desktop);

// ---- positions, in the original coordinates --------------------------------
PMAPI BOOL WinQueryWindowPos(HWND hwnd, SWP *pswp);
PMAPI BOOL WinSetWindowPos(HWND hwnd, HWND behind, LONG x, LONG y, LONG cx, LONG cy, ULONG fl);
PMAPI BOOL WinQueryWindowRect(HWND hwnd, RECTL *prcl);
// fClient TRUE: prcl is a client rectangle and becomes the frame's.
PMAPI BOOL WinCalcFrameRect(HWND frame, RECTL *prcl, BOOL fClient);
// A frame over the whole screen, without decorations, menu bar and scroll
// bars (the client takes it all), or back; its maximised state is kept.
PMAPI BOOL pmSetFullScreen(HWND frame, BOOL on);
PMAPI BOOL pmIsFullScreen(HWND frame);
PMAPI LONG WinQuerySysValue(HWND desktop, LONG index);
PMAPI BOOL WinQueryPointerPos(HWND desktop, POINTL *pptl);
PMAPI BOOL WinMapDlgPoints(HWND dlg, POINTL *prgptl, ULONG count, BOOL fCalcWindowCoords);
PMAPI BOOL WinMapWindowPoints(HWND from, HWND to, POINTL *prgptl, LONG count);

// ---- menus and accelerators -------------------------------------------------
PMAPI HWND WinLoadMenu(HWND owner, HMODULE hmod, ULONG id);
PMAPI BOOL WinPopupMenu(HWND parent, HWND owner, HWND menu, LONG x, LONG y, LONG idItem, ULONG fs);
PMAPI HACCEL WinLoadAccelTable(HAB hab, HMODULE hmod, ULONG id);
PMAPI BOOL WinSetAccelTable(HAB hab, HACCEL haccel, HWND frame);

// ---- painting and graphics ----------------------------------------------------
PMAPI HDC WinOpenWindowDC(HWND hwnd);
PMAPI HPS GpiCreatePS(HAB hab, HDC hdc, SIZEL *psizl, ULONG options);
PMAPI BOOL GpiDestroyPS(HPS hps);
PMAPI HPS WinGetPS(HWND hwnd);
PMAPI BOOL WinReleasePS(HPS hps);
PMAPI HPS WinBeginPaint(HWND hwnd, HPS hps, RECTL *prclPaint);
PMAPI BOOL WinEndPaint(HPS hps);
PMAPI BOOL WinFillRect(HPS hps, const RECTL *prcl, LONG color);
// Bitmaps from an OS/2 2.0 information header and bits: 1, 4, 8 or 24 bits
// per pixel, rows bottom first, each padded to 4 bytes, palette of RGB2.
PMAPI HBITMAP GpiCreateBitmap(HPS hps, const BITMAPINFOHEADER2 *pbmih, ULONG options, const BYTE *bits,
                              const BITMAPINFO2 *pbmi);
PMAPI BOOL GpiDeleteBitmap(HBITMAP hbm);
PMAPI HBITMAP GpiSetBitmap(HPS hps, HBITMAP hbm);
PMAPI HBITMAP GpiLoadBitmap(HPS hps, HMODULE hmod, ULONG id, LONG cx, LONG cy);
PMAPI BOOL GpiQueryBitmapInfoHeader(HBITMAP hbm, BITMAPINFOHEADER2 *pbmih);
// Reads rows of the bitmap back in the layout of pbmi (8 or 24 bits).
PMAPI LONG GpiQueryBitmapBits(HPS hps, LONG scanStart, LONG scans, BYTE *buffer, BITMAPINFO2 *pbmi);
// Draws the source rectangle (bitmap coordinates, bottom row 0) with its
// lower-left corner at the point, unscaled; with DBM_STRETCH pptlDst is a
// RECTL the source is stretched to: pixel-exact for whole multiples, else
// filtered.
PMAPI BOOL WinDrawBitmap(HPS hpsDst, HBITMAP hbm, const RECTL *pwrcSrc, const POINTL *pptlDst, LONG clrFore,
                         LONG clrBack, ULONG fl);
PMAPI HPAL GpiCreatePalette(HAB hab, ULONG options, ULONG format, ULONG count, const ULONG *table);
PMAPI BOOL GpiDeletePalette(HPAL hpal);
PMAPI HPAL GpiSelectPalette(HPS hps, HPAL hpal);
PMAPI HPAL GpiQueryPalette(HPS hps);
PMAPI LONG WinRealizePalette(HWND hwnd, HPS hps, ULONG *pcclr);
PMAPI LONG GpiQueryRealColors(HPS hps, ULONG options, LONG start, LONG count, LONG *colors);
PMAPI BOOL DevQueryCaps(HDC hdc, LONG start, LONG count, LONG *values);
PMAPI ULONG WinGetLastError(HAB hab);

// ---- switch list ----------------------------------------------------------------
// Entries of live programs whose title contains text (see pmCountSwitchEntries).
PMAPI ULONG WinQuerySwitchCount(PCSZ text);

// ---- direct manipulation (drag and drop) ---------------------------------------
// The desktop offers files as URLs; a window that asks for drops gets them as
// drag items with the file rendering mechanism. DM_DRAGOVER (mp1 the drag
// information) is answered with a DOR_ value in the low half and a DO_ value
// in the high half; DM_DROP (mp1 the same) hands the items over.
#define DM_DRAGOVER 0x032E
#define DM_DROP 0x032F
#define DM_ENDCONVERSATION 0x0334
#define DOR_NODROP 0     // not now: asked again as the pointer moves
#define DOR_DROP 1
#define DOR_NEVERDROP 2  // not this drag: not asked again until it leaves
#define DO_COPY 0x0010
#define DMFL_TARGETSUCCESSFUL 0x0001

typedef struct _DRAGITEM {
  HWND hwndItem;
  ULONG ulItemID;
  char rmf[260];        // rendering mechanism and format
  char container[260];  // the directory, ending with '/'
  char source[260];     // the file's name
} DRAGITEM;

typedef struct _DRAGINFO {
  HWND hwndSource;
  ULONG cditem;
  DRAGITEM *items;
} DRAGINFO;

// Lets things be dragged onto the window (and the text area of a scrolling
// control): its procedure gets DM_DRAGOVER and DM_DROP.
PMAPI BOOL pmAcceptDrops(HWND hwnd);
// The full name of a file item (container and source) into out; FALSE for
// other items and for names that do not fit, which would name another file.
PMAPI BOOL pmDragItemFileName(const DRAGITEM *item, char *out, ULONG size);
// Tells the source that the target has finished with every item.
PMAPI void pmEndDragConversations(const DRAGINFO *info);

// ---- for tests and tools ---------------------------------------------------------
// The client's pixels as drawn now: w*h*3 bytes R G B, top row first.
PMAPI BOOL pmGrabWindow(HWND hwnd, LONG *pw, LONG *ph, unsigned char **ppx);
PMAPI void pmFreeGrab(unsigned char *px);
// Runs pending window-thread work (posted and sent messages, Qt events).
PMAPI void pmProcessEvents(void);
// The text of a menu item (with its "~"), or "" when there is none.
PMAPI LONG pmQueryMenuItemText(HWND menu, USHORT id, LONG cch, char *buf);
// Delivers what a menu item or accelerator would: the command to its owner.
PMAPI BOOL pmActivateMenuItem(HWND menu, USHORT id);
PMAPI BOOL pmPressAccelerator(HWND frame, USHORT fs, USHORT key);
// The screen size the layer uses (for tests without a real screen).
PMAPI void pmSetScreenSize(LONG cx, LONG cy);

#endif
