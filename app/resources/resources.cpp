// The program's resources: menus 100 and 200, accelerator table 200, the
// icon 200 and the start-up bitmap 400 (drawn here, 360 x 128, 16 colours).
#include <string.h>

#include <vector>

#include "pmwin.h"
#include "vumex.h"
#include "vumexwin.h"
#include "dialog.h"
#include "view.h"

// Holds the menus, keys and pictures of the program as constant tables and hands them to the
// window layer in a single registration call. Menu rows and accelerator rows meet in their command
// ids, so a key and a menu item can start the same action. The two bitmaps are not stored but
// painted: a Canvas collects colour indices, its text method draws with a small built-in font, and
// bmp4 turns the result into a bitmap file image. That image is built on the first request and
// kept for later ones.
#define SUB MIS_SUBMENU
#define SEP MIS_SEPARATOR
#define TXT MIS_TEXT

// The first number is the nesting depth: rows after a SUB row belong to it while their depth is
// one greater, so order matters. Text after the tab is only a label; the key itself works through
// Accel200. Ctrl+C is taken there by 704, which is why Copy shows Ctrl+INS.
static const PmMenuItemRes Menu200[] = {
    {0, SUB, 0, 600, "~File"},
    {1, TXT, 0, 601, "~Open...\tCtrl+O"},
    {1, TXT, 0, 603, "~Save..."},
    {1, SEP, 0, 0, nullptr},
    {1, TXT, 0, 604, "slidesho~W..."},
    {1, SUB, 0, 605, "slide ~Control"},
    {2, TXT, 0, 700, "~Next\tSpace"},
    {2, TXT, 0, 701, "~List...\tCtrl+L"},
    {2, TXT, 0, 703, "~Pause\tCtrl+P"},
    {2, TXT, 0, 704, "~Continue\tCtrl+C"},
    {2, TXT, 0, 702, "~Stop\tCtrl+S"},
    {1, SEP, 0, 0, nullptr},
    {1, TXT, 0, 605, "~Multiply"},
    {1, SEP, 0, 0, nullptr},
    {1, SUB, 0, MENU_RECENT, "~Recent files"},
    {2, TXT, MIA_DISABLED, CMD_RECENT + 0, "~1"},
    {2, TXT, MIA_DISABLED, CMD_RECENT + 1, "~2"},
    {2, TXT, MIA_DISABLED, CMD_RECENT + 2, "~3"},
    {2, TXT, MIA_DISABLED, CMD_RECENT + 3, "~4"},
    {2, TXT, MIA_DISABLED, CMD_RECENT + 4, "~5"},
    {2, TXT, MIA_DISABLED, CMD_RECENT + 5, "~6"},
    {2, TXT, MIA_DISABLED, CMD_RECENT + 6, "~7"},
    {2, TXT, MIA_DISABLED, CMD_RECENT + 7, "~8"},
    {1, SEP, 0, 0, nullptr},
    {1, TXT, 0, 602, "e~Xit\tCtrl+Q"},
    {0, SUB, 0, 610, "~Edit"},
    {1, TXT, 0, 611, "~Copy\tCtrl+INS"},
    {1, TXT, 0, 613, "~Paste\tShift+INS"},
    {1, SEP, 0, 0, nullptr},
    {1, TXT, 0, 619, "~Size..."},
    {1, TXT, 0, 612, "~Gamma correction..."},
    {1, SEP, 0, 0, nullptr},
    {1, SUB, 0, 623, "cap~Ture"},
    {2, TXT, 0, 624, "~All\tCtrl+G"},
    {2, TXT, 0, 625, "~Region\tCtrl+R"},
    {0, SUB, 0, 630, "~Info."},
    {1, TXT, 0, 631, "~Information..."},
    {1, TXT, 0, 632, "~Comment..."},
    {1, TXT, 0, 633, "~Read Document\tCtrl+D"},
    {0, SUB, 0, 640, "~Options"},
    {1, TXT, 0, 644, "~Adjust window\tCtrl+A"},
    {1, TXT, 0, 641, "~Rendering Options..."},
    {1, TXT, 0, 645, "~Loading Options..."},
    {1, TXT, 0, 643, "~Other Options..."},
    {1, SEP, 0, 0, nullptr},
    {1, TXT, 0, CMD_ZOOM_FIT, "~Fit to window"},
    {1, TXT, 0, CMD_ZOOM_IN, "Zoom ~in\tCtrl++"},
    {1, TXT, 0, CMD_ZOOM_OUT, "~Zoom out\tCtrl+-"},
    {1, TXT, 0, CMD_ZOOM_ONE, "~Normal size\tCtrl+0"},
    {1, TXT, 0, CMD_FULLSCREEN, "F~ull screen\tF11"},
    {1, SEP, 0, 0, nullptr},
    {1, TXT, 0, 642, "~Save setting"},
    {0, TXT, MIA_DISABLED, 650, "~Stop!"},
    {0, TXT, 0, 660, "~About"},
};

