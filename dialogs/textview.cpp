// The text viewer: a comment or a document in a sizable modeless window.
// Each viewer works on its own copy of the record it was created with and
// hands it back to the main window when it closes. A file dropped on the
// viewer or its text area is shown like an opened one.
#include "textview.h"

#include <stdlib.h>
#include <string.h>

#include "../app/dialog.h"
#include "mesid.h"
#include "pmdlg.h"
#include "vumexlib.h"

// The main window's message for a closing modeless dialog.
#ifndef WM_QUITDLG
#define WM_QUITDLG (WM_USER + 3)
#endif

// ---- template ------------------------------------------------------------------------------
static const PmDlgItem TextViewItems[] = {
    {WC_STATIC, "", TV_TITLE, 10, 180, 340, 8, SS_TEXT | DT_LEFT | DT_VCENTER, 0},
    {WC_MLE, "", TV_MLE, 8, 20, 340, 158, MLS_WORDWRAP | MLS_BORDER | MLS_VSCROLL | MLS_HSCROLL | WS_TABSTOP, 0},
    {WC_BUTTON, " ~Dismiss ", DID_CANCEL, 110, 4, 140, 12, BS_PUSHBUTTON | BS_DEFAULT | WS_TABSTOP, 0},
    {WC_BUTTON, " ~Open ", TV_OPEN, 320, 4, 25, 12, BS_PUSHBUTTON | WS_TABSTOP, 0},
    {WC_BUTTON, " ~All ", TV_ALL, 290, 4, 25, 12, BS_PUSHBUTTON | WS_TABSTOP, 0},
};
static const PmDlgTemplate TextViewTemplate = {
    FCF_TITLEBAR | FCF_SYSMENU | FCF_SIZEBORDER | FCF_MINBUTTON | FCF_MAXBUTTON | FCF_TASKLIST,
    "TextViewer ",
    350,
    190,
    TextViewItems,
    sizeof TextViewItems / sizeof TextViewItems[0]};

const PmDialogRes TextViewDialogs[1] = {{DLG_TEXTVIEW, &TextViewTemplate}};

// ---- helpers -------------------------------------------------------------------------------
// Every text area has the same procedure of its own underneath.
static PFNWP OldMleProc;

// The viewer and its text area share one procedure. The text area has no TV_MLE child, so for it
// the parent is returned.
HWND textViewFrame(HWND hwnd) { return WinWindowFromID(hwnd, TV_MLE) ? hwnd : WinQueryWindow(hwnd, QW_PARENT); }

