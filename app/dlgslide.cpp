// The Slideshow dialog. Its left half is the file dialog, whose procedure
// gets every message this one leaves alone.
#include "dlgslide.h"

#include <stdlib.h>
#include <string.h>

#include "slide.h"
#include "vumexwin.h"

// Collects the pictures of a slide show from the file lists, from drops and from the previous
// show, then starts the new one. cmdSlideshow passes a SlideDlg to the dialog, whose procedure
// keeps it in Rec and fills list 1010, with a marker in row 0 and pictures from row 1 on. OK
// copies those rows into a new list, which cmdSlideshow puts in place of SlideFiles. The working
// state is static, so only one such dialog can be open at a time.
#define NOID 0xFFFF
#define LTEXT (SS_TEXT | DT_LEFT | DT_TOP)
#define ENTRY (ES_LEFT | ES_AUTOSCROLL | ES_MARGIN | WS_TABSTOP)
#define PUSH (BS_PUSHBUTTON | WS_TABSTOP)

static const PmDlgItem SlideItems[] = {
    {WC_STATIC, "Filename:", NOID, 5, 180, 40, 8, LTEXT, 0},
    {WC_ENTRYFIELD, "", 1000, 42, 180, 178, 8, ENTRY, 0},
    {WC_STATIC, "Path:", NOID, 5, 165, 20, 8, LTEXT, 0},
    {WC_ENTRYFIELD, "", 1001, 42, 165, 178, 8, ENTRY, 0},
    {WC_STATIC, "Filetypes:", NOID, 5, 148, 50, 8, LTEXT, 0},
    {WC_COMBOBOX, "", 1002, 5, 90, 91, 56, CBS_DROPDOWNLIST | WS_TABSTOP, 0},
    {WC_STATIC, "Drives:", NOID, 105, 148, 50, 8, LTEXT, 0},
    {WC_COMBOBOX, "", 1003, 105, 90, 76, 56, CBS_DROPDOWNLIST | WS_TABSTOP, 0},
    {WC_STATIC, "Files:", NOID, 5, 123, 30, 8, LTEXT, 0},
    {WC_LISTBOX, "", 1004, 5, 25, 90, 96, LS_MULTIPLESEL | LS_EXTENDEDSEL | LS_HORZSCROLL | WS_TABSTOP, 0},
    {WC_STATIC, "Directories:", NOID, 105, 123, 50, 8, LTEXT, 0},
    {WC_LISTBOX, "", 1005, 105, 25, 75, 96, LS_HORZSCROLL | WS_TABSTOP, 0},
    {WC_STATIC, "Selected Files:", NOID, 240, 180, 60, 8, LTEXT, 0},
    {WC_LISTBOX, "", 1010, 240, 25, 135, 153, LS_MULTIPLESEL | LS_EXTENDEDSEL | LS_HORZSCROLL | WS_TABSTOP, 0},
    {WC_BUTTON, " ~OK ", DID_OK, 30, 5, 50, 12, BS_PUSHBUTTON | BS_DEFAULT | WS_TABSTOP, 0},
    {WC_BUTTON, " ~Cancel ", DID_CANCEL, 90, 5, 50, 12, PUSH, 0},
    {WC_BUTTON, " Reverse(~I) ", 1016, 185, 103, 50, 12, PUSH, 0},
    {WC_BUTTON, " ~Add >> ", 1015, 185, 85, 50, 12, PUSH, 0},
    {WC_BUTTON, " Reverse(~D) ", 1014, 185, 45, 50, 12, PUSH, 0},
    {WC_BUTTON, " << ~Remove ", 1012, 185, 27, 50, 12, PUSH, 0},
    {WC_BUTTON, "Exchange", 1013, 320, 180, 50, 8, BS_AUTOCHECKBOX, 0},
    {WC_STATIC, "Interval [s]:", NOID, 295, 7, 40, 8, LTEXT, 0},
    {WC_SPINBUTTON, "", 1011, 340, 5, 26, 8, SPBS_READONLY | SPBS_JUSTRIGHT | SPBS_MASTER | WS_TABSTOP, 0},
};
const PmDlgTemplate SlideDlgTemplate = {FCF_TITLEBAR | FCF_SYSMENU | FCF_DLGBORDER, "", 380, 195, SlideItems,
                                        sizeof SlideItems / sizeof SlideItems[0]};

