// Files dropped on the main window: one picture opens, several become a
// slide show. The drag information is the desktop's file list put in the
// shape the window procedure answers.
#ifndef DROP_H
#define DROP_H

#include "pmwin.h"

#define DM_DRAGOVER 0x032E
#define DM_DROP 0x032F
#define DM_ENDCONVERSATION 0x0334
#define DOR_NODROP 0
#define DOR_DROP 1
#define DOR_NEVERDROP 2
#define DO_COPY 0x0010
#define DMFL_TARGETSUCCESSFUL 0x0001

typedef struct _DRAGITEM {
  HWND hwndItem;
  ULONG ulItemID;
  char rmf[260];        // rendering mechanism and format
  char container[260];  // the directory, ending with '/'
  char source[260];     // the file's name
} DRAGITEM;

typedef struct _DRAGINFO {
  HWND hwndSource;
  ULONG cditem;
  DRAGITEM *items;
} DRAGINFO;

// 1 when the first item is a picture file; leaves its name in FilenameOpen.
int checkDragItem(DRAGINFO *info);
// Opens the dropped pictures.
void getDropItem(DRAGINFO *info);
// Lets files from the desktop be dropped on the client window.
void dropAttach(HWND client);

#endif
