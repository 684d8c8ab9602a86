// The text viewer, headless: comments and documents, Open and All, the
// layout for a size, the closing report, and the commands that open it.
#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <string>
#include <vector>

#include "dialog.h"
#include "pmwin_p.h"
#include "testutil.h"
#include "uiutil.h"
#include "textview.h"
#include "vumexwin.h"

namespace {

vt::Boxes *gBoxes;
// gMain is the main window named in the records; its client is the source of the simulated drags.
HWND gMain, gMainClient;

// What the viewers reported when they closed: copies, as the record is
// freed after the report.
std::vector<TextViewDlg> gReports;

// The drag items whose conversations the viewers ended.
std::vector<ULONG> gEnded;

// Serves both as the main window that gets the closing report and as the drag source told that an
// item is finished. The expectations do not return, so a wrong value is reported and the message
// still answered.
MRESULT mainProc(HWND h, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == DM_ENDCONVERSATION) {
    EXPECT_EQ(LONGFROMMP(mp2), DMFL_TARGETSUCCESSFUL);
    gEnded.push_back(LONGFROMMP(mp1));
    return 0;
  }
  if (msg == WM_QUITDLG) {
    EXPECT_EQ(LONGFROMMP(mp1), 394);
    gReports.push_back(*(TextViewDlg *)PVOIDFROMMP(mp2));
    return 0;
  }
  return WinDefWindowProc(h, msg, mp1, mp2);
}

struct Env : ::testing::Environment {
  void SetUp() override {
    gBoxes = new vt::Boxes;
    ASSERT_EQ(ui::openMainWindow(1600, 1200), "");
    FirstPaint = 0;
    // A window of the test's own that records the closing reports.
    WinRegisterClass(Hab, "Report Window", mainProc, 0, 0);
    ULONG fl2 = FCF_TITLEBAR;
    gMain = WinCreateStdWindow(HWND_DESKTOP, 0, &fl2, "Report Window", "main", 0, NULLHANDLE, 0, &gMainClient);
    ASSERT_NE(gMain, 0u);
    // With the origin at the bottom left, this puts the window's centre at (400, 450), where new
    // viewers are to place their upper left corner.
    WinSetWindowPos(gMain, HWND_TOP, 200, 300, 400, 300, SWP_MOVE | SWP_SIZE | SWP_SHOW);
  }
};
::testing::Environment *const gEnv = ::testing::AddGlobalTestEnvironment(new Env);

std::vector<unsigned short> gErrors;
// Notes the id instead of showing anything, so a test can assert that no error was raised.
void recordError(USHORT id, const char *) { gErrors.push_back(id); }

// A file dialog stand-in: it checks what the viewer asks and accepts
// gNextFile.
MyFileDlg gAsked;
std::string gNextFile;
MRESULT fakeFileDlg(HWND d, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_INITDLG) {
    MyFileDlg *f = (MyFileDlg *)PVOIDFROMMP(mp2);
    // Copied before the answer is written, so that gAsked keeps the name the viewer passed in.
    gAsked = *f;
    if (!gNextFile.empty()) {
      mystrlcpy(f->fullName, gNextFile.c_str(), sizeof f->fullName);
      f->result = 1;
    }
    // Dismissed while still being initialised, so the viewer's call returns without anyone
    // touching the dialog. On cancel, result is left as the viewer set it.
    WinDismissDlg(d, 1);
    return (MRESULT)TRUE;
  }
  return WinDefDlgProc(d, msg, mp1, mp2);
}

// A record as for a first opening: x = -10000 says that no earlier position exists and that the
// size is in dialog units, and a colour of -2 asks for the default. The comment is passed as a
// pointer, so its text must live at least until the viewer is open.
TextViewDlg record(char *comment, const std::string &doc) {
  TextViewDlg r;
  memset(&r, 0, sizeof r);
  r.cb = 328;
  r.hwndMain = gMain;
  r.comment = comment;
  mystrlcpy(r.docName, doc.c_str(), sizeof r.docName);
  r.swp.x = -10000;
  r.swp.cx = 350;
  r.swp.cy = 190;
  r.backColor = -2;
  r.pfnErrorMes = recordError;
  r.pfnFileDlg = fakeFileDlg;
  return r;
}

