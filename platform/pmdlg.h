// Dialogs, the controls they hold, system pointers and the clipboard, on
// top of the window layer (pmwin.h). Dialog templates are a form of our own
// compiled into the module that owns them (see PmDlgTemplate).
#ifndef PMDLG_H
#define PMDLG_H

#include "pmwin.h"

// ---- window classes of the controls -------------------------------------------------
#define WC_COMBOBOX "#2"
#define WC_BUTTON "#3"
#define WC_STATIC "#5"
#define WC_ENTRYFIELD "#6"
#define WC_LISTBOX "#7"
#define WC_MLE "#10"
#define WC_SPINBUTTON "#32"
#define WC_SLIDER "#38"

#define WS_GROUP 0x00010000u
#define WS_TABSTOP 0x00020000u

// ---- dialog frame ----------------------------------------------------------------------
#define FS_DLGBORDER 0x0080u
#define DID_OK 1
#define DID_CANCEL 2
#define DID_ERROR 0xFFFF
#define SC_CLOSE 0x8004

// ---- static ---------------------------------------------------------------------------------
#define SS_TEXT 0x0001
#define SS_GROUPBOX 0x0002
#define SS_ICON 0x0003
#define SS_BITMAP 0x0004
#define DT_LEFT 0x0000
#define DT_TOP 0x0000
#define DT_CENTER 0x0100
#define DT_RIGHT 0x0200
#define DT_VCENTER 0x0004
#define DT_BOTTOM 0x0008
#define DT_MNEMONIC 0x2000
#define DT_WORDBREAK 0x4000
#define SM_SETHANDLE 0x0100
#define SM_QUERYHANDLE 0x0101

// ---- buttons --------------------------------------------------------------------------------
#define BS_PUSHBUTTON 0
#define BS_CHECKBOX 1
#define BS_AUTOCHECKBOX 2
#define BS_RADIOBUTTON 3
#define BS_AUTORADIOBUTTON 4
#define BS_PRIMARYSTYLES 0x000F
#define BS_BITMAP 0x0040
#define BS_ICON 0x0080
#define BS_DEFAULT 0x0400
#define BM_CLICK 0x0120
#define BM_QUERYCHECKINDEX 0x0121
#define BM_QUERYCHECK 0x0124
#define BM_SETCHECK 0x0125
#define BM_SETDEFAULT 0x0126
#define BN_CLICKED 1
#define BN_DBLCLICKED 2
// Control data of an image button: the image is a pointer handle.
typedef struct _BTNCDATA {
  USHORT cb;
  USHORT fsCheckState;
  USHORT fsHiliteState;
  HPOINTER hImage;
} BTNCDATA;

// ---- entry field ----------------------------------------------------------------------------
#define ES_LEFT 0x0000
#define ES_CENTER 0x0001
#define ES_RIGHT 0x0002
#define ES_AUTOSCROLL 0x0004
#define ES_MARGIN 0x0008
#define ES_READONLY 0x0020
#define EM_QUERYCHANGED 0x0140
#define EM_QUERYSEL 0x0141
#define EM_SETSEL 0x0142
#define EM_SETTEXTLIMIT 0x0143
#define EM_SETREADONLY 0x014B
#define EN_SETFOCUS 0x0001
#define EN_KILLFOCUS 0x0002
#define EN_CHANGE 0x0004

// ---- list box -------------------------------------------------------------------------------
#define LS_MULTIPLESEL 0x0001
#define LS_NOADJUSTPOS 0x0004
#define LS_HORZSCROLL 0x0008
#define LS_EXTENDEDSEL 0x0010
#define LM_QUERYITEMCOUNT 0x0160
#define LM_INSERTITEM 0x0161
#define LM_SETTOPINDEX 0x0162
#define LM_DELETEITEM 0x0163
#define LM_SELECTITEM 0x0164
#define LM_QUERYSELECTION 0x0165
#define LM_SETITEMTEXT 0x0166
#define LM_QUERYITEMTEXTLENGTH 0x0167
#define LM_QUERYITEMTEXT 0x0168
#define LM_SEARCHSTRING 0x016B
#define LM_QUERYTOPINDEX 0x016D
#define LM_DELETEALL 0x016E
#define LIT_END (-1)
#define LIT_SORTASCENDING (-2)
#define LIT_SORTDESCENDING (-3)
#define LIT_FIRST (-1)
#define LIT_NONE (-1)
#define LIT_ERROR (-3)
#define LSS_CASESENSITIVE 0x0001
#define LSS_PREFIX 0x0002
#define LSS_SUBSTRING 0x0004
#define LN_SELECT 1
#define LN_SETFOCUS 2
#define LN_KILLFOCUS 3
#define LN_ENTER 5

