// Graphics: presentation spaces and painting, bitmaps, palettes and the
// device's capabilities.
#include <QApplication>
#include <QPainter>
#include <QPixmap>
#include <QScreen>

#include <string.h>

#include <atomic>
#include <system_error>
#include <thread>
#include <map>
#include <vector>

#include "pmwin_p.h"

namespace pm {

// ---- painting ---------------------------------------------------------------------------
struct PS {
  // Set from the HDC given to GpiCreatePS, which is the window handle itself under another type.
  HWND hwnd = 0;
  // Borrowed from currentPainter and not owned. WinEndPaint sets it back to null, and while it is
  // null WinFillRect and WinDrawBitmap draw nothing but still return TRUE.
  QPainter *painter = nullptr;
  HBITMAP bitmap = 0;
  HPAL palette = 0;
  bool cached = false;  // made by WinBeginPaint/WinGetPS without a handle
};
// Every lookup goes through this map, so a handle that was destroyed simply isn't found and the
// call fails.
static std::map<HPS, PS> gPS;
static ULONG gNextPS = 1;

struct Bmp {
  QImage img;
  BITMAPINFOHEADER2 hdr;
  std::vector<BYTE> bits;  // as given, for reading back a palette bitmap in the same layout
  std::vector<RGB2> pal;
  // How many presentation spaces hold this bitmap. GpiSetBitmap raises and lowers it, GpiDestroyPS
  // lowers it, and GpiDeleteBitmap refuses while it is above zero.
  int selected = 0;
};
static std::map<HBITMAP, Bmp *> &gBmps = *new std::map<HBITMAP, Bmp *>;  // as the window table
// The image of the last large bitmap deleted, kept for the next of its
// size: a viewer swaps one picture's bitmap for the next, and fresh pages
// cost more to fill than the conversion itself.
static QImage &gSpareImage = *new QImage;
// An RGB32 pixel takes four bytes, so a 4096 by 4096 image is exactly at this limit and is still
// kept.
const qsizetype kSpareMaxBytes = 64 * 1024 * 1024;
static ULONG gNextBmp = 0x20000;
static std::map<HPAL, std::vector<ULONG>> gPals;
static ULONG gNextPal = 0x30000;
// Set where a call fails with a reason to report; WinGetLastError reads and clears it.
static std::atomic<ULONG> gLastError{0};

// ---- images -----------------------------------------------------------------------------
// From this many pixels an image is converted in bands on threads, on at
// most this many (on a loaded machine more would wait for processors).
const long long kBandedPixels = 512 * 1024;
const int kMaxBands = 4;

// Converts rows from (inclusive) to to (exclusive), counted from the bottom of the picture.
// Callers on different threads must pass ranges that don't overlap, as nothing is locked.
static void convertRows(QImage *img, const BYTE *bits, size_t stride, unsigned bpp, const QRgb *table, LONG from,
                        LONG to);

QImage imageFromOs2(const BITMAPINFOHEADER2 *hdr, const RGB2 *pal, ULONG nPal, const BYTE *bits) {
  if (!hdr || !bits) return QImage();
  LONG cx = (LONG)hdr->cx, cy = (LONG)hdr->cy;
  unsigned bpp = hdr->cBitCount;
  unsigned planes = hdr->cPlanes ? hdr->cPlanes : 1;
  // Keeping both sides at 32767 or less also keeps the band arithmetic below, cy times at most 4,
  // well within a LONG.
  if (cx <= 0 || cy <= 0 || cx > 32767 || cy > 32767 || planes != 1) return QImage();
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32) return QImage();
  // Rows are padded to whole 32-bit words: 33 pixels at 1 bit give (33 + 31) / 32 = 2 words, so 8
  // bytes.
  size_t stride = (((size_t)bpp * (size_t)cx + 31) / 32) * 4;
  QImage img;
  // The swap leaves the spare empty, so one buffer never serves two bitmaps. Its old pixels
  // needn't be cleared, because the bands together write every row.
  if (gSpareImage.width() == cx && gSpareImage.height() == cy) img.swap(gSpareImage);
  else img = QImage(cx, cy, QImage::Format_RGB32);
  if (img.isNull()) return img;
  QRgb table[256];
  for (unsigned i = 0; i < 256; i++) {
    // All 256 entries are filled, those past the palette with black, so a pixel index beyond nPal
    // still finds a defined colour.
    if (pal && i < nPal) table[i] = qRgb(pal[i].bRed, pal[i].bGreen, pal[i].bBlue);
    else table[i] = qRgb(0, 0, 0);
  }
  // A picture's worth of pixels goes through here at every new bitmap, as
  // the user waits for it: a large one in bands on a few threads (most of
  // the time goes to the first touch of the image's fresh pages).
  int bands = 1;
  // A 1024 by 512 picture has exactly 524288 pixels and is the smallest of that width to be split.
  if ((long long)cx * cy >= kBandedPixels) {
    unsigned hw = std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 when the count isn't known; that too means one band.
    bands = hw < 2 ? 1 : hw < kMaxBands ? (int)hw : kMaxBands;
  }
  std::vector<std::thread> helpers;
  int b = 1;
  try {
    // Band 0 is left for the calling thread. With cy = 1000 and four bands the helpers take rows
    // 250 to 500, 500 to 750 and 750 to 1000. Multiplying before dividing makes neighbouring bands
    // meet without a gap even when cy doesn't divide evenly.
    for (; b < bands; b++)
      helpers.emplace_back(convertRows, &img, bits, stride, bpp, table, cy * b / bands, cy * (b + 1) / bands);
  } catch (const std::system_error &) {
    // No thread to be had: the bands left are converted here.
  }
  convertRows(&img, bits, stride, bpp, table, 0, cy / bands);
  // After a failed start b is the first band without a thread, so this covers everything from
  // there to the top row.
  if (b < bands) convertRows(&img, bits, stride, bpp, table, cy * b / bands, cy);
  // The helpers use img, table and the caller's bits through pointers, so they must all be
  // finished before this function returns.
  for (std::thread &t : helpers) t.join();
  return img;
}