// The dialog is modeless: WinLoadDlg returns with the window open, or 0 if it could not be made,
// and the test goes on working with it.
HWND openViewer(TextViewDlg *r) {
  HWND v = WinLoadDlg(HWND_DESKTOP, HWND_OBJECT, dlgProcTextview, HM_dlg, DLG_TEXTVIEW, r);
  if (v) WinShowWindow(v, TRUE);
  pmProcessEvents();
  return v;
}

std::string item(HWND v, ULONG id) {
  // Far more than the largest document used here, 40000 bytes, so any cut in the text is the
  // viewer's and not this buffer's.
  std::vector<char> buf(200000);
  WinQueryDlgItemText(v, id, (LONG)buf.size(), buf.data());
  return buf.data();
}
std::string title(HWND v) {
  char buf[CCHMAXPATH + 64];
  WinQueryWindowText(v, sizeof buf, buf);
  return buf;
}
// Looks for the text area, which goes away with the viewer.
bool alive(HWND v) { return WinWindowFromID(v, TV_MLE) != 0; }

// The events are run after the click so that the viewer has gone and its report has arrived before
// the caller looks.
void dismiss(HWND v) {
  pmClickControl(v, DID_CANCEL);
  pmProcessEvents();
}

// The viewers the program opened, newest last.
std::vector<HWND> viewers() {
  std::vector<HWND> out;
  // The program does not hand out the handles of the viewers it opens, so a range of handles is
  // searched for open dialogs of that id. Going upwards gives the order of the handles.
  for (HWND h = 0x10000; h < 0x10000 + 200000; h++)
    if (pmDialogId(h) == DLG_TEXTVIEW && alive(h)) out.push_back(h);
  return out;
}

// gEnded is not cleared here; the test that compares it does so itself.
struct TextView : ::testing::Test {
  std::string dir;
  void SetUp() override {
    dir = vt::tempDir();
    gReports.clear();
    gErrors.clear();
    gBoxes->clear();
    gNextFile.clear();
  }
  std::string file(const std::string &name, const std::string &bytes) {
    std::string path = dir + "/" + name;
    vt::writeFile(path, std::vector<unsigned char>(bytes.begin(), bytes.end()));
    return path;
  }
};

TEST_F(TextView, CommentShownWithOpenDisabledAndReportedOnDismiss) {
  char comment[] = "A comment that is longer than eighty characters, so that it is shown in the viewer.";
  TextViewDlg r = record(comment, "");
  r.backColor = 0x123456;
  HWND v = openViewer(&r);
  ASSERT_NE(v, 0u);
  EXPECT_EQ(item(v, TV_TITLE), "comment");
  EXPECT_EQ(item(v, TV_MLE), comment);
  EXPECT_FALSE(WinIsControlEnabled(v, TV_OPEN));
  EXPECT_TRUE(WinIsControlEnabled(v, TV_ALL));
  EXPECT_EQ(title(v), "TextViewer ");
  // Taken before the dismissal, as there is no window to ask afterwards.
  SWP at;
  WinQueryWindowPos(v, &at);
  dismiss(v);
  EXPECT_FALSE(alive(v));
  // One report for one viewer, with the place and size in pixels as the window last had them.
  ASSERT_EQ(gReports.size(), 1u);
  const TextViewDlg &back = gReports[0];
  EXPECT_EQ(back.docName[0], 0);
  EXPECT_EQ(back.backColor, 0x123456);
  EXPECT_EQ(back.swp.x, at.x);
  EXPECT_EQ(back.swp.y, at.y);
  EXPECT_EQ(back.swp.cx, at.cx);
  EXPECT_EQ(back.swp.cy, at.cy);
  EXPECT_EQ(back.pfnFileDlg, (PFNWP)fakeFileDlg);
  // The caller's record is left as it was.
  EXPECT_EQ(r.swp.x, -10000);
  EXPECT_EQ(r.swp.cx, 350);
}

