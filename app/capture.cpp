// Screen capture and Paste. Both make a bitmap file image, show it at once
// as the display bitmap and hand a copy to the load thread, which decodes
// it like a BMP file from memory.
#include <string.h>

#include <QApplication>
#include <QEventLoop>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <QWidget>

#include "capture.h"
#include "dialog.h"
#include "vumexwin.h"

#ifndef WS_ANIMATE
#define WS_ANIMATE 0x00400000u
#endif

static LONG OriginX, OriginY;  // the client's lower left on the screen, from Region to the click

static bool held(HMTX h) {
  ULONG count = 0;
  DosQueryMutexSem(h, nullptr, nullptr, &count);
  return count != 0;
}

int captureDepth(LONG colors) {
  for (int d = 24; d >= 1; d--)
    if (colors == (LONG)1 << d) return d;
  return 0;
}

// Bitmaps and the BMP decoder take 1, 4, 8 and 24 bits per pixel only, so
// a display of 65,536 colours is captured at 24 bits.
int captureBits(LONG colors) {
  int d = captureDepth(colors);
  if (d == 0) return 0;
  return d == 1 ? 1 : d <= 4 ? 4 : d <= 8 ? 8 : 24;
}

// ---- bitmap file images ------------------------------------------------------------------------
static void put16(unsigned char *p, ULONG v) {
  p[0] = (unsigned char)v;
  p[1] = (unsigned char)(v >> 8);
}
static void put32(unsigned char *p, ULONG v) {
  for (int i = 0; i < 4; i++) p[i] = (unsigned char)(v >> (8 * i));
}

// Nearest of the first n display colours; a small cache keeps whole
// screens fast.
struct NearCache {
  ULONG key[4096];
  unsigned char idx[4096];
};
static unsigned char nearest(NearCache *c, int n, unsigned b, unsigned g, unsigned r) {
  ULONG key = (ULONG)r << 16 | g << 8 | b;
  unsigned slot = (key ^ key >> 12) & 4095;
  if (c->key[slot] == key) return c->idx[slot];
  long best = -1;
  int bi = 0;
  for (int i = 0; i < n; i++) {
    long dr = (long)DtPalette[i].bRed - (long)r, dg = (long)DtPalette[i].bGreen - (long)g,
         db = (long)DtPalette[i].bBlue - (long)b;
    long dist = dr * dr + dg * dg + db * db;
    if (best < 0 || dist < best) {
      best = dist;
      bi = i;
      if (dist == 0) break;
    }
  }
  c->key[slot] = key;
  c->idx[slot] = (unsigned char)bi;
  return (unsigned char)bi;
}

unsigned char *makeBitmapImage(LONG cx, LONG cy, int d, ULONG offBits, ULONG clrUsed, const unsigned char *bgr,
                               size_t stride) {
  if (cx <= 0 || cy <= 0 || !(d == 1 || d == 2 || d == 4 || d == 8 || d == 16 || d == 24)) return nullptr;
  unsigned long long row = ((unsigned long long)cx * (unsigned)d + 31) / 32 * 4;
  unsigned long long total = row * (unsigned long long)cy + offBits;
  if (total > 0x7FFFFFFFull) {
    errorMes(MES_NO_MEMORY, nullptr);
    return nullptr;
  }
  unsigned char *img = (unsigned char *)mycalloc((size_t)total, 1);
  if (!img) return nullptr;
  img[0] = 'B';
  img[1] = 'M';
  put32(img + 2, (ULONG)total);
  put32(img + 10, offBits);
  unsigned char *h = img + 14;
  put32(h, 64);
  put32(h + 4, (ULONG)cx);
  put32(h + 8, (ULONG)cy);
  put16(h + 12, 1);
  put16(h + 14, (ULONG)d);
  put32(h + 20, (ULONG)(row * (unsigned long long)cy));
  put32(h + 32, clrUsed);
  if (offBits >= 78 + 1024) memcpy(img + 78, DtPalette, 1024);

  NearCache *cache = nullptr;
  int n = 0;
  if (d <= 8) {
    cache = new NearCache;
    memset(cache->key, 0xFF, sizeof cache->key);
    n = 1 << d;
    if (n > N_colors_s && N_colors_s > 0) n = (int)N_colors_s;
  }
  for (LONG y = 0; y < cy; y++) {
    const unsigned char *s = bgr + stride * (size_t)y;
    unsigned char *o = img + offBits + row * (size_t)y;
    for (LONG x = 0; x < cx; x++, s += 3) {
      switch (d) {
      case 24:
        o[3 * x] = s[0];
        o[3 * x + 1] = s[1];
        o[3 * x + 2] = s[2];
        break;
      case 16: put16(o + 2 * x, (ULONG)(s[2] >> 3) << 11 | (ULONG)(s[1] >> 2) << 5 | (ULONG)(s[0] >> 3)); break;
      default: {
        unsigned v = nearest(cache, n, s[0], s[1], s[2]);
        size_t bit = (size_t)x * (unsigned)d;
        o[bit / 8] |= (unsigned char)(v << (8 - d - bit % 8));
      }
      }
    }
  }
  delete cache;
  return img;
}

