// Dialogs from templates, modal and modeless; system pointers; bitmaps on
// the clipboard.
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMimeData>
#include <QPushButton>
#include <QResizeEvent>
#include <QWidget>

#include <string.h>

#include <map>
#include <string>

#include "pmdlg_p.h"

using namespace pm;

namespace {

// Runs dialogs built from templates, and moves pointer images and clipboard bitmaps between
// handles and Qt. WinLoadDlg creates the window and its controls, records the dialog in gDlgs and
// sends WM_INITDLG. WinProcessDlg shows it and waits in an event loop until WinDismissDlg stores a
// result in the same record and quits the loop; WinDlgBox joins these steps and then destroys the
// window. Escape, Enter and the close box become messages to the dialog procedure, and
// WinDefDlgProc turns those passed on to it into a dismissal.
struct DlgRec {
  ULONG id = 0;
  bool dismissed = false;
  ULONG result = DID_ERROR;
  QEventLoop *loop = nullptr;
};
std::map<HWND, DlgRec> gDlgs;

PmDlgResponder gResponder = nullptr;
void *gResponderCtx = nullptr;

// Takes the first match in template order. A result of 0 makes the Enter key send DID_OK instead.
HWND defaultButton(HWND dlg) {
  for (HWND c : controlsOf(dlg)) {
    Win *w = win(c);
    if (w && w->cls == WC_BUTTON && (w->style & BS_PRIMARYSTYLES) == BS_PUSHBUTTON && (w->style & BS_DEFAULT))
      return c;
  }
  return 0;
}

void command(HWND dlg, USHORT id, USHORT src) {
  dispatch(dlg, WM_COMMAND, MPFROM2SHORT(id, 0), MPFROM2SHORT(src, FALSE));
}

class DlgWidget : public QWidget {
 public:
  HWND h;
  DlgWidget(HWND hw) : QWidget(nullptr, Qt::Dialog), h(hw) {}

 protected:
  void keyPressEvent(QKeyEvent *e) override {
    if (e->key() == Qt::Key_Escape) {
      command(h, DID_CANCEL, CMDSRC_OTHER);
      return;
    }
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
      HWND b = defaultButton(h);
      Win *w = win(b);
      // A disabled default button swallows the key; without this return, Enter would trigger a
      // command the dialog has switched off.
      if (b && w && w->w && !w->w->isEnabled()) return;
      command(h, b ? (USHORT)w->id : (USHORT)DID_OK, CMDSRC_PUSHBUTTON);
      return;
    }
    QWidget::keyPressEvent(e);
  }
  // Sizable dialogs lay their controls out again.
  void resizeEvent(QResizeEvent *e) override {
    if (win(h))
      dispatch(h, WM_SIZE, MPFROM2SHORT((SHORT)e->oldSize().width(), (SHORT)e->oldSize().height()),
               MPFROM2SHORT((SHORT)e->size().width(), (SHORT)e->size().height()));
  }
  void closeEvent(QCloseEvent *e) override {
    // Ignoring the event stops Qt from closing the widget itself, so the dialog procedure decides
    // what SC_CLOSE does.
    e->ignore();
    if (win(h)) dispatch(h, WM_SYSCOMMAND, MPFROM2SHORT(SC_CLOSE, 0), MPFROM2SHORT(CMDSRC_OTHER, TRUE));
  }
};

QWidget *makeDialog(Win *w, QWidget *, void *) {
  DlgWidget *d = new DlgWidget(w->h);
  w->textSet = [](HWND h) {
    Win *x = win(h);
    if (x && x->w) x->w->setWindowTitle(QString::fromUtf8(x->text.c_str()));
  };
  return d;
}

// Serves while the controls are being created, until WinLoadDlg installs the caller's procedure.
MRESULT dialogClassProc(HWND h, ULONG msg, MPARAM mp1, MPARAM mp2) { return WinDefDlgProc(h, msg, mp1, mp2); }

const char kDialogClass[] = "#dialog";

void registerAll() {
  static bool done = false;
  if (done) return;
  done = true;
  registerControls();
  registerBuiltinClass(kDialogClass, dialogClassProc, makeDialog);
}