TEST_F(TextView, MissingAndUnreadableDocuments) {
  struct Case {
    std::string doc, line;
  } cases[] = {
      {"", "(Can't find document file.)"},
      {dir + "/NOSUCH.DOC", "(Can't load document file.)"},
      {dir, "(Can't load document file.)"},  // a directory
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.doc);
    gReports.clear();
    TextViewDlg r = record(nullptr, c.doc);
    HWND v = openViewer(&r);
    ASSERT_NE(v, 0u);
    EXPECT_EQ(item(v, TV_TITLE), c.line);
    EXPECT_EQ(item(v, TV_MLE), "");
    EXPECT_TRUE(WinIsControlEnabled(v, TV_OPEN));
    dismiss(v);
    ASSERT_EQ(gReports.size(), 1u);
  }
}

TEST_F(TextView, DocumentsAreShownAsUtf8) {
  // 4096 bytes with a different last one, so that a byte lost at the end would show.
  std::string tail4096(4095, 'a');
  tail4096 += 'Z';
  // Longer than what is shown: the text is cut after 32767 bytes. Index 32766 holds the E, the
  // last byte to appear, and 32767 the X, the first to be left out.
  std::string big(40000, 'b');
  big[32766] = 'E';
  big[32767] = 'X';
  struct Case {
    std::string name, bytes, shown;
  } cases[] = {
      {"SJIS.DOC", "\x93\xfa\x96\x7b\x8c\xea\r\nline 2\r\n", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\nline 2\n"},
      {"UTF8.TXT", "\xe6\x97\xa5\xe6\x9c\xac\n", "\xe6\x97\xa5\xe6\x9c\xac\n"},
      {"KANA.DOC", "\xb1\xb2", "\xef\xbd\xb1\xef\xbd\xb2"},  // half-width katakana grow to three bytes
      {"EMPTY.DOC", "", ""},
      {"4096.DOC", tail4096, tail4096},
      {"BIG.DOC", big, big.substr(0, 32767)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    gReports.clear();
    std::string path = file(c.name, c.bytes);
    TextViewDlg r = record(nullptr, path);
    HWND v = openViewer(&r);
    ASSERT_NE(v, 0u);
    EXPECT_EQ(item(v, TV_TITLE), c.name);
    EXPECT_EQ(title(v), "TextViewer - " + c.name + "-");
    // Shift-JIS is converted and UTF-8 kept, and CR LF comes out as a single line feed. The two
    // katakana bytes become six.
    EXPECT_EQ(item(v, TV_MLE), c.shown);
    dismiss(v);
    ASSERT_EQ(gReports.size(), 1u);
    EXPECT_EQ(std::string(gReports[0].docName), path);
  }
  EXPECT_TRUE(gErrors.empty());
}

TEST_F(TextView, OpenReplacesTheNameInTheTitleAndReportsTheLastDocument) {
  std::string a = file("A.DOC", "first"), b = file("B-2.DOC", "second"), c = file("C.DOC", "third");
  TextViewDlg r = record(nullptr, a);
  HWND v = openViewer(&r);
  ASSERT_NE(v, 0u);
  gNextFile = b;
  pmClickControl(v, TV_OPEN);
  EXPECT_EQ(gAsked.type, (ULONG)MYFILE_DOCUMENT);
  EXPECT_STREQ(gAsked.title, "Open document file");
  EXPECT_STREQ(gAsked.mask, "");
  // The dialog starts in the directory of the document shown, with no file name.
  EXPECT_EQ(std::string(gAsked.fullName), dir + "/");
  EXPECT_EQ(title(v), "TextViewer - B-2.DOC-");
  EXPECT_EQ(item(v, TV_MLE), "second");
  gNextFile = c;
  pmClickControl(v, TV_OPEN);
  // The name is exchanged, not added: after two documents the title has no trace of B-2.DOC.
  EXPECT_EQ(title(v), "TextViewer - C.DOC-");
  EXPECT_EQ(item(v, TV_TITLE), "C.DOC");
  EXPECT_EQ(item(v, TV_MLE), "third");
  // A cancelled dialog leaves everything.
  gNextFile.clear();
  pmClickControl(v, TV_OPEN);
  EXPECT_EQ(item(v, TV_MLE), "third");
  dismiss(v);
  ASSERT_EQ(gReports.size(), 1u);
  // The cancelled dialog has changed nothing, so the report names the third document.
  EXPECT_EQ(std::string(gReports[0].docName), c);
}

TEST_F(TextView, OpenWithoutADocumentStartsWithNoDirectory) {
  // With neither a comment nor a document there is no directory to start from, and the dialog gets
  // an empty name.
  TextViewDlg r = record(nullptr, "");
  HWND v = openViewer(&r);
  ASSERT_NE(v, 0u);
  gNextFile = file("D.DOC", "fourth");
  pmClickControl(v, TV_OPEN);
  EXPECT_STREQ(gAsked.fullName, "");
  EXPECT_EQ(item(v, TV_MLE), "fourth");
  dismiss(v);
  ASSERT_EQ(gReports.size(), 1u);
  EXPECT_EQ(std::string(gReports[0].docName), gNextFile);
}

TEST_F(TextView, AllCopiesTheWholeTextAndLeavesTheCursorAtTheEnd) {
  char comment[] = "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e and more\nsecond line";
  TextViewDlg r = record(comment, "");
  HWND v = openViewer(&r);
  ASSERT_NE(v, 0u);
  // A known old content, so that the comparison can only succeed if the button has copied.
  QApplication::clipboard()->setText("old");
  pmClickControl(v, TV_ALL);
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), std::string(comment));
  // Nothing is selected any more: a second copy changes nothing.
  QApplication::clipboard()->setText("kept");
  // The copy acts on the selection. With the cursor left at the end there is none, and the
  // clipboard keeps its text.
  WinSendDlgItemMsg(v, TV_MLE, MLM_COPY, MPVOID, MPVOID);
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "kept");
  dismiss(v);
}