// Rows from .. to of an image from bottom-up bits, one loop a depth.
static void convertRows(QImage *img, const BYTE *bits, size_t stride, unsigned bpp, const QRgb *table, LONG from,
                        LONG to) {
  LONG cx = img->width(), cy = img->height();
  for (LONG row = from; row < to; row++) {
    const BYTE *s = bits + (size_t)row * stride;
    QRgb *d = (QRgb *)img->scanLine(cy - 1 - row);
    switch (bpp) {
    case 1:
      // The leftmost pixel is the highest bit: x = 10 reads byte 1 and shifts it right by 5.
      for (LONG x = 0; x < cx; x++) d[x] = table[(s[x >> 3] >> (7 - (x & 7))) & 1];
      break;
    case 4:
      // Two pixels share a byte, the even one in the high half.
      for (LONG x = 0; x < cx; x++) d[x] = table[(x & 1) ? (s[x >> 1] & 15) : (s[x >> 1] >> 4)];
      break;
    case 8:
      for (LONG x = 0; x < cx; x++) d[x] = table[s[x]];
      break;
    case 24:
      // The bytes of a pixel lie in the order blue, green, red. The 32-bit loop reads the same
      // three and skips the fourth.
      for (LONG x = 0; x < cx; x++, s += 3) d[x] = qRgb(s[2], s[1], s[0]);
      break;
    default:
      for (LONG x = 0; x < cx; x++, s += 4) d[x] = qRgb(s[2], s[1], s[0]);
      break;
    }
  }
}

}  // namespace pm

using namespace pm;

// ---- presentation spaces and bitmaps -------------------------------------------------------
PMAPI HDC WinOpenWindowDC(HWND h) { return win(h) ? (HDC)h : 0; }

PMAPI HPS GpiCreatePS(HAB, HDC hdc, SIZEL *, ULONG) {
  HPS h = gNextPS++;
  PS ps;
  ps.hwnd = (HWND)hdc;
  gPS[h] = ps;
  return h;
}

PMAPI BOOL GpiDestroyPS(HPS hps) {
  auto it = gPS.find(hps);
  if (it == gPS.end()) return FALSE;
  // Give up the selection first, or the bitmap would count as selected for good and could never be
  // deleted.
  if (it->second.bitmap) {
    auto b = gBmps.find(it->second.bitmap);
    if (b != gBmps.end() && b->second->selected > 0) b->second->selected--;
  }
  gPS.erase(it);
  return TRUE;
}

