// Inside of the dialog engine and its controls.
#ifndef PMDLG_P_H
#define PMDLG_P_H

#include <QImage>

#include <vector>

#include "pmdlg.h"
#include "pmwin_p.h"

namespace pm {

// Controls of a parent in creation order (the order of the template).
std::vector<HWND> controlsOf(HWND parent);
// Sends WM_CONTROL (id, code) with the control as mp2 to its owner.
void notifyOwner(HWND ctl, USHORT code);
// The same with a value of the notification as mp2 (a slider's position).
void notifyOwnerValue(HWND ctl, USHORT code, MPARAM mp2);
// Sends WM_COMMAND for a push button to its owner.
void commandOwner(HWND ctl);
// The image of a pointer handle made by WinLoadPointer; null when none.
QImage pointerImage(HPOINTER p);
// An image resource of a module (bitmap or icon).
QImage resourceImage(HMODULE hmod, ULONG id);
// True while a control changes itself on the program's request, so that
// the widgets' own signals do not report it as the user's action.
extern int gCtlQuiet;
// The module whose dialog is being built: its images are the statics'.
extern HMODULE gDlgModule;
// Classes of the controls; registered once.
void registerControls();

}  // namespace pm

#endif