// ---- the picture taken over --------------------------------------------------------------------
static void frameBack(ULONG style) {
  WinSetWindowPos(Hwnd, HWND_TOP, 0, 0, 0, 0, SWP_SHOW);
  WinSetWindowULong(Hwnd, QWL_STYLE, (WinQueryWindowULong(Hwnd, QWL_STYLE) & ~WS_ANIMATE) | (style & WS_ANIMATE));
}

// Shows img (total bytes, rows cxr bytes) as the display bitmap and starts
// the load thread on a copy named name. Called with HmtxLoad held, which
// it releases. Returns 0 when the copy cannot be made (img released).
static int takePicture(unsigned char *img, LONG cx, LONG cy, LONG cxr, const char *name, bool showFrame, ULONG style) {
  size_t total = (size_t)img[2] | (size_t)img[3] << 8 | (size_t)img[4] << 16 | (size_t)img[5] << 24;
  // A copy the last load left behind (it failed) is not needed any more.
  myfree(FileBuf);
  FileBuf = (unsigned char *)mymalloc(total);
  if (!FileBuf) {
    myfree(img);
    if (showFrame) frameBack(style);
    DosReleaseMutexSem(HmtxLoad);
    return 0;
  }
  memcpy(FileBuf, img, total);
  DosRequestMutexSem(HmtxVbuf, SEM_INDEFINITE_WAIT);
  CxV1 = CxV = cx;
  CyV1 = CyV = cy;
  CxVr1 = CxVr = cxr;
  myfree(Vbuf);
  Vbuf = img;
  DosReleaseMutexSem(HmtxVbuf);
  N_colors = 256;
  DosReleaseMutexSem(HmtxLoad);
  FirstPaint = 1;
  WinInvalidateRect(HwndClient, nullptr, FALSE);
  if (showFrame) {
    frameBack(style);
    WinInvalidateRect(HwndClient, nullptr, FALSE);
  }
  Document = 0;
  Nofile = 0;
  FlVbuf = 1;
  return startLoadThread(name);
}

// ---- Paste -------------------------------------------------------------------------------------
int clipboardHasBitmap(void) { return WinQueryClipbrdFmtInfo(Hab, CF_BITMAP, nullptr) ? 1 : 0; }

