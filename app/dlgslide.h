// The Slideshow dialog (392): the file dialog on the left, the pictures of
// the show on the right, and the interval.
#ifndef DLGSLIDE_H
#define DLGSLIDE_H

#include "dialog.h"

#define DLG_SLIDESHOW 392

typedef struct _SlideDlg {
  USHORT cb;
  MyFileDlg file;
  LONG result;  // 2 while open, 1 after OK
  SHORT count;
  char **files;  // in: the current list; after OK: a new one
  SHORT interval;
} SlideDlg;

extern const PmDlgTemplate SlideDlgTemplate;

MRESULT dlgProcSlideshow(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
// The Slideshow command: the dialog, then the new show.
void cmdSlideshow(void);

#endif
