// The dialogs of the program, built from their templates and driven by
// the messages a user's actions send.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <QApplication>
#include <QKeyEvent>
#include <QSlider>

#include "dialog.h"
#include "pmwin_p.h"
#include "testutil.h"
#include "vumexwin.h"

namespace {

// The environment runs once before the first test. It creates the anchor block and message queue
// that the Win calls need and registers the program's resources, so that the tests can open
// dialogs from module 0. GoogleTest takes ownership of the object registered below.
struct Env : ::testing::Environment {
  void SetUp() override {
    Hab = WinInitialize(0);
    Hmq = WinCreateMsgQueue(Hab, 0);
    vumexRegisterResources();
  }
};
::testing::Environment *const gEnv = ::testing::AddGlobalTestEnvironment(new Env);

// What the test does while a modal dialog is open; the dialog is cancelled
// afterwards if the steps left it open.
std::function<void(HWND)> gSteps;
// A failed ASSERT inside the steps returns only from the lambda, so control still comes back here
// and the cancel below ends the dialog. Without that, the modal loop in runDialog would have
// nothing to finish it.
void respond(HWND dlg, ULONG, void *) {
  if (gSteps) gSteps(dlg);
  if (!pmIsDialogDismissed(dlg, nullptr)) WinSendMsg(dlg, WM_COMMAND, MPFROMLONG(DID_CANCEL), MPVOID);
}

// Opens one modal dialog and returns what WinDlgBox gives. WinDlgBox blocks until the dialog is
// dismissed, so the test can't act after the call. The steps are therefore parked in gSteps and
// run by respond while the dialog is open. rec reaches the dialog procedure as its creation
// parameter.
ULONG runDialog(ULONG id, PFNWP proc, void *rec, std::function<void(HWND)> steps) {
  gSteps = std::move(steps);
  pmSetDialogResponder(respond, nullptr);
  ULONG r = WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, proc, 0, id, rec);
  // Responder and steps are both cleared, because the lambdas capture locals of the test by
  // reference and must not run for a later dialog.
  pmSetDialogResponder(nullptr, nullptr);
  gSteps = nullptr;
  return r;
}

std::string text(HWND dlg, ULONG id) {
  char buf[CCHMAXPATH];
  WinQueryDlgItemText(dlg, id, sizeof buf, buf);
  return buf;
}

// Returns the entries in the order the list shows them, so a comparison with a vector checks the
// sorting as well as the contents. The index and the buffer size travel together as the two halves
// of one message parameter.
std::vector<std::string> items(HWND dlg, ULONG id) {
  std::vector<std::string> v;
  LONG n = LONGFROMMR(WinSendDlgItemMsg(dlg, id, LM_QUERYITEMCOUNT, MPVOID, MPVOID));
  for (LONG i = 0; i < n; i++) {
    char buf[CCHMAXPATH];
    WinSendDlgItemMsg(dlg, id, LM_QUERYITEMTEXT, MPFROM2SHORT(i, sizeof buf), MPFROMP(buf));
    v.push_back(buf);
  }
  return v;
}

LONG selected(HWND dlg, ULONG id) {
  // The reply is a 16-bit index. The cast to SHORT restores its sign, so 0xFFFF comes back as -1
  // and not as 65535.
  return (SHORT)LONGFROMMR(WinSendDlgItemMsg(dlg, id, LM_QUERYSELECTION, MPFROMLONG(LIT_FIRST), MPVOID));
}

// An index of -1 clears the selection. In a list with multiple selection, a call adds to what is
// already selected.
void select(HWND dlg, ULONG id, LONG i) { WinSendDlgItemMsg(dlg, id, LM_SELECTITEM, MPFROMLONG(i), MPFROMLONG(TRUE)); }

// Compares the whole entry with its case and returns -1 if it is absent, which tests use to show
// that something is not listed.
LONG indexOf(HWND dlg, ULONG id, const std::string &s) {
  auto v = items(dlg, id);
  for (size_t i = 0; i < v.size(); i++)
    if (v[i] == s) return (LONG)i;
  return -1;
}

// ASSERT_TRUE leaves only this helper: a failed write marks the test as failed, but the test
// itself goes on.
void touch(const std::string &p) { ASSERT_TRUE(vt::writeFile(p, {'x'})); }

// Every test gets a record that opens in a directory of its own with the pattern "*.pic". The
// record holds a pointer to mask and not a copy, and an Open dialog writes through it, so the
// buffer has to be writable and outlive the run.
struct FileDlgTest : ::testing::Test {
  vt::Boxes boxes;
  std::string dir;  // ends in '/'
  char mask[10] = "*.pic";
  MyFileDlg rec{};
  // The dialog moves the working directory of the whole process, so the fixture remembers where it
  // started and returns there in TearDown.
  char cwd[CCHMAXPATH];
  void SetUp() override {
    getcwd(cwd, sizeof cwd);
    dir = vt::tempDir() + "/";
    // These are globals that outlive a test, so they are set here and don't depend on which test
    // ran before.
    flShowHidden = 0;
    FlUsingFileDlg = 0;
    rec.cb = sizeof rec;
    rec.type = MYFILE_OPEN;
    rec.title = "Open file";
    rec.mask = mask;
    // The name ends in '/', so it has a path but no file name, and the list is filtered by the
    // mask instead.
    mystrlcpy(rec.fullName, dir.c_str(), sizeof rec.fullName);
  }
  void TearDown() override {
    // The flag has to be released however the dialog ended. If it stayed set, the next file dialog
    // would take itself for a second one and dismiss itself.
    EXPECT_EQ(FlUsingFileDlg, 0);
    chdir(cwd);
  }
  ULONG run(std::function<void(HWND)> steps) { return runDialog(DLG_MYFILE, dlgProcMyFile, &rec, std::move(steps)); }
};

