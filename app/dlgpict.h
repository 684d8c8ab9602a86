// The Gamma Correction (389) and Size (397) dialogs of the program, and the
// conversion they start.
#ifndef DLGPICT_H
#define DLGPICT_H

#include "pmdlg.h"

#define DLG_GAMMA 389
#define DLG_SIZE 397

MRESULT dlgProcClrEd(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT dlgProcSize(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

// The value as "I.DD", rounded to the nearest hundredth; returns text,
// which holds at least 16 bytes.
char *float2str(float value, char *text);

// Converts the current picture again on a thread of its own, with the
// progress timer running.
void startConversion(void);

extern const PmDlgTemplate GammaDlgTemplate;
extern const PmDlgTemplate SizeDlgTemplate;

#endif