bool wantsFocus(Win *w) {
  if (!w || !w->w || !w->w->isEnabled()) return false;
  if (w->cls == WC_STATIC) return false;
  return true;
}

// Small controls get the height their widget needs; a drop-down list's
// rectangle includes its list, so its field sits at the rectangle's top.
void fitControl(Win *c) {
  if (!c || !c->w) return;
  QWidget *q = c->w;
  if (c->cls == WC_STATIC && ((c->style & 0x7F) == SS_BITMAP || (c->style & 0x7F) == SS_ICON)) {
    // An image keeps its own size, standing on the given lower-left corner.
    QSize s = q->sizeHint();
    QRect r = q->geometry();
    // QRect::bottom() is top + height - 1, hence the + 1. A rectangle with top 10 and height 40
    // has bottom 49, so an image 16 high gets top 34 and ends at 49 again.
    q->setGeometry(r.left(), r.bottom() + 1 - s.height(), s.width(), s.height());
    return;
  }
  bool field = c->cls == WC_ENTRYFIELD || c->cls == WC_BUTTON || c->cls == WC_SPINBUTTON;
  bool combo = c->cls == WC_COMBOBOX;
  if (!field && !combo) return;
  int need = q->sizeHint().height();
  QRect r = q->geometry();
  if (combo) {
    // setHeight leaves the top where it is, so just the part meant for the list is cut off.
    r.setHeight(need);
  } else if (r.height() < need && !(c->cls == WC_BUTTON && (c->style & (BS_ICON | BS_BITMAP)))) {
    // The growth is shared above and below to keep the control centred on its line. With top 30,
    // height 14 and a need of 24, the top moves to 25 and the bottom from 43 to 48. setTop alone
    // would keep the old bottom, so the height is set after it.
    int grow = need - r.height();
    r.setTop(r.top() - grow / 2);
    r.setHeight(need);
  }
  q->setGeometry(r);
}

}  // namespace

namespace pm {

// Returns a null image when the resource is absent or its headers do not fit its size;
// WinLoadPointer relies on that to report failure.
QImage resourceImage(HMODULE hmod, ULONG id) {
  size_t n = 0;
  const unsigned char *d = pmBitmapData(hmod, id, &n);
  if (!d || n < sizeof(BITMAPFILEHEADER2)) return QImage();
  BITMAPFILEHEADER2 fh;
  // Copying the header out avoids reading it in place from bytes that may not be aligned for it.
  memcpy(&fh, d, sizeof fh);
  const BITMAPINFOHEADER2 &bh = fh.bmp2;
  if (fh.usType != 0x4D42 || bh.cbFix < 16 || bh.cbFix > 64 || fh.offBits > n) return QImage();
  // Rows are padded to whole 32-bit units: 5 pixels of 24 bits make 120 bits, which round up to 4
  // units or 16 bytes.
  size_t stride = (((size_t)bh.cBitCount * bh.cx + 31) / 32) * 4;
  if (bh.cy > 32767 || (size_t)fh.offBits + stride * bh.cy > n) return QImage();
  ULONG nPal = 0;
  if (bh.cBitCount <= 8) {
    // A short header or a zero count means a full palette, so 4 bits per pixel give 1 << 4 = 16
    // entries.
    nPal = bh.cbFix >= 44 && bh.cclrUsed ? bh.cclrUsed : (1u << bh.cBitCount);
    size_t palAt = 14 + bh.cbFix;
    if (palAt + 4 * (size_t)nPal > fh.offBits) nPal = (ULONG)((fh.offBits - palAt) / 4);
  }
  BITMAPINFOHEADER2 hdr;
  // Shorter headers fill just the start of hdr, so the fields after cbFix bytes must read as zero.
  memset(&hdr, 0, sizeof hdr);
  memcpy(&hdr, &bh, bh.cbFix);
  return imageFromOs2(&hdr, (const RGB2 *)(d + 14 + bh.cbFix), nPal, d + fh.offBits);
}

}  // namespace pm