// The last entry has no digits, so atol reads it as 0; it is stored as interval 0 and found again
// by that value.
static const char *const Intervals[15] = {"1",  "5",   "10",  "15",  "20",  "30",  "40", "50",
                                          "60", "90", "120", "180", "240", "300", "∞"};
// Gives the user a row to click above the first picture, so that a block can be moved to the very
// top.
static const char Marker[] = ">>> TOP <<<";

// Points into the caller's stack, so it is good only while the dialog runs.
static SlideDlg *Rec;
static bool Exchange;
// First and last row of the block, both included; both are -1 when there is no block.
static SHORT BlockFirst = -1, BlockLast = -1;
static bool InRule;  // our own selections come back as LN_SELECT
// Shared scratch buffer: itemText overwrites it, so its content must be used before the next call.
static char Text[260];

static LONG count(HWND hwnd, ULONG id) {
  return LONGFROMMR(WinSendDlgItemMsg(hwnd, id, LM_QUERYITEMCOUNT, MPVOID, MPVOID));
}
// The search starts below the given row, which itself is left out; a negative result means no
// further selection.
static SHORT selectedAfter(HWND hwnd, ULONG id, SHORT after) {
  return (SHORT)LONGFROMMR(WinSendDlgItemMsg(hwnd, id, LM_QUERYSELECTION, MPFROMLONG(after), MPVOID));
}
static void select(HWND hwnd, ULONG id, LONG i, bool on) {
  // The old value is put back rather than false, because selectionRule calls this with the flag
  // already set and must stay guarded afterwards.
  bool was = InRule;
  InRule = true;
  WinSendDlgItemMsg(hwnd, id, LM_SELECTITEM, MPFROMLONG(i), MPFROMLONG(on));
  InRule = was;
}
static void itemText(HWND hwnd, ULONG id, LONG i) {
  WinSendDlgItemMsg(hwnd, id, LM_QUERYITEMTEXT, MPFROM2SHORT(i, sizeof Text), MPFROMP(Text));
}
static void insert(HWND hwnd, ULONG id, LONG at, const char *text) {
  WinSendDlgItemMsg(hwnd, id, LM_INSERTITEM, MPFROMLONG(at), MPFROMP(text));
}
static void noBlock(void) { BlockFirst = BlockLast = -1; }
// Row i is selected exactly when the search from the row above stops at it; for row 0 that start
// is -1, the same as LIT_FIRST.
static bool isSelected(HWND hwnd, ULONG id, LONG i) { return selectedAfter(hwnd, id, (SHORT)(i - 1)) == i; }
// The Selected Files list is inverted from row 1, which leaves the marker out.
static void invert(HWND hwnd, ULONG id, LONG from) {
  for (LONG i = from, n = count(hwnd, id); i < n; i++) select(hwnd, id, i, !isSelected(hwnd, id, i));
}
static void pointer(LONG shape) { WinSetPointer(HWND_DESKTOP, WinQuerySysPointer(HWND_DESKTOP, shape, FALSE)); }

