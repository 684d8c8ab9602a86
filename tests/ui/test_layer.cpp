// The window layer itself: messages across threads while the window thread
// waits, message boxes from workers, bitmaps of every depth, coordinates,
// menus and accelerators from resources, dialog placement.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QScrollBar>
#include <QMessageBox>
#include <QShortcut>
#include <QTimer>

#include <string.h>

#include <atomic>
#include <thread>
#include <vector>

#include "pmwin_p.h"
#include "uiutil.h"
#include "vumexdlg.h"

namespace {

// Drives the window layer through its PM calls and compares the outcome with PM queries, the Qt
// widgets behind the windows, or grabbed pixels. Except for the clamping table at the end, each
// test hands its body to ui::inChild and gets a string back: empty means success, other text names
// what went wrong. Windows come from makeWindow with one of two procedures, one that counts
// messages in gSeen and one that paints gBmp, so a test has to set these globals before the
// message or paint that uses them. Threaded tests let a worker send while the window thread is
// blocked, and join it before reading plain variables it wrote.
std::atomic<int> gSeen{0};
MRESULT countingProc(HWND h, ULONG msg, MPARAM mp1, MPARAM mp2) {
  // Adds the number in mp1 to gSeen and answers with its double, so a test can check both that the
  // message arrived and that the reply travelled back: 21 sent gives 42 returned. Other messages
  // get the default handling.
  if (msg == WM_USER + 9) {
    gSeen += LONGFROMMP(mp1);
    return MRFROMLONG(LONGFROMMP(mp1) * 2);
  }
  return WinDefWindowProc(h, msg, mp1, mp2);
}

// Registers a new class name on each call (Test0, Test1 and so on), so windows with different
// procedures never share a class. x and y give the lower-left corner, with y counted upwards from
// the bottom of the screen.
HWND makeWindow(PFNWP proc, LONG x = 10, LONG y = 10, LONG cx = 200, LONG cy = 100, HWND owner = 0) {
  static int n = 0;
  std::string cls = "Test" + std::to_string(n++);
  WinRegisterClass(1, cls.c_str(), proc, 0, 16);
  return WinCreateWindow(HWND_DESKTOP, cls.c_str(), "t", WS_VISIBLE, x, y, cx, cy, owner, HWND_TOP, 1, nullptr, nullptr);
}

// A worker that holds a mutex sends to the window thread, which is itself
// waiting for that mutex: the send is answered and nobody hangs.
TEST(Layer, SendToAWindowThreadWaitingOnAMutex) {
  std::string r = ui::inChild([] {
    HWND w = makeWindow(countingProc);
    if (!w) return std::string("no window");
    HMTX m;
    // FALSE creates the mutex unowned, so that the worker can be the first to take it.
    DosCreateMutexSem(nullptr, &m, 0, FALSE);
    std::atomic<bool> held{false};
    MRESULT answer = 0;
    std::thread worker([&] {
      DosRequestMutexSem(m, SEM_INDEFINITE_WAIT);
      held = true;
      // Blocks the worker until countingProc has returned. The worker still owns the mutex here,
      // so the window thread can only get it if it handles this message while it waits.
      answer = WinSendMsg(w, WM_USER + 9, MPFROMLONG(21), MPVOID);
      DosReleaseMutexSem(m);
    });
    while (!held) std::this_thread::yield();
    // The loop above has seen the worker own the mutex, so this request has to wait. A plain
    // blocking wait would deadlock: the mutex is released only after the message sent here has
    // been answered.
    DosRequestMutexSem(m, SEM_INDEFINITE_WAIT);
    // The answer is an ordinary variable written by the worker; the join makes it readable here
    // without a race.
    worker.join();
    if (gSeen != 21 || LONGFROMMR(answer) != 42) return std::string("the sent message was not handled");
    // Posted messages arrive in order through the message loop, and WM_QUIT ends it.
    std::thread poster([&] {
      for (int i = 1; i <= 3; i++) WinPostMsg(w, WM_USER + 9, MPFROMLONG(i * 100), MPVOID);
      WinPostMsg(w, WM_QUIT, MPVOID, MPVOID);
    });
    QMSG q;
    std::vector<LONG> got;
    // WinGetMsg returns FALSE for WM_QUIT, which ends the loop. The quit message is posted last,
    // so the three numbered messages must come out before it.
    while (WinGetMsg(1, &q, 0, 0, 0)) {
      if (q.msg == WM_USER + 9) got.push_back(LONGFROMMP(q.mp1));
      WinDispatchMsg(1, &q);
    }
    poster.join();
    if (got != std::vector<LONG>{100, 200, 300}) return std::string("posted messages out of order");
    return std::string();
  });
  EXPECT_EQ(r, "");
}

// The window thread sits in its own message box, or waits for the thread
// that sends: the sends are answered all the same.
TEST(Layer, SendToAWindowThreadInABoxOrWaitingForTheSender) {
  std::string r = ui::inChild([] {
    HWND w = makeWindow(countingProc);
    std::atomic<bool> sent{false};
    QTimer t;
    QObject::connect(&t, &QTimer::timeout, [&] {
      QMessageBox *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
      // The box is closed only once the send has returned. If the box's own loop did not answer
      // sent messages, the flag would stay false and the box would stay open.
      if (box && sent) box->button(QMessageBox::Ok)->click();
    });
    t.start(20);
    gSeen = 0;
    // Spins until the box is the active modal widget, so the message is sent while the window
    // thread is inside WinMessageBox and not before.
    std::thread worker([&] {
      while (!qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) std::this_thread::yield();
      WinSendMsg(w, WM_USER + 9, MPFROMLONG(5), MPVOID);
      sent = true;
    });
    ULONG answer = WinMessageBox(HWND_DESKTOP, w, "wait", "Vumex", 0, MB_OK);
    worker.join();
    if (answer != MBID_OK || gSeen != 5) return std::string("not answered inside the box");
    TID tid;
    // The thread function below has to convert to a plain function pointer and so cannot capture
    // w; the handle reaches it through this static, set before the thread starts.
    static HWND target;
    target = w;
    DosCreateThread(
        &tid, [](void *) { WinSendMsg(target, WM_USER + 9, MPFROMLONG(7), MPVOID); }, nullptr, 0, 65536);
    // The thread cannot end before its message is answered, and the only thread that can answer is
    // the one waiting here. The wait must therefore handle sent messages.
    DosWaitThread(&tid, DCWW_WAIT);
    // The 5 from the box is still counted, so the second message brings the sum to 5 + 7 = 12.
    if (gSeen != 12) return std::string("not answered while waiting for the thread");
    return std::string();
  });
  EXPECT_EQ(r, "");
}

// With no responder, a worker's message box is a real box on the window
// thread; the worker waits for the answer.
TEST(Layer, MessageBoxFromAWorkerRunsOnTheWindowThread) {
  std::string r = ui::inChild([] {
    HWND w = makeWindow(countingProc);
    std::atomic<bool> returned{false};
    std::atomic<ULONG> answer{0};
    std::string seenText;
    QTimer t;
    // The timer fires on the window thread, inside the loop of the box. It can write seenText
    // without a lock because the main code reads that string on the same thread, after the box is
    // gone.
    QObject::connect(&t, &QTimer::timeout, [&] {
      QWidget *m = QApplication::activeModalWidget();
      QMessageBox *box = qobject_cast<QMessageBox *>(m);
      if (!box || returned) return;
      seenText = box->text().toStdString();
      // Presses No rather than the first button, so the checked answer shows that the button
      // really pressed is what reaches the worker.
      for (QAbstractButton *b : box->buttons())
        if (box->standardButton(b) == QMessageBox::No) b->click();
    });
    t.start(20);
    std::thread worker([&] {
      answer = WinMessageBox(HWND_DESKTOP, w, "question?", "Vumex", 0, MB_YESNO | MB_WARNING);
      returned = true;
    });
    // The window thread has to keep processing events while it waits, since the worker's box is
    // shown and answered from there. Joining the worker straight away would leave nobody to run
    // the box.
    ui::waitFor([&] {
      pmProcessEvents();
      return returned.load();
    });
    worker.join();
    if (seenText != "question?") return "the box showed \"" + seenText + "\"";
    if (answer != MBID_NO) return std::string("wrong answer");
    return std::string();
  });
  EXPECT_EQ(r, "");
}

// One bitmap per test window, drawn at the client's lower-left corner.
HBITMAP gBmp;
// Fills the client with black and draws the whole of gBmp at (0, 0), the lower-left corner. The
// black fill matters to the tests, which expect value 0 in the row above the bitmap. The rectangle
// matches makeWindow's default size of 200 x 100.
MRESULT drawProc(HWND h, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_PAINT) {
    HPS ps = WinBeginPaint(h, 0, nullptr);
    RECTL all = {0, 0, 200, 100};
    WinFillRect(ps, &all, 0x000000);
    POINTL at = {0, 0};
    WinDrawBitmap(ps, gBmp, nullptr, &at, 1, 0, DBM_NORMAL);
    WinEndPaint(ps);
    return 0;
  }
  return WinDefWindowProc(h, msg, mp1, mp2);
}