void procPaste(void) {
  if (!clipboardHasBitmap()) return;
  // The save thread writes the display bitmap without a lock of its own.
  if (held(HmtxSave) || !WinOpenClipbrd(Hab)) {
    WinAlarm(HWND_DESKTOP, WA_ERROR);
    return;
  }
  DosRequestMutexSem(HmtxLoad, SEM_INDEFINITE_WAIT);
  HBITMAP hbm = WinQueryClipbrdData(Hab, CF_BITMAP);
  BITMAPINFOHEADER2 hdr;
  memset(&hdr, 0, sizeof hdr);
  hdr.cbFix = sizeof hdr;
  unsigned char *img = nullptr;
  LONG cx = 0, cy = 0, cxr = 0;
  if (hbm && GpiQueryBitmapInfoHeader(hbm, &hdr) && hdr.cx > 0 && hdr.cy > 0) {
    cx = (LONG)hdr.cx;
    cy = (LONG)hdr.cy;
    int d = hdr.cBitCount;
    if (N_colors_s <= 16 && d > 4) d = 4;
    else if (N_colors_s <= 256 && d > 8) d = 8;
    cxr = (LONG)(((unsigned long long)d * (unsigned long long)cx + 31) / 32 * (hdr.cPlanes ? hdr.cPlanes : 1) * 4);
    // The rows come as 24 bits and are brought to the display's depth here.
    size_t stride = ((size_t)cx * 3 + 3) & ~(size_t)3;
    unsigned long long bytes = (unsigned long long)stride * (unsigned long long)cy;
    unsigned char *rows = bytes > 0x7FFFFFFFull ? nullptr : (unsigned char *)mymalloc((size_t)bytes);
    if (!rows && bytes > 0x7FFFFFFFull) errorMes(MES_NO_MEMORY, nullptr);
    if (rows) {
      HPS ps = GpiCreatePS(Hab, 0, nullptr, PU_PELS | GPIA_ASSOC);
      GpiSetBitmap(ps, hbm);
      struct {
        BITMAPINFOHEADER2 h;
        RGB2 pal[256];
      } info;
      memset(&info, 0, sizeof info);
      info.h = hdr;
      info.h.cBitCount = 24;
      LONG got = GpiQueryBitmapBits(ps, 0, cy, rows, (BITMAPINFO2 *)&info);
      GpiSetBitmap(ps, NULLHANDLE);
      GpiDestroyPS(ps);
      if (got == cy) img = makeBitmapImage(cx, cy, d, d <= 8 ? 1102 : 78, 0, rows, stride);
      myfree(rows);
      if (img && d <= 8)
        for (LONG i = 0; i < N_colors_s && i < 256; i++) Palette[i] = DtPalette[i];
    }
  }
  if (hbm) GpiDeleteBitmap(hbm);
  WinCloseClipbrd(Hab);
  if (!img) {
    DosReleaseMutexSem(HmtxLoad);
    WinAlarm(HWND_DESKTOP, WA_ERROR);
    return;
  }
  takePicture(img, cx, cy, cxr, "*CLIPBRD.BMP", false, 0);
}

// ---- the screen --------------------------------------------------------------------------------
// The windows the hidden frame uncovered repaint themselves first.
static void letScreenSettle(void) {
  for (int i = 0; i < 12; i++) {
    pmProcessEvents();
    QThread::msleep(10);
  }
}

// The screen's pixels in Qt's coordinates; null when it cannot be read.
static QImage grabScreen(void) {
  QScreen *s = QGuiApplication::primaryScreen();
  if (!s) return QImage();
  QPixmap pm = s->grabWindow(0);
  if (pm.isNull()) return QImage();
  QImage img = pm.toImage().convertToFormat(QImage::Format_RGB32);
  LONG cx = WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN), cy = WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN);
  if (cx > 0 && cy > 0 && (img.width() != cx || img.height() != cy))
    img = img.scaled((int)cx, (int)cy).convertToFormat(QImage::Format_RGB32);
  return img;
}

// The region's screen picture, shown frozen under the pointer while the
// user picks and drags the rectangle; it takes all mouse input meanwhile.
// Its pixels are the screen's, so positions on it are screen positions.
class RegionPicker : public QWidget {
public:
  QImage shot;
  QEventLoop *loop = nullptr;
  bool dragging = false, accepted = false;
  QPoint start, end;  // Qt coordinates; end is past the last pixel

  RegionPicker() {
    setObjectName("vumexRegionCapture");
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool);
    setCursor(Qt::CrossCursor);
    setMouseTracking(true);
  }

protected:
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    p.drawImage(0, 0, shot);
    if (dragging) {
      p.setPen(QPen(Qt::white, 1, Qt::DashLine));
      p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
      p.drawRect(QRect(start, end).adjusted(0, 0, -1, -1));
    }
  }
  void mousePressEvent(QMouseEvent *e) override {
    if (e->button() == Qt::RightButton && !dragging) {
      abandon();
      return;
    }
    if (e->button() != Qt::LeftButton || dragging) return;
    QPoint q = e->position().toPoint();
    LONG cy = WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN);
    // As the client would have had the click, relative to its corner.
    LONG x = q.x() - OriginX, y = cy - 1 - q.y() - OriginY;
    WinSendMsg(HwndClient, WM_BUTTON1DOWN, MPFROM2SHORT((SHORT)x, (SHORT)y), MPVOID);
  }
  void mouseMoveEvent(QMouseEvent *e) override {
    if (!dragging) return;
    follow(e->position().toPoint());
  }
  void mouseReleaseEvent(QMouseEvent *e) override {
    if (!dragging || e->button() != Qt::LeftButton) return;
    follow(e->position().toPoint());
    finish(true);
  }
  void keyPressEvent(QKeyEvent *e) override {
    if (e->key() == Qt::Key_Escape) {
      if (dragging) finish(false);
      else abandon();
    } else if (dragging && (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter))
      finish(true);
  }