// The controls' places in dialog units for a window of the given size.
void expectLayout(HWND v, const std::string &line) {
  // Takes the client area, converts it to dialog units, works out the places there and converts
  // them back to pixels. For 250 x 150 units the text area is 240 x 118 at (8, 20), Cancel starts
  // at 55, All at 190 and Open at 220, and the title line is at height 140.
  RECTL rc;
  ASSERT_TRUE(WinQueryWindowRect(v, &rc));
  WinCalcFrameRect(v, &rc, FALSE);
  POINTL sz = {rc.xRight - rc.xLeft, rc.yTop - rc.yBottom};
  WinMapDlgPoints(v, &sz, 1, FALSE);
  LONG W = sz.x, H = sz.y;
  auto px = [&](LONG x, LONG y) {
    POINTL p = {x, y};
    // TRUE maps dialog units to pixels; the FALSE above maps the other way.
    WinMapDlgPoints(v, &p, 1, TRUE);
    return p;
  };
  // The title line is five units per character plus ten, but no more than W + 10: a name of 64
  // characters asks for 330 and gets 260 in a window 250 units wide.
  struct Want {
    ULONG id;
    LONG x, y, cx, cy;
  } want[] = {
      {TV_TITLE, 10, H - 10, std::min<LONG>(5 * (LONG)line.size() + 10, W + 10), 8},
      {TV_MLE, 8, 20, W - 10, H - 32},
      {DID_CANCEL, (W - 140) / 2, 4, 140, 12},
      {TV_OPEN, W - 30, 4, 25, 12},
      {TV_ALL, W - 60, 4, 25, 12},
  };
  for (const Want &w : want) {
    SCOPED_TRACE(w.id);
    SWP s;
    ASSERT_TRUE(WinQueryWindowPos(WinWindowFromID(v, w.id), &s));
    POINTL at = px(w.x, w.y), size = px(w.cx, w.cy);
    EXPECT_EQ(s.x, at.x);
    EXPECT_EQ(s.y, at.y);
    EXPECT_EQ(s.cx, size.x);
    EXPECT_EQ(s.cy, size.y);
    EXPECT_TRUE(WinIsWindowVisible(WinWindowFromID(v, w.id)));
  }
}