struct DepthCase {
  // Bits per pixel; values up to 8 also mean that the pixels are palette indexes.
  USHORT bpp;
  std::vector<unsigned char> bits;  // 2 rows, bottom first, padded to 4
};

TEST(Layer, BitmapsOfEveryDepthDraw) {
  // A 3 x 2 picture; top row: red green blue, bottom row: white black red.
  const RGB2 pal[4] = {{0, 0, 255, 0}, {0, 255, 0, 0}, {255, 0, 0, 0}, {255, 255, 255, 0}};  // B,G,R
  // All three cases encode the same picture. At 4 bits the high half of a byte is the left pixel,
  // so 0x34 0x00 reads 3, 4, 0: white, black, red. At 24 bits a row takes 3 x 3 = 9 bytes and is
  // padded to 12, each pixel stored blue, green, red.
  const DepthCase cases[] = {
      {8, {3, 4, 0, 0, 0, 1, 2, 0}},  // index 4 is beyond the palette's 4 colours: black
      {4, {0x34, 0x00, 0, 0, 0x01, 0x20, 0, 0}},
      {24, {255, 255, 255, 0, 0, 0, 0, 0, 255, 0, 0, 0, 0, 0, 255, 0, 255, 0, 255, 0, 0, 0, 0, 0}},
  };
  std::string r = ui::inChild([&] {
    std::string report;
    for (const DepthCase &c : cases) {
      // Room for the 64-byte header and 16 colours of 4 bytes. Only the first four colours are
      // filled in, directly behind the header.
      unsigned char info[64 + 16 * 4];
      memset(info, 0, sizeof info);
      BITMAPINFOHEADER2 *h = (BITMAPINFOHEADER2 *)info;
      h->cbFix = 64;
      h->cx = 3;
      h->cy = 2;
      h->cPlanes = 1;
      h->cBitCount = c.bpp;
      // Limits the palette to four colours, which is what puts index 4 out of range in the 8-bit
      // and 4-bit cases. A 24-bit bitmap has no palette and gets 0.
      h->cclrUsed = c.bpp <= 8 ? 4 : 0;
      memcpy(info + 64, pal, sizeof pal);
      gBmp = GpiCreateBitmap(0, h, CBM_INIT, c.bits.data(), (BITMAPINFO2 *)info);
      if (!gBmp) return "no bitmap at " + std::to_string(c.bpp);
      HWND w = makeWindow(drawProc);
      LONG gw, gh;
      unsigned char *px = nullptr;
      pmGrabWindow(w, &gw, &gh, &px);
      // The grab holds three bytes a pixel, red first, with the top row first and no padding
      // between rows.
      auto at = [&](int x, int yFromTop) { return px + ((size_t)yFromTop * gw + x) * 3; };
      // Written as red, green, blue with the top row first, the reverse of the palette's byte
      // order and of the bitmap's row order.
      const unsigned char want[2][3][3] = {{{255, 0, 0}, {0, 255, 0}, {0, 0, 255}},
                                           {{255, 255, 255}, {0, 0, 0}, {255, 0, 0}}};
      // The bitmap is two rows high and stands on the bottom edge, so its rows are gh - 2 and gh -
      // 1 of the grab. Only the first wrong pixel is reported.
      for (int y = 0; y < 2; y++)
        for (int x = 0; x < 3; x++)
          if (memcmp(at(x, gh - 2 + y), want[y][x], 3) != 0 && report.empty())
            report = "depth " + std::to_string(c.bpp) + " pixel " + std::to_string(x) + "," + std::to_string(y);
      // Nothing is drawn above the bitmap.
      if (at(0, gh - 3)[0] != 0 && report.empty()) report = "drawn too high at depth " + std::to_string(c.bpp);
      pmFreeGrab(px);
      WinDestroyWindow(w);
      GpiDeleteBitmap(gBmp);
    }
    // A 1-bit bitmap: 9 pixels a row, so the row spills into a second byte.
    unsigned char info[64 + 8];
    memset(info, 0, sizeof info);
    BITMAPINFOHEADER2 *h = (BITMAPINFOHEADER2 *)info;
    h->cbFix = 64;
    h->cx = 9;
    h->cy = 1;
    h->cPlanes = 1;
    h->cBitCount = 1;
    memcpy(info + 64, pal, 8);
    // Nine bits need two bytes, and the row is padded to four. The highest bit is the leftmost
    // pixel: 0xA0 is 1010 0000, and the top bit of 0x80 is the ninth pixel.
    const unsigned char bits[4] = {0xA0, 0x80, 0, 0};  // 1 0 1 0 0 0 0 0 1
    gBmp = GpiCreateBitmap(0, h, CBM_INIT, bits, (BITMAPINFO2 *)info);
    HWND w = makeWindow(drawProc);
    LONG gw, gh;
    unsigned char *px = nullptr;
    pmGrabWindow(w, &gw, &gh, &px);
    const int ones[9] = {1, 0, 1, 0, 0, 0, 0, 0, 1};
    for (int x = 0; x < 9; x++) {
      unsigned char *p = px + ((size_t)(gh - 1) * gw + x) * 3;
      // Tests red as well as green, so that neither the red of entry 0 nor a white pixel passes
      // for entry 1.
      bool green = p[1] == 255 && p[0] == 0;  // entry 1; entry 0 is red
      if (green != (ones[x] == 1) && report.empty()) report = "1-bit pixel " + std::to_string(x);
    }
    pmFreeGrab(px);
    // A selected bitmap is not deleted.
    HPS ps = GpiCreatePS(1, 0, nullptr, 0);
    GpiSetBitmap(ps, gBmp);
    // Deleting must fail and leave the matching error code while the presentation space holds the
    // bitmap. Selecting 0 afterwards releases it, and the same call must then succeed.
    if (GpiDeleteBitmap(gBmp) || WinGetLastError(1) != PMERR_BITMAP_IS_SELECTED) report = "deleted while selected";
    GpiSetBitmap(ps, 0);
    if (!GpiDeleteBitmap(gBmp)) report = "not deleted after deselecting";
    return report;
  });
  EXPECT_EQ(r, "");
}