public:
  // The right and bottom edges follow the pointer, at least one pixel from
  // the start and inside the screen.
  void follow(QPoint q) {
    int x = q.x() + 1, y = q.y() + 1;
    if (x < start.x() + 1) x = start.x() + 1;
    if (y < start.y() + 1) y = start.y() + 1;
    if (x > shot.width()) x = shot.width();
    if (y > shot.height()) y = shot.height();
    end = QPoint(x, y);
    update();
  }
  // The first ending counts; events already queued behind it do not.
  void finish(bool ok) {
    if (!dragging) return;
    dragging = false;
    accepted = ok;
    if (loop) loop->quit();
  }
  // The first click never came: the capture is given up.
  void abandon();
};

static RegionPicker *Picker;

static void closePicker(void) {
  if (!Picker) return;
  Picker->hide();
  Picker->deleteLater();
  Picker = nullptr;
}

void RegionPicker::abandon() {
  if (dragging || !FlCapturing) return;
  FlCapturing = 0;
  closePicker();
  frameBack(WinQueryWindowULong(Hwnd, QWL_STYLE) | WS_ANIMATE);
}

// The rectangle dragged from the start (Qt coordinates); false when cancelled.
static bool trackRegion(QPoint startPt, QRect *out) {
  if (!Picker) return false;
  Picker->dragging = true;
  Picker->accepted = false;
  Picker->start = startPt;
  Picker->end = startPt;
  QEventLoop loop;
  Picker->loop = &loop;
  Picker->grabMouse();
  Picker->grabKeyboard();
  loop.exec();
  Picker->releaseMouse();
  Picker->releaseKeyboard();
  Picker->loop = nullptr;
  Picker->dragging = false;
  *out = QRect(Picker->start, Picker->end - QPoint(1, 1));
  return Picker->accepted;
}

static void captureRect(ULONG style, const QImage &shot, LONG x, LONG y, LONG cx, LONG cy);