TEST_F(FileDlgTest, FullNameSplitsIntoPathAndFilename) {
  touch(dir + "A.PIC");
  mystrlcpy(rec.fullName, (dir + "A.PIC").c_str(), sizeof rec.fullName);
  run([&](HWND d) {
    EXPECT_EQ(text(d, 1001), dir);
    EXPECT_EQ(text(d, 1000), "A.PIC");
    char title[64];
    WinQueryWindowText(d, sizeof title, title);
    EXPECT_STREQ(title, "Open file");
    // The Filename field is the pattern: only that name is listed.
    EXPECT_EQ(items(d, 1004), std::vector<std::string>{"A.PIC"});
  });
  // The steps leave the dialog open, so respond cancels it. In the record, 2 stands for cancelled
  // and 1 for accepted.
  EXPECT_EQ(rec.result, 2);
}

TEST_F(FileDlgTest, EmptyFullNameOpensInTheCurrentDirectory) {
  ASSERT_EQ(chdir(dir.c_str()), 0);
  char here[CCHMAXPATH];
  // The directory is read back and not compared with dir, because getcwd gives the resolved path,
  // which may be spelled differently if a symbolic link is involved.
  getcwd(here, sizeof here);
  rec.fullName[0] = 0;
  run([&](HWND d) { EXPECT_EQ(text(d, 1001), std::string(here) + "/"); });
}

TEST_F(FileDlgTest, MaskSelectsTheLastFileTypeThatBeginsWithIt) {
  struct {
    const char *mask;
    // "*.PI" is also the beginning of "*.PIC (PIC)", which stands earlier in the list, so taking
    // the first match would choose the wrong type. The lower case "*.pic" shows that case doesn't
    // count.
    const char *entry;
  } cases[] = {{"*.PI", "*.PI (Pi)"}, {"*.pic", "*.PIC (PIC)"}, {"*.MAG", "*.MAG (MAG)"}};
  for (auto &c : cases) {
    mystrlcpy(mask, c.mask, sizeof mask);
    run([&](HWND d) {
      auto v = items(d, 1002);
      // The size is asserted before the selected index is used to read the vector.
      ASSERT_EQ(v.size(), 11u);
      EXPECT_EQ(v[(size_t)selected(d, 1002)], c.entry) << c.mask;
    });
  }
}

TEST_F(FileDlgTest, PatternsAreCaseFreeAndCommaSeparatedOnOk) {
  for (const char *n : {"island.pic", "B.PIC", "c.mag", "d.pi", "e.jpg"}) touch(dir + n);
  run([&](HWND d) {
    EXPECT_EQ(items(d, 1004), (std::vector<std::string>{"B.PIC", "island.pic"}));
    // A pattern has to match the whole name: "*.PI" finds d.pi but not island.pic, and "*.MAG"
    // finds c.mag in spite of its case.
    WinSetDlgItemText(d, 1000, "*.MAG,*.PI");
    WinSendMsg(d, WM_COMMAND, MPFROMLONG(DID_OK), MPVOID);
    // OK on a pattern only refills the list. The dialog ends later, through the cancel in respond,
    // hence the result 2.
    EXPECT_FALSE(pmIsDialogDismissed(d, nullptr));
    EXPECT_EQ(items(d, 1004), (std::vector<std::string>{"c.mag", "d.pi"}));
  });
  EXPECT_EQ(rec.result, 2);
}

TEST_F(FileDlgTest, OkAcceptsAnExistingFileOnly) {
  touch(dir + "cat.mag");
  ULONG r = run([&](HWND d) {
    // A missing name and an empty one both leave the dialog open, so the same dialog can go on
    // with the next attempt.
    WinSetDlgItemText(d, 1000, "dog.mag");
    WinSendMsg(d, WM_COMMAND, MPFROMLONG(DID_OK), MPVOID);
    EXPECT_FALSE(pmIsDialogDismissed(d, nullptr));
    WinSetDlgItemText(d, 1000, "");
    WinSendMsg(d, WM_COMMAND, MPFROMLONG(DID_OK), MPVOID);
    EXPECT_FALSE(pmIsDialogDismissed(d, nullptr));
    select(d, 1004, -1);
    WinSetDlgItemText(d, 1000, "*.MAG");
    WinSendMsg(d, WM_COMMAND, MPFROMLONG(DID_OK), MPVOID);
    ASSERT_EQ(items(d, 1004), std::vector<std::string>{"cat.mag"});
    select(d, 1004, 0);  // LN_SELECT puts the name into Filename
    EXPECT_EQ(text(d, 1000), "cat.mag");
    // Enter on the file list accepts the selected name just as OK would, and the dialog is
    // dismissed with 1.
    pmEnterControl(d, 1004);
  });
  EXPECT_EQ(r, 1u);
  EXPECT_EQ(rec.result, 1);
  EXPECT_EQ(std::string(rec.fullName), dir + "cat.mag");
  // The typed pattern "*.MAG" changes the list but not the chosen file type, so the index is still
  // that of the fixture's mask.
  EXPECT_EQ(rec.typeIndex, 1);  // "*.PIC (PIC)" from the mask
}

TEST_F(FileDlgTest, NameTypedWithItsPathStandsOnItsOwn) {
  std::string other = vt::tempDir();
  touch(other + "/far.mag");
  ULONG r = run([&](HWND d) {
    // The name already has a path. If the Path field were put in front of it, fullName would start
    // with dir and the comparison below would fail.
    WinSetDlgItemText(d, 1000, (other + "/far.mag").c_str());
    WinSendMsg(d, WM_COMMAND, MPFROMLONG(DID_OK), MPVOID);
  });
  EXPECT_EQ(r, 1u);
  EXPECT_EQ(std::string(rec.fullName), other + "/far.mag");
}