PMAPI HPS WinGetPS(HWND h) {
  HPS ps = GpiCreatePS(1, (HDC)h, nullptr, 0);
  gPS[ps].cached = true;
  gPS[ps].painter = currentPainter(h);
  return ps;
}

PMAPI BOOL WinReleasePS(HPS hps) { return GpiDestroyPS(hps); }

PMAPI HPS WinBeginPaint(HWND h, HPS hps, RECTL *prcl) {
  // A space made here is marked cached by WinGetPS, so the matching WinEndPaint destroys it.
  if (!hps) hps = WinGetPS(h);
  auto it = gPS.find(hps);
  if (it == gPS.end()) return 0;
  // Fetched anew at each paint, since a space that the caller keeps lost its painter at the last
  // WinEndPaint.
  it->second.painter = currentPainter(h);
  if (prcl) {
    // The rectangle reported is the whole window, not just the part needing a repaint; a handle
    // without a widget gives an empty one.
    Win *w = win(h);
    *prcl = {0, 0, w && w->w ? w->w->width() : 0, w && w->w ? w->w->height() : 0};
  }
  return hps;
}

PMAPI BOOL WinEndPaint(HPS hps) {
  auto it = gPS.find(hps);
  if (it == gPS.end()) return FALSE;
  it->second.painter = nullptr;
  if (it->second.cached) GpiDestroyPS(hps);
  return TRUE;
}

PMAPI BOOL WinFillRect(HPS hps, const RECTL *r, LONG color) {
  auto it = gPS.find(hps);
  if (it == gPS.end() || !r) return FALSE;
  QPainter *p = it->second.painter;
  if (!p) return TRUE;
  int H = p->device()->height();
  // Negative values and SYSCLR_WINDOW select the window background; any other value is taken as
  // 0xRRGGBB.
  QColor c = color == SYSCLR_WINDOW || color < 0 ? QApplication::palette().color(QPalette::Window)
                                                  : QColor((color >> 16) & 255, (color >> 8) & 255, color & 255);
  // PM measures y upward from the lower edge, Qt downward from the top. On a device 100 high,
  // yBottom 10 and yTop 30 become a top of 70 and a height of 20.
  p->fillRect(QRect(r->xLeft, H - r->yTop, r->xRight - r->xLeft, r->yTop - r->yBottom), c);
  return TRUE;
}

PMAPI HBITMAP GpiCreateBitmap(HPS, const BITMAPINFOHEADER2 *pbmih, ULONG options, const BYTE *bits,
                              const BITMAPINFO2 *pbmi) {
  if (!pbmih) return 0;
  BITMAPINFOHEADER2 hdr;
  memset(&hdr, 0, sizeof hdr);
  // The caller's header may be shorter than ours, so only cbFix bytes are read and the remaining
  // fields stay zero. Sixteen bytes are the least that reach as far as cBitCount.
  size_t fix = pbmih->cbFix < sizeof hdr ? pbmih->cbFix : sizeof hdr;
  if (fix < 16) return 0;
  memcpy(&hdr, pbmih, fix);
  if (hdr.cPlanes == 0) hdr.cPlanes = 1;
  unsigned bpp = hdr.cBitCount;
  if ((LONG)hdr.cx <= 0 || (LONG)hdr.cy <= 0 || hdr.cx > 32767 || hdr.cy > 32767) return 0;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32) return 0;
  Bmp *b = new Bmp;
  b->hdr = hdr;
  size_t stride = (((size_t)bpp * hdr.cx + 31) / 32) * 4;
  std::vector<RGB2> pal;
  if (bpp <= 8) {
    ULONG n = 1u << bpp;
    if (pbmi) {
      // The colour count is used only if the header is long enough and gives one; otherwise the
      // table is taken to be full, 2 to the power of the depth.
      ULONG used = pbmi->hdr.cbFix >= 44 && pbmi->hdr.cclrUsed ? pbmi->hdr.cclrUsed : n;
      if (used > n) used = n;
      // The colours follow directly after the header, whose length is cbFix, with 0 standing for
      // 64.
      const RGB2 *src = (const RGB2 *)((const BYTE *)pbmi + (pbmi->hdr.cbFix ? pbmi->hdr.cbFix : 64));
      pal.assign(src, src + used);
    }
    // Short tables are filled up with black: a 4-bit bitmap with 10 colours given gets 16 entries.
    // GpiQueryBitmapBits later copies out this full number.
    pal.resize(n, RGB2{0, 0, 0, 0});
  }
  b->pal = pal;
  // Only palette bitmaps are read back from their bits; a true-colour one
  // is read from its image, and a copy of a picture's bits would be waste.
  bool keepBits = bpp <= 8;
  if ((options & CBM_INIT) && bits) {
    if (keepBits) b->bits.assign(bits, bits + stride * hdr.cy);
    b->img = imageFromOs2(&hdr, pal.data(), (ULONG)pal.size(), bits);
  } else if (keepBits) {
    // Zero bits mean colour index 0 everywhere, so the new bitmap shows the first palette entry,
    // which needn't be black.
    b->bits.assign(stride * hdr.cy, 0);
    b->img = imageFromOs2(&hdr, pal.data(), (ULONG)pal.size(), b->bits.data());
  } else {
    b->img = QImage((int)hdr.cx, (int)hdr.cy, QImage::Format_RGB32);
    if (!b->img.isNull()) b->img.fill(qRgb(0, 0, 0));
  }
  if (b->img.isNull()) {
    delete b;
    return 0;
  }
  HBITMAP h = gNextBmp++;
  gBmps[h] = b;
  return h;
}

