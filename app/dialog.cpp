// The file dialog, the picture's information and the option dialogs.
// Directories are absolute and end in '/'; the Drives list holds the
// mounted file systems, chosen by their position in the list.
#include "dialog.h"

#include <ctype.h>
#include <string.h>
#include <sys/stat.h>

#include "formats.h"
#include "vumexdlg.h"
#include "vumexwin.h"

// The text up to the first blank is the mask itself, here "*.*"; typeEntered cuts the rest off.
static const char AllFiles[] = "*.* (All files)";

// The save types; PNG has the same place in both (SAVE_TYPE_PNG).
static const char *const SaveTypes8[] = {"*.BMP (8bit uncompress)", "*.BMP (8bit RLE)", "*.PNG (PNG)"};
// The position in this list is what the caller gets back as typeIndex, so the order matters as
// much as the text.
static const char *const SaveTypes24[] = {"*.BMP (24bit uncompress)", "*.PPM (portable pixmap)", "*.PNG (PNG)"};
#define SAVE_TYPES (int)(sizeof SaveTypes8 / sizeof SaveTypes8[0])
static_assert(sizeof SaveTypes8 == sizeof SaveTypes24, "both save lists have the same length");
// The blank after each mask ends it for typeEntered, as in the longer entries. myFileInit
// preselects position 2, "*.DOC".
static const char *const DocTypes[] = {"*.* (All files)", "*.TXT ", "*.DOC "};

// One file dialog at a time: its state.
static char MyDir[CCHMAXPATH];
static char MyMask[CCHMAXPATH];
// Entry i belongs to position i of the Drives list, so the list must keep the order in which
// myFileInit inserts.
static PMDRIVE MyDrives[PM_MAXDRIVES];
// The caller's record, set in WM_INITDLG for the helpers that get only the window handle.
static MyFileDlg *MyRec;

static int saveMode(const MyFileDlg *rec) { return rec && (rec->type == MYFILE_SAVE8 || rec->type == MYFILE_SAVE24); }

// Counts up to the first empty mount point, which relies on the table being cleared before it is
// filled.
static ULONG driveCount(const PMDRIVE *t) {
  ULONG n = 0;
  while (n < PM_MAXDRIVES && t[n].mount[0]) n++;
  return n;
}

// Leaves the selection as it is when no drive in the table holds dir.
static void selectDriveOf(HWND hwnd, const PMDRIVE *table, const char *dir) {
  LONG i = pmDriveOfPath(table, driveCount(table), dir);
  if (i >= 0) WinSendDlgItemMsg(hwnd, 1003, LM_SELECTITEM, MPFROMLONG(i), MPFROMLONG(TRUE));
}

// buf is a string even when nothing is selected: a negative i gives an empty one.
static void queryItem(HWND hwnd, ULONG id, SHORT i, char *buf, USHORT size) {
  buf[0] = 0;
  if (i >= 0) WinSendDlgItemMsg(hwnd, id, LM_QUERYITEMTEXT, MPFROM2SHORT(i, size), MPFROMP(buf));
}

// The cast to SHORT turns the list's "none" answer into -1, so callers test for a negative value.
static SHORT selection(HWND hwnd, ULONG id) {
  return (SHORT)LONGFROMMR(WinSendDlgItemMsg(hwnd, id, LM_QUERYSELECTION, MPFROMLONG(LIT_FIRST), MPVOID));
}

