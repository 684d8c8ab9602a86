// The slide show: one engine driven by command numbers, on the window thread.
#ifndef SLIDE_H
#define SLIDE_H

#include "slidelist.h"

#define SLIDE_NEXT 1
#define SLIDE_START 2
#define SLIDE_TICK 3
#define SLIDE_JUMP 4
#define SLIDE_LIST 5

extern SlideListDlg DsSL;

void slideShow(int command);
// True while a load runs or a started one has yet to begin; the show then
// starts no load of its own.
bool loadRunning(void);
// The engine's position, the seconds counted for the picture and whether
// the slide timer runs, for the tests.
void slideQuery(SHORT *position, SHORT *elapsed, BOOL *timer);

#endif