TEST_F(FileDlgTest, DirectoriesListParentButNotDotAndGoUp) {
  mkdir((dir + "sub").c_str(), 0755);
  mkdir((dir + "sub/deeper").c_str(), 0755);
  touch(dir + "sub/x.pic");
  run([&](HWND d) {
    EXPECT_EQ(items(d, 1005), (std::vector<std::string>{"..", "sub"}));
    // The entry is looked up by name, since its index depends on what else the directory holds.
    select(d, 1005, indexOf(d, 1005, "sub"));
    pmEnterControl(d, 1005);
    // Entering a directory adds its name and a '/' to the path, and the file list is read anew
    // with the same pattern. Going to ".." takes that last part off again.
    EXPECT_EQ(text(d, 1001), dir + "sub/");
    EXPECT_EQ(items(d, 1004), std::vector<std::string>{"x.pic"});
    select(d, 1005, indexOf(d, 1005, ".."));
    pmEnterControl(d, 1005);
    EXPECT_EQ(text(d, 1001), dir);
  });
  // The process follows the dialog's directory.
  char here[CCHMAXPATH];
  // The dialog was cancelled, yet the working directory stays where the dialog last was. Only
  // TearDown brings it back.
  getcwd(here, sizeof here);
  EXPECT_EQ(std::string(here) + "/", dir);
}

TEST_F(FileDlgTest, ParentOfTheRootIsTheRoot) {
  mystrlcpy(rec.fullName, "/", sizeof rec.fullName);
  run([&](HWND d) {
    select(d, 1005, indexOf(d, 1005, ".."));
    pmEnterControl(d, 1005);
    // The path has no part left to take off, so it must stay "/" and not become empty.
    EXPECT_EQ(text(d, 1001), "/");
  });
}

// A relative or missing directory puts the field back and leaves the
// process where it was, even when the relative one exists from there.
TEST_F(FileDlgTest, PathFieldTakesAbsoluteDirectoriesOnly) {
  mkdir((dir + "pics").c_str(), 0755);
  touch(dir + "pics/p.pic");
  // From here "pics" really exists as a relative path, so a dialog that simply tried to change to
  // it would succeed and be caught by the checks below.
  ASSERT_EQ(chdir(dir.c_str()), 0);
  char before[CCHMAXPATH], after[CCHMAXPATH];
  ASSERT_NE(getcwd(before, sizeof before), nullptr);
  run([&](HWND d) {
    for (const char *bad : {"pics", "pics/", "./pics", "../", "", "/no/such/place"}) {
      WinSetDlgItemText(d, 1001, bad);
      // The field is judged when it loses the focus. Setting its text alone changes nothing yet.
      pmKillFocus(d, 1001);
      EXPECT_EQ(text(d, 1001), dir) << bad;
      ASSERT_NE(getcwd(after, sizeof after), nullptr);
      EXPECT_STREQ(after, before) << bad;
      // dir itself has no picture, while pics has one. An empty list shows that the files of the
      // refused directory were not read.
      EXPECT_TRUE(items(d, 1004).empty()) << bad;
    }
    // The same directory given as an absolute path is taken, so the refusals above are due to the
    // form of the path.
    WinSetDlgItemText(d, 1001, (dir + "pics/").c_str());
    pmKillFocus(d, 1001);
    EXPECT_EQ(text(d, 1001), dir + "pics/");
    EXPECT_EQ(items(d, 1004), std::vector<std::string>{"p.pic"});
  });
}

TEST_F(FileDlgTest, ChoosingAFileTypeSetsTheCallersMask) {
  touch(dir + "a.jpg");
  run([&](HWND d) {
    // The mask receives only the pattern in front of the description: "*.JPG (JPEG)" becomes
    // "*.JPG", which fits the ten bytes of the buffer.
    select(d, 1002, indexOf(d, 1002, "*.JPG (JPEG)"));
    pmEnterControl(d, 1002);
    EXPECT_EQ(items(d, 1004), std::vector<std::string>{"a.jpg"});
  });
  EXPECT_STREQ(mask, "*.JPG");  // kept although cancelled
}

TEST_F(FileDlgTest, SaveDialogSwapsTheExtensionAndAcceptsNewNames) {
  rec.type = MYFILE_SAVE24;
  rec.title = "Save file";
  char saveMask[10] = "*.BMP";
  rec.mask = saveMask;
  mystrlcpy(rec.fullName, (dir + "A.BMP").c_str(), sizeof rec.fullName);
  ULONG r = run([&](HWND d) {
    EXPECT_EQ(items(d, 1002),
              (std::vector<std::string>{"*.BMP (24bit uncompress)", "*.PPM (portable pixmap)", "*.PNG (PNG)"}));
    EXPECT_EQ(selected(d, 1002), 0);
    // Choosing a type replaces what follows the dot, so "A.BMP" becomes "A.PPM". A name without a
    // dot, such as NODOT below, is left alone and gets no extension.
    select(d, 1002, 1);
    pmEnterControl(d, 1002);
    EXPECT_EQ(text(d, 1000), "A.PPM");
    WinSetDlgItemText(d, 1000, "NODOT");
    select(d, 1002, 0);
    pmEnterControl(d, 1002);
    EXPECT_EQ(text(d, 1000), "NODOT");
    WinSetDlgItemText(d, 1000, "new.ppm");
    // The type is only selected here, without Enter, so the name stays as typed. typeIndex is
    // still 1 afterwards, the entry selected when OK was sent.
    select(d, 1002, 1);
    WinSendMsg(d, WM_COMMAND, MPFROMLONG(DID_OK), MPVOID);
  });
  EXPECT_EQ(r, 1u);
  EXPECT_EQ(std::string(rec.fullName), dir + "new.ppm");
  EXPECT_EQ(rec.typeIndex, 1);
  EXPECT_STREQ(saveMask, "*.BMP");  // only an Open dialog writes the mask back
}