MRESULT procCapture(HWND, ULONG, MPARAM mp1, MPARAM mp2) {
  USHORT cmd = SHORT1FROMMP(mp1);
  ULONG style = WinQueryWindowULong(Hwnd, QWL_STYLE);
  WinSetWindowULong(Hwnd, QWL_STYLE, style & ~WS_ANIMATE);
  LONG scx = WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN), scy = WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN);

  if (cmd == 625) {
    // The save thread writes the display bitmap without a lock of its own.
    if (held(HmtxSave) || FlCapturing) {
      WinSetWindowULong(Hwnd, QWL_STYLE, style);
      WinAlarm(HWND_DESKTOP, WA_ERROR);
      return (MRESULT)0;
    }
    SWP f, c;
    WinQueryWindowPos(Hwnd, &f);
    WinQueryWindowPos(HwndClient, &c);
    OriginX = f.x + c.x;
    OriginY = f.y + c.y;
    WinSetWindowPos(Hwnd, HWND_TOP, 0, 0, 0, 0, SWP_HIDE);
    letScreenSettle();
    QImage shot = grabScreen();
    if (shot.isNull()) {
      errorMes(MES_CAPTURE_FAILED, messagesInJapanese() ? "\n(ビットマップデータの取得)" : "\n(getting the bitmap data)");
      frameBack(style | WS_ANIMATE);
      return (MRESULT)0;
    }
    closePicker();
    Picker = new RegionPicker;
    Picker->shot = shot;
    Picker->setGeometry(0, 0, shot.width(), shot.height());
    Picker->show();
    Picker->activateWindow();
    Picker->grabMouse();
    Picker->grabKeyboard();
    FlCapturing = 1;
    return (MRESULT)0;
  }

  if (cmd == 626 && (!FlCapturing || !Picker)) {
    WinSetWindowULong(Hwnd, QWL_STYLE, style);
    return (MRESULT)0;
  }
  // From here the animation bit stays set in the style the frame gets back.
  style |= WS_ANIMATE;
  if (cmd == 624 && held(HmtxSave)) {
    frameBack(style);
    WinAlarm(HWND_DESKTOP, WA_ERROR);
    return (MRESULT)0;
  }

  DosRequestMutexSem(HmtxLoad, SEM_INDEFINITE_WAIT);
  if (cmd == 624) {
    WinSetWindowPos(Hwnd, HWND_TOP, 0, 0, 0, 0, SWP_HIDE);
    letScreenSettle();
  }
  if (!captureBits(N_colors_s)) {
    char extra[48];
    mysnprintf(extra, sizeof extra, messagesInJapanese() ? "\n(色数不正(%d))" : "\n(wrong number of colours (%d))",
               (int)N_colors_s);
    errorMes(MES_CAPTURE_FAILED, extra);
    if (cmd == 626) {
      FlCapturing = 0;
      closePicker();
    }
    frameBack(style);
    DosReleaseMutexSem(HmtxLoad);
    return (MRESULT)0;
  }

  if (cmd == 624) {
    QImage shot = grabScreen();
    captureRect(style, shot, 0, 0, scx, scy);
    return (MRESULT)0;
  }

  // The click, as a screen point in Qt's coordinates.
  LONG px = (SHORT)SHORT1FROMMP(mp2) + OriginX, py = (SHORT)SHORT2FROMMP(mp2) + OriginY;
  QRect r;
  bool ok = trackRegion(QPoint((int)px, (int)(scy - 1 - py)), &r);
  FlCapturing = 0;
  QImage shot = Picker->shot;
  closePicker();
  LONG w = r.width(), h = r.height();
  if (!ok || w <= 7 || h <= 7) {
    frameBack(style);
    DosReleaseMutexSem(HmtxLoad);
    return (MRESULT)0;
  }
  captureRect(style, shot, r.left(), scy - (r.top() + h), w, h);
  return (MRESULT)0;
}

// Captures the rectangle (x, y from the screen's lower left) of shot;
// called with HmtxLoad held.
static void captureRect(ULONG style, const QImage &shot, LONG x, LONG y, LONG cx, LONG cy) {
  int d = captureBits(N_colors_s);
  LONG scy = shot.height();
  if (shot.isNull() || cx <= 0 || cy <= 0 || x < 0 || y < 0 || x + cx > shot.width() || y + cy > scy) {
    errorMes(MES_CAPTURE_FAILED, messagesInJapanese() ? "\n(ビットマップデータの取得)" : "\n(getting the bitmap data)");
    frameBack(style);
    DosReleaseMutexSem(HmtxLoad);
    return;
  }
  size_t stride = ((size_t)cx * 3 + 3) & ~(size_t)3;
  unsigned long long bytes = (unsigned long long)stride * (unsigned long long)cy;
  unsigned char *rows = bytes > 0x7FFFFFFFull ? nullptr : (unsigned char *)mymalloc((size_t)bytes);
  unsigned char *img = nullptr;
  if (rows) {
    for (LONG r = 0; r < cy; r++) {
      const QRgb *s = (const QRgb *)shot.constScanLine((int)(scy - 1 - (y + r))) + x;
      unsigned char *o = rows + stride * (size_t)r;
      for (LONG i = 0; i < cx; i++) {
        o[3 * i] = (unsigned char)qBlue(s[i]);
        o[3 * i + 1] = (unsigned char)qGreen(s[i]);
        o[3 * i + 2] = (unsigned char)qRed(s[i]);
      }
    }
    img = makeBitmapImage(cx, cy, d, 1102, d <= 8 ? 256 : 0, rows, stride);
    myfree(rows);
  } else if (bytes > 0x7FFFFFFFull)
    errorMes(MES_NO_MEMORY, nullptr);
  if (!img) {
    frameBack(style);
    DosReleaseMutexSem(HmtxLoad);
    return;
  }
  LONG cxr = (LONG)(((unsigned long long)cx * (unsigned)d + 31) / 32 * 4);
  takePicture(img, cx, cy, cxr, "*DESKTOP.BMP", true, style);
}
