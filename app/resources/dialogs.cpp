// Dialog templates of the program: file dialog 393, Loading Options 390,
// Other Options 396, Picture's information 398.
#include "dialog.h"
#include "dlgpict.h"
#include "dlgslide.h"

// Lays out four dialogs as constant tables and lists them, with three templates defined elsewhere,
// in one registry that pairs a dialog id with its template. Each item row gives class, text, id,
// x, y, width, height and style; each template wraps its rows with frame, caption and size.
// Coordinates follow Presentation Manager, with the origin at the bottom left, so the buttons at y
// 5 are the lowest row. Control ids mean something only within their own dialog: 1000 is an entry
// field, a static text and a check box in three of them.
#define FRAME (FCF_TITLEBAR | FCF_SYSMENU | FCF_DLGBORDER)
#define LTEXT (SS_TEXT | DT_LEFT | DT_TOP)
#define ENTRY (ES_LEFT | ES_AUTOSCROLL | ES_MARGIN | WS_TABSTOP)
#define PUSH (BS_PUSHBUTTON | WS_TABSTOP)
#define DEFPUSH (BS_PUSHBUTTON | BS_DEFAULT | WS_TABSTOP)
// The auto styles let a button change its own state on a click, so a dialog procedure only has to
// set and read it.
#define CHECK BS_AUTOCHECKBOX
#define RADIO BS_AUTORADIOBUTTON
// Shared by the fixed labels, so a label cannot be looked up by id; text that changes at run time
// needs an id of its own.
#define NOID 0xFFFF

// A combo box's height includes its drop-down list: the two at y 90 with height 56 reach up to
// 146, just below their labels at 148, and overlap the lists beneath only when open.
static const PmDlgItem MyFileItems[] = {
    {WC_STATIC, "Filename:", NOID, 5, 180, 40, 8, LTEXT, 0},
    {WC_ENTRYFIELD, "", 1000, 50, 180, 170, 8, ENTRY, 0},
    {WC_STATIC, "Path:", NOID, 5, 165, 20, 8, LTEXT, 0},
    {WC_ENTRYFIELD, "", 1001, 50, 165, 170, 8, ENTRY, 0},
    {WC_STATIC, "Filetypes:", NOID, 5, 148, 50, 8, LTEXT, 0},
    {WC_COMBOBOX, "", 1002, 5, 90, 121, 56, CBS_DROPDOWNLIST | WS_TABSTOP, 0},
    {WC_STATIC, "Drives:", NOID, 135, 148, 50, 8, LTEXT, 0},
    {WC_COMBOBOX, "", 1003, 135, 90, 91, 56, CBS_DROPDOWNLIST | WS_TABSTOP, 0},
    {WC_STATIC, "Files:", NOID, 5, 123, 30, 8, LTEXT, 0},
    {WC_LISTBOX, "", 1004, 5, 25, 120, 96, LS_HORZSCROLL | WS_TABSTOP, 0},
    {WC_STATIC, "Directories:", NOID, 135, 123, 50, 8, LTEXT, 0},
    {WC_LISTBOX, "", 1005, 135, 25, 90, 96, LS_HORZSCROLL | WS_TABSTOP, 0},
    {WC_BUTTON, " ~OK ", DID_OK, 30, 5, 50, 12, DEFPUSH, 0},
    {WC_BUTTON, " ~Cancel ", DID_CANCEL, 90, 5, 50, 12, PUSH, 0},
};
static const PmDlgTemplate MyFileDlgTemplate = {FRAME, "", 230, 195, MyFileItems,
                                                 sizeof MyFileItems / sizeof MyFileItems[0]};