TEST_F(TextView, ControlsFollowTheWindowSize) {
  // A name of 64 characters, long enough for the limit on the title line's width to matter in a
  // narrow window.
  std::string name(60, 'N');
  name += ".DOC";
  TextViewDlg r = record(nullptr, file(name, "text"));
  HWND v = openViewer(&r);
  ASSERT_NE(v, 0u);
  expectLayout(v, name);
  // From roomy to very small: the controls keep to the same formulas at each size.
  LONG sizes[][2] = {{900, 700}, {300, 200}, {120, 90}};
  for (auto &s : sizes) {
    SCOPED_TRACE(s[0]);
    WinSetWindowPos(v, HWND_TOP, 0, 0, s[0], s[1], SWP_SIZE);  // the layer's WM_SIZE lays out
    pmProcessEvents();
    SWP now;
    WinQueryWindowPos(v, &now);
    // The size is checked first, for the layout below would also fit a window that had refused to
    // change.
    EXPECT_EQ(now.cx, s[0]);  // the viewer is sizable
    EXPECT_EQ(now.cy, s[1]);
    expectLayout(v, name);
  }
  dismiss(v);
}

TEST_F(TextView, SizeFromTheRecordAndCornerOnTheMainWindowsCentre) {
  SWP mainPos;
  WinQueryWindowPos(gMain, &mainPos);
  struct Case {
    // With x = -10000 the size is in dialog units and is converted; with another x, such as 7, it
    // is taken as pixels. That x is not used as a place in either case.
    LONG x, cx, cy;
  } cases[] = {{-10000, 350, 190}, {7, 500, 320}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.x);
    gReports.clear();
    TextViewDlg r = record(nullptr, "");
    r.swp.x = c.x;
    r.swp.cx = c.cx;
    r.swp.cy = c.cy;
    HWND v = openViewer(&r);
    ASSERT_NE(v, 0u);
    POINTL want = {c.cx, c.cy};
    if (c.x == -10000) WinMapDlgPoints(v, &want, 1, TRUE);
    SWP s;
    WinQueryWindowPos(v, &s);
    EXPECT_EQ(s.cx, want.x);
    EXPECT_EQ(s.cy, want.y);
    EXPECT_EQ(s.x, mainPos.x + mainPos.cx / 2);
    // The y axis points upwards, so the top edge is y + cy. A viewer of 500 x 320 with its corner
    // on (400, 450) has its bottom left at (400, 130).
    EXPECT_EQ(s.y + s.cy, mainPos.y + mainPos.cy / 2);
    dismiss(v);
    ASSERT_EQ(gReports.size(), 1u);
    EXPECT_EQ(gReports[0].swp.cx, want.x);
    EXPECT_EQ(gReports[0].swp.cy, want.y);
    // The report carries a real position, so a record filled from it has its size read as pixels
    // the next time.
    EXPECT_NE(gReports[0].swp.x, -10000);
  }
}

TEST_F(TextView, BackgroundColourRoundTrip) {
  struct Case {
    // -2 stands for the default and comes back as white, the colour in use. 0 is an ordinary
    // colour, black, and must not be mistaken for the default.
    LONG in, out;
  } cases[] = {{-2, 0xFFFFFF}, {0x00C0FFEE, 0x00C0FFEE}, {0, 0}};
  for (const Case &c : cases) {
    gReports.clear();
    TextViewDlg r = record(nullptr, "");
    r.backColor = c.in;
    HWND v = openViewer(&r);
    ASSERT_NE(v, 0u);
    EXPECT_EQ(LONGFROMMR(WinSendDlgItemMsg(v, TV_MLE, MLM_QUERYBACKCOLOR, MPVOID, MPVOID)), c.out);
    dismiss(v);
    ASSERT_EQ(gReports.size(), 1u);
    EXPECT_EQ(gReports[0].backColor, c.out);
  }
}