// One flat level that reuses command ids of menu 200, so a choice here arrives as the same command
// under a different text.
static const PmMenuItemRes Menu100[] = {
    {0, TXT, 0, 602, "Exit"},
    {0, SEP, 0, 0, nullptr},
    {0, TXT, 0, 632, "Comment..."},
    {0, TXT, 0, 633, "Document..."},
    {0, SEP, 0, 0, nullptr},
    {0, TXT, 0, 604, "Slideshow..."},
    {0, TXT, 0, 701, "Slidelist..."},
    {0, TXT, 0, 703, "Pause Slideshow"},
    {0, TXT, 0, 704, "Continue Slideshow"},
    {0, SEP, 0, 0, nullptr},
    {0, TXT, 0, 601, "Open..."},
};

// Gives two entries, upper and lower case, so that Caps Lock does not matter: 'O' is 79 and 79 +
// 32 is 'o'. It suits capital letters only; '0' would also yield 48 + 32, which is 'P', so digits
// and signs are written out below.
#define CH(c, cmd) {AF_CHAR | AF_CONTROL, (USHORT)(c), cmd}, {AF_CHAR | AF_CONTROL, (USHORT)((c) + 32), cmd}
#define VK(k, cmd) {AF_VIRTUALKEY, k, cmd}
#define VKS(k, cmd) {AF_VIRTUALKEY | AF_SHIFT, k, cmd}
#define VKC(k, cmd) {AF_VIRTUALKEY | AF_CONTROL, k, cmd}
static const PmAccelRes Accel200[] = {
    CH('A', 644), CH('D', 633), CH('O', 601), CH('Q', 602), CH('L', 701),
    CH('P', 703), CH('C', 704), CH('S', 702), CH('G', 624), CH('R', 625),
    {AF_CHAR, ' ', CMD_BROWSE_NEXT},
    VK(VK_F3, 602),
    VKC(VK_INSERT, 611),
    VK(VK_PAGEUP, 800), VKS(VK_UP, 800),
    VK(VK_PAGEDOWN, 801), VKS(VK_DOWN, 801),
    VK(VK_UP, 802),
    VK(VK_DOWN, 803),
    VK(VK_LEFT, 804),
    VK(VK_RIGHT, 805),
    VKC(VK_PAGEUP, 806), VKS(VK_LEFT, 806),
    VKC(VK_PAGEDOWN, 807), VKS(VK_RIGHT, 807),
    VK(VK_BACKSPACE, CMD_BROWSE_PREV),
    VKC(VK_HOME, CMD_BROWSE_FIRST),
    VKC(VK_END, CMD_BROWSE_LAST),
    CH('V', CMD_PASTE_KEY), CH('W', 602),
    VK(VK_ESC, CMD_ESCAPE),
    // Viewing; "=" is the plus key unshifted.
    VK(VK_HOME, CMD_VIEW_TOP), VK(VK_END, CMD_VIEW_BOTTOM),
    {AF_CHAR | AF_CONTROL, '+', CMD_ZOOM_IN}, {AF_CHAR | AF_CONTROL, '=', CMD_ZOOM_IN},
    {AF_CHAR | AF_CONTROL, '-', CMD_ZOOM_OUT}, {AF_CHAR | AF_CONTROL, '0', CMD_ZOOM_ONE},
    VK(VK_F1 + 10, CMD_FULLSCREEN),
};
// Each CH counts twice: ten of them make 20 of the first 35 entries. Adding a key means adjusting
// these sums.
static_assert(sizeof Accel200 / sizeof Accel200[0] == 35 + 8 + 7,
              "accelerator table 200: 35 entries, 8 browsing and desktop keys, 7 viewing keys");