// The selection rule of Selected Files: the marker never stays selected,
// and in Exchange mode a block of entries is built and then moved by a
// click elsewhere.
static void selectionRule(HWND hwnd) {
  SHORT f = selectedAfter(hwnd, 1010, LIT_FIRST);
  SHORT e = selectedAfter(hwnd, 1010, BlockLast < 0 ? LIT_FIRST : BlockLast);
  // Finds the row outside the block that the user clicked: one above the block wins, otherwise the
  // first one below it. With block 4 to 6 selected and row 7 added, f is 4 and p is 7.
  SHORT p = BlockFirst > f ? f : e;
  // The marker loses its highlight, but p stays 0 and can still serve as the target of a move.
  if (p == 0) select(hwnd, 1010, 0, false);
  if (!Exchange || p == -1) return;
  if (BlockFirst < 0 && p != 0) BlockFirst = BlockLast = p;
  int selected = 0;
  // Stops at two, since only one or several matters here.
  for (SHORT i = selectedAfter(hwnd, 1010, LIT_FIRST); i >= 0 && selected < 2; i = selectedAfter(hwnd, 1010, i))
    selected++;
  if (selected >= 2) {
    // Several selected rows mean the block is being extended; it grows by the row touching either
    // end, and a row further off leaves it as it was.
    if (p == BlockFirst - 1 && p != 0) BlockFirst = p;
    else if (p == BlockLast + 1) BlockLast = p;
    return;
  }
  if (BlockFirst < 0) return;
  if (p > BlockFirst && p < BlockLast) {
    BlockFirst = BlockLast = p;
    return;
  }
  // On the click that started the block p is its only row, so there is nothing to move yet.
  if (p == BlockFirst || p == BlockLast) return;
  SHORT n = (SHORT)(BlockLast - BlockFirst + 1);
  // Moving up takes the last row each time and inserts it just below p, which keeps the order.
  // With block 4 to 5 and p 2, old row 5 goes to 3, then old row 4 goes to 3 and pushes it down to
  // 4.
  if (p < BlockFirst) {
    for (SHORT k = 0; k < n; k++) {
      itemText(hwnd, 1010, BlockLast);
      WinSendDlgItemMsg(hwnd, 1010, LM_DELETEITEM, MPFROMLONG(BlockLast), MPVOID);
      insert(hwnd, 1010, p + 1, Text);
    }
  } else {
    // Moving down, each deletion above p shifts the clicked row up by one, so inserting at p lands
    // below it and below the rows already moved. The block again ends up right after the clicked
    // row, in its old order.
    for (SHORT k = 0; k < n; k++) {
      itemText(hwnd, 1010, BlockFirst);
      WinSendDlgItemMsg(hwnd, 1010, LM_DELETEITEM, MPFROMLONG(BlockFirst), MPVOID);
      insert(hwnd, 1010, p, Text);
    }
  }
  select(hwnd, 1010, LIT_NONE, false);
  noBlock();
}

static void add(HWND hwnd) {
  if (selectedAfter(hwnd, 1004, LIT_FIRST) < 0) {
    WinAlarm(HWND_DESKTOP, WA_NOTE);
    return;
  }
  pointer(SPTR_WAIT);
  char dir[CCHMAXPATH], name[CCHMAXPATH];
  WinQueryDlgItemText(hwnd, 1001, sizeof dir, dir);
  for (SHORT i = selectedAfter(hwnd, 1004, LIT_FIRST); i >= 0; i = selectedAfter(hwnd, 1004, i)) {
    itemText(hwnd, 1004, i);
    // The two parts are joined without a separator, so the path field has to end in one.
    mysnprintf(name, sizeof name, "%s%s", dir, Text);
    // Names too long for the 260-byte buffers and files of no known picture type are passed over
    // silently.
    if (mystrlen(name) < sizeof Text && checkFiletype(name) != FT_NONE) insert(hwnd, 1010, LIT_END, name);
  }
  // Clears the picks so that pressing Add again does not insert the same files twice.
  select(hwnd, 1004, LIT_NONE, false);
  pointer(SPTR_ARROW);
}

static void removeSelected(HWND hwnd) {
  SHORT first = selectedAfter(hwnd, 1010, LIT_FIRST);
  if (first == 0) {
    // The marker is only deselected, so it survives and keeps row 0.
    select(hwnd, 1010, 0, false);
    first = selectedAfter(hwnd, 1010, LIT_FIRST);
  }
  if (first < 0) {
    WinAlarm(HWND_DESKTOP, WA_NOTE);
    noBlock();
    return;
  }
  pointer(SPTR_WAIT);
  // A deletion moves the next row into place i, so the search resumes from i - 1. With rows 3 and
  // 4 selected, old row 4 becomes row 3 and is still found.
  for (SHORT i = first; i > 0; i = selectedAfter(hwnd, 1010, (SHORT)(i - 1)))
    WinSendDlgItemMsg(hwnd, 1010, LM_DELETEITEM, MPFROMLONG(i), MPVOID);
  // The row numbers of the block no longer fit the shortened list.
  noBlock();
  pointer(SPTR_ARROW);
}

