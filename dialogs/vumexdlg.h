// VUMEXDLG: the dialog module's exports and the records it shares with the
// program.
#ifndef VUMEXDLG_H
#define VUMEXDLG_H

#include "pmwin.h"

#define DLGAPI extern "C" __attribute__((visibility("default")))

// Places a dialog when it is created. mode non-zero: centred on the
// dialog's owner (reference ignored); 0: its upper-left corner on the
// reference's centre. Kept inside the screen.
DLGAPI BOOL centeringBox(HWND hwndDlg, HWND hwndRef, LONG mode);
// Places a dialog at the mouse pointer.
DLGAPI BOOL ptrPlaceBox(HWND hwndDlg);
// The clamp both use, in the screen's coordinates.
DLGAPI void dlgClampToScreen(LONG *x, LONG *y, LONG cx, LONG cy, LONG cxScreen, LONG cyScreen);

// Creation data of the text viewer (dialog 394).
typedef struct _TextViewDlg {
  USHORT cb;
  HWND hwndMain;
  char *comment;
  char docName[CCHMAXPATH];
  SWP swp;
  LONG backColor;
  void (*pfnErrorMes)(USHORT, const char *);
  PFNWP pfnFileDlg;
} TextViewDlg;

// Creation data of the slide list (dialog 391), shared with the slide show.
typedef struct _SlideListDlg {
  USHORT cb;
  HWND hwndMain;
  HWND hwndList;
  char **files;
  SHORT current;
  LONG stopped;
  LONG paused;
  HPOINTER icons[4];
  HWND hwndFirstButton;
} SlideListDlg;

#endif