TEST_F(TextView, ViewersWorkOnTheirOwnCopies) {
  std::string a = file("A.DOC", "alpha"), b = file("B.DOC", "beta");
  TextViewDlg ra = record(nullptr, a), rb = record(nullptr, b);
  HWND va = openViewer(&ra), vb = openViewer(&rb);
  ASSERT_NE(va, 0u);
  ASSERT_NE(vb, 0u);
  // Closing one viewer must leave the other's text and window untouched.
  dismiss(va);
  EXPECT_TRUE(alive(vb));
  EXPECT_EQ(item(vb, TV_MLE), "beta");
  // Closing through the system menu reports too.
  WinSendMsg(vb, WM_SYSCOMMAND, MPFROM2SHORT(SC_CLOSE, 0), MPVOID);
  pmProcessEvents();
  EXPECT_FALSE(alive(vb));
  ASSERT_EQ(gReports.size(), 2u);
  // The reports come in the order of closing.
  EXPECT_EQ(std::string(gReports[0].docName), a);
  EXPECT_EQ(std::string(gReports[1].docName), b);
}

TEST_F(TextView, TheSubclassedTextAreaStillWorks) {
  TextViewDlg r = record(nullptr, file("E.DOC", "edit me"));
  HWND v = openViewer(&r);
  ASSERT_NE(v, 0u);
  HWND mle = WinWindowFromID(v, TV_MLE);
  // The frame is found both from the text area and from the frame itself.
  EXPECT_EQ(textViewFrame(mle), v);
  EXPECT_EQ(textViewFrame(v), v);
  EXPECT_EQ(LONGFROMMR(WinSendMsg(mle, MLM_QUERYTEXTLENGTH, MPVOID, MPVOID)), 7);
  // The seven characters of the text put its end at 7; the insertion there shows that messages
  // still reach the control's own procedure.
  WinSendMsg(mle, MLM_SETSEL, MPFROMLONG(7), MPFROMLONG(7));
  WinSendMsg(mle, MLM_INSERT, MPFROMP("ed"), MPVOID);
  EXPECT_EQ(item(v, TV_MLE), "edit meed");
  dismiss(v);
}

// ---- drops ----------------------------------------------------------------------------------
// A drag item of the file name in dir; "@name" is offered as something else.
DRAGITEM dragItem(ULONG id, const std::string &dir, const std::string &name) {
  DRAGITEM it;
  memset(&it, 0, sizeof it);
  it.ulItemID = id;
  // The @ decides how the item is offered and is skipped when the name is copied, so "@c.txt" is
  // c.txt offered for printing.
  bool file = name[0] != '@';
  mystrlcpy(it.rmf, file ? "<DRM_OS2FILE,DRF_TEXT>" : "<DRM_PRINT,DRF_UNKNOWN>", sizeof it.rmf);
  mysnprintf(it.container, sizeof it.container, "%s/", dir.c_str());
  mystrlcpy(it.source, name.c_str() + (file ? 0 : 1), sizeof it.source);
  return it;
}

// The answer has two halves: whether a drop is allowed in the lower 16 bits, the operation in the
// upper.
LONG dragOver(HWND target, std::vector<DRAGITEM> &items) {
  DRAGINFO info = {gMainClient, (ULONG)items.size(), items.data()};
  return LONGFROMMR(WinSendMsg(target, DM_DRAGOVER, MPFROMP(&info), MPVOID));
}
// The items are a copy that lives until the function returns; DM_DROP is sent, not posted, so they
// are still there while it is handled.
void drop(HWND target, std::vector<DRAGITEM> items) {
  DRAGINFO info = {gMainClient, (ULONG)items.size(), items.data()};
  WinSendMsg(target, DM_DROP, MPFROMP(&info), MPVOID);
  pmProcessEvents();
}