// Fills the fields and lists from directory, which may be relative and may end in a file name; on
// return it is absolute and ends in '/'. mask is changed too, and both buffers need CCHMAXPATH
// bytes. The name field must be set before the closing search, which reads its pattern from there.
int myFileInit(MyFileDlg *rec, char *directory, char *mask, PMDRIVE *driveTable, HWND hwnd) {
  WinSetWindowText(hwnd, rec->title ? rec->title : "");
  WinSendDlgItemMsg(hwnd, 1001, EM_SETTEXTLIMIT, MPFROMLONG(CCHMAXPATH - 1), MPVOID);
  WinSendDlgItemMsg(hwnd, 1000, EM_SETTEXTLIMIT, MPFROMLONG(CCHMAXPATH - 1), MPVOID);

  size_t len = strlen(directory);
  // Splits off a file name: "/pics/cat.bmp" puts "cat.bmp" in the name field and leaves "/pics/".
  // A bare "cat.bmp" leaves an empty directory, which the next step completes.
  if (len == 0 || directory[len - 1] != '/') {
    char *slash = strrchr(directory, '/');
    char *name = slash ? slash + 1 : directory;
    WinSetDlgItemText(hwnd, 1000, name);
    *name = 0;
  }
  if (directory[0] != '/') {
    // Relative: below the process's current directory.
    char cwd[CCHMAXPATH], rest[CCHMAXPATH];
    if (pmQueryCurrentDir(cwd, sizeof cwd) != NO_ERROR) mystrlcpy(cwd, "/", sizeof cwd);
    // The copy is needed because directory is both a source and the target of the formatting
    // below. With "/home/me" as current directory, "pics/" becomes "/home/me/pics/"; for the root
    // no second slash is added.
    mystrlcpy(rest, directory, sizeof rest);
    mysnprintf(directory, CCHMAXPATH, "%s%s%s", cwd, strcmp(cwd, "/") ? "/" : "", rest);
  }
  WinSetDlgItemText(hwnd, 1001, directory);

  // Asking a drive without a medium would otherwise bring up the system's own error box.
  DosError(FERR_DISABLEHARDERR);
  memset(driveTable, 0, sizeof(PMDRIVE) * PM_MAXDRIVES);
  ULONG n = pmQueryDrives(driveTable, PM_MAXDRIVES);
  for (ULONG i = 0; i < n; i++) {
    char entry[CCHMAXPATH + 48];
    mysnprintf(entry, sizeof entry, "%s: ", driveTable[i].mount);
    // The label of a removable drive is shown only when the Volume option is on. An entry then
    // reads like "/mnt/cd: [MUSIC]".
    if ((!driveTable[i].removable || Volume) && driveTable[i].label[0]) {
      mystrlcat(entry, "[", sizeof entry);
      mystrlcat(entry, driveTable[i].label, sizeof entry);
      mystrlcat(entry, "]", sizeof entry);
    }
    WinSendDlgItemMsg(hwnd, 1003, LM_INSERTITEM, MPFROMLONG(LIT_END), MPFROMP(entry));
  }
  DosError(FERR_ENABLEHARDERR);
  // Only now, since the position to select must already exist in the list.
  selectDriveOf(hwnd, driveTable, directory);

  // The comparison with the type entries below is case-sensitive.
  for (char *p = mask; *p; p++) *p = (char)toupper((unsigned char)*p);

  switch (rec->type) {
  case MYFILE_OPEN: {
    // All files, then each format's masks in the table's order.
    int i = 0;
    auto add = [&](const char *type) {
      WinSendDlgItemMsg(hwnd, 1002, LM_INSERTITEM, MPFROMLONG(LIT_END), MPFROMP(type));
      // The mask need only be the beginning of an entry, so "*.*" finds "*.* (All files)".
      if (!strncmp(type, mask, strlen(mask)))
        WinSendDlgItemMsg(hwnd, 1002, LM_SELECTITEM, MPFROMLONG(i), MPFROMLONG(TRUE));
      i++;
    };
    add(AllFiles);
    // A format may have no mask list at all; otherwise a null pointer ends it.
    for (size_t f = 0; f < PictureFormatCount; f++)
      for (const char *const *m = PictureFormats[f].masks; m && *m; m++) add(*m);
    break;
  }
  case MYFILE_SAVE8:
  case MYFILE_SAVE24: {
    const char *const *t = rec->type == MYFILE_SAVE8 ? SaveTypes8 : SaveTypes24;
    for (int i = 0; i < SAVE_TYPES; i++)
      WinSendDlgItemMsg(hwnd, 1002, LM_INSERTITEM, MPFROMLONG(LIT_END), MPFROMP(t[i]));
    WinSendDlgItemMsg(hwnd, 1002, LM_SELECTITEM, MPFROMLONG(0), MPFROMLONG(TRUE));
    break;
  }
  default:
    for (int i = 0; i < 3; i++) WinSendDlgItemMsg(hwnd, 1002, LM_INSERTITEM, MPFROMLONG(LIT_END), MPFROMP(DocTypes[i]));
    WinSendDlgItemMsg(hwnd, 1002, LM_SELECTITEM, MPFROMLONG(2), MPFROMLONG(TRUE));
    // The document dialog starts with this mask whatever the caller passed, to agree with the
    // entry just selected.
    mystrlcpy(mask, "*.DOC", CCHMAXPATH);
    break;
  }
  return myFileSearchFile(directory, mask, hwnd, saveMode(rec));
}