PMAPI BOOL GpiDeleteBitmap(HBITMAP hbm) {
  auto it = gBmps.find(hbm);
  if (it == gBmps.end()) return FALSE;
  if (it->second->selected > 0) {
    gLastError = PMERR_BITMAP_IS_SELECTED;
    return FALSE;
  }
  QImage &img = it->second->img;
  // Only images in the format imageFromOs2 writes and large enough to be worth it are kept. The
  // image must not share its pixels, or the band threads would each set off a detach in scanLine.
  // The swap hands the previous spare to this bitmap, and it is freed with it.
  if (img.format() == QImage::Format_RGB32 && img.sizeInBytes() <= kSpareMaxBytes &&
      (long long)img.width() * img.height() >= kBandedPixels && img.isDetached())
    gSpareImage.swap(img);
  delete it->second;
  gBmps.erase(it);
  return TRUE;
}

PMAPI HBITMAP GpiSetBitmap(HPS hps, HBITMAP hbm) {
  auto it = gPS.find(hps);
  if (it == gPS.end()) return HBM_ERROR;
  HBITMAP old = it->second.bitmap;
  // The old bitmap is released before the new one is counted, so selecting the same one again
  // leaves its count unchanged. Passing 0 for hbm only deselects.
  if (old) {
    auto b = gBmps.find(old);
    if (b != gBmps.end() && b->second->selected > 0) b->second->selected--;
  }
  it->second.bitmap = 0;
  if (hbm) {
    auto b = gBmps.find(hbm);
    if (b == gBmps.end()) return HBM_ERROR;
    b->second->selected++;
    it->second.bitmap = hbm;
  }
  return old;
}

PMAPI HBITMAP GpiLoadBitmap(HPS hps, HMODULE hmod, ULONG id, LONG, LONG) {
  size_t n = 0;
  const unsigned char *d = pmBitmapData(hmod, id, &n);
  if (!d || n < sizeof(BITMAPFILEHEADER2)) return 0;
  BITMAPFILEHEADER2 fh;
  memcpy(&fh, d, sizeof fh);
  if (fh.usType != 0x4D42 || fh.offBits > n || fh.bmp2.cbFix < 16 || fh.bmp2.cbFix > 64) return 0;
  size_t stride = (((size_t)fh.bmp2.cBitCount * fh.bmp2.cx + 31) / 32) * 4;
  // The last row must end within the resource, since GpiCreateBitmap reads all of stride times cy
  // bytes without knowing n.
  if ((size_t)fh.offBits + stride * fh.bmp2.cy > n) return 0;
  // The info is passed from the resource and not from fh, because the colour table lies behind the
  // header and the copy doesn't contain it.
  return GpiCreateBitmap(hps, &fh.bmp2, CBM_INIT, d + fh.offBits, (const BITMAPINFO2 *)(d + 14));
}

