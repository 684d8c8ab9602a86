// The About box of VUMEXDLG (dialog 399) and the images it shows.
#ifndef ABOUT_H
#define ABOUT_H

#include "vumexdlg.h"

#define DLG_ABOUT 399
#define BMP_ABOUT 400
#define ICO_ABOUT 413

// Creation data of the About box.
typedef struct _AboutDlg {
  USHORT cb;
  HWND hwndOwner;
  char version[20];
} AboutDlg;

DLGAPI MRESULT dlgProcAbout(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

// The module's About template and images, for its resource table.
extern const PmDialogRes AboutDialogs[1];
extern const PmBitmapRes AboutBitmaps[2];

#endif
