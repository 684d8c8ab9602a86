// The program's own dialogs: the file dialog and the information and
// option dialogs.
#ifndef DIALOG_H
#define DIALOG_H

#include "pmdlg.h"
#include "pmfile.h"

// Kinds of file dialog.
#define MYFILE_DOCUMENT 0
#define MYFILE_OPEN 0x100
#define MYFILE_SAVE8 0x200
#define MYFILE_SAVE24 0x201
// The PNG entry's place in either save dialog's Filetypes list.
#define SAVE_TYPE_PNG 2

// Dialog template ids of the program.
#define DLG_LOADOPT 390
#define DLG_MYFILE 393
#define DLG_OTHEROPT 396
#define DLG_INFO 398

// What a caller hands the file dialog; it owns the record. mask points to
// a buffer of at least 10 bytes (FileMask's size).
typedef struct _MyFileDlg {
  USHORT cb;
  ULONG type;
  LONG result;      // 2 while open, 1 when a file was accepted
  SHORT typeIndex;  // position chosen in the Filetypes list, -1 if none
  const char *title;
  char *mask;
  char fullName[CCHMAXPATH];  // in: directory [+ name]; out: the file
} MyFileDlg;

// Eleven entries of 25 bytes and an empty one.

MRESULT dlgProcMyFile(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
// driveTable has PM_MAXDRIVES entries; those past the last drive have an
// empty mount point.
int myFileInit(MyFileDlg *rec, char *directory, char *mask, PMDRIVE *driveTable, HWND hwnd);
int myFileSearchFile(const char *directory, const char *mask, HWND hwnd, int saveMode);
int myFileReturn(MyFileDlg *rec, const char *directory, HWND hwnd);

MRESULT dlgProcInfo(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT dlgProcLoadOpt(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT dlgProcOtherOpt(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

// The file name part of a window title "Vumex - NAME -".
void infoNameFromTitle(const char *title, char *out, size_t size);

// The program's dialog templates, for the resource table.
#define VUMEX_DIALOG_COUNT 7
extern const PmDialogRes VumexDialogs[VUMEX_DIALOG_COUNT];

#endif