static const char *baseName(const char *path) {
  const char *slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// Counts characters of UTF-8, not bytes: bytes of the form 10xxxxxx continue a character and are
// skipped, so the two bytes C3 A9 count as one.
static size_t chars(const char *s) {
  size_t n = 0;
  for (const unsigned char *p = (const unsigned char *)s; *p; p++)
    if ((*p & 0xC0) != 0x80) n++;
  return n;
}

// Colour indices of the profile's default, as the text area takes RGB.
static LONG rgbOf(LONG color) {
  if (color == -2) return 0xFFFFFF;  // CLR_WHITE
  if (color == -1) return 0;         // CLR_BLACK
  return color;
}

// Returns 1 when the text is shown and 0 when the file can't be opened or memory runs out. The
// name must not point into rec->docName, which is overwritten as soon as the file is open.
int textViewLoad(const char *name, HWND viewer, TextViewDlg *rec) {
  int fd = myopen(name, MYO_RDONLY | MYO_BINARY, 0);
  if (fd < 0) return 0;
  mystrlcpy(rec->docName, name, sizeof rec->docName);
  long len = myfilelength(fd);
  // An unknown length is treated as an empty file, and a longer file is cut to its first
  // TV_MAXTEXT bytes.
  if (len < 0) len = 0;
  if (len > TV_MAXTEXT) len = TV_MAXTEXT;
  char *raw = (char *)malloc((size_t)len + 1);
  // A Shift_JIS byte becomes at most three bytes of UTF-8.
  char *text = raw ? (char *)malloc((size_t)len * 3 + 1) : nullptr;
  if (!text) {
    free(raw);
    if (rec->pfnErrorMes) rec->pfnErrorMes(MES_NO_MEMORY, nullptr);
    myclose(fd);
    return 0;
  }
  long got = len ? myread(fd, raw, (unsigned)len) : 0;
  myclose(fd);
  // A failed read shows an empty text instead of stopping the load.
  if (got < 0) got = 0;
  raw[got] = 0;
  mysjis2utf8(text, (size_t)len * 3 + 1, raw, (size_t)got);
  free(raw);
  // Documents come with CR LF; the text area breaks lines at LF alone.
  char *out = text;
  // The text is packed in place, which works because out never gets ahead of p. A CR without LF
  // after it stays, and the text ends at the first zero byte.
  for (const char *p = text; *p; p++)
    if (!(p[0] == '\r' && p[1] == '\n')) *out++ = *p;
  *out = 0;

  char title[CCHMAXPATH + 64];
  WinQueryWindowText(viewer, sizeof title, title);
  // Cutting at the first dash removes the name of the document before. "TextViewer - a.txt-" goes
  // back to "TextViewer " and becomes "TextViewer - b.txt-".
  char *dash = strchr(title, '-');
  if (dash) *dash = 0;
  mystrlcat(title, "- ", sizeof title);
  mystrlcat(title, baseName(name), sizeof title);
  mystrlcat(title, "-", sizeof title);
  WinSetWindowText(viewer, title);
  WinSetDlgItemText(viewer, TV_TITLE, baseName(name));
  WinSetDlgItemText(viewer, TV_MLE, text);
  free(text);
  return 1;
}

static void placeControl(HWND viewer, ULONG id, LONG x, LONG y, LONG cx, LONG cy) {
  // In a very small window layout's subtractions go below zero, so such sizes become 0.
  if (cx < 0) cx = 0;
  if (cy < 0) cy = 0;
  POINTL p[2] = {{x, y}, {cx, cy}};
  WinMapDlgPoints(viewer, p, 2, TRUE);
  // SWP_SHOW also brings back the buttons that layout hides before it moves them.
  WinSetWindowPos(WinWindowFromID(viewer, id), HWND_TOP, p[0].x, p[0].y, p[1].x, p[1].y,
                  SWP_MOVE | SWP_SIZE | SWP_SHOW | SWP_RESTORE);
}

// Lays the controls out for the window's size, once per size.
static void layout(HWND viewer, TextViewDlg *rec) {
  RECTL r;
  if (!WinQueryWindowRect(viewer, &r)) return;
  // Painting leads here as well as sizing, so an unchanged size must end the work before controls
  // are moved again.
  if (r.xRight - r.xLeft == rec->swp.cx && r.yTop - r.yBottom == rec->swp.cy) return;
  WinShowWindow(WinWindowFromID(viewer, DID_CANCEL), FALSE);
  WinShowWindow(WinWindowFromID(viewer, TV_OPEN), FALSE);
  WinShowWindow(WinWindowFromID(viewer, TV_ALL), FALSE);
  // The size is stored with the frame included, the same measure the test above compares with.
  rec->swp.cx = r.xRight - r.xLeft;
  rec->swp.cy = r.yTop - r.yBottom;
  WinCalcFrameRect(viewer, &r, FALSE);  // leaves the rectangle when it has no decorations to take off
  POINTL size = {r.xRight - r.xLeft, r.yTop - r.yBottom};
  // FALSE maps the other way, from pixels to dialog units, in which the places below are worked
  // out.
  WinMapDlgPoints(viewer, &size, 1, FALSE);
  LONG W = size.x, H = size.y;
  char line[CCHMAXPATH];
  WinQueryDlgItemText(viewer, TV_TITLE, sizeof line, line);
  // The width is an estimate of five units for each character and ten to spare: a name of 9
  // characters gets 55.
  LONG titleW = 5 * (LONG)chars(line) + 10;
  if (titleW > W + 10) titleW = W + 10;
  placeControl(viewer, TV_TITLE, 10, H - 10, titleW, 8);
  // With W = 350 and H = 190 this gives 340 by 158, the template's own size. The margins stay
  // fixed and the text area takes up the rest.
  placeControl(viewer, TV_MLE, 8, 20, W - 10, H - 32);
  placeControl(viewer, DID_CANCEL, (W - 140) / 2, 4, 140, 12);
  placeControl(viewer, TV_OPEN, W - 30, 4, 25, 12);
  placeControl(viewer, TV_ALL, W - 60, 4, 25, 12);
}

static void openDocument(HWND viewer, TextViewDlg *rec) {
  if (!rec->pfnFileDlg) return;
  MyFileDlg f;
  memset(&f, 0, sizeof f);
  f.cb = sizeof f;
  f.type = MYFILE_DOCUMENT;
  f.title = "Open document file";
  char mask[10] = "";
  f.mask = mask;
  mystrlcpy(f.fullName, rec->docName, sizeof f.fullName);
  // Only the folder is kept as the starting point: "/docs/a.txt" becomes "/docs/". A name without
  // a slash leaves it empty.
  char *slash = strrchr(f.fullName, '/');
  if (slash) slash[1] = 0;
  else f.fullName[0] = 0;
  WinDlgBox(HWND_DESKTOP, viewer, rec->pfnFileDlg, 0, 393, &f);
  // Any other result leaves the viewer as it was.
  if (f.result == 1) {
    textViewLoad(f.fullName, viewer, rec);
    WinSetFocus(HWND_DESKTOP, WinWindowFromID(viewer, TV_MLE));
  }
}

static void copyAll(HWND viewer) {
  HWND mle = WinWindowFromID(viewer, TV_MLE);
  LONG len = LONGFROMMR(WinSendMsg(mle, MLM_QUERYTEXTLENGTH, MPVOID, MPVOID));
  WinSendMsg(mle, MLM_SETSEL, MPFROMLONG(0), MPFROMLONG(len));
  WinSendMsg(mle, MLM_COPY, MPVOID, MPVOID);
  // The selection is reduced to the end of the text, so the text does not stay highlighted after
  // the copy.
  WinSendMsg(mle, MLM_SETSEL, MPFROMLONG(len), MPFROMLONG(len));
  WinSetFocus(HWND_DESKTOP, mle);
}

// Only the first item counts; a comment is never replaced.
static void dropped(HWND viewer, TextViewDlg *rec, DRAGINFO *info) {
  char name[CCHMAXPATH];
  if (info->items && info->cditem > 0 && pmDragItemFileName(&info->items[0], name, sizeof name))
    textViewLoad(name, viewer, rec);
  // This runs whether or not a file was loaded, so the drag is finished in both cases.
  pmEndDragConversations(info);
  WinSetActiveWindow(HWND_DESKTOP, viewer);
}

// ---- procedure -----------------------------------------------------------------------------
MRESULT dlgProcTextview(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  // The subclassed text area: drops are the viewer's, everything else goes
  // on to its own processing.
  if (!WinWindowFromID(hwnd, TV_MLE)) {
    // The viewer does have a TV_MLE child, so the second call passes this test and the recursion
    // ends there.
    if (msg == DM_DRAGOVER || msg == DM_DROP) return dlgProcTextview(textViewFrame(hwnd), msg, mp1, mp2);
    return OldMleProc ? OldMleProc(hwnd, msg, mp1, mp2) : (MRESULT)0;
  }
  TextViewDlg *rec = (TextViewDlg *)WinQueryWindowPtr(hwnd, QWL_USER);
  switch (msg) {
  case WM_INITDLG: {
    TextViewDlg *in = (TextViewDlg *)PVOIDFROMMP(mp2);
    if (!in) {
      WinDestroyWindow(hwnd);
      return (MRESULT)TRUE;
    }
    rec = (TextViewDlg *)malloc(sizeof *rec);
    if (!rec) {
      if (in->pfnErrorMes) in->pfnErrorMes(MES_NO_MEMORY, nullptr);
      WinDestroyWindow(hwnd);
      return (MRESULT)TRUE;
    }
    // Pointers are copied as they are, so the comment still belongs to the caller. Its text is
    // read only while the window is set up, and later the pointer is only tested for null.
    memcpy(rec, in, sizeof *rec);
    rec->docName[sizeof rec->docName - 1] = 0;
    WinSetWindowPtr(hwnd, QWL_USER, rec);
    if (rec->comment) {
      WinSetDlgItemText(hwnd, TV_TITLE, "comment");
      WinSetDlgItemText(hwnd, TV_MLE, rec->comment);
      // A viewer for a comment shows nothing else: Open is disabled here, and the drag messages
      // below refuse files.
      WinEnableControl(hwnd, TV_OPEN, FALSE);
    } else if (!rec->docName[0]) {
      WinSetDlgItemText(hwnd, TV_TITLE, "(Can't find document file.)");
    } else {
      char name[CCHMAXPATH];
      // textViewLoad writes the name into rec->docName, so it gets a copy to read from.
      mystrlcpy(name, rec->docName, sizeof name);
      if (!textViewLoad(name, hwnd, rec)) WinSetDlgItemText(hwnd, TV_TITLE, "(Can't load document file.)");
    }
    // An x of -10000 marks a size given in dialog units. It is turned into pixels here, while
    // other records already hold pixels.
    if (rec->swp.x == -10000) {
      POINTL sz = {rec->swp.cx, rec->swp.cy};
      WinMapDlgPoints(hwnd, &sz, 1, TRUE);
      rec->swp.cx = sz.x;
      rec->swp.cy = sz.y;
      rec->swp.x = 0;
    }
    WinSetWindowPos(hwnd, HWND_TOP, 0, 0, rec->swp.cx, rec->swp.cy, SWP_SIZE);
    // This must follow the sizing, because centeringBox works from the window's present size.
    centeringBox(hwnd, rec->hwndMain, 0);
    // Zero matches no real size, so the next call of layout is sure to place the controls.
    rec->swp.cx = rec->swp.cy = 0;
    HWND mle = WinWindowFromID(hwnd, TV_MLE);
    WinSendMsg(mle, MLM_SETBACKCOLOR, MPFROMLONG(rgbOf(rec->backColor)), MPVOID);
    WinSetFocus(HWND_DESKTOP, mle);
    PFNWP old = WinSubclassWindow(mle, dlgProcTextview);
    // The procedure is never stored as its own predecessor, or passing a message on would call it
    // again without end.
    if (old && old != dlgProcTextview) OldMleProc = old;
    pmAcceptDrops(hwnd);
    // The text area covers most of the viewer and gets the drops over it, so it has to accept them
    // too.
    pmAcceptDrops(mle);
    // Sent at once to get the first layout, which the paint handler does.
    WinSendMsg(hwnd, WM_PAINT, MPVOID, MPVOID);
    // TRUE tells the dialog manager that the focus has been set here and must be left there.
    return (MRESULT)TRUE;
  }
  case WM_PAINT:
  case WM_SIZE: {
    // The default processing goes first, so that layout works after the frame has handled the
    // message.
    MRESULT r = WinDefDlgProc(hwnd, msg, mp1, mp2);
    if (rec) layout(hwnd, rec);
    return r;
  }
  // The answer holds the drop verdict in the low word and the copy operation in the high word.
  case DM_DRAGOVER: return MRFROMLONG((rec && !rec->comment ? DOR_DROP : DOR_NODROP) | (DO_COPY << 16));
  case DM_DROP:
    if (rec && !rec->comment && PVOIDFROMMP(mp1)) dropped(hwnd, rec, (DRAGINFO *)PVOIDFROMMP(mp1));
    return (MRESULT)0;
  case WM_COMMAND:
    switch (SHORT1FROMMP(mp1)) {
    case DID_CANCEL: WinDestroyWindow(hwnd); break;
    case TV_OPEN:
      if (rec) openDocument(hwnd, rec);
      break;
    case TV_ALL: copyAll(hwnd); break;
    }
    return (MRESULT)0;
  case WM_DESTROY:
    if (rec) {
      WinSetWindowPtr(hwnd, QWL_USER, nullptr);
      // Position and colour are read while the window and its text area still exist, so that the
      // main window gets their final values.
      WinQueryWindowPos(hwnd, &rec->swp);
      rec->backColor = LONGFROMMR(WinSendDlgItemMsg(hwnd, TV_MLE, MLM_QUERYBACKCOLOR, MPVOID, MPVOID));
      // Sent and not posted, because the record is freed on the next line. The main window has to
      // copy what it wants to keep before it returns.
      WinSendMsg(rec->hwndMain, WM_QUITDLG, MPFROMLONG(DLG_TEXTVIEW), MPFROMP(rec));
      free(rec);
    }
    break;
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}