// A name with a wildcard is a pattern in every kind of file dialog: OK
// lists what it matches and takes nothing, not even a file of that name.
TEST_F(FileDlgTest, WildcardNamesArePatternsAndNeverTaken) {
  for (const char *n : {"a.bmp", "B.BMP", "c.ppm", "d.pic"}) touch(dir + n);
  // This directory holds a file whose name really is "*.BMP". A dialog that looked for an existing
  // file before it looked for wildcards would accept it.
  std::string literal = vt::tempDir() + "/";
  touch(literal + "*.BMP");
  touch(literal + "x.bmp");
  // One row gives the kind of dialog, the directory, the typed name and the files that OK must
  // list. The directory is held by pointer, so dir and literal must outlive the table.
  struct Case {
    ULONG type;
    const std::string *in;
    const char *typed;
    std::vector<std::string> listed;
  } cases[] = {
      {MYFILE_SAVE24, &dir, "*.BMP", {"a.bmp", "B.BMP"}},
      {MYFILE_SAVE8, &dir, "?.PPM,*.pic", {"c.ppm", "d.pic"}},
      {MYFILE_SAVE24, &dir, "new*.bmp", {}},
      {MYFILE_SAVE24, &literal, "*.BMP", {"*.BMP", "x.bmp"}},
      {MYFILE_OPEN, &literal, "*.BMP", {"*.BMP", "x.bmp"}},
  };
  char saveMask[10];
  rec.mask = saveMask;
  for (const Case &c : cases) {
    // The mask and the name are set again for each case, because the dialog may have changed the
    // record in the run before.
    mystrlcpy(saveMask, "*.BMP", sizeof saveMask);
    rec.type = c.type;
    mystrlcpy(rec.fullName, c.in->c_str(), sizeof rec.fullName);
    // The state is copied out while the dialog exists, since its controls can't be queried once
    // run has returned.
    bool open = false;
    std::vector<std::string> listed;
    ULONG r = run([&](HWND d) {
      WinSetDlgItemText(d, 1000, c.typed);
      WinSendMsg(d, WM_COMMAND, MPFROMLONG(DID_OK), MPVOID);
      open = !pmIsDialogDismissed(d, nullptr);
      listed = items(d, 1004);
    });
    EXPECT_TRUE(open) << c.typed;
    // The two results are separate: for a cancelled dialog WinDlgBox returns 0 while the record
    // says 2. For an accepted one both are 1.
    EXPECT_EQ(r, 0u) << c.typed;
    EXPECT_EQ(rec.result, 2) << c.typed;
    // "new*.bmp" matches nothing, so its list is empty. It still isn't taken as a new name,
    // although a save dialog accepts names that don't exist.
    EXPECT_EQ(listed, c.listed) << c.typed;
  }
  // A plain new name is still taken by a save dialog.
  rec.type = MYFILE_SAVE24;
  mystrlcpy(rec.fullName, dir.c_str(), sizeof rec.fullName);
  ULONG r = run([&](HWND d) {
    WinSetDlgItemText(d, 1000, "new.bmp");
    WinSendMsg(d, WM_COMMAND, MPFROMLONG(DID_OK), MPVOID);
  });
  EXPECT_EQ(r, 1u);
  EXPECT_EQ(std::string(rec.fullName), dir + "new.bmp");
}

TEST_F(FileDlgTest, DocumentDialogOffersTextTypes) {
  rec.type = MYFILE_DOCUMENT;
  touch(dir + "read.doc");
  touch(dir + "read.txt");
  run([&](HWND d) {
    EXPECT_EQ(items(d, 1002), (std::vector<std::string>{"*.* (All files)", "*.TXT ", "*.DOC "}));
    // The fixture's "*.pic" begins none of these entries. The dialog then stands on "*.DOC ",
    // entry 2, so read.doc is listed and read.txt is not.
    EXPECT_EQ(selected(d, 1002), 2);
    EXPECT_EQ(items(d, 1004), std::vector<std::string>{"read.doc"});
  });
}

TEST_F(FileDlgTest, SecondDialogDismissesItself) {
  // The second dialog gets a record of its own, so its result can be told apart from that of the
  // dialog still open.
  MyFileDlg second = rec;
  ULONG inner = 99;
  run([&](HWND) {
    EXPECT_EQ(FlUsingFileDlg, 1);
    gSteps = nullptr;
    inner = WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, dlgProcMyFile, 0, DLG_MYFILE, &second);
    // The flag belongs to the first dialog. The second must not clear it on its way out, or a
    // third could open beside the first.
    EXPECT_EQ(FlUsingFileDlg, 1);
  });
  EXPECT_EQ(inner, 0u);
  EXPECT_EQ(second.result, 2);
}

TEST_F(FileDlgTest, HiddenFilesOnlyWhenAsked) {
  touch(dir + ".secret.pic");
  touch(dir + "open.pic");
  mkdir((dir + ".hiddendir").c_str(), 0755);
  // With 0 only open.pic is listed. With FILE_HIDDEN both files appear, and .hiddendir joins the
  // directories. "." is left out in both runs.
  for (ULONG hidden : {0u, (ULONG)FILE_HIDDEN}) {
    flShowHidden = hidden;
    run([&](HWND d) {
      auto files = items(d, 1004), dirs = items(d, 1005);
      EXPECT_EQ(files.size(), hidden ? 2u : 1u);
      EXPECT_EQ(indexOf(d, 1005, ".hiddendir") >= 0, hidden != 0);
      EXPECT_LT(indexOf(d, 1005, "."), 0);
    });
  }
}