// A picture-sized bitmap is converted in bands and may take the image of
// one deleted before it: every pixel must be its own, band edges, odd
// heights and a reused image included.
TEST(Layer, LargeBitmapsReadBackTheirOwnPixels) {
  struct LargeCase {
    ULONG bpp, cx, cy;
    // Starts the noise. The first two cases have equal sizes but different seeds, so pixels left
    // over from the deleted bitmap would show up as differences.
    unsigned seed;
  };
  const LargeCase cases[] = {
      {24, 1024, 600, 1}, {24, 1024, 600, 2},  // the second takes the first's image
      {24, 1024, 601, 3}, {8, 1024, 601, 4},   {32, 900, 700, 5},
  };
  std::string r = ui::inChild([&] {
    HPS ps = GpiCreatePS(1, 0, nullptr, 0);
    for (const LargeCase &c : cases) {
      std::string name = std::to_string(c.bpp) + "-bit " + std::to_string(c.cx) + "x" + std::to_string(c.cy);
      // Rows are rounded up to whole 32-bit words. For 900 pixels at 24 bits that is (21600 + 31)
      // / 32 = 675 words, or 2700 bytes. The two strides differ whenever the source is not 24-bit.
      size_t stride = ((c.bpp * c.cx + 31) / 32) * 4, outStride = ((24 * c.cx + 31) / 32) * 4;
      std::vector<BYTE> bits(stride * c.cy);
      unsigned v = c.seed;
      // A linear congruential generator whose unsigned arithmetic may wrap. Bits 16 to 23 are used
      // because the low bits repeat after short periods. The same seed always gives the same
      // picture, so a failure can be repeated.
      for (BYTE &b : bits) b = (BYTE)((v = v * 1103515245u + 12345u) >> 16);
      std::vector<BYTE> info(64 + 256 * 4, 0);
      BITMAPINFOHEADER2 *h = (BITMAPINFOHEADER2 *)info.data();
      h->cbFix = 64;
      h->cx = c.cx;
      h->cy = c.cy;
      h->cPlanes = 1;
      h->cBitCount = (USHORT)c.bpp;
      RGB2 *pal = (RGB2 *)(info.data() + 64);
      // Blue equals the index, so no two entries are alike and a wrong index cannot go unnoticed.
      // The third value wraps at 256: entry 40 gets 280 - 256 = 24. With all 256 entries filled,
      // any noise byte is a valid index.
      for (int i = 0; i < 256; i++) pal[i] = RGB2{(BYTE)i, (BYTE)(255 - i), (BYTE)(i * 7), 0};
      HBITMAP hbm = GpiCreateBitmap(0, h, CBM_INIT, bits.data(), (BITMAPINFO2 *)info.data());
      if (!hbm) return "no bitmap " + name;
      // The query below reads from the bitmap selected in ps, so the new one has to be selected
      // first.
      GpiSetBitmap(ps, hbm);
      BITMAPINFOHEADER2 out;
      memset(&out, 0, sizeof out);
      out.cbFix = 64;
      out.cx = c.cx;
      out.cy = c.cy;
      out.cPlanes = 1;
      out.cBitCount = 24;
      std::vector<BYTE> back(outStride * c.cy);
      // The call returns the number of rows it copied; anything other than the full height counts
      // as a failure.
      if (GpiQueryBitmapBits(ps, 0, (LONG)c.cy, back.data(), (BITMAPINFO2 *)&out) != (LONG)c.cy) return "no bits " + name;
      for (ULONG y = 0; y < c.cy; y++)
        for (ULONG x = 0; x < c.cx; x++) {
          // Source and result both store the bottom row first, so row y is compared with row y
          // without flipping.
          const BYTE *s = bits.data() + y * stride;
          BYTE want[3];
          // At 8 bits the expected colour is the first three bytes of the palette entry. Otherwise
          // it comes from the source pixel, and at 32 bits the fourth byte, which is noise too, is
          // left out.
          if (c.bpp == 8) memcpy(want, &pal[s[x]], 3);
          else memcpy(want, s + x * (c.bpp / 8), 3);
          if (memcmp(back.data() + y * outStride + 3 * x, want, 3) != 0)
            return name + " pixel " + std::to_string(x) + "," + std::to_string(y);
        }
      // The bitmap must be deselected before it is deleted, or the delete is refused. Deleting it
      // within the loop is also what lets the next case take over its image.
      GpiSetBitmap(ps, 0);
      if (!GpiDeleteBitmap(hbm)) return "not deleted " + name;
    }
    GpiDestroyPS(ps);
    return std::string();
  });
  EXPECT_EQ(r, "");
}

