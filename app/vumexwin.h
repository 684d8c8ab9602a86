// The windowed half of the program: main window, start-up and settings.
#ifndef VUMEXWIN_H
#define VUMEXWIN_H

#include "pmwin.h"
#include "vumex.h"

// ---- main window ----------------------------------------------------------------
extern HWND HwndVScr, HwndHScr, HwndPopM;
extern LONG CxWin, CyWin, CxScr, CyScr;
extern LONG XVEdge, YVEdge;
extern ULONG FirstPaint;
extern USHORT FlUsingFileDlg;  // open file dialogs
extern char **SlideFiles;      // the slide list
extern HMTX HmtxOpen;          // the start-up mutex
extern ULONG FitLarge;         // pictures larger than the screen open fitted

MRESULT ClientWinProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
void PlaceTheWindow(HWND frame, ULONG copies);
void setScrBars(void);
MRESULT procVScr(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT procHScr(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
// The progress timer's tick: the title from Condition and the counters.
void procProgress(void);
// The frame fitted to a client of CxV x CyV, as a new picture gets it.
void fitFrameToBitmap(void);

// The placement rules on their own. placeRect: W x H is the frame for the
// bitmap, step half its decorations; gives the lower-left corner.
void placeRect(LONG W, LONG H, ULONG copies, LONG *x, LONG *bottom);
// fitRect: the frame needed (cx, cy) with its top-left corner (x, top),
// cut to the screen.
void fitRect(LONG *x, LONG *top, LONG *cx, LONG *cy, ULONG clip);

// ---- start-up and settings -----------------------------------------------------
const char *getOpt(int argc, char **argv);
void initVumex(const char *programPath);
void procQuitDlg(ULONG id, void *record);
// Takes the start-up mutex, waiting for other copies that are starting;
// returns the system's code (0 on success).
APIRET takeStartMutex(void);
// Profile access under the application name TitleVumex.
int profileWrite(const char *key, const void *data, ULONG size);
void saveSettings(void);  // the "Save setting" keys, in order
// The recent files, kept under keys of their own ("Recent1" on).
void recentSave(void);
int vumexMain(int argc, char **argv);
// The same with the program's path given (its profile lies beside it).
int vumexRun(int argc, char **argv, const char *programPath);

// ---- commands ---------------------------------------------------------------------
// Commands of the keys and buttons that step through the pictures.
#define CMD_BROWSE_NEXT 810  // Space: the slide show's next while one runs
#define CMD_BROWSE_PREV 811
#define CMD_BROWSE_FIRST 812
#define CMD_BROWSE_LAST 813
// The desktop's keys: Esc closes the window as Exit does, Ctrl+V pastes as
// Edit > Paste does.
#define CMD_ESCAPE 814
#define CMD_PASTE_KEY 815
// The File menu's recent files: the submenu and its eight items.
#define MENU_RECENT 606
#define CMD_RECENT 670
// The recent files' items show RecentFiles.
void recentMenu(void);
// 1 while the title shows the picture's place in the list being browsed:
// after a picture opened by name, not after a paste or capture.
extern int BrowseShown;
// Opens a picture by its full path as the Open command does; it becomes
// the newest recent file.
int openPicture(const char *path);
// The title of the shown picture, with its place when one is shown.
void showTitle(void);
MRESULT procCommand(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2, HPS hps, HBITMAP hbm, HPAL hpal);
MRESULT procMenu(HWND hwnd, HWND menu, ULONG msg, MPARAM mp1, MPARAM mp2);

// ---- resources ----------------------------------------------------------------------
void vumexRegisterResources(void);

#endif
