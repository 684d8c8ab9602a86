// Screen capture and Paste on a real main window without a screen: the
// offscreen screen shows the windows of this process, so a window of known
// colours is what gets captured.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QWidget>

#include <string>
#include <vector>

#include "capture.h"
#include "pmdlg.h"
#include "testutil.h"
#include "uiutil.h"
#include "vumexwin.h"

namespace {

// Message boxes raised during the tests are collected here. It is created in Env's SetUp and
// shared, so whoever checks seen has to clear it first; Capture's SetUp does that before each
// test.
vt::Boxes *gBoxes;

// Runs once before the first test. openMainWindow returns an empty string on success, so anything
// else ends up in the failure message.
struct Env : ::testing::Environment {
  void SetUp() override {
    gBoxes = new vt::Boxes;
    ASSERT_EQ(ui::openMainWindow(), "");
    // Keeps the main window off the target: it starts at x = 500, while the painted window covers
    // x = 20 to 139.
    WinSetWindowPos(Hwnd, HWND_TOP, 500, 300, 200, 150, SWP_MOVE | SWP_SIZE | SWP_SHOW);
    FirstPaint = 0;
    MaxColor = 2;
  }
};
::testing::Environment *const gEnv = ::testing::AddGlobalTestEnvironment(new Env);

// A window whose every pixel says where it is: red = x, green = y (Qt
// coordinates, from the screen's top-left), blue fixed.
QImage pattern(int w, int h, int x0, int y0) {
  // The & 255 makes the colours repeat after 256 pixels. With x0 = 20 and y0 = 40, pixel (37, 11)
  // becomes red 57, green 51, blue 77.
  QImage img(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) img.setPixel(x, y, qRgb((x0 + x) & 255, (y0 + y) & 255, 77));
  return img;
}
// Draws the image unscaled from its own top-left corner, so a widget pixel is an image pixel and
// the colours stay exact.
struct Painted : QWidget {
  QImage img;
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    p.drawImage(0, 0, img);
  }
};
// Made by the first Capture test and then kept, so later tests find it at the same place.
Painted *gTarget;
// The far corner is (139, 129), below 256 in both directions, so within the window no colour
// occurs twice.
const int TX = 20, TY = 40, TW = 120, TH = 90;

// Waits for the load thread, then handles the events that queued up meanwhile. Zeroing the id
// makes a second call skip the wait, which matters because TearDown calls this again after tests
// that already did.
void waitLoad() {
  if (Decode_threadID) DosWaitThread(&Decode_threadID, DCWW_WAIT);
  Decode_threadID = 0;
  pmProcessEvents();
}

// An mp2 of zero is replaced by the menu source, so a command that carries a point in mp2 has to
// pass a nonzero one, as the 626 test does with (1, 1).
void command(USHORT id, MPARAM mp2 = MPVOID) {
  WinSendMsg(HwndClient, WM_COMMAND, MPFROM2SHORT(id, 0), mp2 ? mp2 : MPFROM2SHORT(CMDSRC_MENU, FALSE));
  pmProcessEvents();
}

// The count of nested requests on the semaphore. Comparing it before and after a command shows
// whether the command released as often as it requested; 0 means nobody holds it.
ULONG requests(HMTX h) {
  ULONG n = 0;
  DosQueryMutexSem(h, nullptr, nullptr, &n);
  return n;
}

// Built from single bytes because the header fields after the two letters BM are not aligned for a
// ULONG. The top byte is widened before its shift, since a value of 128 or more would not fit a
// signed int.
ULONG le32(const unsigned char *p) { return p[0] | p[1] << 8 | p[2] << 16 | (ULONG)p[3] << 24; }
USHORT le16(const unsigned char *p) { return (USHORT)(p[0] | p[1] << 8); }

