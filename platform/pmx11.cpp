// The window manager of an X11 desktop, asked directly where Qt does not
// ask: the size of the decorations it will put around a window, before the
// window is mapped, so that a frame can be placed exactly the first time.
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <string.h>
#include <time.h>

#include "pmwin_p.h"

namespace pm {

namespace {

// How long a window manager that says it answers may take to answer: 200
// ms, asked often, as the window waits for the answer to be shown.
const int kAnswerPolls = 800;
const long kPollNs = 250000;  // 0.25 ms

xcb_intern_atom_cookie_t askAtom(xcb_connection_t *c, const char *name) {
  return xcb_intern_atom(c, 0, (uint16_t)strlen(name), name);
}

xcb_atom_t atom(xcb_connection_t *c, xcb_intern_atom_cookie_t cookie) {
  xcb_intern_atom_reply_t *r = xcb_intern_atom_reply(c, cookie, nullptr);
  xcb_atom_t a = r ? r->atom : (xcb_atom_t)XCB_ATOM_NONE;
  free(r);
  return a;
}

bool wmSupports(xcb_connection_t *c, xcb_window_t root, xcb_atom_t supported, xcb_atom_t what) {
  bool yes = false;
  xcb_get_property_reply_t *r =
      xcb_get_property_reply(c, xcb_get_property(c, 0, root, supported, XCB_ATOM_ATOM, 0, 4096), nullptr);
  if (r && r->format == 32) {
    const xcb_atom_t *list = (const xcb_atom_t *)xcb_get_property_value(r);
    int n = xcb_get_property_value_length(r) / 4;
    for (int i = 0; i < n && !yes; i++) yes = list[i] == what;
  }
  free(r);
  return yes;
}

bool readExtents(xcb_connection_t *c, xcb_window_t w, xcb_atom_t extents, QMargins *out) {
  bool ok = false;
  xcb_get_property_reply_t *r =
      xcb_get_property_reply(c, xcb_get_property(c, 0, w, extents, XCB_ATOM_CARDINAL, 0, 4), nullptr);
  if (r && r->format == 32 && xcb_get_property_value_length(r) == 16) {
    const uint32_t *v = (const uint32_t *)xcb_get_property_value(r);  // left, right, top, bottom
    *out = QMargins((int)v[0], (int)v[2], (int)v[1], (int)v[3]);
    ok = true;
  }
  free(r);
  return ok;
}

}  // namespace

bool askFrameExtents(QWidget *q, QMargins *out) {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return false;
  auto *x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (!x11 || !x11->connection()) return false;
  xcb_connection_t *c = x11->connection();
  xcb_window_t w = (xcb_window_t)q->winId();
  // All asked at once: one wait for the server, not four.
  xcb_get_geometry_cookie_t geometry = xcb_get_geometry(c, w);
  xcb_intern_atom_cookie_t requestCookie = askAtom(c, "_NET_REQUEST_FRAME_EXTENTS"),
                           extentsCookie = askAtom(c, "_NET_FRAME_EXTENTS"),
                           supportedCookie = askAtom(c, "_NET_SUPPORTED");
  xcb_get_geometry_reply_t *g = xcb_get_geometry_reply(c, geometry, nullptr);
  xcb_atom_t request = atom(c, requestCookie), extents = atom(c, extentsCookie), supported = atom(c, supportedCookie);
  if (!g) return false;
  xcb_window_t root = g->root;
  free(g);
  if (request == XCB_ATOM_NONE || extents == XCB_ATOM_NONE || supported == XCB_ATOM_NONE ||
      !wmSupports(c, root, supported, request))
    return false;
  if (readExtents(c, w, extents, out)) return true;
  xcb_client_message_event_t ev;
  memset(&ev, 0, sizeof ev);
  ev.response_type = XCB_CLIENT_MESSAGE;
  ev.format = 32;
  ev.window = w;
  ev.type = request;
  xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                 (const char *)&ev);
  xcb_flush(c);
  for (int i = 0; i < kAnswerPolls; i++) {
    if (readExtents(c, w, extents, out)) return true;
    struct timespec ts = {0, kPollNs};
    nanosleep(&ts, nullptr);
  }
  return false;
}

}  // namespace pm
