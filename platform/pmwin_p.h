// Inside of the window layer, shared by the layer's own files (controls,
// dialogs). Not for program code.
#ifndef PMWIN_P_H
#define PMWIN_P_H

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "pmwin.h"

class QMenu;
class QMenuBar;
class QScrollBar;
class QAction;
class QShortcut;
class QTimer;
class QWheelEvent;
class QPainter;

namespace pm {

enum Kind { KIND_GENERIC, KIND_FRAME, KIND_MENU, KIND_SCROLLBAR, KIND_CONTROL };

struct MenuItem {
  USHORT id;
  USHORT level;
  USHORT style;
  USHORT attr;
  std::string text;
  QAction *action = nullptr;  // the item, or the submenu's own action
  QMenu *sub = nullptr;       // set for a submenu
};

struct Win {
  HWND h = 0;
  Kind kind = KIND_GENERIC;
  std::string cls;
  PFNWP proc = nullptr;
  HWND parent = 0, owner = 0;
  ULONG id = 0;
  ULONG style = 0;
  std::string text;  // guarded by the window table's lock
  std::vector<ULONG> words;
  QPointer<QWidget> w;
  bool destroying = false;
  // frame
  ULONG switchEntry = 0;
  HACCEL accel = 0;
  std::vector<QShortcut *> shortcuts;
  // menu
  QMenuBar *bar = nullptr;
  QMenu *menu = nullptr;
  std::vector<MenuItem> items;
  // scroll bar
  QScrollBar *sb = nullptr;
  SHORT sbPos = 0, sbFirst = 0, sbLast = 0, sbThumb = 1;
  // the layer's controls keep their state here
  void *ctl = nullptr;
  // Called on the window thread after WinSetWindowText changed the text.
  void (*textSet)(HWND h) = nullptr;
  // top-level windows: the frame corner the program asked for (Qt
  // coordinates) and the decorations assumed then, until the window
  // manager has told the real ones
  QRect wantFrame;
  QMargins placedWith;
  bool settling = false;
  QMargins askedDecorations;  // what the window manager said before mapping
  bool asked = false;
};

// Window records are made, changed and destroyed on the window thread only.
Win *win(HWND h);
HWND newHandle();
void addWin(Win *w);
bool onWindowThread();
// Runs fn on the window thread and waits for it; pumps when already there.
void runOnWindowThread(const std::function<void()> &fn);
// Calls the window's procedure on the window thread.
MRESULT dispatch(HWND h, ULONG msg, MPARAM mp1, MPARAM mp2);
// The widget's paint: the painter in force while WM_PAINT runs.
QPainter *currentPainter(HWND h);
LONG screenHeight();
// Converts between a window's rectangle in the original coordinates
// (relative to its parent) and Qt's.
QRect toQt(HWND parent, LONG x, LONG y, LONG cx, LONG cy);
// Decorations around a top-level window: the window manager's, once it has
// told them, else the last ones seen on any window (none without one).
QMargins decorations(Win *w);
// The window manager's decorations for a window not mapped yet, where it
// can be asked; false when it cannot.
bool askFrameExtents(QWidget *q, QMargins *out);
// Puts a top-level window's frame corner at a point (Qt coordinates) with a
// client area of the given size.
void placeTopLevel(Win *w, const QPoint &frameTopLeft, const QSize &client);
// A Qt image made from an OS/2 2.0 bitmap; null image when unusable.
QImage imageFromOs2(const BITMAPINFOHEADER2 *hdr, const RGB2 *pal, ULONG nPal, const BYTE *bits);
// Hands a wheel event to a window as WM_MOUSEWHEEL.
void sendWheel(HWND h, QWheelEvent *e);
// Makes a built-in class's widget: registered by the layer's own files.
typedef QWidget *(*WidgetFactory)(Win *w, QWidget *parent, void *ctlData);
void registerBuiltinClass(const char *name, PFNWP proc, WidgetFactory make);

// ---- between the window core's own files
// The application object and the queue's dispatcher, made on first use.
void ensureApp();
// How deep dispatches nest: posted messages are dispatched where they
// arrive unless WinGetMsg waits at this depth.
extern int gDispatchDepth;
// A child by its id; 0 when none.
HWND childById(HWND parent, ULONG id);
// The screen, or the size a test set for it.
QRect screenRect();
// Moves a top-level window placed on guessed decorations once the window
// manager has told the real ones.
void settle(Win *w);
// Puts a top-level window's frame (Qt coordinates, decorations included).
void placeFrame(Win *w, const QRect &frame);
// Procedures of the built-in classes #1, #4 and #8.
MRESULT frameProc(HWND h, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT menuProc(HWND h, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT scrollProc(HWND h, ULONG msg, MPARAM mp1, MPARAM mp2);
// A menu window from a resource (a frame's bar or a popup), a frame's
// scroll bar.
HWND buildMenu(HWND parent, HWND owner, const PmMenuRes *res, bool bar, QWidget *pw);
QScrollBar *makeScrollBar(HWND frame, Qt::Orientation o, ULONG id, QWidget *pw);
// Stops the timers of a window being destroyed.
void stopTimers(HWND h);
// The window backend of vumexos, each call in the file of its subsystem.
BOOL bPost(HWND h, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT bSend(HWND h, ULONG msg, MPARAM mp1, MPARAM mp2);
ULONG bStartTimer(HAB, HWND h, ULONG id, ULONG ms);
BOOL bStopTimer(HAB, HWND h, ULONG id);
BOOL bAlarm(HWND, ULONG);
ULONG bMessageBox(HWND, HWND owner, PCSZ text, PCSZ caption, USHORT, ULONG style);
BOOL bIsWindowThread(void);
void bPump(void);

}  // namespace pm

#endif