// The display bitmap's pixel (x, y from its top-left) as R G B, 24 bits.
std::vector<int> vbufPixel24(LONG x, LONG y) {
  // Rows are stored bottom first, hence CyV - 1 - y, and the pixel bytes are blue, green, red. In
  // an 8 by 8 capture with 24-byte rows and pixels from 1102, the top-left pixel lies at 1102 + 24
  // * 7 = 1270.
  const unsigned char *p = Vbuf + le32(Vbuf + 10) + (size_t)CxVr * (size_t)(CyV - 1 - y) + 3 * (size_t)x;
  return {p[2], p[1], p[0]};
}

// Null when no region picker is visible, which the tests also use to check that a finished or
// cancelled capture took it away.
QWidget *picker() {
  for (QWidget *w : QApplication::topLevelWidgets())
    if (w->objectName() == "vumexRegionCapture" && w->isVisible()) return w;
  return nullptr;
}

// A posted event belongs to Qt, which deletes it after delivery; a sent one stays with the caller
// and is deleted here. The same point serves as local and global position, which fits a widget
// that starts at the screen's top-left.
void mouse(QWidget *w, QEvent::Type t, int x, int y, bool post) {
  // Qt's convention: the held buttons describe the state after the event, so a release reports
  // none, and a move names no button as its cause.
  Qt::MouseButtons held = t == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
  Qt::MouseButton b = t == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  auto *e = new QMouseEvent(t, QPointF(x, y), QPointF(x, y), b, held, Qt::NoModifier);
  if (post) QCoreApplication::postEvent(w, e);
  else {
    QApplication::sendEvent(w, e);
    delete e;
  }
}

// Same ownership as in mouse: Qt deletes a posted event, this function a sent one.
void key(QWidget *w, int k, bool post) {
  auto *e = new QKeyEvent(QEvent::KeyPress, k, Qt::NoModifier);
  if (post) QCoreApplication::postEvent(w, e);
  else {
    QApplication::sendEvent(w, e);
    delete e;
  }
}

// The load thread a capture starts takes the load lock at once and then
// replaces the display bitmap with its conversion. While the test holds the
// lock too (the window thread's requests nest, so the capture's own still
// count) that thread waits, and the test sees what the capture itself made.
struct LoadWaits {
  // This has to go out of scope before waitLoad is called, or the test would wait for a thread
  // that waits for the test. A failed ASSERT is covered too: leaving the test body runs the
  // destructor before TearDown waits.
  LoadWaits() { DosRequestMutexSem(HmtxLoad, SEM_INDEFINITE_WAIT); }
  ~LoadWaits() { DosReleaseMutexSem(HmtxLoad); }
};

// What painting makes of the display bitmap: 0 when it cannot be drawn.
bool vbufDrawable() {
  const BITMAPFILEHEADER2 *fh = (const BITMAPFILEHEADER2 *)Vbuf;
  HPS hps = WinGetPS(HwndClient);
  // The info header starts 14 bytes into the file image, and its colour table follows it directly,
  // so the same memory can be passed as BITMAPINFO2.
  HBITMAP hbm = GpiCreateBitmap(hps, &fh->bmp2, CBM_INIT, Vbuf + fh->offBits, (const BITMAPINFO2 *)(Vbuf + 14));
  if (hbm) GpiDeleteBitmap(hbm);
  WinReleasePS(hps);
  return hbm != 0;
}

struct Capture : ::testing::Test {
  void SetUp() override {
    gBoxes->clear();
    N_colors_s = 1 << 24;
    // RGB2 lists blue, green, red. Blue wraps at 256: colour 100 is blue 44, green 100, red 155.
    // No two entries are equal, since green is the index itself.
    for (int i = 0; i < 256; i++) DtPalette[i] = RGB2{(BYTE)(i * 3), (BYTE)i, (BYTE)(255 - i), 0};
    if (!gTarget) {
      gTarget = new Painted;
      gTarget->setWindowFlags(Qt::FramelessWindowHint);
      gTarget->img = pattern(TW, TH, TX, TY);
      gTarget->setGeometry(TX, TY, TW, TH);
      gTarget->show();
    }
    // Without SWP_MOVE and SWP_SIZE the zeros are ignored; this just brings back a window that an
    // earlier failed test may have left hidden.
    WinSetWindowPos(Hwnd, HWND_TOP, 0, 0, 0, 0, SWP_SHOW);
    pmProcessEvents();
    FlCapturing = 0;
  }
  // The load thread works on the same globals that the next SetUp and test change, so it must have
  // ended by then.
  void TearDown() override { waitLoad(); }
};

