// Viewing the display bitmap: zoom, fitting, centring, scrolling by wheel,
// drag and keys, and full screen. The bitmap (CxV x CyV) is never converted
// again here; only its painting and the scroll ranges follow the zoom.
#ifndef VIEW_H
#define VIEW_H

#include "pmwin.h"

// Commands of the viewing keys and menu items.
#define CMD_VIEW_TOP 820
#define CMD_VIEW_BOTTOM 821
#define CMD_ZOOM_IN 822
#define CMD_ZOOM_OUT 823
#define CMD_ZOOM_ONE 824
#define CMD_ZOOM_FIT 825
#define CMD_FULLSCREEN 826
#define CMD_FULLSCREEN_END 827

// Pixels one wheel line scrolls (the desktop says how many lines a notch).
#define WHEEL_LINE_PELS 20
// How far the pointer moves with the button down before a drag pans.
#define DRAG_START_PELS 4

// The painted size of the bitmap at the zoom in force (fitted to the
// client when fitting).
LONG viewCx(void);
LONG viewCy(void);
// The painted picture's lower-left corner in the client: centred on an
// axis where it is smaller than the client, else scrolled.
void viewOrigin(LONG *x, LONG *y);
// The zoom as a fraction (fitting: the painted height over the bitmap's).
void viewZoom(LONG *num, LONG *den);
BOOL viewFitting(void);
BOOL viewFullScreen(void);
// The frame's place as it is outside full screen (in it: as it was).
BOOL viewQueryFrame(SWP *swp);
// The client size a frame fitted to the picture gets.
void viewFrameClient(LONG *cx, LONG *cy);

// A new bitmap: 1:1, or fitted when it is larger than the screen and the
// setting asks for it.
void viewNewPicture(void);
// A step's time to the benchmark's log, when one is asked for.
void paintLog(const char *step);
// Paints the client's picture (and its background in full screen).
void viewPaint(HPS hps, HBITMAP hbm);
// The viewing commands; FALSE for every other.
BOOL viewCommand(HWND hwnd, USHORT cmd);
// Checks the viewing items of the Options menu.
void viewInitMenu(HWND menu, USHORT id);
// WM_BUTTON1DOWN, WM_MOUSEMOVE, WM_BUTTON1UP and WM_MOUSEWHEEL.
void viewMouse(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
// Scrolls by so many painted pixels (right and up positive).
void viewScrollBy(HWND hwnd, LONG right, LONG up);

#endif