TEST_F(FileDlgTest, DrivesAreMountPointsWithLabelsAndTheCurrentOneSelected) {
  std::string root = vt::tempDir();
  std::string a = root + "/disk", b = root + "/card", labels = root + "/labels";
  mkdir(a.c_str(), 0755);
  mkdir(b.c_str(), 0755);
  mkdir(labels.c_str(), 0755);
  touch(root + "/dev1");
  touch(root + "/dev2");
  // Each link is named after a volume label and points to the device that carries it, in the
  // manner of /dev/disk/by-label.
  symlink((root + "/dev1").c_str(), (labels + "/DATA").c_str());
  symlink((root + "/dev2").c_str(), (labels + "/CARD").c_str());
  // The table has the layout of /proc/mounts: device, mount point, file system, options and two
  // numbers. The root isn't in it, yet the dialog lists "/" as its first drive.
  std::string table = root + "/dev1 " + a + " ext4 rw 0 0\n" + root + "/dev2 " + b + " vfat rw 0 0\n";
  vt::writeFile(root + "/mounts", std::vector<unsigned char>(table.begin(), table.end()));
  // dev2 is a removable disk.
  std::string sys = root + "/sys";
  mkdir(sys.c_str(), 0755);
  mkdir((sys + "/dev2").c_str(), 0755);
  vt::writeFile(sys + "/dev2/removable", {'1', '\n'});
  // From here on the drive list comes from the files made above and not from the real machine,
  // which makes its entries predictable.
  pmSetDriveSources((root + "/mounts").c_str(), labels.c_str(), sys.c_str());
  mkdir((a + "/pics").c_str(), 0755);
  mystrlcpy(rec.fullName, (a + "/pics/").c_str(), sizeof rec.fullName);
  // Labels of removable drives only with "Show volume labels".
  Volume = 0;
  run([&](HWND d) {
    auto v = items(d, 1003);
    ASSERT_EQ(v.size(), 3u);
    // /card comes before /disk although the table names them the other way round. With Volume at 0
    // the removable card has no label, while the fixed disk keeps [DATA].
    EXPECT_EQ(v[1], b + ": ");
    EXPECT_EQ(v[2], a + ": [DATA]");
  });
  Volume = 1;
  run([&](HWND d) {
    auto v = items(d, 1003);
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[0], "/: ");
    EXPECT_EQ(v[1], b + ": [CARD]");
    EXPECT_EQ(v[2], a + ": [DATA]");
    // The path begins with "/" as well as with the mount point of the disk. The disk is selected,
    // being the closer match for a directory below it.
    EXPECT_EQ(selected(d, 1003), 2);
    // Choosing a drive goes to its mount point.
    select(d, 1003, 1);
    pmEnterControl(d, 1003);
    EXPECT_EQ(text(d, 1001), b + "/");
    // A drive that went away: message 12 and the previous one stays.
    std::string rm = "rm -rf '" + a + "'";
    ASSERT_EQ(system(rm.c_str()), 0);
    // The mount point is gone but its entry is still in the list, so it can be chosen. The failed
    // change must put both the selection and the path back to the card.
    select(d, 1003, 2);
    pmEnterControl(d, 1003);
    EXPECT_TRUE(boxes.has(12));
    EXPECT_EQ(selected(d, 1003), 1);
    EXPECT_EQ(text(d, 1001), b + "/");
  });
  // Passing null drops the test's sources, so later dialogs don't read from this test's directory.
  pmSetDriveSources(nullptr, nullptr, nullptr);
}

// ---- templates -----------------------------------------------------------------------------
struct Ctl {
  ULONG id;
  const char *text;
};

TEST(Templates, ControlsTextsAndStates) {
  vt::Boxes boxes;
  struct {
    ULONG dlg;
    PFNWP proc;
    std::vector<Ctl> ctls;
  } cases[] = {
      {DLG_INFO, dlgProcInfo, {{DID_CANCEL, " ~Dismiss "}}},
      {DLG_LOADOPT,
       dlgProcLoadOpt,
       {{1003, "Overlay new file"},
        {1000, "Join two separated files"},
        {1001, "Compress height"},
        {1002, "Expand width"},
        {1004, "Gamma Correction"},
        {DID_OK, " ~OK "},
        {DID_CANCEL, " ~Cancel "}}},
      {DLG_OTHEROPT,
       dlgProcOtherOpt,
       {{1005, "Save window position"},
        {1004, "Clip window on desktopborder"},
        {1003, "Show volume labels"},
        {DID_OK, " ~OK "},
        {DID_CANCEL, " ~Cancel "}}},
  };
  for (auto &c : cases) {
    runDialog(c.dlg, c.proc, nullptr, [&](HWND d) {
      EXPECT_EQ(pmDialogId(d), c.dlg);
      for (const Ctl &k : c.ctls) {
        ASSERT_NE(WinWindowFromID(d, k.id), 0u) << c.dlg << "/" << k.id;
        EXPECT_EQ(text(d, k.id), k.text);
        EXPECT_TRUE(WinIsControlEnabled(d, k.id));
      }
    });
  }
  // The size is read from the registered template without opening the dialog.
  const PmDlgTemplate *t = (const PmDlgTemplate *)pmFindDialog(0, DLG_MYFILE);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->cx, 230);
  EXPECT_EQ(t->cy, 195);
}

// ---- information -----------------------------------------------------------------------------
TEST(Info, FieldsOfAPpmPicture) {
  vt::Boxes boxes;
  std::string dir = vt::tempDir();
  std::string path = dir + "/CAT.PPM";
  // The six pixels are red, green, blue, red, white and black. Red occurs twice, so field 1003
  // must show 5 colours.
  std::string ppm = "P3\n3 2\n255\n255 0 0  0 255 0  0 0 255\n255 0 0  255 255 255  0 0 0\n";
  vt::writeFile(path, std::vector<unsigned char>(ppm.begin(), ppm.end()));
  // The dialog describes the picture that was loaded last, so loading has to come first. It also
  // fills Info1 and Info2, which the fields are compared with.
  ASSERT_EQ(loadRun(path.c_str()), 1);
  runDialog(DLG_INFO, dlgProcInfo, nullptr, [&](HWND d) {
    EXPECT_EQ(text(d, 1006), "(N.A.)");
    EXPECT_EQ(text(d, 1000), "CAT.PPM");
    EXPECT_EQ(text(d, 1001), "Portable (bit/gray/pix)map");
    EXPECT_EQ(text(d, 1002), "3 x 2");
    EXPECT_EQ(text(d, 1003), "5");
    EXPECT_EQ(text(d, 1004), Info1);
    EXPECT_EQ(text(d, 1005), Info2);
    WinSendMsg(d, WM_COMMAND, MPFROMLONG(DID_OK), MPVOID);  // ignored
    EXPECT_FALSE(pmIsDialogDismissed(d, nullptr));
  });
}

TEST(Info, NameFromTitle) {
  struct {
    const char *title, *name;
  } cases[] = {{"Vumex - CAT.MAG -", "CAT.MAG"}, {"Vumex - a-b.pic -", "a-b.pic"}, {"Vumex", ""}, {"Vumex -", ""}};
  for (auto &c : cases) {
    char out[64];
    infoNameFromTitle(c.title, out, sizeof out);
    EXPECT_STREQ(out, c.name) << c.title;
  }
}