TEST(Layer, PositionsUseTheLowerLeftOrigin) {
  std::string r = ui::inChild([] {
    // Fixes the screen height that the check of the window's bottom edge counts from.
    pmSetScreenSize(1024, 768);
    HWND w = makeWindow(countingProc, 100, 200, 300, 150);
    SWP swp;
    WinQueryWindowPos(w, &swp);
    if (swp.x != 100 || swp.y != 200 || swp.cx != 300 || swp.cy != 150) return std::string("top-level moved");
    QWidget *q = pm::win(w)->w;
    // Qt counts down from the top and QRect::bottom() is the last row inside, so a window 200
    // above the bottom of a 768-row screen ends at row 567.
    if (q->frameGeometry().bottom() != 768 - 200 - 1) return std::string("not measured from the bottom");
    WinRegisterClass(1, "Child", countingProc, 0, 0);
    HWND c = WinCreateWindow(w, "Child", "", WS_VISIBLE, 10, 20, 50, 30, w, HWND_TOP, 5, nullptr, nullptr);
    QWidget *cq = pm::win(c)->w;
    // The child's top edge lies 20 + 30 = 50 above the parent's bottom, which Qt expresses as the
    // parent's height less 50.
    if (cq->geometry() != QRect(10, q->height() - 50, 50, 30)) return std::string("child not from the parent's bottom");
    if (WinWindowFromID(w, 5) != c || WinQueryWindow(c, QW_PARENT) != w) return std::string("child not found");
    // With SWP_MOVE alone the zero width and height are ignored; the check that cx is still 50
    // depends on that.
    WinSetWindowPos(c, HWND_TOP, 0, 0, 0, 0, SWP_MOVE);
    WinQueryWindowPos(c, &swp);
    if (swp.x != 0 || swp.y != 0 || swp.cx != 50) return std::string("child move");
    return std::string();
  });
  EXPECT_EQ(r, "");
}