// ---- depth and layout -------------------------------------------------------------------------

TEST(CaptureDepth, PowersOfTwoOnly) {
  // The result is the exponent: 65536 is 2^16 and gives 16. Counts that are no power of two, lie
  // above 2^24 or are below 2 give 0, which stands for an unusable count.
  struct {
    LONG colors;
    int d;
  } cases[] = {{2, 1}, {16, 4}, {256, 8}, {65536, 16}, {1 << 24, 24}, {0, 0}, {1, 0}, {255, 0}, {300, 0}, {1 << 25, 0},
               {-256, 0}};
  for (auto c : cases) EXPECT_EQ(captureDepth(c.colors), c.d) << c.colors;
}

// Bitmaps and the BMP decoder take 1, 4, 8 and 24 bits per pixel.
TEST(CaptureDepth, BitsAreALayoutTheBitmapsTake) {
  // Depths between the layouts are rounded up: 8 colours need 3 bits and get 4, 32 need 5 and get
  // 8, 512 need 9 and get 24. Unusable counts still give 0.
  struct {
    LONG colors;
    int bits;
  } cases[] = {{2, 1},     {4, 4},      {8, 4},      {16, 4},      {32, 8}, {256, 8}, {512, 24},
               {32768, 24}, {65536, 24}, {1 << 20, 24}, {1 << 24, 24}, {0, 0},  {300, 0}, {1 << 25, 0}};
  for (auto c : cases) EXPECT_EQ(captureBits(c.colors), c.bits) << c.colors;
}