static void ok(HWND hwnd) {
  char field[CCHMAXPATH], dir[CCHMAXPATH];
  WinQueryDlgItemText(hwnd, 1000, sizeof field, field);
  // With a name typed in, OK acts on the file lists instead of ending the dialog; the field is
  // emptied on success, so the next OK can accept the show.
  if (field[0]) {
    WinQueryDlgItemText(hwnd, 1001, sizeof dir, dir);
    if (!myFileSearchFile(dir, "", hwnd, false)) WinAlarm(HWND_DESKTOP, WA_ERROR);
    else WinSetDlgItemText(hwnd, 1000, "");
    return;
  }
  // The marker is not a picture; with fewer than two real entries the dialog stays open.
  LONG n = count(hwnd, 1010) - 1;
  if (n < 2) {
    WinAlarm(HWND_DESKTOP, WA_NOTE);
    return;
  }
  char **list = (char **)mymalloc((size_t)(n + 1) * 264);
  if (!list) {
    errorMes(MES_NO_MEMORY, nullptr);
    return;
  }
  char *names = (char *)(list + n + 1);
  for (LONG i = 0; i < n; i++) {
    list[i] = names + 260 * i;
    // Row i + 1, because row 0 is the marker.
    WinSendDlgItemMsg(hwnd, 1010, LM_QUERYITEMTEXT, MPFROM2SHORT(i + 1, 260), MPFROMP(list[i]));
  }
  // The null ends the list for the loop in WM_INITDLG, which reads it when the dialog is next
  // opened.
  list[n] = nullptr;
  char value[16];
  WinSendDlgItemMsg(hwnd, 1011, SPBM_QUERYVALUE, MPFROMP(value), MPFROM2SHORT(sizeof value, SPBQ_DONOTUPDATE));
  LONG seconds = atol(value);
  Rec->count = (SHORT)n;
  // The new list now belongs to the caller, and the old one is left for cmdSlideshow to free.
  Rec->files = list;
  Rec->interval = (SHORT)(seconds < 0 ? 0 : seconds);
  Rec->result = 1;
  WinDismissDlg(hwnd, 1);
}