// Refills the file and directory lists. The pattern is the typed name, or mask when the field is
// empty or a save is under way, where the field holds the target's name. Returns 0 only when a
// search ran and listed no file; directories do not count.
int myFileSearchFile(const char *directory, const char *mask, HWND hwnd, int saveMode) {
  char field[CCHMAXPATH];
  WinQueryDlgItemText(hwnd, 1000, sizeof field, field);
  const char *patterns = field;
  if (!field[0] || saveMode) {
    // With nothing to search for, the lists stay as they are and the caller sees no failure.
    if (!mask[0]) return 1;
    patterns = mask;
  }
  WinSetPointer(HWND_DESKTOP, WinQuerySysPointer(HWND_DESKTOP, SPTR_WAIT, FALSE));

  WinSendDlgItemMsg(hwnd, 1004, LM_DELETEALL, MPVOID, MPVOID);
  LONG count = 0;
  FILEFINDBUF3 fb;
  const char *p = patterns;
  for (;;) {
    const char *comma = strchr(p, ',');
    size_t plen = comma ? (size_t)(comma - p) : strlen(p);
    char search[CCHMAXPATH * 2];
    mysnprintf(search, sizeof search, "%s%.*s", directory, (int)plen, p);
    // Asks for a new search handle. If the value is still this one afterwards, no search was
    // opened and there is nothing to close.
    HDIR h = HDIR_CREATE;
    ULONG found = 1;
    APIRET rc = DosFindFirst(search, &h, FILE_ARCHIVED | FILE_READONLY | flShowHidden, &fb, sizeof fb, &found,
                             FIL_STANDARD);
    while (rc == NO_ERROR && found) {
      WinSendDlgItemMsg(hwnd, 1004, LM_INSERTITEM, MPFROMLONG(LIT_SORTASCENDING), MPFROMP(fb.achName));
      count++;
      rc = DosFindNext(h, &fb, sizeof fb, &found);
    }
    if (h != HDIR_CREATE) DosFindClose(h);
    if (!comma) break;
    p = comma + 1;
  }

  WinSendDlgItemMsg(hwnd, 1005, LM_DELETEALL, MPVOID, MPVOID);
  char search[CCHMAXPATH + 4];
  mysnprintf(search, sizeof search, "%s*.*", directory);
  HDIR h = HDIR_CREATE;
  ULONG found = 1;
  APIRET rc = DosFindFirst(search, &h, MUST_HAVE_DIRECTORY | FILE_DIRECTORY | FILE_READONLY | flShowHidden, &fb,
                           sizeof fb, &found, FIL_STANDARD);
  while (rc == NO_ERROR && found) {
    // ".." stays in the list, as it is the way up in dirEntered.
    if (strcmp(fb.achName, "."))
      WinSendDlgItemMsg(hwnd, 1005, LM_INSERTITEM, MPFROMLONG(LIT_SORTASCENDING), MPFROMP(fb.achName));
    rc = DosFindNext(h, &fb, sizeof fb, &found);
  }
  if (h != HDIR_CREATE) DosFindClose(h);

  WinSetPointer(HWND_DESKTOP, WinQuerySysPointer(HWND_DESKTOP, SPTR_ARROW, FALSE));
  return count != 0;
}

// A name with a wildcard is a search pattern, never a file to take; the
// file system would let a save create "*.BMP" itself.
static bool isPattern(const char *name) { return strpbrk(name, "*?") != nullptr; }

// Takes the typed name as the dialog's answer. On 1 the record is complete and the dialog may
// close; on 0 it stays open with result unchanged, though fullName may already hold the rejected
// name.
int myFileReturn(MyFileDlg *rec, const char *directory, HWND hwnd) {
  char name[CCHMAXPATH];
  WinQueryDlgItemText(hwnd, 1000, sizeof name, name);
  if (!name[0] || isPattern(name)) return 0;
  // A name typed with its whole path stands on its own.
  if (mysnprintf(rec->fullName, sizeof rec->fullName, "%s%s", name[0] == '/' ? "" : directory, name) >=
      (int)sizeof rec->fullName)
    return 0;
  // A save target need not exist yet, so only a file to be read is tested.
  if (!saveMode(rec)) {
    // A directory opens for reading here, but it is no picture.
    struct stat st;
    if (stat(rec->fullName, &st) != 0 || S_ISDIR(st.st_mode)) return 0;
    // Opened only to learn whether it can be read, and closed again at once.
    int fd = myopen(rec->fullName, MYO_RDONLY | MYO_BINARY, 0);
    if (fd < 0) {
      // A file that is there but cannot be read is named, not passed over.
      errorMes(MES_OPEN_FAILED, rec->fullName);
      return 0;
    }
    myclose(fd);
  }
  rec->result = 1;
  rec->typeIndex = selection(hwnd, 1002);
  return 1;
}