// ---- drawn bitmaps ---------------------------------------------------------------------
// 5 x 7 glyphs, one row a byte, bit 4 the left column.
struct Glyph {
  char c;
  // For example 0x11 sets the outer two columns, 0x0A the second and fourth, and 0x04 the middle
  // one.
  unsigned char rows[7];
};
static const Glyph Font[] = {
    {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}}, {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}}, {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}}, {'e', {0x00, 0x00, 0x0E, 0x11, 0x1F, 0x10, 0x0E}},
    {'r', {0x00, 0x00, 0x16, 0x19, 0x10, 0x10, 0x10}}, {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'3', {0x1E, 0x01, 0x01, 0x0E, 0x01, 0x01, 0x1E}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'i', {0x04, 0x00, 0x0C, 0x04, 0x04, 0x04, 0x0E}},
    {'c', {0x00, 0x00, 0x0E, 0x10, 0x10, 0x11, 0x0E}}, {'t', {0x08, 0x08, 0x1C, 0x08, 0x08, 0x09, 0x06}},
    {'u', {0x00, 0x00, 0x11, 0x11, 0x11, 0x13, 0x0D}}, {'v', {0x00, 0x00, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'w', {0x00, 0x00, 0x11, 0x11, 0x15, 0x15, 0x0A}}, {'p', {0x00, 0x00, 0x1E, 0x11, 0x1E, 0x10, 0x10}},
    {' ', {0, 0, 0, 0, 0, 0, 0}},
};

struct Canvas {
  int w, h;
  std::vector<unsigned char> px;  // one colour index a pixel, top row first
  void set(int x, int y, unsigned char c) {
    // Pixels outside the canvas are dropped, so text may run over an edge without writing past px.
    if (x >= 0 && y >= 0 && x < w && y < h) px[(size_t)y * w + x] = c;
  }
  void text(const char *s, int x, int y, int scale, unsigned char c) {
    // A character takes six columns, five of glyph and one of gap. The step also happens for a
    // character without a glyph, which therefore leaves a blank; new wording may need new Font
    // entries.
    for (; *s; s++, x += 6 * scale) {
      const Glyph *g = nullptr;
      for (const Glyph &f : Font)
        if (f.c == *s) g = &f;
      if (!g) continue;
      for (int r = 0; r < 7; r++)
        for (int col = 0; col < 5; col++)
          if (g->rows[r] & (0x10 >> col))
            for (int dy = 0; dy < scale; dy++)
              for (int dx = 0; dx < scale; dx++) set(x + col * scale + dx, y + r * scale + dy, c);
    }
  }
};

// Writes an OS/2 2.0 bitmap file image of the canvas, 4 bits a pixel.
static std::vector<unsigned char> bmp4(const Canvas &cv, const RGB2 *pal) {
  // Rows are padded to a multiple of four bytes: 360 pixels need 1440 bits, giving 180 bytes; 32
  // pixels give 16.
  size_t stride = (((size_t)4 * cv.w + 31) / 32) * 4;
  // File header, info header and 16 palette entries of 4 bytes put the pixels at 142.
  size_t off = 14 + 64 + 16 * 4;
  std::vector<unsigned char> out(off + stride * cv.h, 0);
  BITMAPFILEHEADER2 fh;
  memset(&fh, 0, sizeof fh);
  fh.usType = 0x4D42;
  fh.cbSize = (ULONG)out.size();
  fh.offBits = (ULONG)off;
  fh.bmp2.cbFix = 64;
  fh.bmp2.cx = (ULONG)cv.w;
  fh.bmp2.cy = (ULONG)cv.h;
  fh.bmp2.cPlanes = 1;
  fh.bmp2.cBitCount = 4;
  fh.bmp2.cbImage = (ULONG)(stride * cv.h);
  fh.bmp2.cclrUsed = 16;
  fh.bmp2.cclrImportant = 16;
  memcpy(out.data(), &fh, sizeof fh);
  // The palette follows the 14 + 64 header bytes directly, so pal must hold 16 entries.
  memcpy(out.data() + 78, pal, 16 * 4);
  for (int row = 0; row < cv.h; row++) {
    unsigned char *d = out.data() + off + stride * row;
    // Bitmap files store the bottom row first, so file row 0 comes from the last canvas row.
    const unsigned char *s = cv.px.data() + (size_t)(cv.h - 1 - row) * cv.w;
    // The left pixel of a pair goes into the high half of the byte. The OR relies on the buffer
    // having been created zeroed.
    for (int x = 0; x < cv.w; x++) d[x >> 1] |= (x & 1) ? (s[x] & 15) : (unsigned char)(s[x] << 4);
  }
  return out;
}

