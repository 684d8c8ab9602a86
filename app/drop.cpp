// Drag and drop on the main window: the window procedure judges the drag
// items the window layer makes of the desktop's files.
#include "drop.h"

#include "slide.h"
#include "vumexwin.h"

// Judges dragged files and opens those that are pictures. checkDragItem looks at the first item
// only, while getDropItem tests each one and goes by the number accepted: one is loaded, several
// become the new slide show and none leaves things as they are.
int checkDragItem(DRAGINFO *info) {
  if (!info || info->cditem == 0 || !info->items) return 0;
  char name[260];
  if (!pmDragItemFileName(&info->items[0], name, sizeof name)) return 0;
  mystrlcpy(FilenameOpen, name, sizeof FilenameOpen);
  return checkFiletype(FilenameOpen) != FT_NONE;
}

void getDropItem(DRAGINFO *info) {
  SlideCondit = 0;
  slideShow(SLIDE_TICK);
  if (!info || !info->items) return;
  ULONG n = info->cditem;
  char **list = (char **)mymalloc(((size_t)n + 1) * 264);
  if (!list) {
    errorMes(MES_NO_MEMORY, nullptr);
    return;
  }
  char *names = (char *)(list + n + 1);
  ULONG accepted = 0;
  for (ULONG i = 0; i < n; i++) {
    // The slot follows the accepted count, not i, so a refused file's name is overwritten by the
    // next.
    char *slot = names + 260 * (size_t)accepted;
    if (pmDragItemFileName(&info->items[i], slot, 260) && checkFiletype(slot) != FT_NONE) list[accepted++] = slot;
  }
  pmEndDragConversations(info);
  list[accepted] = nullptr;
  if (accepted == 1) {
    mystrlcpy(FilenameOpen, list[0], sizeof FilenameOpen);
    WinSetActiveWindow(HWND_DESKTOP, Hwnd);
    loadfile();
    myfree(list);
  } else if (accepted > 1) {
    myfree(SlideFiles);
    // SlideFiles takes the list over, so unlike the other branches this one does not free it.
    SlideFiles = list;
    WinSetActiveWindow(HWND_DESKTOP, Hwnd);
    slideShow(SLIDE_START);
  } else {
    myfree(list);
  }
}

void dropAttach(HWND client) { pmAcceptDrops(client); }