// The value fields carry ids 1000 to 1006 and start at x 70, beside their labels; 1004 and 1005
// are unlabelled full-width lines. The only button is both default and DID_CANCEL, so Enter and
// Escape both dismiss.
static const PmDlgItem InfoItems[] = {
    {WC_STATIC, "Author :", NOID, 10, 95, 60, 8, LTEXT, 0},
    {WC_STATIC, "Filename :", NOID, 10, 85, 60, 8, LTEXT, 0},
    {WC_STATIC, "Filetype :", NOID, 10, 70, 60, 8, LTEXT, 0},
    {WC_STATIC, "Size :", NOID, 10, 60, 60, 8, LTEXT, 0},
    {WC_STATIC, "Used colors :", NOID, 10, 50, 60, 8, LTEXT, 0},
    {WC_STATIC, "", 1006, 70, 95, 100, 8, LTEXT, 0},
    {WC_STATIC, "", 1000, 70, 85, 100, 8, LTEXT, 0},
    {WC_STATIC, "", 1001, 70, 70, 100, 8, LTEXT, 0},
    {WC_STATIC, "", 1002, 70, 60, 100, 8, LTEXT, 0},
    {WC_STATIC, "", 1003, 70, 50, 100, 8, LTEXT, 0},
    {WC_STATIC, "", 1004, 10, 35, 165, 8, LTEXT, 0},
    {WC_STATIC, "", 1005, 10, 25, 165, 8, LTEXT, 0},
    {WC_BUTTON, " ~Dismiss ", DID_CANCEL, 20, 5, 140, 12, DEFPUSH, 0},
};
static const PmDlgTemplate InfoDlgTemplate = {FRAME, "Picture's information", 180, 110, InfoItems,
                                               sizeof InfoItems / sizeof InfoItems[0]};

// WS_GROUP on the first radio button opens the group in which the two aspect choices exclude each
// other, so it must stay on whichever comes first.
static const PmDlgItem LoadOptItems[] = {
    {WC_BUTTON, "Rotate JPEG pictures as their camera says", 1005, 10, 95, 165, 8, CHECK, 0},
    {WC_BUTTON, "Overlay new file", 1003, 10, 80, 160, 8, CHECK, 0},
    {WC_BUTTON, "Join two separated files", 1000, 10, 65, 160, 8, CHECK, 0},
    {WC_STATIC, "Adjust X680x0-pixel aspect ratio", NOID, 5, 35, 165, 23, SS_GROUPBOX, 0},
    {WC_BUTTON, "Compress height", 1001, 10, 40, 70, 8, RADIO | WS_GROUP, 0},
    {WC_BUTTON, "Expand width", 1002, 90, 40, 70, 8, RADIO, 0},
    {WC_BUTTON, "Gamma Correction", 1004, 10, 25, 100, 8, CHECK, 0},
    {WC_BUTTON, " ~OK ", DID_OK, 17, 5, 35, 12, DEFPUSH, 0},
    {WC_BUTTON, " ~Cancel ", DID_CANCEL, 60, 5, 35, 12, PUSH, 0},
};
static const PmDlgTemplate LoadOptDlgTemplate = {FRAME, "Loading Options", 180, 110, LoadOptItems,
                                                  sizeof LoadOptItems / sizeof LoadOptItems[0]};

static const PmDlgItem OtherOptItems[] = {
    {WC_BUTTON, "Fit pictures larger than the screen", 1006, 10, 70, 160, 8, CHECK, 0},
    {WC_BUTTON, "Save window position", 1005, 10, 55, 160, 8, CHECK, 0},
    {WC_BUTTON, "Clip window on desktopborder", 1004, 10, 40, 160, 8, CHECK, 0},
    {WC_BUTTON, "Show volume labels", 1003, 10, 25, 160, 8, CHECK, 0},
    {WC_BUTTON, " ~OK ", DID_OK, 17, 5, 35, 12, DEFPUSH, 0},
    {WC_BUTTON, " ~Cancel ", DID_CANCEL, 60, 5, 35, 12, PUSH, 0},
};
static const PmDlgTemplate OtherOptDlgTemplate = {FRAME, "Other Options", 180, 85, OtherOptItems,
                                                   sizeof OtherOptItems / sizeof OtherOptItems[0]};

// Rows beyond VUMEX_DIALOG_COUNT fail to compile, but missing ones would leave zeroed entries, so
// change the count together with the table.
const PmDialogRes VumexDialogs[VUMEX_DIALOG_COUNT] = {
    {DLG_LOADOPT, &LoadOptDlgTemplate},
    {DLG_MYFILE, &MyFileDlgTemplate},
    {DLG_OTHEROPT, &OtherOptDlgTemplate},
    {DLG_INFO, &InfoDlgTemplate},
    {DLG_GAMMA, &GammaDlgTemplate},
    {DLG_SIZE, &SizeDlgTemplate},
    {DLG_SLIDESHOW, &SlideDlgTemplate},
};