TEST(BitmapImage, RowsHeaderAndPaletteArea) {
  gBoxes->clear();
  N_colors_s = 256;
  for (int i = 0; i < 256; i++) DtPalette[i] = RGB2{(BYTE)i, (BYTE)i, (BYTE)i, 0};
  const LONG cx = 100, cy = 3;
  size_t stride = (cx * 3 + 3) & ~3;
  std::vector<unsigned char> src(stride * cy);
  for (LONG y = 0; y < cy; y++)
    for (LONG x = 0; x < cx; x++) {
      unsigned char *p = &src[stride * y + 3 * x];
      // Bytes in the order blue, green, red, each one above the last, so the green value is the
      // middle one and the nearest grey.
      p[0] = (unsigned char)(x + y);
      p[1] = (unsigned char)(x + y + 1);
      p[2] = (unsigned char)(x + y + 2);
    }
  // The row lengths are padded to 4 bytes. For 100 pixels, 4 bits make 50 bytes and so 52; 1 bit
  // makes 13 bytes and so 16.
  struct {
    int d;
    ULONG row;
  } cases[] = {{24, 300}, {16, 200}, {8, 100}, {4, 52}, {1, 16}};
  for (auto c : cases) {
    // The pixels start at 1102 = 14 bytes file header + 64 bytes info header + 256 colours of 4
    // bytes. The colour count is passed separately and is 0 above 8 bits.
    unsigned char *img = makeBitmapImage(cx, cy, c.d, 1102, c.d <= 8 ? 256 : 0, src.data(), stride);
    ASSERT_NE(img, nullptr) << c.d;
    EXPECT_EQ(img[0], 'B');
    EXPECT_EQ(img[1], 'M');
    EXPECT_EQ(le32(img + 2), 1102 + c.row * cy) << c.d;
    EXPECT_EQ(le32(img + 10), 1102u);
    EXPECT_EQ(le32(img + 14), 64u);
    EXPECT_EQ(le32(img + 18), (ULONG)cx);
    EXPECT_EQ(le32(img + 22), (ULONG)cy);
    EXPECT_EQ(le16(img + 26), 1);
    EXPECT_EQ(le16(img + 28), c.d);
    EXPECT_EQ(le32(img + 30), 0u);
    EXPECT_EQ(le32(img + 34), c.row * cy);
    EXPECT_EQ(le32(img + 46), c.d <= 8 ? 256u : 0u);
    EXPECT_EQ(le32(img + 50), 0u);
    // Checked at all five depths: the table is filled in at 16 and 24 bits as well, although the
    // header then says 0 colours.
    EXPECT_EQ(memcmp(img + 78, DtPalette, 1024), 0);
    const unsigned char *row1 = img + 1102 + c.row;  // second row from the bottom
    // Grey display colours: the nearest of (x+y, x+y+1, x+y+2) is x+y+1,
    // among the first 2^d of them.
    switch (c.d) {
    case 24: EXPECT_EQ(memcmp(row1, &src[stride], 300), 0); break;
    // Pixel 5 of row 1 has blue 6, green 7, red 8. Packed as 5-6-5 that is 1 << 11 | 1 << 5 | 0 =
    // 2080.
    case 16: EXPECT_EQ(le16(row1 + 2 * 5), (USHORT)((8 >> 3) << 11 | (7 >> 2) << 5 | (6 >> 3))); break;
    case 8: EXPECT_EQ(row1[5], 7); break;
    case 4:
      // Byte 2 holds pixels 4 and 5, whose greens are 6 and 7; the left pixel takes the high four
      // bits.
      EXPECT_EQ(row1[2], 0x67);
      EXPECT_EQ(row1[49], 0xFF) << "grey 15 is the brightest of 16";
      break;
    // Just greys 0 and 1 are available here, and each of the first eight pixels is nearer to 1, so
    // all their bits are set.
    case 1: EXPECT_EQ(row1[0], 0xFF); break;
    }
    // The caller owns the returned image and frees it with myfree.
    myfree(img);
  }
  // Paste's layout for true colour: no palette area.
  unsigned char *img = makeBitmapImage(cx, cy, 24, 78, 0, src.data(), stride);
  ASSERT_NE(img, nullptr);
  // Without a colour table the pixels follow the headers directly at 14 + 64 = 78, which makes the
  // whole image 78 + 900 = 978 bytes.
  EXPECT_EQ(le32(img + 10), 78u);
  EXPECT_EQ(le32(img + 2), 78 + 300u * cy);
  EXPECT_EQ(memcmp(img + 78, src.data(), 300), 0);
  myfree(img);
  EXPECT_TRUE(gBoxes->seen.empty());
}

// ---- All ------------------------------------------------------------------------------------

