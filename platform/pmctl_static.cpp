// Static controls: text, group boxes and images.
#include <QGroupBox>
#include <QLabel>

#include "pmctl_p.h"

namespace pm {

// Builds a group box, an image label or a text label, chosen by the low seven bits of the style.
// Group boxes and text labels install a textSet hook that copies later window text to the widget,
// while image labels return before that. A first image comes from a module resource, and
// staticProc can replace it later with the image of a pointer handle.
QWidget *makeStatic(Win *w, QWidget *parent, void *ctlData) {
  attach(w);
  Ctl *c = (Ctl *)w->ctl;
  c->res = ctlData ? (ULONG)(uintptr_t)ctlData : 0;
  ULONG kind = w->style & 0x7F;
  if (kind == SS_GROUPBOX) {
    QGroupBox *g = new QGroupBox(plain(w->text), parent);
    // The frame fills the whole rectangle with the title on its top line, as
    // the templates are laid out; the style's own box starts below the title.
    g->setStyleSheet("QGroupBox { border: 1px solid palette(mid); border-radius: 2px; margin-top: 0.6em; }"
                     "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left;"
                     " left: 6px; padding: 0 2px; }");
    w->textSet = [](HWND h) {
      Win *x = win(h);
      if (x && x->w) ((QGroupBox *)(QWidget *)x->w)->setTitle(plain(x->text));
    };
    return g;
  }
  QLabel *l = new QLabel(parent);
  if (kind == SS_BITMAP || kind == SS_ICON) {
    // WinLoadDlg sets gDlgModule around its creation loop, so the id is looked up in the dialog's
    // own module.
    QImage img = resourceImage(gDlgModule, c->res);
    l->setPixmap(QPixmap::fromImage(img));
    l->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    return l;
  }
  l->setText(plain(w->text));
  // Centring wins when both horizontal bits are set; with neither, the text goes left.
  Qt::Alignment a = (w->style & DT_CENTER) ? Qt::AlignHCenter : (w->style & DT_RIGHT) ? Qt::AlignRight : Qt::AlignLeft;
  a |= (w->style & DT_VCENTER) ? Qt::AlignVCenter : (w->style & DT_BOTTOM) ? Qt::AlignBottom : Qt::AlignTop;
  l->setAlignment(a);
  l->setWordWrap((w->style & DT_WORDBREAK) != 0);
  w->textSet = [](HWND h) {
    Win *x = win(h);
    if (x && x->w) ((QLabel *)(QWidget *)x->w)->setText(plain(x->text));
  };
  return l;
}

MRESULT staticProc(HWND h, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
  case WM_DESTROY: forget(h); return 0;
  case SM_SETHANDLE: {
    Ctl *c = ctlOf(h);
    Win *w = win(h);
    if (c && w && w->w) {
      c->image = (HPOINTER)LONGFROMMP(mp1);
      // A group box fails this cast: the handle is still stored for SM_QUERYHANDLE, but nothing is
      // drawn.
      QLabel *l = qobject_cast<QLabel *>((QWidget *)w->w);
      if (l) l->setPixmap(QPixmap::fromImage(pointerImage(c->image)));
    }
    return 0;
  }
  case SM_QUERYHANDLE: {
    Ctl *c = ctlOf(h);
    return c ? MRFROMLONG(c->image) : 0;
  }
  default: return WinDefWindowProc(h, msg, mp1, mp2);
  }
}

}  // namespace pm
