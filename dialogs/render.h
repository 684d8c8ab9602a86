// The Rendering Options dialog of VUMEXDLG (dialog 395).
#ifndef RENDER_H
#define RENDER_H

#include "pmdlg.h"
#include "vumexdlg.h"

#define DLG_RENDER 395

// Creation data; the caller's record, written back on OK and Redraw.
typedef struct _RenderDlg {
  USHORT cb;
  SHORT depth;   // 0 = 256 colours, 1 = 32k, 2 = 16M
  SHORT dither;  // 0 = none, 1 = ordered, 2 = error diffusion
  ULONG systemColor;
  ULONG canRedraw;
  HWND hwndOwner;
} RenderDlg;

// Dismiss codes besides DID_CANCEL's 0.
#define RENDER_OK 1
#define RENDER_REDRAW 2

DLGAPI MRESULT dlgProcRender(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
// Check marks and enabled states for a colour depth, from the record.
DLGAPI void renderCtrlEnable(HWND hwnd, SHORT depth, const RenderDlg *rec);

extern const PmDlgTemplate RenderTemplate;

#endif