TEST(Layer, MenusAndAcceleratorsFromResources) {
  std::string r = ui::inChild([] {
    // The menus and accelerators are looked up by number in the registered resources, so this
    // comes before the frame is created with resource 200.
    vumexRegisterResources();
    WinRegisterClass(1, "C", countingProc, 0, 0);
    ULONG fl = FCF_TITLEBAR | FCF_MENU | FCF_VERTSCROLL | FCF_HORZSCROLL | FCF_ACCELTABLE | FCF_ICON;
    HWND client;
    HWND f = WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &fl, "C", "Vumex", 0, 0, 200, &client);
    if (!f || !client) return std::string("no frame");
    HWND menu = WinWindowFromID(f, FID_MENU);
    char buf[64];
    // Two items carry the id 605, and the search returns the first, a submenu. The attribute
    // message below has to pick the same one.
    pmQueryMenuItemText(menu, 605, sizeof buf, buf);
    if (std::string(buf) != "slide ~Control") return "first 605 is \"" + std::string(buf) + "\"";
    pm::Win *m = pm::win(menu);
    // PM marks the mnemonic with a tilde, Qt with an ampersand; the action has to carry Qt's form.
    if (m->items[0].action->text() != "&File") return std::string("mnemonic not shown");
    // 605 found first is the submenu: disabling it leaves Multiply alone.
    WinSendMsg(menu, MM_SETITEMATTR, MPFROM2SHORT(605, TRUE), MPFROM2SHORT(MIA_DISABLED, MIA_DISABLED));
    int disabled = 0, enabled = 0;
    for (auto &it : m->items)
      if (it.id == 605) (it.action->isEnabled() ? enabled : disabled)++;
    if (disabled != 1 || enabled != 1) return std::string("MM_SETITEMATTR hit the wrong 605");
    for (auto &it : m->items)
      if (it.id == 650 && it.action->isEnabled()) return std::string("650 ~Stop! not disabled");
    if (LONGFROMMR(WinSendMsg(menu, MM_QUERYITEMATTR, MPFROM2SHORT(650, TRUE), MPFROM2SHORT(MIA_DISABLED, 0))) !=
        MIA_DISABLED)
      return std::string("650 attr");
    // 50 entries, letters twice: 25 keys; 6 browsing and desktop keys; 7
    // viewing keys (Esc is the desktop's).
    if (pm::win(f)->shortcuts.size() != 25 + 6 + 7) return "shortcuts: " + std::to_string(pm::win(f)->shortcuts.size());
    HWND pop = WinLoadMenu(HWND_OBJECT, 0, 100);
    pmQueryMenuItemText(pop, 633, sizeof buf, buf);
    if (std::string(buf) != "Document...") return std::string("popup menu");
    if (pm::win(pop)->items.size() != 11) return std::string("popup items");
    return std::string();
  });
  EXPECT_EQ(r, "");
}