TEST_F(Capture, AllShowsTheScreenAtOnceAndLoadsIt) {
  // Both flags start at the opposite of what the capture must leave, so the checks below cannot
  // pass by chance.
  Nofile = 1;
  Document = 1;
  LONG sw = WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN), sh = WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN);
  {
    LoadWaits wait;
    command(624);
    ASSERT_TRUE(gBoxes->seen.empty()) << gBoxes->seen[0].text;
    EXPECT_EQ(requests(HmtxLoad), 1u) << "the capture gave its lock back";
    EXPECT_EQ(CxV, sw);
    EXPECT_EQ(CyV, sh);
    // Rows are padded to a multiple of 4 bytes: a screen 801 pixels wide would need 2403 and get
    // 2404.
    EXPECT_EQ(CxVr, (sw * 3 + 3) / 4 * 4);
    EXPECT_EQ(le16(Vbuf + 28), 24);
    EXPECT_EQ(le32(Vbuf + 10), 1102u);
    EXPECT_EQ(FlVbuf, 1u);
    EXPECT_EQ(Nofile, 0u);
    EXPECT_EQ(Document, 0u);
    EXPECT_EQ(N_colors, 256);
    // The picture window's pixels, where it stands.
    for (auto [x, y] : {std::pair{0, 0}, std::pair{TW - 1, TH - 1}, std::pair{37, 11}})
      EXPECT_EQ(vbufPixel24(TX + x, TY + y), (std::vector<int>{(TX + x) & 255, (TY + y) & 255, 77})) << x << "," << y;
    EXPECT_TRUE(WinIsWindowVisible(Hwnd));
    EXPECT_TRUE(WinQueryWindowULong(Hwnd, QWL_STYLE) & 0x00400000u);
  }
  // The lock is free from here on, so the thread can decode the capture; what follows checks its
  // results, not the capture's own bitmap.
  waitLoad();
  EXPECT_EQ(Nofile, 0u);
  EXPECT_EQ(Condition, 0);
  EXPECT_EQ(requests(HmtxLoad), 0u);
  EXPECT_EQ(CxOrg, sw);
  EXPECT_EQ(CyOrg, sh);
  EXPECT_NE(std::string(Filename).find("DESKTOP.BMP"), std::string::npos) << Filename;
  vt::Rgb g = vt::gbufRgb();
  ASSERT_EQ(g.w, sw);
  // Unlike the display bitmap, this buffer runs from the top row down with red first and no
  // padding. The pixel read is (29, 45) on the screen, so red 29 and green 45.
  const unsigned char *p = &g.px[3 * ((size_t)(TY + 5) * g.w + TX + 9)];
  EXPECT_EQ((int)p[0], (TX + 9) & 255);
  EXPECT_EQ((int)p[1], (TY + 5) & 255);
  EXPECT_EQ((int)p[2], 77);
  EXPECT_EQ(FileBuf, nullptr) << "the decoder took the copy";
}

TEST_F(Capture, A256ColourDisplayGivesEightBitsWithItsColourTable) {
  N_colors_s = 256;
  {
    LoadWaits wait;
    command(624);
    ASSERT_TRUE(gBoxes->seen.empty());
    EXPECT_EQ(le16(Vbuf + 28), 8);
    EXPECT_EQ(le32(Vbuf + 46), 256u);
    EXPECT_EQ(CxVr, (CxV + 3) / 4 * 4);
    EXPECT_EQ(memcmp(Vbuf + 78, DtPalette, 1024), 0);
    // Pixel (x, y) of the pattern is (x, y, 77); the display colour i is
    // given in SetUp: the nearest index for the window's first pixel.
    int r = TX & 255, g = TY & 255, b = 77, best = 0;
    // A negative distance means no candidate yet. For the target colour (20, 40, 77) the search
    // ends at index 116, red 139, green 116, blue 92, with 119² + 76² + 15² = 20162.
    long bd = -1;
    for (int i = 0; i < 256; i++) {
      long dr = DtPalette[i].bRed - r, dg = DtPalette[i].bGreen - g, db = DtPalette[i].bBlue - b;
      long d = dr * dr + dg * dg + db * db;
      if (bd < 0 || d < bd) bd = d, best = i;
    }
    const unsigned char *px = Vbuf + 1102 + (size_t)CxVr * (size_t)(CyV - 1 - TY) + TX;
    EXPECT_EQ(*px, best);
  }
  waitLoad();
  EXPECT_EQ(Nofile, 0u);
}