// ---- dialogs ------------------------------------------------------------------------------
PMAPI HWND WinLoadDlg(HWND, HWND owner, PFNWP proc, HMODULE hmod, ULONG id, void *createParams) {
  const PmDlgTemplate *t = (const PmDlgTemplate *)pmFindDialog(hmod, id);
  if (!t || !proc) return 0;
  HWND result = 0;
  runOnWindowThread([&] {
    registerAll();
    POINTL sz = {t->cx, t->cy};
    // Template sizes are in dialog units; sz holds pixels from here on.
    WinMapDlgPoints(HWND_DESKTOP, &sz, 1, TRUE);
    LONG x = (WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN) - sz.x) / 2;
    LONG y = (WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN) - sz.y) / 2;
    HWND d = WinCreateWindow(HWND_DESKTOP, kDialogClass, t->title ? t->title : "", 0, x, y, sz.x, sz.y, owner,
                             HWND_TOP, id, nullptr, nullptr);
    Win *dw = win(d);
    if (!dw) return;
    QWidget *q = dw->w;
    // A title bar, a system menu and a close box, and nothing the window
    // manager would add of its own.
    Qt::WindowFlags fl = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowCloseButtonHint;
    if (t->fcf & FCF_MINBUTTON) fl |= Qt::WindowMinimizeButtonHint;
    if (t->fcf & FCF_MAXBUTTON) fl |= Qt::WindowMaximizeButtonHint;
    Win *ow = win(owner);
    // The parent is the owner's top-level window. WinProcessDlg later looks at it to choose
    // between window and application modality.
    q->setParent(ow && ow->w ? ow->w->window() : nullptr, fl);
    // The template's size is the client area's: the window manager's
    // decorations, of whatever size, go around it.
    QMargins m = decorations(dw);
    QPoint corner((WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN) - sz.x - m.left() - m.right()) / 2,
                  (WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN) - sz.y - m.top() - m.bottom()) / 2);
    if (!(t->fcf & FCF_SIZEBORDER)) q->setFixedSize(sz.x, sz.y);
    placeTopLevel(dw, corner, QSize(sz.x, sz.y));
    // The record must exist before WM_INITDLG is sent, or a dismissal from inside that message
    // would find nothing and return FALSE.
    gDlgs[d] = DlgRec{id, false, DID_ERROR, nullptr};
    gDlgModule = hmod;
    for (size_t i = 0; i < t->count; i++) {
      const PmDlgItem &it = t->items[i];
      POINTL p[2] = {{it.x, it.y}, {it.cx, it.cy}};
      // Position and size are converted together as two points, so p[0] is the corner and p[1] the
      // extent.
      WinMapDlgPoints(d, p, 2, TRUE);
      void *data = (void *)(uintptr_t)it.ctlRes;
      HWND c = WinCreateWindow(d, it.cls, it.text ? it.text : "", it.style | WS_VISIBLE, p[0].x, p[0].y, p[1].x,
                               p[1].y, d, HWND_TOP, it.id, data, nullptr);
      fitControl(win(c));
    }
    gDlgModule = 0;
    HWND focus = 0;
    // The first enabled, non-static control with WS_TABSTOP, in template order, is offered as the
    // initial focus.
    for (HWND c : controlsOf(d)) {
      Win *cw = win(c);
      if (wantsFocus(cw) && (cw->style & WS_TABSTOP)) {
        focus = c;
        break;
      }
    }
    // The caller's procedure goes in after the controls exist, so it can reach them by id in
    // WM_INITDLG, and messages sent while they were created went to the class procedure.
    dw->proc = proc;
    MRESULT r = dispatch(d, WM_INITDLG, MPFROMLONG(focus), createParams);
    // A nonzero reply means the procedure has placed the focus itself. The handle is looked up
    // again because the handler may have destroyed the control.
    if (!r && focus && win(focus)) WinSetFocus(HWND_DESKTOP, focus);
    result = d;
  });
  return result;
}