// However narrow the frame, each item of the action bar is shown on one of
// its lines, and the client starts right below the last line.
TEST(Layer, TheActionBarWrapsSoEveryMenuStaysInReach) {
  std::string r = ui::inChild([] {
    vumexRegisterResources();
    WinRegisterClass(1, "C", countingProc, 0, 0);
    ULONG fl = FCF_TITLEBAR | FCF_MENU | FCF_VERTSCROLL | FCF_HORZSCROLL;
    HWND client;
    HWND f = WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &fl, "C", "Vumex", 0, 0, 200, &client);
    if (!f) return std::string("no frame");
    pm::Win *m = pm::win(WinWindowFromID(f, FID_MENU));
    std::string report;
    int lastLines = 0;
    // The widths only shrink, so the number of lines may grow or stay the same from one step to
    // the next but never drop.
    for (int width : {1000, 400, 150, 93, 40}) {
      WinSetWindowPos(f, HWND_TOP, 10, 10, width, 300, SWP_SIZE);
      pmProcessEvents();
      QWidget *bar = m->w;
      int lines = 0, bottom = 0;
      for (QMenuBar *line : bar->findChildren<QMenuBar *>())
        if (line->isVisible()) {
          lines++;
          // QRect::bottom() is the last row inside the line, so 1 is added to get the first row
          // below it. The value is mapped to the window, and the largest one belongs to the lowest
          // line.
          bottom = std::max(bottom, bar->mapTo(bar->window(), QPoint(0, line->geometry().bottom() + 1)).y());
        }
      for (auto &it : m->items) {
        // Items of deeper levels sit in submenus and are not expected on the bar.
        if (it.level != 0) continue;
        bool shown = false;
        for (QMenuBar *line : bar->findChildren<QMenuBar *>())
          if (line->isVisible() && line->actions().contains(it.action)) {
            QRect g = line->actionGeometry(it.action);
            // Below 60 pixels, which here means only the width of 40, an item may stick out of its
            // line; it still needs a non-empty place on one.
            shown = !g.isEmpty() && (line->rect().contains(g) || width < 60);
          }
        if (!shown) report += it.text + " not on the bar at " + std::to_string(width) + "; ";
      }
      if (pm::win(client)->w->geometry().top() != bottom)
        report += "client not below the bar at " + std::to_string(width) + "; ";
      if (lines < lastLines) report += "fewer lines when narrower; ";
      lastLines = lines;
    }
    // If even the narrowest frame kept a single line, the checks above would never have tested
    // wrapping.
    if (lastLines < 2) report += "never wrapped; ";
    return report;
  });
  EXPECT_EQ(r, "");
}

