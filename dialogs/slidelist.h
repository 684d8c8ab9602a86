// The slide list of VUMEXDLG (dialog 391): the pictures of the running
// show, the countdown and image buttons for Next, Pause/Continue and Stop.
#ifndef SLIDELIST_H
#define SLIDELIST_H

#include "vumexdlg.h"

#define DLG_SLIDELIST 391
#ifndef WM_QUITDLG
#define WM_QUITDLG (WM_USER + 3)
#endif
#ifndef WM_SLIDESHOW
#define WM_SLIDESHOW (WM_USER + 4)
#endif

DLGAPI MRESULT dlgProcSlidelist(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
// Creates the image buttons; with load set it loads their images and
// creates all three, else only Pause/Continue.
DLGAPI void slideListIconButton(SlideListDlg *rec, LONG load);
DLGAPI void slideListFreeIcon(SlideListDlg *rec);

extern const PmDialogRes SlideListDialogs[1];
extern const PmBitmapRes SlideListIcons[4];

#endif