// ---- options ---------------------------------------------------------------------------------
TEST(Options, LoadingOptionsShowEditAndCancel) {
  vt::Boxes boxes;
  Join = 1;
  Overlap = 0;
  X68kDir = 0;
  FlGamma = 1;
  runDialog(DLG_LOADOPT, dlgProcLoadOpt, nullptr, [&](HWND d) {
    auto chk = [&](ULONG id) { return LONGFROMMR(WinSendDlgItemMsg(d, id, BM_QUERYCHECK, MPVOID, MPVOID)); };
    EXPECT_EQ(chk(1000), 1);
    EXPECT_EQ(chk(1003), 0);
    // One variable drives two radio buttons: X68kDir 0 checks 1001 and 1 checks 1002.
    EXPECT_EQ(chk(1001), 1);  // Compress height
    EXPECT_EQ(chk(1002), 0);
    EXPECT_EQ(chk(1004), 1);
    pmClickControl(d, 1002);  // radio buttons of one group exclude each other
    EXPECT_EQ(chk(1001), 0);
    EXPECT_EQ(chk(1002), 1);
    // Every option is now the opposite of its variable. After Cancel the variables must be as
    // before, which shows that the clicks change only the controls until OK is pressed.
    pmClickControl(d, 1000);
    pmClickControl(d, 1003);
    pmClickControl(d, 1004);
    pmClickControl(d, DID_CANCEL);
  });
  EXPECT_EQ(Join, 1);
  EXPECT_EQ(Overlap, 0u);
  EXPECT_EQ(X68kDir, 0u);
  EXPECT_EQ(FlGamma, 1u);
  runDialog(DLG_LOADOPT, dlgProcLoadOpt, nullptr, [&](HWND d) {
    // The same clicks again, this time ended by OK. They lead to the opposite values only if the
    // reopened dialog starts from the unchanged variables.
    pmClickControl(d, 1002);
    pmClickControl(d, 1000);
    pmClickControl(d, 1003);
    pmClickControl(d, 1004);
    pmClickControl(d, DID_OK);
  });
  EXPECT_EQ(Join, 0);
  EXPECT_EQ(Overlap, 1u);
  EXPECT_EQ(X68kDir, 1u);
  EXPECT_EQ(FlGamma, 0u);
}

TEST(Options, OtherOptionsShowEditAndCancel) {
  vt::Boxes boxes;
  Volume = 1;
  ClipWindow = 0;
  SavePos = 1;
  // Cancel has to come first: it leaves the variables alone, so the OK run toggles from the same
  // starting values.
  for (ULONG button : {(ULONG)DID_CANCEL, (ULONG)DID_OK}) {
    runDialog(DLG_OTHEROPT, dlgProcOtherOpt, nullptr, [&](HWND d) {
      for (ULONG id : {1003u, 1004u, 1005u}) pmClickControl(d, id);
      pmClickControl(d, button);
    });
    if (button == DID_CANCEL) {
      EXPECT_EQ(Volume, 1u);
      EXPECT_EQ(ClipWindow, 0u);
      EXPECT_EQ(SavePos, 1u);
    } else {
      EXPECT_EQ(Volume, 0u);
      EXPECT_EQ(ClipWindow, 1u);
      EXPECT_EQ(SavePos, 0u);
    }
  }
}

// sendEvent delivers the key before it returns, so the dialog has already reacted when the next
// line runs. It doesn't take ownership, so the event may live on the stack.
void pressKey(HWND h, int key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(pm::win(h)->w, &press);
}

// Esc is Cancel, Enter the default button, for every dialog (Enter in a
// list box: see the controls' test).
TEST(Keys, EnterAndEscape) {
  vt::Boxes boxes;
  Volume = 1;
  ULONG r = runDialog(DLG_OTHEROPT, dlgProcOtherOpt, nullptr, [&](HWND d) {
    // An option is changed before Escape, otherwise an unchanged Volume would prove nothing.
    pmClickControl(d, 1003);
    pressKey(d, Qt::Key_Escape);
  });
  EXPECT_EQ(r, 0u);
  EXPECT_EQ(Volume, 1u);
  r = runDialog(DLG_OTHEROPT, dlgProcOtherOpt, nullptr, [&](HWND d) {
    pmClickControl(d, 1003);
    pressKey(d, Qt::Key_Return);  // OK is the default button
  });
  EXPECT_EQ(r, 1u);
  EXPECT_EQ(Volume, 0u);
  // The result is the value the dialog ends with and not the id of its button: the button has id
  // 2, the dialog returns 1.
  r = runDialog(DLG_INFO, dlgProcInfo, nullptr, [&](HWND d) { pressKey(d, Qt::Key_Enter); });
  EXPECT_EQ(r, 1u);  // Dismiss, the default button, has id 2
}

TEST(Keys, EscapeCancelsWithoutChanges) {
  vt::Boxes boxes;
  Volume = 1;
  ULONG r = runDialog(DLG_OTHEROPT, dlgProcOtherOpt, nullptr, [&](HWND d) {
    pmClickControl(d, 1003);
    // Closing through the system command, without a key, must end like Cancel: result 0 and the
    // change dropped.
    WinSendMsg(d, WM_SYSCOMMAND, MPFROMLONG(SC_CLOSE), MPVOID);
  });
  EXPECT_EQ(r, 0u);
  EXPECT_EQ(Volume, 1u);
}

}  // namespace