// RGB2 stores blue first, so 0 to 7 climb from dark to bright blue for the gradients; the
// lettering and the line use entries from 8 to 12.
static const RGB2 StartPal[16] = {
    {0x40, 0x10, 0x08, 0}, {0x58, 0x18, 0x0C, 0}, {0x70, 0x22, 0x10, 0}, {0x88, 0x2E, 0x14, 0},
    {0xA0, 0x3C, 0x18, 0}, {0xB8, 0x4C, 0x1C, 0}, {0xD0, 0x60, 0x20, 0}, {0xE8, 0x78, 0x28, 0},
    {0xFF, 0xFF, 0xFF, 0}, {0x30, 0xD8, 0xFF, 0}, {0x10, 0x08, 0x04, 0}, {0xFF, 0xE0, 0xA0, 0},
    {0x60, 0xA0, 0xFF, 0}, {0xC0, 0xC0, 0xC0, 0}, {0x00, 0x00, 0x00, 0}, {0x80, 0x80, 0x80, 0},
};

static const unsigned char *makeStartBitmap(size_t *size) {
  // Filled once and never changed afterwards, so the returned pointer stays valid; the caller does
  // not own it.
  static std::vector<unsigned char> img;
  if (img.empty()) {
    Canvas cv{360, 128, std::vector<unsigned char>(360 * 128, 0)};
    for (int y = 0; y < cv.h; y++)
      for (int x = 0; x < cv.w; x++) {
        // A diagonal gradient, dithered between neighbouring bands.
        int v = (x + 2 * y) * 8 * 4 / (cv.w + 2 * cv.h);
        // v runs from 0 to 31, which gives bands 0 to 7 with four steps in each.
        int band = v / 4, frac = v % 4;
        static const int bayer[2][2] = {{0, 2}, {3, 1}};
        // The step decides how many pixels of each 2 x 2 block take the next band: 0 gives none, 1
        // gives one, 2 gives two and 3 gives three.
        if (frac > bayer[y & 1][x & 1]) band++;
        // In the last band the dithering can ask for 8, which is the text colour, hence the limit
        // of 7.
        cv.set(x, y, (unsigned char)(band > 7 ? 7 : band));
      }
    for (int x = 24; x < 336; x++) {
      cv.set(x, 96, 12);
      cv.set(x, 97, 12);
    }
    // Drawn before the white letters, which must cover it and leave only a 3-pixel edge showing.
    cv.text("VUMEX", 67, 19, 8, 10);  // shadow
    cv.text("VUMEX", 64, 16, 8, 8);
    cv.text("picture viewer", 30, 104, 2, 11);
    cv.text("Ver.0.38", 234, 104, 2, 9);
    img = bmp4(cv, StartPal);
  }
  *size = img.size();
  return img.data();
}

static const unsigned char *makeIcon(size_t *size) {
  static std::vector<unsigned char> img;
  if (img.empty()) {
    Canvas cv{32, 32, std::vector<unsigned char>(32 * 32, 0)};
    for (int y = 0; y < 32; y++)
      for (int x = 0; x < 32; x++) cv.set(x, y, (unsigned char)((x + y) * 8 / 64));
    cv.text("V", 1, 2, 4, 10);
    cv.text("V", 0, 1, 4, 9);
    img = bmp4(cv, StartPal);
  }
  *size = img.size();
  return img.data();
}

static const PmMenuRes Menus[] = {
    {100, Menu100, sizeof Menu100 / sizeof Menu100[0]},
    {200, Menu200, sizeof Menu200 / sizeof Menu200[0]},
};
static const PmAccelTableRes Accels[] = {{200, Accel200, sizeof Accel200 / sizeof Accel200[0]}};
// Data and length are empty because the function in the last field supplies both.
static const PmBitmapRes Bitmaps[] = {
    {200, nullptr, 0, makeIcon},
    {400, nullptr, 0, makeStartBitmap},
};
// The counts of menus, accelerator tables and bitmaps are plain numbers here, so a row added to
// one of those arrays needs its count raised too.
static const PmResources VumexResources = {nullptr, 0, Menus, 2, Accels, 1, Bitmaps, 2, VumexDialogs, VUMEX_DIALOG_COUNT};

void vumexRegisterResources(void) {
  vumexRegisterStrings();
  // The tables are static, so the pointer passed stays valid for the whole run. NULLHANDLE is also
  // the module save_ppm names when it loads its version string.
  pmRegisterResources(NULLHANDLE, &VumexResources);
}