// Every display depth gives a capture that can be drawn at once and that
// the load thread decodes: 65,536 colours are taken at 24 bits.
TEST_F(Capture, EveryDisplayDepthGivesABitmapThatIsDrawnAndLoaded) {
  LONG sw = WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN);
  struct {
    LONG colors;
    int bits;
  } cases[] = {{65536, 24}, {32768, 24}, {1 << 24, 24}, {256, 8}, {16, 4}, {4, 4}, {2, 1}};
  for (auto c : cases) {
    N_colors_s = c.colors;
    gBoxes->clear();
    {
      LoadWaits wait;
      command(624);
      ASSERT_TRUE(gBoxes->seen.empty()) << c.colors << ": " << gBoxes->seen[0].text;
      EXPECT_EQ(le16(Vbuf + 28), c.bits) << c.colors;
      // The header names 256 colours even at 1 and 4 bits, because the full display table is
      // stored at those depths too.
      EXPECT_EQ(le32(Vbuf + 46), c.bits <= 8 ? 256u : 0u) << c.colors;
      // The general row formula: bits rounded up to whole 32-bit words. At 4 bits a width of 801
      // gives 3204 bits, 101 words and 404 bytes.
      EXPECT_EQ(CxVr, (sw * c.bits + 31) / 32 * 4) << c.colors;
      EXPECT_TRUE(vbufDrawable()) << c.colors;
      // Lower depths store palette indices, which vbufPixel24 cannot read.
      if (c.bits == 24) {
        EXPECT_EQ(vbufPixel24(TX + 3, TY + 4), (std::vector<int>{TX + 3, TY + 4, 77})) << c.colors;
      }
    }
    waitLoad();
    EXPECT_TRUE(gBoxes->seen.empty()) << c.colors << ": " << gBoxes->seen[0].text;
    EXPECT_EQ(Nofile, 0u) << c.colors;
    EXPECT_EQ(CxOrg, sw) << c.colors;
    EXPECT_NE(std::string(Filename).find("DESKTOP.BMP"), std::string::npos) << c.colors;
    EXPECT_TRUE(vbufDrawable()) << c.colors;
  }
}

TEST_F(Capture, AColourCountThatIsNoPowerOfTwoLeavesThePicture) {
  // A load still running could replace Vbuf after its address is noted, and the comparison below
  // would then fail for the wrong reason.
  waitLoad();
  unsigned char *before = Vbuf;
  LONG cx = CxV;
  N_colors_s = 300;
  command(624);
  // One box, carrying the offending count, and nothing else may change: the old bitmap and its
  // width stay, the lock is released and the window comes back.
  ASSERT_EQ(gBoxes->seen.size(), 1u);
  EXPECT_TRUE(gBoxes->has(16));
  EXPECT_NE(gBoxes->seen[0].text.find("\n(色数不正(300))"), std::string::npos) << gBoxes->seen[0].text;
  EXPECT_EQ(Vbuf, before);
  EXPECT_EQ(CxV, cx);
  EXPECT_EQ(requests(HmtxLoad), 0u);
  EXPECT_TRUE(WinIsWindowVisible(Hwnd));
  EXPECT_TRUE(WinQueryWindowULong(Hwnd, QWL_STYLE) & 0x00400000u);
}

// ---- Region -----------------------------------------------------------------------------------

// Starts a region capture and drags from (x0, y0) to (x1, y1), screen
// pixels in Qt's coordinates, the end inclusive.
void dragRegion(int x0, int y0, int x1, int y1, bool escape = false) {
  // Taken before the start because the helper is called both inside LoadWaits, where the count is
  // 1, and outside, where it is 0.
  ULONG held = requests(HmtxLoad);
  command(625);
  ASSERT_EQ(FlCapturing, 1u);
  EXPECT_FALSE(WinIsWindowVisible(Hwnd));
  QWidget *w = picker();
  ASSERT_NE(w, nullptr);
  // The moves, the optional Escape and the release are merely queued. The press is sent directly,
  // so it is handled first and the others follow in the order posted. With escape set, the release
  // arrives after the cancellation and must do nothing.
  mouse(w, QEvent::MouseMove, (x0 + x1) / 2, (y0 + y1) / 2, true);
  if (escape) key(w, Qt::Key_Escape, true);
  mouse(w, QEvent::MouseMove, x1, y1, true);
  mouse(w, QEvent::MouseButtonRelease, x1, y1, true);
  mouse(w, QEvent::MouseButtonPress, x0, y0, false);
  pmProcessEvents();
  EXPECT_EQ(FlCapturing, 0u);
  EXPECT_EQ(picker(), nullptr);
  EXPECT_TRUE(WinIsWindowVisible(Hwnd));
  EXPECT_EQ(requests(HmtxLoad), held) << "the capture gave its lock back";
}