static void refill(HWND hwnd) { myFileSearchFile(MyDir, MyMask, hwnd, saveMode(MyRec)); }

static void pathEntered(HWND hwnd) {
  char buf[CCHMAXPATH];
  WinQueryDlgItemText(hwnd, 1001, sizeof buf, buf);
  size_t len = strlen(buf);
  // The root "/" keeps its slash; other paths lose it for the change of directory and get it back
  // in MyDir.
  if (len > 1 && buf[len - 1] == '/') buf[--len] = 0;
  // A relative path would be taken from wherever the process stands.
  APIRET rc = ERROR_PATH_NOT_FOUND;
  if (buf[0] == '/') {
    DosError(FERR_DISABLEHARDERR | FERR_DISABLEEXCEPTION);
    // Changing the directory is also the test that the path exists. On failure the field goes back
    // to MyDir, which has not been touched.
    rc = DosSetCurrentDir(buf);
    DosError(FERR_ENABLEHARDERR | FERR_ENABLEEXCEPTION);
  }
  if (rc != NO_ERROR) {
    WinSetDlgItemText(hwnd, 1001, MyDir);
    return;
  }
  mystrlcpy(MyDir, buf, sizeof MyDir);
  if (MyDir[strlen(MyDir) - 1] != '/') mystrlcat(MyDir, "/", sizeof MyDir);
  WinSetDlgItemText(hwnd, 1001, MyDir);
  refill(hwnd);
}

static void typeEntered(HWND hwnd) {
  char entry[64];
  queryItem(hwnd, 1002, selection(hwnd, 1002), entry, sizeof entry);
  char *blank = strchr(entry, ' ');
  // "*.BMP (8bit RLE)" becomes "*.BMP".
  if (blank) *blank = 0;
  mystrlcpy(MyMask, entry, sizeof MyMask);
  // Only the open dialog hands the choice back to the caller, whose buffer is as small as
  // FileMask.
  if (MyRec->type == MYFILE_OPEN && MyRec->mask) mystrlcpy(MyRec->mask, entry, sizeof FileMask);
  char name[CCHMAXPATH];
  WinQueryDlgItemText(hwnd, 1000, sizeof name, name);
  char *dot = strrchr(name, '.');
  const char *ext = strchr(MyMask, '.');
  // The typed name follows the new type: "cat.bmp" with "*.PNG" becomes "cat.PNG". With "*.*" it
  // becomes "cat.*", which outside a save is then the search pattern. A name without a dot is left
  // alone.
  if (dot && ext) {
    *dot = 0;
    mystrlcat(name, ext, sizeof name);
    WinSetDlgItemText(hwnd, 1000, name);
  }
  refill(hwnd);
}

static void driveEntered(HWND hwnd) {
  SHORT i = selection(hwnd, 1003);
  if (i < 0 || (ULONG)i >= driveCount(MyDrives)) return;
  char cur[CCHMAXPATH];
  DosError(FERR_DISABLEHARDERR);
  APIRET rc = pmQueryDriveDir(MyDrives[i].mount, cur, sizeof cur);
  DosError(FERR_ENABLEHARDERR);
  // MyDir is still the old directory, so the list is set back to the drive that holds it.
  if (rc != NO_ERROR) {
    errorMes(MES_DRIVE_NOT_READY, nullptr);
    selectDriveOf(hwnd, MyDrives, MyDir);
    return;
  }
  mysnprintf(MyDir, sizeof MyDir, "%s%s", cur, strcmp(cur, "/") ? "/" : "");
  WinSetDlgItemText(hwnd, 1001, MyDir);
  refill(hwnd);
}

