// The About box: template 399, its bitmap 400 and colour icon 413, drawn
// here when first used.
#include "about.h"

#include <string.h>

#include <vector>

#include "pmdlg.h"
#include "vumexlib.h"

// ---- images ----------------------------------------------------------------------------------
namespace {

// Draws the two pictures as bitmap files in memory and runs the box that shows them. drawBitmap
// asks a pixel function for each colour, and both makers give it the same landscape from scene
// inside a frame of their own. Each maker keeps its bytes in a static vector, so the picture is
// drawn once and the returned pointer stays valid. The tables carry the makers as function
// pointers beside a null data pointer. The procedure places the box and adds the caller's version
// to the title when it opens, then waits for Dismiss.
struct Rgb {
  unsigned char r, g, b;
};

// An OS/2 2.0 bitmap file image, 24 bits per pixel, from a pixel function
// (x from the left, y from the top).
template <class F>
std::vector<unsigned char> drawBitmap(int cx, int cy, F pixel) {
  // Rows are padded to a multiple of four bytes: 32 pixels take 96 bytes as they are, while 33
  // would take 99 and be padded to 100.
  size_t stride = ((size_t)cx * 3 + 3) & ~(size_t)3;
  std::vector<unsigned char> f(78 + stride * (size_t)cy, 0);
  auto put16 = [&](size_t at, unsigned v) {
    f[at] = (unsigned char)v;
    f[at + 1] = (unsigned char)(v >> 8);
  };
  auto put32 = [&](size_t at, unsigned long v) {
    for (int i = 0; i < 4; i++) f[at + i] = (unsigned char)(v >> (8 * i));
  };
  // The pixels start at 78, after a 14-byte file header and a 64-byte information header. Fields
  // not set here stay zero because the vector starts out zeroed.
  put16(0, 0x4D42);
  put32(2, f.size());
  put32(10, 78);
  put32(14, 64);
  put32(18, (unsigned long)cx);
  put32(22, (unsigned long)cy);
  put16(26, 1);
  put16(28, 24);
  put32(34, stride * (size_t)cy);
  for (int y = 0; y < cy; y++) {
    // The format stores the bottom row first, so y = 0 goes into the last row of the file.
    unsigned char *row = f.data() + 78 + stride * (size_t)(cy - 1 - y);
    for (int x = 0; x < cx; x++) {
      Rgb c = pixel(x, y);
      row[3 * x] = c.b;
      row[3 * x + 1] = c.g;
      row[3 * x + 2] = c.r;
    }
  }
  return f;
}

// A landscape in a frame: sky, sun, two hills; the program's picture.
Rgb scene(int x, int y, int w, int h) {
  int sx = w * 3 / 4, sy = h / 3, sr = h / 6;
  int dx = x - sx, dy = y - sy;
  if (dx * dx + dy * dy <= sr * sr) return {255, 214, 64};
  // In both formulas the 1 added to the divisor keeps it from being zero, and the long product
  // keeps the squares from overflowing. For 140 by 92 the first edge is at y = 61 where x = 46,
  // and at 48 where x = 0.
  int hill1 = h * 2 / 3 - (int)((long)(x - w / 3) * (x - w / 3) * h / (3L * w * w / 4 + 1));
  int hill2 = h * 3 / 4 - (int)((long)(x - w) * (x - w) * h / (2L * w * w + 1));
  // The first hill is tested before the second, so it covers the second where they overlap.
  if (y >= hill1) return {40, (unsigned char)(120 + 60 * y / h), 48};
  if (y >= hill2) return {70, (unsigned char)(150 + 40 * y / h), 70};
  return {(unsigned char)(90 + 80 * y / h), (unsigned char)(150 + 60 * y / h), 235};
}

const unsigned char *makeAboutBitmap(size_t *size) {
  static std::vector<unsigned char> img = drawBitmap(144, 96, [](int x, int y) -> Rgb {
    // The frame is two pixels wide, which leaves 140 by 92 for the scene and shifts its origin by
    // two.
    if (x < 2 || y < 2 || x >= 142 || y >= 94) return {60, 60, 80};
    return scene(x - 2, y - 2, 140, 92);
  });
  *size = img.size();
  return img.data();
}

const unsigned char *makeAboutIcon(size_t *size) {
  static std::vector<unsigned char> img = drawBitmap(32, 32, [](int x, int y) -> Rgb {
    if (x < 2 || y < 2 || x >= 30 || y >= 30) return {150, 100, 40};  // the frame
    return scene(x - 2, y - 2, 28, 28);
  });
  *size = img.size();
  return img.data();
}

}  // namespace

const PmBitmapRes AboutBitmaps[2] = {
    {BMP_ABOUT, nullptr, 0, makeAboutBitmap},
    {ICO_ABOUT, nullptr, 0, makeAboutIcon},
};

// ---- template ------------------------------------------------------------------------------
static const PmDlgItem AboutItems[] = {
    {WC_STATIC, "", 0xFFFF, 11, 65, 0, 0, SS_BITMAP, BMP_ABOUT},
    {WC_STATIC, "", 0xFFFF, 165, 45, 0, 0, SS_ICON, ICO_ABOUT},
    {WC_STATIC, "Vumex, a picture viewer", 0xFFFF, 11, 44, 150, 8, SS_TEXT | DT_LEFT | DT_TOP, 0},
    {WC_STATIC, "PIC PIC2 Pi MAG JPEG BMP PPM XBM", 0xFFFF, 11, 34, 150, 8, SS_TEXT | DT_LEFT | DT_TOP, 0},
    {WC_STATIC, "On Linux with Qt 6", 0xFFFF, 11, 24, 150, 8, SS_TEXT | DT_LEFT | DT_TOP, 0},
    {WC_BUTTON, " ~Dismiss ", DID_CANCEL, 25, 5, 150, 12, BS_PUSHBUTTON | BS_DEFAULT | WS_TABSTOP, 0},
};
static const PmDlgTemplate AboutTemplate = {FCF_TITLEBAR | FCF_SYSMENU | FCF_DLGBORDER, "About Vumex ", 200, 128,
                                             AboutItems, sizeof AboutItems / sizeof AboutItems[0]};

const PmDialogRes AboutDialogs[1] = {{DLG_ABOUT, &AboutTemplate}};

// ---- procedure -----------------------------------------------------------------------------
MRESULT dlgProcAbout(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
  case WM_INITDLG: {
    AboutDlg *rec = (AboutDlg *)PVOIDFROMMP(mp2);
    // With mode 1 centeringBox looks up the owner itself, so the handle passed here does not
    // decide the place.
    centeringBox(hwnd, rec ? rec->hwndOwner : NULLHANDLE, 1);
    // Room for 100 characters of window text, 20 of version and the closing zero.
    char title[101 + sizeof rec->version];
    WinQueryWindowText(hwnd, 101, title);
    if (rec) {
      // The version may fill all 20 bytes without a closing zero, so it is copied and ended here
      // before it is used as a string.
      char version[sizeof rec->version + 1];
      memcpy(version, rec->version, sizeof rec->version);
      version[sizeof rec->version] = 0;
      mystrlcat(title, version, sizeof title);
    }
    WinSetWindowText(hwnd, title);
    return 0;
  }
  case WM_COMMAND:
    if (SHORT1FROMMP(mp1) == DID_CANCEL) WinDismissDlg(hwnd, 1);
    return 0;
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}