PMAPI BOOL GpiQueryBitmapInfoHeader(HBITMAP hbm, BITMAPINFOHEADER2 *p) {
  auto it = gBmps.find(hbm);
  if (it == gBmps.end() || !p) return FALSE;
  // The caller's cbFix says how much room there is, 0 meaning the whole structure. The copy
  // overwrites it with the bitmap's own value, so it is set again afterwards.
  size_t fix = p->cbFix && p->cbFix < sizeof *p ? p->cbFix : sizeof *p;
  memcpy(p, &it->second->hdr, fix);
  p->cbFix = (ULONG)fix;
  return TRUE;
}

PMAPI LONG GpiQueryBitmapBits(HPS hps, LONG start, LONG scans, BYTE *buffer, BITMAPINFO2 *pbmi) {
  auto ps = gPS.find(hps);
  if (ps == gPS.end() || !buffer || !pbmi) return -1;
  auto it = gBmps.find(ps->second.bitmap);
  if (it == gBmps.end()) return -1;
  Bmp *b = it->second;
  LONG cy = (LONG)b->hdr.cy, cx = (LONG)b->hdr.cx;
  if (start < 0 || start >= cy) return 0;
  // With 100 rows, a start of 90 and 50 scans asked for, 10 are returned.
  if (scans > cy - start) scans = cy - start;
  unsigned bpp = pbmi->hdr.cBitCount;
  size_t stride = (((size_t)bpp * cx + 31) / 32) * 4;
  RGB2 *pal = (RGB2 *)((BYTE *)pbmi + (pbmi->hdr.cbFix ? pbmi->hdr.cbFix : 64));
  // At the bitmap's own palette depth the stored bits go back unchanged. The caller needs room for
  // the full colour table after the header in pbmi.
  if (bpp == b->hdr.cBitCount && bpp <= 8) {
    memcpy(buffer, b->bits.data() + stride * start, stride * scans);
    memcpy(pal, b->pal.data(), b->pal.size() * sizeof(RGB2));
    return scans;
  }
  if (bpp != 24) return -1;
  for (LONG r = 0; r < scans; r++) {
    // Scan numbers count from the bottom, so start 0 reads the image's last line.
    const QRgb *s = (const QRgb *)b->img.constScanLine(cy - 1 - (start + r));
    BYTE *d = buffer + stride * r;
    // Clears the padding at the end of the row, which the pixel loop doesn't reach.
    memset(d, 0, stride);
    for (LONG x = 0; x < cx; x++) {
      d[3 * x] = (BYTE)qBlue(s[x]);
      d[3 * x + 1] = (BYTE)qGreen(s[x]);
      d[3 * x + 2] = (BYTE)qRed(s[x]);
    }
  }
  return scans;
}

PMAPI BOOL WinDrawBitmap(HPS hps, HBITMAP hbm, const RECTL *src, const POINTL *dst, LONG, LONG, ULONG fl) {
  auto ps = gPS.find(hps);
  auto it = gBmps.find(hbm);
  if (ps == gPS.end() || it == gBmps.end()) return FALSE;
  QPainter *p = ps->second.painter;
  if (!p) return TRUE;  // nothing to draw on outside a paint
  const QImage &img = it->second->img;
  RECTL s = src ? *src : RECTL{0, 0, img.width(), img.height()};
  if (s.xLeft < 0) s.xLeft = 0;
  if (s.yBottom < 0) s.yBottom = 0;
  if (s.xRight > img.width()) s.xRight = img.width();
  if (s.yTop > img.height()) s.yTop = img.height();
  if (s.xRight <= s.xLeft || s.yTop <= s.yBottom) return TRUE;
  int w = s.xRight - s.xLeft, h = s.yTop - s.yBottom;
  QRect from(s.xLeft, img.height() - s.yTop, w, h);
  int H = p->device()->height();
  if (fl & DBM_STRETCH) {
    if (!dst) return FALSE;
    // With DBM_STRETCH dst points to a whole RECTL despite its type; without it only a POINTL is
    // read.
    RECTL r = *(const RECTL *)dst;
    int dw = r.xRight - r.xLeft, dh = r.yTop - r.yBottom;
    if (dw <= 0 || dh <= 0) return TRUE;
    // Whole multiples keep every pixel a sharp block; other scales filter.
    bool whole = dw % w == 0 && dh % h == 0;
    // Saved and restored so that the smoothing hint doesn't stay on a painter shared with other
    // drawing.
    p->save();
    p->setRenderHint(QPainter::SmoothPixmapTransform, !whole);
    p->drawImage(QRect(r.xLeft, H - r.yTop, dw, dh), img, from);
    p->restore();
    return TRUE;
  }
  POINTL d = dst ? *dst : POINTL{0, 0};
  // The point names the lower left corner: on a device 200 high, y = 20 and a height of 50 give a
  // top of 130.
  p->drawImage(QPoint(d.x, H - (d.y + h)), img, from);
  return TRUE;
}