static void dirEntered(HWND hwnd) {
  char name[CCHMAXPATH];
  queryItem(hwnd, 1005, selection(hwnd, 1005), name, sizeof name);
  if (!name[0]) return;
  // Going up cuts twice, first the closing slash, then the last name: "/a/b/" becomes "/a/b", then
  // "/a", and the slash added below makes "/a/". At the root the first cut is skipped, the second
  // leaves an empty string, and the result is "/" again.
  if (!strncmp(name, "..", 2)) {
    char *last = strrchr(MyDir, '/');
    if (last && last != strchr(MyDir, '/')) *last = 0;
    last = strrchr(MyDir, '/');
    if (last) *last = 0;
  } else
    mystrlcat(MyDir, name, sizeof MyDir);
  DosSetCurrentDir(MyDir[0] ? MyDir : "/");
  mystrlcat(MyDir, "/", sizeof MyDir);
  WinSetDlgItemText(hwnd, 1001, MyDir);
  refill(hwnd);
}

MRESULT dlgProcMyFile(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
  case WM_INITDLG: {
    MyFileDlg *rec = (MyFileDlg *)PVOIDFROMMP(mp2);
    // Stays 2 unless myFileReturn accepts a file, so a cancelled or refused dialog can be told
    // from an accepted one.
    rec->result = 2;
    // The state is static, so a second dialog is turned away before it can overwrite it. It has
    // been counted all the same, because its WM_DESTROY counts down too.
    if (++FlUsingFileDlg > 1) {
      WinDismissDlg(hwnd, 0);
      return 0;
    }
    MyRec = rec;
    centeringBox(hwnd, Hwnd, 1);
    // The dialog works on copies; fullName keeps the caller's input until a name is tried.
    mystrlcpy(MyDir, rec->fullName, sizeof MyDir);
    mystrlcpy(MyMask, rec->mask ? rec->mask : "", sizeof MyMask);
    myFileInit(rec, MyDir, MyMask, MyDrives, hwnd);
    return 0;
  }
  case WM_DESTROY:
    FlUsingFileDlg--;
    break;
  case WM_COMMAND:
    switch (SHORT1FROMMP(mp1)) {
    case DID_OK: {
      if (myFileReturn(MyRec, MyDir, hwnd)) {
        WinDismissDlg(hwnd, 1);
        return 0;
      }
      // A typed pattern lists what it matches, in a save dialog too.
      char name[CCHMAXPATH];
      WinQueryDlgItemText(hwnd, 1000, sizeof name, name);
      // The empty mask leaves the typed text as the only possible pattern. The alarm sounds when
      // that finds no file; a plain name in a save dialog, or an empty field, starts no search and
      // stays silent.
      if (!myFileSearchFile(MyDir, "", hwnd, saveMode(MyRec) && !isPattern(name))) WinAlarm(HWND_DESKTOP, WA_ERROR);
      return 0;
    }
    case DID_CANCEL: WinDismissDlg(hwnd, 0); return 0;
    }
    break;
  case WM_CONTROL: {
    USHORT id = SHORT1FROMMP(mp1), code = SHORT2FROMMP(mp1);
    if (id == 1001 && code == EN_KILLFOCUS) {
      pathEntered(hwnd);
      break;
    }
    if (id == 1002 && code == CBN_ENTER) {
      typeEntered(hwnd);
      return 0;
    }
    if (id == 1003 && code == CBN_ENTER) {
      driveEntered(hwnd);
      return 0;
    }
    // Selecting a file only copies its name to the name field, from which LN_ENTER and OK then
    // take it.
    if (id == 1004 && code == LN_SELECT) {
      char name[CCHMAXPATH];
      SHORT i = selection(hwnd, 1004);
      if (i >= 0) {
        queryItem(hwnd, 1004, i, name, sizeof name);
        WinSetDlgItemText(hwnd, 1000, name);
      }
      return 0;
    }
    if (id == 1004 && code == LN_ENTER) {
      if (myFileReturn(MyRec, MyDir, hwnd)) WinDismissDlg(hwnd, 1);
      else WinAlarm(HWND_DESKTOP, WA_ERROR);
      return 0;
    }
    if (id == 1005 && code == LN_ENTER) {
      dirEntered(hwnd);
      return 0;
    }
    break;
  }
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

// ---- Picture's information ---------------------------------------------------------------
void infoNameFromTitle(const char *title, char *out, size_t size) {
  out[0] = 0;
  const char *first = strchr(title, '-');
  const char *last = strrchr(title, '-');
  // Fewer than two dashes means the title holds no name, and out stays empty.
  if (!first || last == first) return;
  const char *from = first + 1;
  if (*from == ' ') from++;
  // Using the outermost dashes keeps those within the name: "Vumex - cat-1.bmp -" gives
  // "cat-1.bmp". One blank is dropped on either side.
  const char *to = last;
  if (to > from && to[-1] == ' ') to--;
  if (to <= from) return;
  size_t n = (size_t)(to - from);
  // A longer name is cut to leave room for the closing zero, so size must be at least 1.
  if (n >= size) n = size - 1;
  memcpy(out, from, n);
  out[n] = 0;
}

MRESULT dlgProcInfo(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
  case WM_INITDLG: {
    char buf[CCHMAXPATH];
    WinSetDlgItemText(hwnd, 1006, Author);
    centeringBox(hwnd, Hwnd, 1);
    infoNameFromTitle(Title, buf, sizeof buf);
    WinSetDlgItemText(hwnd, 1000, buf);
    WinSetDlgItemText(hwnd, 1001, filetypeName(Filetype));
    mysnprintf(buf, sizeof buf, "%d x %d", (int)CxOrg, (int)CyOrg);
    WinSetDlgItemText(hwnd, 1002, buf);
    mysnprintf(buf, sizeof buf, "%d", (int)N_colors_o);
    WinSetDlgItemText(hwnd, 1003, buf);
    WinSetDlgItemText(hwnd, 1004, Info1);
    WinSetDlgItemText(hwnd, 1005, Info2);
    return 0;
  }
  case WM_COMMAND:
    if (SHORT1FROMMP(mp1) == DID_CANCEL) WinDismissDlg(hwnd, 1);
    return 0;
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

// ---- Loading Options and Other Options --------------------------------------------------
static void check(HWND hwnd, ULONG id, bool on) {
  WinSendDlgItemMsg(hwnd, id, BM_SETCHECK, MPFROMLONG(on ? 1 : 0), MPVOID);
}

// Any state other than unchecked counts as 1, so the options hold only 0 or 1 after OK.
static ULONG checked(HWND hwnd, ULONG id) {
  return LONGFROMMR(WinSendDlgItemMsg(hwnd, id, BM_QUERYCHECK, MPVOID, MPVOID)) ? 1 : 0;
}

// The options are read when the dialog opens and written only on OK, so Cancel leaves them all
// unchanged.
MRESULT dlgProcLoadOpt(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
  case WM_INITDLG:
    centeringBox(hwnd, Hwnd, 1);
    check(hwnd, 1000, Join == 1);
    check(hwnd, 1003, Overlap == 1);
    // Two buttons show this one flag, and exactly one is set here; OK reads back only 1002.
    check(hwnd, X68kDir ? 1002 : 1001, true);
    check(hwnd, 1004, FlGamma != 0);
    check(hwnd, 1005, JpegRotate != 0);
    return 0;
  case WM_COMMAND:
    switch (SHORT1FROMMP(mp1)) {
    case DID_OK:
      Join = (USHORT)checked(hwnd, 1000);
      X68kDir = checked(hwnd, 1002);
      Overlap = checked(hwnd, 1003);
      FlGamma = checked(hwnd, 1004);
      JpegRotate = checked(hwnd, 1005);
      WinDismissDlg(hwnd, 1);
      return 0;
    case DID_CANCEL: WinDismissDlg(hwnd, 0); return 0;
    }
    return 0;
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

// Works like dlgProcLoadOpt, except that OK also writes one option to the profile.
MRESULT dlgProcOtherOpt(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
  case WM_INITDLG:
    centeringBox(hwnd, Hwnd, 1);
    check(hwnd, 1003, Volume != 0);
    check(hwnd, 1004, ClipWindow != 0);
    check(hwnd, 1005, SavePos != 0);
    check(hwnd, 1006, FitLarge != 0);
    return 0;
  case WM_COMMAND:
    switch (SHORT1FROMMP(mp1)) {
    case DID_OK:
      // myFileInit reads this when it builds the Drives list, so a change shows the next time the
      // file dialog opens.
      Volume = checked(hwnd, 1003);
      ClipWindow = checked(hwnd, 1004);
      SavePos = checked(hwnd, 1005);
      // Kept at once: "Save setting" writes its own keys only.
      FitLarge = checked(hwnd, 1006);
      // The length is given as a number, so FitLarge has to stay four bytes wide.
      profileWrite("FitLarge", &FitLarge, 4);
      WinDismissDlg(hwnd, 1);
      return 0;
    case DID_CANCEL: WinDismissDlg(hwnd, 0); return 0;
    }
    return 0;
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}