// A disabled scroll bar shows nothing to scroll and keeps the range the
// program set for when it is enabled again.
TEST(Layer, ADisabledScrollBarShowsNoThumb) {
  std::string r = ui::inChild([] {
    WinRegisterClass(1, "C", countingProc, 0, 0);
    ULONG fl = FCF_TITLEBAR | FCF_VERTSCROLL;
    HWND client;
    HWND f = WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &fl, "C", "t", 0, 0, 0, &client);
    HWND vs = WinWindowFromID(f, FID_VERTSCROLL);
    QScrollBar *sb = pm::win(vs)->sb;
    WinEnableWindow(vs, TRUE);
    WinSendMsg(vs, SBM_SETSCROLLBAR, MPFROM2SHORT(100, 0), MPFROM2SHORT(0, 500));
    // 50 of 550 units are visible, which leaves 550 - 50 = 500 positions to scroll, the upper end
    // of the range just set. The visible part becomes Qt's page step.
    WinSendMsg(vs, SBM_SETTHUMBSIZE, MPFROM2SHORT(50, 550), MPVOID);
    if (sb->maximum() != 500 || sb->value() != 100 || sb->pageStep() != 50) return std::string("enabled: not shown");
    WinEnableWindow(vs, FALSE);
    if (sb->maximum() != 0) return std::string("disabled: the old thumb stays");
    // The widget's maximum is 0 by now, so these answers must come from values kept apart from the
    // widget.
    if (WinSendMsg(vs, SBM_QUERYRANGE, MPVOID, MPVOID) != (MRESULT)MPFROM2SHORT(0, 500) ||
        LONGFROMMR(WinSendMsg(vs, SBM_QUERYPOS, MPVOID, MPVOID)) != 100)
      return std::string("disabled: the program's range lost");
    WinSendMsg(vs, SBM_SETSCROLLBAR, MPFROM2SHORT(20, 0), MPFROM2SHORT(0, 40));  // while disabled
    if (sb->maximum() != 0) return std::string("disabled: a new range shown");
    WinEnableWindow(vs, TRUE);
    if (sb->maximum() != 40 || sb->value() != 20) return std::string("enabled again: range not back");
    return std::string();
  });
  EXPECT_EQ(r, "");
}