PMAPI HPAL GpiCreatePalette(HAB, ULONG, ULONG, ULONG count, const ULONG *table) {
  if (count > 4096) return 0;
  HPAL h = gNextPal++;
  gPals[h] = table ? std::vector<ULONG>(table, table + count) : std::vector<ULONG>(count, 0);
  return h;
}

PMAPI BOOL GpiDeletePalette(HPAL h) {
  for (auto &ps : gPS)
    if (ps.second.palette == h) return FALSE;  // still selected
  return gPals.erase(h) ? TRUE : FALSE;
}

PMAPI HPAL GpiSelectPalette(HPS hps, HPAL h) {
  auto it = gPS.find(hps);
  // Not 0, because 0 is the normal answer when no palette was selected before.
  if (it == gPS.end()) return (HPAL)-1;
  HPAL old = it->second.palette;
  it->second.palette = h;
  return old;
}

PMAPI HPAL GpiQueryPalette(HPS hps) {
  auto it = gPS.find(hps);
  return it == gPS.end() ? 0 : it->second.palette;
}

// A true-colour screen shows every colour as it is: realising changes nothing.
PMAPI LONG WinRealizePalette(HWND, HPS, ULONG *pcclr) {
  if (pcclr) *pcclr = 0;
  return 0;
}

PMAPI LONG GpiQueryRealColors(HPS, ULONG, LONG start, LONG count, LONG *colors) {
  if (!colors || start < 0) return 0;
  LONG n = 0;
  // Stops at index 255: a start of 250 and a count of 20 write 6 colours and return 6.
  for (LONG i = start; i < 256 && n < count; i++) colors[n++] = (LONG)pmSystemColour(i);
  return n;
}

PMAPI BOOL DevQueryCaps(HDC, LONG start, LONG count, LONG *values) {
  if (!values) return FALSE;
  ensureApp();
  QScreen *s = QGuiApplication::primaryScreen();
  int depth = s ? s->depth() : 24;
  if (depth <= 0) depth = 24;
  for (LONG i = 0; i < count; i++) {
    LONG cap = start + i;
    LONG v = 0;
    // A depth of 16 gives 65536 colours. From 24 up the answer is 16777216, as the extra bits of a
    // 32-bit screen add no colours. Capabilities not handled here report 0.
    if (cap == CAPS_COLORS) v = depth >= 24 ? 16777216 : (LONG)1 << depth;
    else if (cap == CAPS_COLOR_BITCOUNT) v = depth;
    values[i] = v;
  }
  return TRUE;
}

// Reading also clears, in one atomic step, so a second call returns 0 unless another error came in
// between.
PMAPI ULONG WinGetLastError(HAB) { return gLastError.exchange(0); }

// ---- tests and tools ------------------------------------------------------------------------
PMAPI BOOL pmGrabWindow(HWND h, LONG *pw, LONG *ph, unsigned char **ppx) {
  BOOL ok = FALSE;
  runOnWindowThread([&] {
    Win *w = win(h);
    if (!w || !w->w || !ppx) return;
    QImage img = w->w->grab().toImage().convertToFormat(QImage::Format_RGB888);
    if (img.isNull()) return;
    size_t n = (size_t)img.width() * img.height() * 3;
    unsigned char *px = new unsigned char[n ? n : 1];
    // Copied row by row because QImage pads its lines to four bytes: at a width of 5 a line takes
    // 16 bytes, while the result has 15 with no gaps. The caller owns the buffer and returns it
    // through pmFreeGrab.
    for (int y = 0; y < img.height(); y++) memcpy(px + (size_t)y * img.width() * 3, img.constScanLine(y), (size_t)img.width() * 3);
    *ppx = px;
    if (pw) *pw = img.width();
    if (ph) *ph = img.height();
    ok = TRUE;
  });
  return ok;
}

PMAPI void pmFreeGrab(unsigned char *px) { delete[] px; }
