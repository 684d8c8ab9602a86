// The text viewer of VUMEXDLG (dialog 394): a picture's comment or a
// document, in a modeless window of its own.
#ifndef TEXTVIEW_H
#define TEXTVIEW_H

#include "vumexdlg.h"

#define DLG_TEXTVIEW 394
#define TV_TITLE 1000
#define TV_MLE 1001
#define TV_OPEN 1002
#define TV_ALL 1003

// Longest part of a document that is shown.
#define TV_MAXTEXT 32767

DLGAPI MRESULT dlgProcTextview(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
// The viewer for a handle that is the viewer or its text area.
DLGAPI HWND textViewFrame(HWND hwnd);
// Loads a document into a viewer; 1 on success, 0 on failure.
DLGAPI int textViewLoad(const char *name, HWND viewer, TextViewDlg *rec);

// The viewer's template, for the module's resource table.
extern const PmDialogRes TextViewDialogs[1];

#endif