TEST(Placement, ClampToTheScreen) {
  struct {
    LONG x, y, cx, cy, ex, ey;
  } cases[] = {
      {-20, -5, 100, 50, 0, 0},           // pulled to 0
      {1000, 700, 100, 100, 924, 668},    // pushed back from the right and the top
      {300, 10, 1200, 50, -176, 10},      // wider than the screen: right edge on the screen's edge
      {10, -300, 50, 900, 10, -132},
  };
  for (auto &c : cases) {
    LONG x = c.x, y = c.y;
    // Where a box does not fit, the right and top edges win over 0: a width of 1200 on 1024 gives
    // x = -176, and a height of 900 on 768 gives y = -132. The screen size is passed in, so no
    // window is needed.
    dlgClampToScreen(&x, &y, c.cx, c.cy, 1024, 768);
    EXPECT_EQ(x, c.ex);
    EXPECT_EQ(y, c.ey);
  }
}

TEST(Placement, CenteringBoxOnTheOwnerAndInCorner) {
  std::string r = ui::inChild([] {
    pmSetScreenSize(1024, 768);
    HWND owner = makeWindow(countingProc, -100, 100, 200, 200);  // centre (0, 200)
    HWND other = makeWindow(countingProc, 900, 300, 100, 100);   // centre (950, 350)
    HWND dlg = makeWindow(countingProc, 500, 500, 120, 60, owner);
    centeringBox(dlg, other, 1);  // the reference is ignored: centred on the owner, pulled to x 0
    SWP swp;
    WinQueryWindowPos(dlg, &swp);
    // Centred on (0, 200), the 120 x 60 box would start at x = -60, which is pulled to 0, and at y
    // = 200 - 30 = 170.
    if (swp.x != 0 || swp.y != 200 - 30) return "centre: " + std::to_string(swp.x) + "," + std::to_string(swp.y);
    centeringBox(dlg, other, 0);  // corner: upper-left on the centre, pushed left
    WinQueryWindowPos(dlg, &swp);
    // With its upper-left corner at (950, 350) the box would reach x = 1070, so it is pushed back
    // to 1024 - 120 = 904. Its lower edge lies at 350 - 60 = 290.
    if (swp.x != 1024 - 120 || swp.y != 350 - 60) return "corner: " + std::to_string(swp.x) + "," + std::to_string(swp.y);
    if (swp.cx != 120 || swp.cy != 60) return std::string("size changed");
    return std::string();
  });
  EXPECT_EQ(r, "");
}

}  // namespace