PMAPI ULONG WinProcessDlg(HWND d) {
  auto it = gDlgs.find(d);
  if (it == gDlgs.end()) return DID_ERROR;
  // A dialog dismissed during WM_INITDLG returns its result without being shown.
  if (it->second.dismissed) return it->second.result;
  Win *w = win(d);
  if (w && w->w) {
    // Modal to its owner's window only: the modeless viewers of the
    // program stay usable meanwhile.
    w->w->setWindowModality(w->w->parentWidget() ? Qt::WindowModal : Qt::ApplicationModal);
    w->w->show();
  }
  if (gResponder) gResponder(d, it->second.id, gResponderCtx);
  // The responder can dismiss the dialog or cause its record to be erased, so the old iterator is
  // not used after the call.
  it = gDlgs.find(d);
  if (it == gDlgs.end()) return DID_ERROR;
  if (!it->second.dismissed && win(d)) {
    QEventLoop loop;
    // The record points to a loop on this stack frame; it is cleared after exec so that a later
    // dismissal cannot reach a loop that is gone.
    it->second.loop = &loop;
    loop.exec();
    // Messages handled inside the loop may have erased the record, hence another lookup.
    it = gDlgs.find(d);
    if (it == gDlgs.end()) return DID_ERROR;
    it->second.loop = nullptr;
  }
  // When the window was destroyed without a dismissal, this is still the initial DID_ERROR.
  return it->second.result;
}

PMAPI ULONG WinDlgBox(HWND parent, HWND owner, PFNWP proc, HMODULE hmod, ULONG id, void *createParams) {
  ULONG r = DID_ERROR;
  runOnWindowThread([&] {
    HWND d = WinLoadDlg(parent, owner, proc, hmod, id, createParams);
    if (!d) return;
    r = WinProcessDlg(d);
    // The window goes before its record, because WM_DESTROY looks the dialog up in gDlgs.
    WinDestroyWindow(d);
    gDlgs.erase(d);
  });
  return r;
}

// Hides the dialog but does not destroy it, so its controls can still be queried afterwards. A
// second call replaces the earlier result, and a window without a record gives FALSE.
PMAPI BOOL WinDismissDlg(HWND d, ULONG result) {
  auto it = gDlgs.find(d);
  if (it == gDlgs.end()) return FALSE;
  it->second.dismissed = true;
  it->second.result = result;
  Win *w = win(d);
  if (w && w->w) w->w->hide();
  if (it->second.loop) it->second.loop->quit();
  return TRUE;
}

PMAPI MRESULT WinDefDlgProc(HWND d, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
  case WM_INITDLG: return (MRESULT)FALSE;
  // The command id itself becomes the dialog's result, so an unhandled cancel ends with
  // DID_CANCEL.
  case WM_COMMAND: WinDismissDlg(d, SHORT1FROMMP(mp1)); return 0;
  case WM_SYSCOMMAND:
    // Closing is sent round again as a cancel command, so a procedure that handles DID_CANCEL also
    // sees the close box.
    if (SHORT1FROMMP(mp1) == SC_CLOSE) command(d, DID_CANCEL, CMDSRC_OTHER);
    return 0;
  case WM_CLOSE: command(d, DID_CANCEL, CMDSRC_OTHER); return 0;
  case WM_DESTROY: {
    auto it = gDlgs.find(d);
    // A modal loop still running ends with the window.
    if (it != gDlgs.end() && it->second.loop) it->second.loop->quit();
    return 0;
  }
  case WM_CONTROL:
  case WM_PAINT: return 0;
  default: return WinDefWindowProc(d, msg, mp1, mp2);
  }
}

PMAPI MRESULT WinSendDlgItemMsg(HWND d, ULONG id, ULONG msg, MPARAM mp1, MPARAM mp2) {
  HWND c = WinWindowFromID(d, id);
  return c ? WinSendMsg(c, msg, mp1, mp2) : (MRESULT)0;
}

PMAPI BOOL WinSetDlgItemText(HWND d, ULONG id, PCSZ text) {
  HWND c = WinWindowFromID(d, id);
  return c ? WinSetWindowText(c, text) : FALSE;
}

PMAPI ULONG WinQueryDlgItemText(HWND d, ULONG id, LONG cch, char *buf) {
  HWND c = WinWindowFromID(d, id);
  if (!c) {
    // A missing control leaves an empty string, so callers need not test the return value before
    // reading buf.
    if (buf && cch > 0) buf[0] = 0;
    return 0;
  }
  return (ULONG)WinQueryWindowText(c, cch, buf);
}

PMAPI BOOL WinEnableControl(HWND d, ULONG id, BOOL enable) {
  HWND c = WinWindowFromID(d, id);
  return c ? WinEnableWindow(c, enable) : FALSE;
}

