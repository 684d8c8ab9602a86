// Files dropped on the main window: one picture opens, several become a
// slide show. The drag information comes from the window layer.
#ifndef DROP_H
#define DROP_H

#include "pmwin.h"

// 1 when the first item is a picture file; leaves its name in FilenameOpen.
int checkDragItem(DRAGINFO *info);
// Opens the dropped pictures.
void getDropItem(DRAGINFO *info);
// Lets files from the desktop be dropped on the client window.
void dropAttach(HWND client);

#endif
