// Positions and sizes of windows in the original coordinates (origin at the
// lower left, y upward), the screen and the system values.
#include <QApplication>
#include <QCursor>
#include <QFontMetrics>
#include <QMenuBar>
#include <QScreen>
#include <QScrollBar>

#include <string.h>

#include "pmframe_p.h"

namespace pm {

// ---- screen --------------------------------------------------------------------------
static LONG gScrCx = 0, gScrCy = 0;

// A size set through pmSetScreenSize takes precedence over the real screen; without any screen
// 1024 by 768 is assumed.
QRect screenRect() {
  if (gScrCx > 0) return QRect(0, 0, gScrCx, gScrCy);
  QScreen *s = QGuiApplication::primaryScreen();
  return s ? s->geometry() : QRect(0, 0, 1024, 768);
}

LONG screenHeight() { return screenRect().height(); }

// Turns a lower-left rectangle into Qt's upper-left one: in a parent 200 high, y = 10 and cy = 50
// give a top of 140. A parent without a widget counts as the screen.
QRect toQt(HWND parent, LONG x, LONG y, LONG cx, LONG cy) {
  LONG ph = screenHeight();
  Win *p = win(parent);
  if (p && p->w) ph = p->w->height();
  return QRect(x, ph - (y + cy), cx, cy);
}

}  // namespace pm

using namespace pm;

// ---- positions -----------------------------------------------------------------------------
PMAPI BOOL WinQueryWindowPos(HWND h, SWP *pswp) {
  if (!pswp) return FALSE;
  // Cleared first, so the flags can be added one by one and a failed query leaves zeros behind.
  memset(pswp, 0, sizeof *pswp);
  if (h == HWND_DESKTOP) {
    QRect s = screenRect();
    pswp->cx = s.width();
    pswp->cy = s.height();
    pswp->fl = SWP_SHOW;
    pswp->hwnd = h;
    return TRUE;
  }
  BOOL ok = FALSE;
  runOnWindowThread([&] {
    Win *w = win(h);
    if (!w || !w->w) return;
    QWidget *q = w->w;
    QRect r;
    LONG ph;
    // A top-level window is reported with its decorations and against the screen, a child by its
    // plain geometry within its parent.
    if (q->isWindow()) {
      settle(w);
      r = q->geometry().marginsAdded(decorations(w));
      ph = screenHeight();
    } else {
      r = q->geometry();
      ph = q->parentWidget() ? q->parentWidget()->height() : screenHeight();
    }
    pswp->x = r.x();
    pswp->y = ph - (r.y() + r.height());
    pswp->cx = r.width();
    pswp->cy = r.height();
    pswp->hwnd = h;
    if (q->isVisible()) pswp->fl |= SWP_SHOW;
    if (q->isMinimized()) pswp->fl |= SWP_MINIMIZE;
    if (q->isMaximized()) pswp->fl |= SWP_MAXIMIZE;
    ok = TRUE;
  });
  return ok;
}

PMAPI BOOL WinSetWindowPos(HWND h, HWND, LONG x, LONG y, LONG cx, LONG cy, ULONG fl) {
  BOOL ok = FALSE;
  runOnWindowThread([&] {
    Win *w = win(h);
    if (!w || !w->w) return;
    QWidget *q = w->w;
    // The state changes come before the query below, so a position or size not given is taken from
    // the new state.
    if (fl & SWP_RESTORE) q->showNormal();
    if (fl & SWP_MINIMIZE) q->showMinimized();
    if (fl & SWP_MAXIMIZE) q->showMaximized();
    SWP cur;
    WinQueryWindowPos(h, &cur);
    // Without SWP_MOVE or SWP_SIZE the matching arguments are ignored and replaced by the current
    // values, because the rectangle is always set as a whole.
    if (!(fl & SWP_MOVE)) {
      x = cur.x;
      y = cur.y;
    }
    if (!(fl & SWP_SIZE)) {
      cx = cur.cx;
      cy = cur.cy;
    }
    if (fl & (SWP_MOVE | SWP_SIZE)) {
      if (q->isWindow()) {
        placeFrame(w, QRect(x, screenHeight() - (y + cy), cx, cy));
        if (w->kind == KIND_FRAME) ((PmFrame *)q)->relayout();
      } else {
        int ph = q->parentWidget() ? q->parentWidget()->height() : screenHeight();
        q->setGeometry(x, ph - (y + cy), cx, cy);
      }
    }
    // Shown only after it has been placed, so it doesn't appear at the old spot and then jump.
    if (fl & SWP_SHOW) q->show();
    if (fl & SWP_HIDE) q->hide();
    if (fl & SWP_ACTIVATE) {
      q->raise();
      q->activateWindow();
    }
    ok = TRUE;
  });
  return ok;
}