// ---- combo box (drop-down list) ---------------------------------------------------------
#define CBS_SIMPLE 0x0001
#define CBS_DROPDOWN 0x0002
#define CBS_DROPDOWNLIST 0x0004
#define CBN_EFCHANGE 1
#define CBN_LBSELECT 4
#define CBN_SHOWLIST 6
#define CBN_ENTER 7
#define CBM_SHOWLIST 0x0170

// ---- spin button ------------------------------------------------------------------------------
#define SPBS_MASTER 0x0010
#define SPBS_READONLY 0x0001
#define SPBS_NUMERICONLY 0x0004
#define SPBS_JUSTRIGHT 0x0008
#define SPBM_SETTEXTLIMIT 0x0202
#define SPBM_QUERYLIMITS 0x0201
#define SPBM_SPINUP 0x0203
#define SPBM_SPINDOWN 0x0204
#define SPBM_QUERYVALUE 0x0205
#define SPBM_SETARRAY 0x0206
#define SPBM_SETLIMITS 0x0207
#define SPBM_SETCURRENTVALUE 0x0208
#define SPBQ_UPDATEIFVALID 0
#define SPBQ_ALWAYSUPDATE 1
#define SPBQ_DONOTUPDATE 3
#define SPBN_UPARROW 0x020A
#define SPBN_DOWNARROW 0x020B
#define SPBN_ENDSPIN 0x020C
#define SPBN_CHANGE 0x020D

// ---- slider --------------------------------------------------------------------------------
#define SLS_HORIZONTAL 0x0000
#define SLS_VERTICAL 0x0001
#define SLS_PRIMARYSCALE1 0x0000
#define SLS_BUTTONSLEFT 0x0010
#define SLS_BUTTONSRIGHT 0x0020
#define SLS_SNAPTOINCREMENT 0x0400
#define SLM_QUERYSLIDERINFO 0x036C
#define SLM_QUERYTICKPOS 0x036D
#define SLM_SETSCALETEXT 0x0370
#define SLM_SETSLIDERINFO 0x0371
#define SLM_SETTICKSIZE 0x0372
#define SLM_QUERYSCALETEXT 0x036B
#define SMA_SLIDERARMPOSITION 0x0003
#define SMA_INCREMENTVALUE 0x0001
#define SMA_RANGEVALUE 0x0000
#define SMA_SETALLTICKS 0xFFFF
#define SLN_CHANGE 1
#define SLN_SLIDERTRACK 2
typedef struct _SLDCDATA {
  ULONG cbSize;
  USHORT usScale1Increments;
  USHORT usScale1Spacing;
  USHORT usScale2Increments;
  USHORT usScale2Spacing;
} SLDCDATA;

// ---- multi-line entry field ---------------------------------------------------------------
#define MLS_WORDWRAP 0x0001
#define MLS_BORDER 0x0002
#define MLS_VSCROLL 0x0004
#define MLS_HSCROLL 0x0008
#define MLS_READONLY 0x0010
#define MLM_SETTEXTLIMIT 0x01B0
#define MLM_SETREADONLY 0x01B8
#define MLM_QUERYTEXTLENGTH 0x01C0
#define MLM_INSERT 0x01C9
#define MLM_SETSEL 0x01CA
#define MLM_COPY 0x01D5
#define MLM_SETBACKCOLOR 0x01DB
#define MLM_QUERYBACKCOLOR 0x01DC
#define MLN_CHANGE 0x0004

// ---- templates -------------------------------------------------------------------------------
// One control: class, text, id, position and size in dialog units (from
// the dialog's lower-left corner), styles, and class data (an image
// resource id for SS_BITMAP/SS_ICON statics in ctlRes).
typedef struct _PmDlgItem {
  const char *cls;
  const char *text;
  USHORT id;
  SHORT x, y, cx, cy;
  ULONG style;
  ULONG ctlRes;
} PmDlgItem;