// ---- the controls later dialogs use ----------------------------------------------------
namespace {

// Both vectors grow together in notesProc. An index means the same notification in both only if
// both were cleared at the same time.
std::vector<std::pair<USHORT, USHORT>> gNotes;  // (id, code) of WM_CONTROL
std::vector<LONG> gNoteValues;                  // their mp2
// Records each notification and still passes every message on, so the dialog keeps its default
// behaviour. The button test at the end relies on that, as the default procedure is what dismisses
// the dialog.
MRESULT notesProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_CONTROL) {
    gNotes.push_back({SHORT1FROMMP(mp1), SHORT2FROMMP(mp1)});
    gNoteValues.push_back(LONGFROMMP(mp2));
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

// Each control has an id from 100 to 105, by which the test addresses it. The final 7 of the last
// entry is the id under which CtlBitmaps supplies its picture.
const PmDlgItem CtlItems[] = {
    {WC_SPINBUTTON, "", 100, 5, 80, 60, 12, SPBS_MASTER | SPBS_READONLY | WS_TABSTOP, 0},
    {WC_SLIDER, "", 101, 5, 50, 150, 24, SLS_HORIZONTAL, 0},
    {WC_MLE, "line", 102, 5, 25, 100, 20, MLS_BORDER | MLS_VSCROLL, 0},
    {WC_LISTBOX, "", 103, 110, 25, 60, 50, LS_MULTIPLESEL, 0},
    {WC_ENTRYFIELD, "", 104, 5, 5, 60, 8, ES_AUTOSCROLL, 0},
    {WC_STATIC, "", 105, 110, 5, 0, 0, SS_BITMAP, 7},
};
const PmDlgTemplate CtlTemplate = {FCF_TITLEBAR | FCF_DLGBORDER, "Controls", 180, 100, CtlItems,
                                   sizeof CtlItems / sizeof CtlItems[0]};
const PmDialogRes CtlDialogs[] = {{1, &CtlTemplate}};
// A 2 x 1 bitmap for the image control.
const unsigned char *tinyBmp(size_t *size) {
  static std::vector<unsigned char> f = [] {
    // 86 bytes are a 14-byte file header, a 64-byte info header and 8 bytes of pixels from offset
    // 78. A row of two 24-bit pixels takes 6 bytes and is padded to 8, because BMP rows end on a
    // multiple of four.
    std::vector<unsigned char> b(86, 0);
    b[0] = 'B';
    b[1] = 'M';
    b[2] = 86;
    b[10] = 78;
    b[14] = 64;
    b[18] = 2;
    b[22] = 1;
    b[26] = 1;
    b[28] = 24;
    b[34] = 8;
    b[80] = 255;  // the second pixel green
    return b;
  }();
  *size = f.size();
  return f.data();
}
// The data pointer is null and the size 0; the function supplies both instead.
const PmBitmapRes CtlBitmaps[] = {{7, nullptr, 0, tinyBmp}};
const PmResources CtlResources = {nullptr, 0, nullptr, 0, nullptr, 0, CtlBitmaps, 1, CtlDialogs, 1};

}  // namespace