PMAPI BOOL WinQueryWindowRect(HWND h, RECTL *prcl) {
  if (!prcl) return FALSE;
  SWP swp;
  if (!WinQueryWindowPos(h, &swp)) return FALSE;
  *prcl = {0, 0, swp.cx, swp.cy};
  return TRUE;
}

PMAPI void pmSetScreenSize(LONG cx, LONG cy) {
  // A width of 0 or less returns screenRect to the real screen.
  gScrCx = cx;
  gScrCy = cy;
}

PMAPI LONG WinQuerySysValue(HWND, LONG index) {
  ensureApp();
  switch (index) {
  case SV_CXSCREEN: return screenRect().width();
  case SV_CYSCREEN: return screenRect().height();
  case SV_CXVSCROLL: return QScrollBar(Qt::Vertical).sizeHint().width();
  case SV_CYHSCROLL: return QScrollBar(Qt::Horizontal).sizeHint().height();
  case SV_CYMENU: {
    // The height is measured on a temporary bar with one entry, as an empty one would have no text
    // to measure.
    QMenuBar b;
    b.addMenu("X");
    return b.sizeHint().height();
  }
  case SV_CYTITLEBAR: return decorations(nullptr).top();
  default: return 0;
  }
}

PMAPI BOOL WinQueryPointerPos(HWND, POINTL *p) {
  if (!p) return FALSE;
  QPoint c = QCursor::pos();
  p->x = c.x();
  // Qt's top row 0 becomes 767 on a screen 768 high.
  p->y = screenHeight() - 1 - c.y();
  return TRUE;
}

PMAPI BOOL WinMapDlgPoints(HWND, POINTL *pts, ULONG count, BOOL fCalcWindowCoords) {
  if (!pts) return FALSE;
  ensureApp();
  QFontMetrics fm(QApplication::font());
  // The average over the letters, as dialog fonts were measured: the
  // font's own average runs narrow, and texts then overflow their controls.
  int cw = (fm.horizontalAdvance(QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ")) + 26) / 52,
      chh = fm.height();
  // Also keeps the divisions below from dividing by zero.
  if (cw <= 0) cw = 8;
  if (chh <= 0) chh = 16;
  for (ULONG i = 0; i < count; i++) {
    if (fCalcWindowCoords) {
      // Dialog units are a quarter of the letter width and an eighth of the height: with cw = 7,
      // 40 units become 70 pixels, and the other branch turns 70 back into 40. The division drops
      // fractions, so a round trip can lose a unit.
      pts[i].x = pts[i].x * cw / 4;
      pts[i].y = pts[i].y * chh / 8;
    } else {
      pts[i].x = pts[i].x * 4 / cw;
      pts[i].y = pts[i].y * 8 / chh;
    }
  }
  return TRUE;
}

PMAPI BOOL WinMapWindowPoints(HWND from, HWND to, POINTL *pts, LONG count) {
  if (!pts) return FALSE;
  BOOL ok = FALSE;
  runOnWindowThread([&] {
    // Both steps go through Qt's global coordinates. The desktop and handles without a widget are
    // taken as the screen.
    auto toGlobal = [](HWND h, POINTL p) -> QPoint {
      Win *w = win(h);
      if (h == HWND_DESKTOP || !w || !w->w) return QPoint(p.x, screenHeight() - 1 - p.y);
      // In a widget 100 high, y = 0 is its lowest pixel row, 99.
      return w->w->mapToGlobal(QPoint(p.x, w->w->height() - 1 - p.y));
    };
    for (LONG i = 0; i < count; i++) {
      // The points are replaced in place, so each is read here before it is written below.
      QPoint g = toGlobal(from, pts[i]);
      Win *t = win(to);
      if (to == HWND_DESKTOP || !t || !t->w) {
        pts[i].x = g.x();
        pts[i].y = screenHeight() - 1 - g.y();
      } else {
        QPoint l = t->w->mapFromGlobal(g);
        pts[i].x = l.x();
        pts[i].y = t->w->height() - 1 - l.y();
      }
    }
    ok = TRUE;
  });
  return ok;
}