TEST_F(Capture, RegionStartsExactlyAtTheClickedPoint) {
  {
    // The load this capture starts would take the lock, and then replace
    // the bitmap, at a moment of its own.
    LoadWaits wait;
    // Left of and above the main window's client area (which lies further right).
    dragRegion(TX + 10, TY + 20, TX + 10 + 7, TY + 20 + 7);
    ASSERT_TRUE(gBoxes->seen.empty());
    // The end point counts, so a drag of 7 pixels covers 8. Each row takes 8 * 3 = 24 bytes
    // without padding.
    EXPECT_EQ(CxV, 8);
    EXPECT_EQ(CyV, 8);
    EXPECT_EQ(CxVr, 24);
    EXPECT_EQ(le32(Vbuf + 2), 1102u + 24 * 8);
    EXPECT_EQ(vbufPixel24(0, 0), (std::vector<int>{TX + 10, TY + 20, 77}));
    EXPECT_EQ(vbufPixel24(7, 7), (std::vector<int>{TX + 17, TY + 27, 77}));
  }
  waitLoad();
  EXPECT_EQ(CxOrg, 8);
  EXPECT_EQ(Nofile, 0u);
}

// Seven pixels in either direction are too few, whatever the other side measures, while the test
// above shows that 8 are enough. The third drag covers 51 by 51 pixels, so there it is Escape that
// drops it.
TEST_F(Capture, NarrowOrCancelledRegionsAreDroppedSilently) {
  waitLoad();
  unsigned char *before = Vbuf;
  dragRegion(TX, TY, TX + 6, TY + 99);  // 7 x 100
  dragRegion(TX, TY, TX + 99, TY + 6);  // 100 x 7
  dragRegion(TX, TY, TX + 50, TY + 50, true);
  EXPECT_TRUE(gBoxes->seen.empty());
  EXPECT_EQ(Vbuf, before);
}

TEST_F(Capture, EscapeBeforeTheFirstClickGivesUp) {
  command(625);
  ASSERT_EQ(FlCapturing, 1u);
  // Sent without any press before it, so this covers giving up while the picker is still waiting
  // for its first point.
  key(picker(), Qt::Key_Escape, false);
  pmProcessEvents();
  EXPECT_EQ(FlCapturing, 0u);
  EXPECT_EQ(picker(), nullptr);
  EXPECT_TRUE(WinIsWindowVisible(Hwnd));
  EXPECT_TRUE(WinQueryWindowULong(Hwnd, QWL_STYLE) & 0x00400000u);
  // A stray 626 afterwards does nothing.
  unsigned char *before = Vbuf;
  command(626, MPFROM2SHORT(1, 1));
  EXPECT_EQ(Vbuf, before);
}

TEST_F(Capture, RefusedWhileASaveWrites) {
  unsigned char *before = Vbuf;
  // The window thread itself takes the lock here. A plain request by the commands would nest and
  // succeed instead of waiting, so this also checks that they notice a lock held by their own
  // thread.
  ASSERT_EQ(DosRequestMutexSem(HmtxSave, SEM_INDEFINITE_WAIT), (APIRET)NO_ERROR);
  command(624);
  command(625);
  EXPECT_EQ(FlCapturing, 0u);
  DosReleaseMutexSem(HmtxSave);
  EXPECT_EQ(Vbuf, before);
  EXPECT_TRUE(WinIsWindowVisible(Hwnd));
}

// ---- Paste ------------------------------------------------------------------------------------