TEST(Controls, SpinSliderMleListAndEntryAnswerTheirMessages) {
  vt::Boxes boxes;
  // A module handle of its own keeps dialog 1 and bitmap 7 apart from the program's resources,
  // which are under module 0.
  const HMODULE mod = 0x7777;
  pmRegisterResources(mod, &CtlResources);
  gNotes.clear();
  // WinLoadDlg returns at once, unlike WinDlgBox, so the test can talk to the controls directly
  // without a responder. It has to destroy the dialog itself at the end.
  HWND d = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, notesProc, mod, 1, nullptr);
  ASSERT_NE(d, 0u);
  // Spin button over a text array.
  static const char *const names[] = {"low", "mid", "high"};
  WinSendDlgItemMsg(d, 100, SPBM_SETARRAY, MPFROMP(names), MPFROMLONG(3));
  WinSendDlgItemMsg(d, 100, SPBM_SETCURRENTVALUE, MPFROMLONG(2), MPVOID);
  LONG v = -1;
  // With a buffer size of 0 the query returns the index as a LONG. With a real size, as further
  // down, it returns the text.
  WinSendDlgItemMsg(d, 100, SPBM_QUERYVALUE, MPFROMP(&v), MPFROM2SHORT(0, SPBQ_DONOTUPDATE));
  EXPECT_EQ(v, 2);
  char buf[32];
  // One step up from index 2, the last of three, arrives at index 0, "low".
  WinSendDlgItemMsg(d, 100, SPBM_SPINUP, MPFROMLONG(1), MPVOID);  // wraps round
  WinSendDlgItemMsg(d, 100, SPBM_QUERYVALUE, MPFROMP(buf), MPFROM2SHORT(sizeof buf, SPBQ_DONOTUPDATE));
  EXPECT_STREQ(buf, "low");
  // Valid indices are 0 to 2. The value 3 is refused, and the entry shown stays as it was.
  EXPECT_FALSE(LONGFROMMR(WinSendDlgItemMsg(d, 100, SPBM_SETCURRENTVALUE, MPFROMLONG(3), MPVOID)));
  EXPECT_EQ(text(d, 100), "low");  // the window text is the shown entry
  // Slider with ticks and scale texts.
  HWND sl = WinWindowFromID(d, 101);
  // The template's slider gives way to one created with control data. It goes first, so that id
  // 101 belongs to one window only.
  WinDestroyWindow(sl);
  // 21 increments give the positions 0 to 20, so the 25 set below ends at 20.
  SLDCDATA sd = {sizeof sd, 21, 0, 0, 0};
  sl = WinCreateWindow(d, WC_SLIDER, "", WS_VISIBLE, 10, 10, 200, 40, d, HWND_TOP, 101, &sd, nullptr);
  ASSERT_NE(sl, 0u);
  WinSendMsg(sl, SLM_SETTICKSIZE, MPFROM2SHORT(SMA_SETALLTICKS, 4), MPVOID);
  WinSendMsg(sl, SLM_SETSCALETEXT, MPFROMLONG(10), MPFROMP("1.0"));
  WinSendMsg(sl, SLM_SETSLIDERINFO, MPFROM2SHORT(SMA_SLIDERARMPOSITION, SMA_INCREMENTVALUE), MPFROMLONG(25));
  EXPECT_EQ(LONGFROMMR(WinSendMsg(sl, SLM_QUERYSLIDERINFO, MPFROM2SHORT(SMA_SLIDERARMPOSITION, SMA_INCREMENTVALUE),
                                  MPVOID)),
            20);  // held to the last increment
  WinSendMsg(sl, SLM_QUERYSCALETEXT, MPFROM2SHORT(10, sizeof buf), MPFROMP(buf));
  EXPECT_STREQ(buf, "1.0");
  // The user moves the arm to the left end: SLN_CHANGE carries position 0.
  QSlider *qs = pm::win(sl)->w->findChild<QSlider *>();
  ASSERT_NE(qs, nullptr);
  gNotes.clear();
  gNoteValues.clear();
  // The arm stands at 20, so this is a real change and Qt emits its signal, which arrives before
  // setValue returns. Setting the value it already had would send nothing.
  qs->setValue(0);
  ASSERT_EQ(gNotes.size(), 1u);
  EXPECT_EQ(gNotes[0], std::make_pair((USHORT)101, (USHORT)SLN_CHANGE));
  EXPECT_EQ(gNoteValues[0], 0);
  EXPECT_EQ(LONGFROMMR(WinSendMsg(sl, SLM_QUERYSLIDERINFO, MPFROM2SHORT(SMA_SLIDERARMPOSITION, SMA_INCREMENTVALUE),
                                  MPVOID)),
            0);
  // Multi-line entry field.
  EXPECT_EQ(text(d, 102), "line");
  WinSetDlgItemText(d, 102, "one\ntwo");
  // Three letters, one line break and three letters make 7, so the break counts as one character.
  EXPECT_EQ(LONGFROMMR(WinSendDlgItemMsg(d, 102, MLM_QUERYTEXTLENGTH, MPVOID, MPVOID)), 7);
  // List box with multiple selection, sorted inserts, deletion.
  for (const char *s : {"pear", "Apple", "fig"})
    WinSendDlgItemMsg(d, 103, LM_INSERTITEM, MPFROMLONG(LIT_SORTASCENDING), MPFROMP(s));
  EXPECT_EQ(items(d, 103), (std::vector<std::string>{"Apple", "fig", "pear"}));
  select(d, 103, 0);
  // The second selection adds to the first. The query therefore finds 0 as the first selected item
  // and, asked for the next one after 0, finds 2.
  select(d, 103, 2);
  EXPECT_EQ(selected(d, 103), 0);
  EXPECT_EQ((SHORT)LONGFROMMR(WinSendDlgItemMsg(d, 103, LM_QUERYSELECTION, MPFROMLONG(0), MPVOID)), 2);
  // The reply is the number of items left. With "fig" gone, "pear" moves from index 2 to 1, where
  // the search for the prefix "PE" finds it regardless of case.
  EXPECT_EQ(LONGFROMMR(WinSendDlgItemMsg(d, 103, LM_DELETEITEM, MPFROMLONG(1), MPVOID)), 2);
  EXPECT_EQ(LONGFROMMR(WinSendDlgItemMsg(d, 103, LM_SEARCHSTRING, MPFROM2SHORT(LSS_PREFIX, LIT_FIRST), MPFROMP("PE"))),
            1);
  // Entry field: limit and EN_CHANGE.
  WinSendDlgItemMsg(d, 104, EM_SETTEXTLIMIT, MPFROMLONG(3), MPVOID);
  gNotes.clear();
  WinSetDlgItemText(d, 104, "abcdef");
  // The limit also holds for text set by the program: of "abcdef" the first three characters
  // remain.
  EXPECT_EQ(text(d, 104), "abc");
  EXPECT_NE(std::find(gNotes.begin(), gNotes.end(), std::make_pair((USHORT)104, (USHORT)EN_CHANGE)), gNotes.end());
  EXPECT_TRUE(LONGFROMMR(WinSendDlgItemMsg(d, 104, EM_QUERYCHANGED, MPVOID, MPVOID)));
  // Asking clears the mark, so the second query reports no change.
  EXPECT_FALSE(LONGFROMMR(WinSendDlgItemMsg(d, 104, EM_QUERYCHANGED, MPVOID, MPVOID)));
  // Disabled controls stay disabled; the image static exists.
  WinEnableControl(d, 104, FALSE);
  EXPECT_FALSE(WinIsControlEnabled(d, 104));
  EXPECT_NE(WinWindowFromID(d, 105), 0u);
  // System pointers.
  WinSetPointer(HWND_DESKTOP, WinQuerySysPointer(HWND_DESKTOP, SPTR_WAIT, FALSE));
  EXPECT_EQ(pmQueryPointerShape(), SPTR_WAIT);
  WinSetPointer(HWND_DESKTOP, WinQuerySysPointer(HWND_DESKTOP, SPTR_ARROW, FALSE));
  EXPECT_EQ(pmQueryPointerShape(), SPTR_ARROW);
  HPOINTER p = WinLoadPointer(HWND_DESKTOP, mod, 7);
  EXPECT_NE(p, 0u);
  EXPECT_TRUE(WinDestroyPointer(p));
  // Enter in a list box is the list's, not the dialog's default button.
  gNotes.clear();
  QKeyEvent ret(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  // The key goes to the list box and not to the dialog, since the point is which of the two
  // handles it. The list reports LN_ENTER and the dialog stays open.
  QApplication::sendEvent(pm::win(WinWindowFromID(d, 103))->w, &ret);
  EXPECT_NE(std::find(gNotes.begin(), gNotes.end(), std::make_pair((USHORT)103, (USHORT)LN_ENTER)), gNotes.end());
  EXPECT_FALSE(pmIsDialogDismissed(d, nullptr));
  // An image push button, as the slide list makes them, reports WM_COMMAND.
  BTNCDATA bd = {sizeof bd, 0, 0, WinLoadPointer(HWND_DESKTOP, mod, 7)};
  ASSERT_NE(bd.hImage, 0u);
  HWND ib = WinCreateWindow(d, WC_BUTTON, "", WS_VISIBLE | BS_PUSHBUTTON | BS_ICON | WS_TABSTOP, 5, 5, 24, 18, d,
                            HWND_BOTTOM, 1004, &bd, nullptr);
  ASSERT_NE(ib, 0u);
  pmClickControl(d, 1004);
  ULONG result = 0;
  EXPECT_TRUE(pmIsDialogDismissed(d, &result));  // the default procedure dismissed with the id
  // The id differs from DID_OK and DID_CANCEL, so the result can only come from this button.
  EXPECT_EQ(result, 1004u);
  WinDestroyWindow(d);
  WinDestroyPointer(bd.hImage);
}