PMAPI BOOL WinIsControlEnabled(HWND d, ULONG id) {
  HWND c = WinWindowFromID(d, id);
  return c ? WinIsWindowEnabled(c) : FALSE;
}

PMAPI ULONG pmDialogId(HWND d) {
  auto it = gDlgs.find(d);
  return it == gDlgs.end() ? 0 : it->second.id;
}

PMAPI BOOL pmIsDialogDismissed(HWND d, ULONG *result) {
  auto it = gDlgs.find(d);
  if (it == gDlgs.end() || !it->second.dismissed) return FALSE;
  if (result) *result = it->second.result;
  return TRUE;
}

PMAPI void pmSetDialogResponder(PmDlgResponder fn, void *ctx) {
  gResponder = fn;
  gResponderCtx = ctx;
}

PMAPI void pmClickControl(HWND d, ULONG id) {
  HWND c = WinWindowFromID(d, id);
  if (c) WinSendMsg(c, BM_CLICK, MPVOID, MPVOID);
}

PMAPI void pmEnterControl(HWND d, ULONG id) {
  HWND c = WinWindowFromID(d, id);
  Win *w = win(c);
  if (!w) return;
  runOnWindowThread([&] { notifyOwner(c, w->cls == WC_COMBOBOX ? CBN_ENTER : LN_ENTER); });
}

PMAPI void pmKillFocus(HWND d, ULONG id) {
  HWND c = WinWindowFromID(d, id);
  if (c) runOnWindowThread([&] { notifyOwner(c, EN_KILLFOCUS); });
}

// ---- pointers -----------------------------------------------------------------------------
namespace {
std::map<HPOINTER, QImage> gPointers;
// Loaded pointers are numbered upwards from here, clear of the system pointers, whose handles are
// their ids 1 to 3.
HPOINTER gNextPointer = 0x50000;
LONG gShape = SPTR_ARROW;
}  // namespace

QImage pm::pointerImage(HPOINTER p) {
  auto it = gPointers.find(p);
  return it == gPointers.end() ? QImage() : it->second;
}

PMAPI HPOINTER WinQuerySysPointer(HWND, LONG id, BOOL) { return id >= SPTR_ARROW && id <= SPTR_WAIT ? (HPOINTER)id : 0; }