// Files dropped on the viewer or its text area are shown as opened ones are:
// the first item only, every item's conversation ended.
TEST_F(TextView, TheFirstDroppedFileIsShownOnTheViewerOrItsTextArea) {
  file("b.txt", "second text");
  std::string c = file("c.txt", "third");
  TextViewDlg r = record(nullptr, file("A.DOC", "first"));
  HWND v = openViewer(&r);
  ASSERT_NE(v, 0u);
  HWND mle = WinWindowFromID(v, TV_MLE);
  std::vector<DRAGITEM> two = {dragItem(1, dir, "b.txt"), dragItem(2, dir, "c.txt")};
  for (HWND target : {v, mle}) {
    // Both windows must answer alike, since the text area covers most of the viewer.
    LONG answer = dragOver(target, two);
    EXPECT_EQ(answer & 0xFFFF, DOR_DROP);
    EXPECT_EQ((answer >> 16) & 0xFFFF, DO_COPY);
  }
  gEnded.clear();
  drop(mle, two);
  EXPECT_EQ(item(v, TV_TITLE), "b.txt");
  EXPECT_EQ(item(v, TV_MLE), "second text");
  EXPECT_EQ(title(v), "TextViewer - b.txt-");
  EXPECT_EQ(gEnded, (std::vector<ULONG>{1, 2}));
  // Something other than a file first: nothing changes.
  drop(v, {dragItem(3, dir, "@c.txt"), dragItem(4, dir, "c.txt")});
  EXPECT_EQ(item(v, TV_TITLE), "b.txt");
  EXPECT_EQ(gEnded, (std::vector<ULONG>{1, 2, 3, 4}));
  // One after another: only the last name stays in the title.
  drop(v, {dragItem(5, dir, "c.txt")});
  EXPECT_EQ(item(v, TV_MLE), "third");
  EXPECT_EQ(title(v), "TextViewer - c.txt-");
  dismiss(v);
  ASSERT_EQ(gReports.size(), 1u);
  EXPECT_EQ(std::string(gReports[0].docName), c);
}

TEST_F(TextView, ACommentRefusesDrops) {
  char comment[] = "A comment that is longer than eighty characters, so that it is shown in the viewer.";
  file("b.txt", "second text");
  TextViewDlg r = record(comment, "");
  HWND v = openViewer(&r);
  ASSERT_NE(v, 0u);
  HWND mle = WinWindowFromID(v, TV_MLE);
  std::vector<DRAGITEM> one = {dragItem(1, dir, "b.txt")};
  for (HWND target : {v, mle}) {
    LONG answer = dragOver(target, one);
    EXPECT_EQ(answer & 0xFFFF, DOR_NODROP);
    EXPECT_EQ((answer >> 16) & 0xFFFF, DO_COPY);
    // The drop is sent in spite of the refusal, to see that the viewer also ignores one that comes
    // uninvited.
    drop(target, one);
    EXPECT_EQ(item(v, TV_TITLE), "comment");
    EXPECT_EQ(item(v, TV_MLE), comment);
  }
  dismiss(v);
}

// The desktop's file, dropped where the text is shown, reaches the viewer
// through the window layer instead of being pasted as text.
TEST_F(TextView, TheDesktopsFileDroppedOnTheTextIsShown) {
  std::string d = file("d.txt", "dropped");
  TextViewDlg r = record(nullptr, file("A.DOC", "first"));
  HWND v = openViewer(&r);
  ASSERT_NE(v, 0u);
  EXPECT_TRUE(pm::win(v)->w->acceptDrops());
  QAbstractScrollArea *area = qobject_cast<QAbstractScrollArea *>(pm::win(WinWindowFromID(v, TV_MLE))->w.data());
  ASSERT_NE(area, nullptr);
  // In a scroll area it is the viewport that gets the mouse and drag events, so they are sent
  // there and not to the area itself.
  QWidget *target = area->viewport();
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(QString::fromStdString(d))});
  // The events come in the order a real drag has them: enter, move, drop. The data must outlive
  // them, as they hold a pointer to it.
  QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDragMoveEvent move(QPoint(6, 6), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &move);
  EXPECT_TRUE(move.isAccepted());
  EXPECT_EQ(move.dropAction(), Qt::CopyAction);
  QDropEvent dropEv(QPointF(6, 6), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &dropEv);
  pmProcessEvents();
  EXPECT_EQ(item(v, TV_TITLE), "d.txt");
  EXPECT_EQ(item(v, TV_MLE), "dropped");
  dismiss(v);
}