typedef struct _PmDlgTemplate {
  ULONG fcf;  // FCF_TITLEBAR, FCF_SYSMENU, FCF_DLGBORDER, FCF_MINBUTTON, FCF_TASKLIST
  const char *title;
  SHORT cx, cy;  // dialog units
  const PmDlgItem *items;
  size_t count;
} PmDlgTemplate;

// ---- dialogs --------------------------------------------------------------------------------
PMAPI HWND WinLoadDlg(HWND parent, HWND owner, PFNWP proc, HMODULE hmod, ULONG id, void *createParams);
PMAPI ULONG WinProcessDlg(HWND dlg);
PMAPI ULONG WinDlgBox(HWND parent, HWND owner, PFNWP proc, HMODULE hmod, ULONG id, void *createParams);
PMAPI BOOL WinDismissDlg(HWND dlg, ULONG result);
PMAPI MRESULT WinDefDlgProc(HWND dlg, ULONG msg, MPARAM mp1, MPARAM mp2);
PMAPI MRESULT WinSendDlgItemMsg(HWND dlg, ULONG id, ULONG msg, MPARAM mp1, MPARAM mp2);
PMAPI BOOL WinSetDlgItemText(HWND dlg, ULONG id, PCSZ text);
PMAPI ULONG WinQueryDlgItemText(HWND dlg, ULONG id, LONG cch, char *buf);
PMAPI BOOL WinEnableControl(HWND dlg, ULONG id, BOOL enable);
PMAPI BOOL WinIsControlEnabled(HWND dlg, ULONG id);
// The dialog's template id (0 for other windows).
PMAPI ULONG pmDialogId(HWND dlg);
// True once the dialog was dismissed; *result gets the value.
PMAPI BOOL pmIsDialogDismissed(HWND dlg, ULONG *result);

// Tests drive modal dialogs with a responder: it is called once the
// dialog has handled WM_INITDLG and before the dialog waits for the user;
// when it dismisses the dialog, WinDlgBox returns at once.
typedef void (*PmDlgResponder)(HWND dlg, ULONG id, void *ctx);
PMAPI void pmSetDialogResponder(PmDlgResponder fn, void *ctx);

// A push button as the user's click: BN_CLICKED or WM_COMMAND to the owner.
PMAPI void pmClickControl(HWND dlg, ULONG id);
// A double click on a list box item (LN_ENTER), or Enter in a combo box.
PMAPI void pmEnterControl(HWND dlg, ULONG id);
// Moves the focus away from a control (EN_KILLFOCUS of entry fields).
PMAPI void pmKillFocus(HWND dlg, ULONG id);

// ---- pointers -----------------------------------------------------------------------------
#define SPTR_ARROW 1
#define SPTR_TEXT 2
#define SPTR_WAIT 3
PMAPI HPOINTER WinQuerySysPointer(HWND desktop, LONG id, BOOL copy);
PMAPI BOOL WinSetPointer(HWND desktop, HPOINTER ptr);
// Pointer (icon) resources are bitmap resources of the module.
PMAPI HPOINTER WinLoadPointer(HWND desktop, HMODULE hmod, ULONG id);
PMAPI BOOL WinDestroyPointer(HPOINTER ptr);
// The system pointer now shown (for tests).
PMAPI LONG pmQueryPointerShape(void);

// ---- clipboard --------------------------------------------------------------------------
#define CF_BITMAP 2
#define CFI_HANDLE 0x0200
#define CFI_POINTER 0x0400
PMAPI BOOL WinOpenClipbrd(HAB hab);
PMAPI BOOL WinCloseClipbrd(HAB hab);
PMAPI BOOL WinEmptyClipbrd(HAB hab);
// CF_BITMAP takes a bitmap handle; it belongs to the clipboard afterwards.
PMAPI BOOL WinSetClipbrdData(HAB hab, ULONG data, ULONG fmt, ULONG fmtInfo);
// CF_BITMAP gives a new bitmap handle (24 bits per pixel), 0 when none.
PMAPI ULONG WinQueryClipbrdData(HAB hab, ULONG fmt);
PMAPI BOOL WinQueryClipbrdFmtInfo(HAB hab, ULONG fmt, ULONG *pfmtInfo);

#endif