PMAPI BOOL WinSetPointer(HWND, HPOINTER p) {
  if (p == SPTR_WAIT) {
    // Override cursors stack in Qt, so repeated requests for the wait pointer push just one.
    if (qApp && gShape != SPTR_WAIT) QApplication::setOverrideCursor(Qt::WaitCursor);
    gShape = SPTR_WAIT;
    return TRUE;
  }
  if (qApp)
    while (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
  // A loaded pointer is recorded as the arrow too; its image is not used here.
  gShape = p == SPTR_TEXT ? SPTR_TEXT : SPTR_ARROW;
  return TRUE;
}

PMAPI LONG pmQueryPointerShape(void) { return gShape; }

PMAPI HPOINTER WinLoadPointer(HWND, HMODULE hmod, ULONG id) {
  QImage img = resourceImage(hmod, id);
  if (img.isNull()) return 0;
  HPOINTER h = gNextPointer++;
  gPointers[h] = img;
  return h;
}

PMAPI BOOL WinDestroyPointer(HPOINTER p) { return gPointers.erase(p) ? TRUE : FALSE; }

// ---- clipboard ----------------------------------------------------------------------------
PMAPI BOOL WinOpenClipbrd(HAB) { return qApp ? TRUE : FALSE; }
PMAPI BOOL WinCloseClipbrd(HAB) { return TRUE; }

PMAPI BOOL WinEmptyClipbrd(HAB) {
  if (!qApp) return FALSE;
  runOnWindowThread([] { QApplication::clipboard()->clear(); });
  return TRUE;
}

PMAPI BOOL WinSetClipbrdData(HAB hab, ULONG data, ULONG fmt, ULONG) {
  if (!qApp || fmt != CF_BITMAP || !data) return FALSE;
  BOOL ok = FALSE;
  runOnWindowThread([&] {
    HBITMAP hbm = (HBITMAP)data;
    BITMAPINFOHEADER2 hdr;
    memset(&hdr, 0, sizeof hdr);
    hdr.cbFix = sizeof hdr;
    if (!GpiQueryBitmapInfoHeader(hbm, &hdr)) return;
    LONG cx = (LONG)hdr.cx, cy = (LONG)hdr.cy;
    if (cx <= 0 || cy <= 0) return;
    // Rounds a row of 3-byte pixels up to a multiple of 4: 5 pixels take 15 bytes, and (15 + 3) &
    // ~3 gives 16.
    size_t stride = ((size_t)cx * 3 + 3) & ~(size_t)3;
    std::vector<BYTE> bits(stride * (size_t)cy);
    struct {
      BITMAPINFOHEADER2 h;
      RGB2 pal[256];
    } info;
    memset(&info, 0, sizeof info);
    info.h.cbFix = sizeof info.h;
    info.h.cx = hdr.cx;
    info.h.cy = hdr.cy;
    info.h.cPlanes = 1;
    info.h.cBitCount = 24;
    HPS ps = GpiCreatePS(hab, 0, nullptr, 0);
    GpiSetBitmap(ps, hbm);
    LONG got = GpiQueryBitmapBits(ps, 0, cy, bits.data(), (BITMAPINFO2 *)&info);
    GpiSetBitmap(ps, 0);
    GpiDestroyPS(ps);
    // A partial read counts as failure. On this and the other early returns the bitmap is not
    // deleted and stays with the caller.
    if (got != cy) return;
    QImage img = imageFromOs2(&info.h, nullptr, 0, bits.data());
    if (img.isNull()) return;
    QApplication::clipboard()->setImage(img);
    // The clipboard keeps its own copy of the pixels.
    GpiDeleteBitmap(hbm);
    ok = TRUE;
  });
  return ok;
}

PMAPI BOOL WinQueryClipbrdFmtInfo(HAB, ULONG fmt, ULONG *pfmtInfo) {
  if (!qApp || fmt != CF_BITMAP) return FALSE;
  BOOL has = FALSE;
  runOnWindowThread([&] {
    const QMimeData *m = QApplication::clipboard()->mimeData();
    has = m && m->hasImage();
  });
  if (has && pfmtInfo) *pfmtInfo = CFI_HANDLE;
  return has;
}

PMAPI ULONG WinQueryClipbrdData(HAB hab, ULONG fmt) {
  if (!qApp || fmt != CF_BITMAP) return 0;
  ULONG r = 0;
  runOnWindowThread([&] {
    QImage img = QApplication::clipboard()->image();
    if (img.isNull() || img.width() > 32767 || img.height() > 32767) return;
    // RGB32 stores each pixel as one QRgb, which the cast in the row loop depends on.
    img = img.convertToFormat(QImage::Format_RGB32);
    LONG cx = img.width(), cy = img.height();
    size_t stride = ((size_t)cx * 3 + 3) & ~(size_t)3;
    std::vector<BYTE> bits(stride * (size_t)cy, 0);
    for (LONG y = 0; y < cy; y++) {
      const QRgb *s = (const QRgb *)img.constScanLine(cy - 1 - y);
      BYTE *d = bits.data() + stride * (size_t)y;
      for (LONG x = 0; x < cx; x++) {
        // The bitmap wants its bytes in the order blue, green, red. Padding at the end of a row
        // keeps the zero from the vector.
        d[3 * x] = (BYTE)qBlue(s[x]);
        d[3 * x + 1] = (BYTE)qGreen(s[x]);
        d[3 * x + 2] = (BYTE)qRed(s[x]);
      }
    }
    BITMAPINFOHEADER2 hdr;
    memset(&hdr, 0, sizeof hdr);
    hdr.cbFix = sizeof hdr;
    hdr.cx = (ULONG)cx;
    hdr.cy = (ULONG)cy;
    hdr.cPlanes = 1;
    hdr.cBitCount = 24;
    HPS ps = GpiCreatePS(hab, 0, nullptr, 0);
    // The header can also serve as the bitmap info, since 24-bit pixels need no colour table after
    // it.
    r = GpiCreateBitmap(ps, &hdr, CBM_INIT, bits.data(), (const BITMAPINFO2 *)&hdr);
    GpiDestroyPS(ps);
  });
  return r;
}