MRESULT dlgProcSlideshow(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
  case WM_INITDLG: {
    Rec = (SlideDlg *)PVOIDFROMMP(mp2);
    // Only ok changes this to 1, so any other way of closing leaves the present show as it is.
    Rec->result = 2;
    Exchange = false;
    noBlock();
    InRule = false;
    WinSendDlgItemMsg(hwnd, 1011, SPBM_SETTEXTLIMIT, MPFROMLONG(4), MPVOID);
    WinSendDlgItemMsg(hwnd, 1011, SPBM_SETARRAY, MPFROMP(Intervals), MPFROMLONG(15));
    // Index 2, "10", is the choice when the interval is not in the table, such as 25.
    LONG at = 2;
    for (LONG i = 0; i < 15; i++)
      if (atol(Intervals[i]) == Rec->interval) {
        at = i;
        break;
      }
    WinSendDlgItemMsg(hwnd, 1011, SPBM_SETCURRENTVALUE, MPFROMLONG(at), MPVOID);
    // Inserted before the pictures so that it gets row 0, which the rest of the code relies on.
    insert(hwnd, 1010, LIT_END, Marker);
    for (char **f = Rec->files; f && *f; f++) insert(hwnd, 1010, LIT_END, *f);
    // The file dialog expects its own record in mp2, so it gets the one inside Rec and not the
    // message's.
    MRESULT r = dlgProcMyFile(hwnd, WM_INITDLG, mp1, MPFROMP(&Rec->file));
    // Drops on the Selected Files list reach the dialog as well.
    pmAcceptDrops(hwnd);
    WinSetFocus(HWND_DESKTOP, WinWindowFromID(hwnd, 1000));
    return r;
  }
  case DM_DRAGOVER: return MRFROMLONG(DOR_DROP | (DO_COPY << 16));
  case DM_DROP: {
    DRAGINFO *info = (DRAGINFO *)PVOIDFROMMP(mp1);
    if (!info || !info->items) return (MRESULT)0;
    for (ULONG i = 0; i < info->cditem; i++)
      if (pmDragItemFileName(&info->items[i], Text, sizeof Text) && checkFiletype(Text) != FT_NONE)
        insert(hwnd, 1010, LIT_END, Text);
    pmEndDragConversations(info);
    WinSetActiveWindow(HWND_DESKTOP, hwnd);
    return (MRESULT)0;
  }
  case WM_CONTROL: {
    USHORT id = SHORT1FROMMP(mp1), code = SHORT2FROMMP(mp1);
    if (id == 1004) {
      if (code == LN_ENTER) add(hwnd);
      return (MRESULT)0;
    }
    if (id == 1010) {
      if (code == LN_ENTER) removeSelected(hwnd);
      else if (code == LN_SELECT && !InRule) {
        InRule = true;
        selectionRule(hwnd);
        InRule = false;
      }
      return (MRESULT)0;
    }
    if (id == 1013) {
      if (code == BN_CLICKED) {
        Exchange = LONGFROMMR(WinSendDlgItemMsg(hwnd, 1013, BM_QUERYCHECK, MPVOID, MPVOID)) != 0;
        // Either mode starts with no selection and no block, so rows picked earlier cannot set off
        // a move.
        select(hwnd, 1010, LIT_NONE, false);
        noBlock();
      }
      return (MRESULT)0;
    }
    break;
  }
  case WM_COMMAND:
    switch (SHORT1FROMMP(mp1)) {
    case 1015: add(hwnd); return (MRESULT)0;
    case 1012: removeSelected(hwnd); return (MRESULT)0;
    case 1016: invert(hwnd, 1004, 0); return (MRESULT)0;
    case 1014: {
      bool was = Exchange;
      Exchange = false;
      // After the inversion the selected rows no longer match the block, so it is forgotten.
      noBlock();
      invert(hwnd, 1010, 1);
      Exchange = was;
      return (MRESULT)0;
    }
    case DID_OK: ok(hwnd); return (MRESULT)0;
    case DID_CANCEL: WinDismissDlg(hwnd, 0); return (MRESULT)0;
    }
    return (MRESULT)0;
  }
  return dlgProcMyFile(hwnd, msg, mp1, mp2);
}

void cmdSlideshow(void) {
  SlideCondit = 0;
  // The menu item may have been offered before a slide tick started a load.
  if (loadRunning()) return;
  SlideDlg rec;
  memset(&rec, 0, sizeof rec);
  rec.cb = sizeof rec;
  rec.file.cb = sizeof rec.file;
  rec.file.type = MYFILE_OPEN;
  rec.file.title = "Slideshow";
  rec.file.mask = FileMask;
  mystrlcpy(rec.file.fullName, FilenameOpen, sizeof rec.file.fullName);
  char *slash = strrchr(rec.file.fullName, '/');
  // Keeps the directory with its slash and drops the file name: "/pics/a.jpg" becomes "/pics/".
  // Without a slash the path is left empty.
  if (slash) slash[1] = 0;
  else rec.file.fullName[0] = 0;
  rec.files = SlideFiles;
  rec.interval = (SHORT)SlideTime;
  WinDlgBox(HWND_DESKTOP, Hwnd, dlgProcSlideshow, 0, DLG_SLIDESHOW, &rec);
  if (rec.result != 1) return;
  // Freed only now, because the dialog fills its list from these names and a cancelled dialog must
  // leave them in place.
  myfree(SlideFiles);
  SlideFiles = rec.files;
  SlideTime = (ULONG)rec.interval;
  slideShow(SLIDE_START);
}