TEST_F(Capture, PasteTakesTheClipboardBitmapAndItsMenuState) {
  HWND menu = WinWindowFromID(Hwnd, FID_MENU);
  auto disabled = [&](USHORT id) {
    // The item states are worked out when the submenu opens, so WM_INITMENU for 610 has to be sent
    // before each query.
    procMenu(HwndClient, menu, WM_INITMENU, MPFROMLONG(610), MPVOID);
    return (LONGFROMMR(WinSendMsg(menu, MM_QUERYITEMATTR, MPFROM2SHORT(id, TRUE), MPFROMLONG(MIA_DISABLED))) &
            MIA_DISABLED) != 0;
  };
  WinEmptyClipbrd(Hab);
  EXPECT_TRUE(disabled(613));
  unsigned char *before = Vbuf;
  command(613);
  EXPECT_EQ(Vbuf, before) << "an empty clipboard pastes nothing";

  QApplication::clipboard()->setImage(pattern(13, 5, 100, 200));
  EXPECT_FALSE(disabled(613));
  DosRequestMutexSem(HmtxLoad, SEM_INDEFINITE_WAIT);
  EXPECT_TRUE(disabled(613)) << "not while a load runs";
  // Released again before LoadWaits takes it, otherwise the count of 1 expected below would be 2.
  DosReleaseMutexSem(HmtxLoad);

  Document = 1;
  {
    LoadWaits wait;
    command(613);
    ASSERT_TRUE(gBoxes->seen.empty());
    EXPECT_EQ(requests(HmtxLoad), 1u) << "Paste gave its lock back";
    EXPECT_EQ(CxV, 13);
    EXPECT_EQ(CyV, 5);
    // 13 pixels need 39 bytes, padded to 40. With no colour table the file size is 78 + 40 * 5 =
    // 278.
    EXPECT_EQ(CxVr, 40);
    EXPECT_EQ(le16(Vbuf + 28), 24);
    EXPECT_EQ(le32(Vbuf + 10), 78u);
    EXPECT_EQ(le32(Vbuf + 2), 78u + 40 * 5);
    EXPECT_EQ(vbufPixel24(0, 0), (std::vector<int>{100, 200, 77}));
    EXPECT_EQ(vbufPixel24(12, 4), (std::vector<int>{112, 204, 77}));
    EXPECT_EQ(Document, 0u);
  }
  waitLoad();
  EXPECT_EQ(Nofile, 0u);
  EXPECT_EQ(CxOrg, 13);
  EXPECT_NE(std::string(Filename).find("CLIPBRD.BMP"), std::string::npos) << Filename;
  vt::Rgb g = vt::gbufRgb();
  ASSERT_EQ(g.w, 13);
  // Row 2, column 3 of the pasted pattern, which starts at red 100 and green 200: red 103, green
  // 202.
  EXPECT_EQ((int)g.px[3 * (2 * 13 + 3)], 103);
  EXPECT_EQ((int)g.px[3 * (2 * 13 + 3) + 1], 202);
}

TEST_F(Capture, PasteOnA256ColourDisplayTakesItsColours) {
  N_colors_s = 256;
  // With a grey table the nearest colour is easy to see: for (50, 52, 54), grey 52 is at distance
  // 4 + 0 + 4 = 8, while 51 and 53 are both at 11.
  for (int i = 0; i < 256; i++) DtPalette[i] = RGB2{(BYTE)i, (BYTE)i, (BYTE)i, 0};
  QImage img(4, 2, QImage::Format_RGB32);
  img.fill(qRgb(50, 52, 54));
  QApplication::clipboard()->setImage(img);
  {
    LoadWaits wait;
    command(613);
    ASSERT_TRUE(gBoxes->seen.empty());
    EXPECT_EQ(le16(Vbuf + 28), 8);
    EXPECT_EQ(le32(Vbuf + 10), 1102u);
    EXPECT_EQ(CxVr, 4);
    EXPECT_EQ(memcmp(Vbuf + 78, DtPalette, 1024), 0);
    EXPECT_EQ(Vbuf[1102], 52);
    // Paste also makes the display's colours the current palette, not just the table inside the
    // bitmap.
    EXPECT_EQ(memcmp(Palette, DtPalette, 1024), 0);
  }
  waitLoad();
  EXPECT_EQ(Nofile, 0u);
  EXPECT_EQ(CxOrg, 4);
}

}  // namespace