// ---- the commands ---------------------------------------------------------------------------
void command(USHORT id) {
  WinSendMsg(HwndClient, WM_COMMAND, MPFROM2SHORT(id, 0), MPFROM2SHORT(CMDSRC_MENU, FALSE));
  pmProcessEvents();
}

TEST_F(TextView, CommentCommandOpensTheViewerPastEightyCharacters) {
  // Eighty characters still go into a message box; the eighty-first is what brings up the viewer.
  std::string eighty(80, 'c'), long81(81, 'c');
  char *keepText = Com_text;
  ULONG keep = Comment;
  Comment = 1;
  // The global points into a string of this test, so the old pointer has to be put back before the
  // test ends.
  Com_text = eighty.data();
  command(632);
  EXPECT_EQ(gBoxes->seen.size(), 1u);
  EXPECT_TRUE(viewers().empty());
  gBoxes->clear();
  Com_text = long81.data();
  command(632);
  EXPECT_TRUE(gBoxes->seen.empty());
  std::vector<HWND> open = viewers();
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(item(open[0], TV_TITLE), "comment");
  EXPECT_EQ(item(open[0], TV_MLE), long81);
  // The viewer keeps its text when the picture's comment goes.
  Com_text = keepText;
  Comment = keep;
  // The text is still there although Com_text points elsewhere, so the viewer does not depend on
  // the program's comment.
  EXPECT_EQ(item(open[0], TV_MLE), long81);
  dismiss(open[0]);
  EXPECT_TRUE(viewers().empty());
}

TEST_F(TextView, ReadDocumentCommandHandsBackNameSizeAndColour) {
  std::string doc = file("PIC.DOC", "\x8e\x52\x82\xcc\x8a\x47");  // 山の絵
  mystrlcpy(FilenameDoc, "", sizeof FilenameDoc);
  Document = 0;
  // The state before any viewer was opened: no position, and a size in dialog units.
  SwpTextView = SWP{};
  SwpTextView.x = -10000;
  SwpTextView.cx = 350;
  SwpTextView.cy = 190;
  ColTextView = 0x00336699;
  WinSetWindowPos(Hwnd, HWND_TOP, 100, 500, 400, 300, SWP_MOVE | SWP_SIZE | SWP_SHOW);
  command(633);
  std::vector<HWND> open = viewers();
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(item(open[0], TV_TITLE), "(Can't find document file.)");
  dismiss(open[0]);
  // The viewer closed without a document, so neither the flag nor the name is set, but the size
  // and the colour are handed back.
  EXPECT_EQ(Document, 0u);  // nothing was loaded
  EXPECT_EQ(FilenameDoc[0], 0);
  EXPECT_EQ(ColTextView, 0x00336699);
  EXPECT_NE(SwpTextView.x, -10000);
  // Now in pixels; the second opening must use it without converting it again.
  SWP first = SwpTextView;

  mystrlcpy(FilenameDoc, doc.c_str(), sizeof FilenameDoc);
  command(633);
  open = viewers();
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(item(open[0], TV_MLE), "\xe5\xb1\xb1\xe3\x81\xae\xe7\xb5\xb5");
  SWP s;
  WinQueryWindowPos(open[0], &s);
  EXPECT_EQ(s.cx, first.cx);  // the next viewer opens with the size handed back
  EXPECT_EQ(s.cy, first.cy);
  SWP mainPos;
  WinQueryWindowPos(Hwnd, &mainPos);
  // The main window lies at x = 100 and is 400 wide, which puts the viewer's left edge at 300.
  EXPECT_EQ(s.x, mainPos.x + mainPos.cx / 2);
  dismiss(open[0]);
  EXPECT_EQ(Document, 1u);
  EXPECT_EQ(std::string(FilenameDoc), doc);
}

}  // namespace
