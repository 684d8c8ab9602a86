// Message boxes from any thread, shown on the window thread while the caller
// waits; and the alarm.
#include <QApplication>
#include <QMessageBox>

#include <string>
#include <vector>

#include "pmwin_p.h"

namespace pm {

BOOL bAlarm(HWND, ULONG) {
  // Without an application object there is nothing to beep with, and the call still reports
  // success.
  if (qApp) QApplication::beep();
  return TRUE;
}

// Must run on the window thread, since it creates widgets; bMessageBox sees to that. It returns
// only after the box is closed.
static ULONG runBox(HWND owner, PCSZ text, PCSZ caption, ULONG style) {
  QMessageBox box;
  Win *o = win(owner);
  if (o && o->w) box.setParent(o->w->window(), Qt::Dialog);
  box.setWindowTitle(QString::fromUtf8(caption ? caption : ""));
  box.setText(QString::fromUtf8(text ? text : ""));
  // The style packs two choices: this hex digit picks the icon, the lowest one the set of buttons.
  switch (style & 0xF0) {
  case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
  case MB_ICONEXCLAMATION: box.setIcon(QMessageBox::Warning); break;
  case MB_ICONASTERISK: box.setIcon(QMessageBox::Information); break;
  case MB_ICONHAND: box.setIcon(QMessageBox::Critical); break;
  default: break;
  }
  struct B {
    QMessageBox::StandardButton b;
    ULONG id;
  };
  // Pairs each Qt button with the id the caller expects. The order counts, because the last entry
  // is the answer when the box is closed without a button.
  std::vector<B> bs;
  switch (style & 0x0F) {
  case MB_OKCANCEL: bs = {{QMessageBox::Ok, MBID_OK}, {QMessageBox::Cancel, MBID_CANCEL}}; break;
  case MB_RETRYCANCEL: bs = {{QMessageBox::Retry, MBID_RETRY}, {QMessageBox::Cancel, MBID_CANCEL}}; break;
  case MB_ABORTRETRYIGNORE:
    bs = {{QMessageBox::Abort, MBID_ABORT}, {QMessageBox::Retry, MBID_RETRY}, {QMessageBox::Ignore, MBID_IGNORE}};
    break;
  case MB_YESNO: bs = {{QMessageBox::Yes, MBID_YES}, {QMessageBox::No, MBID_NO}}; break;
  case MB_YESNOCANCEL: bs = {{QMessageBox::Yes, MBID_YES}, {QMessageBox::No, MBID_NO}, {QMessageBox::Cancel, MBID_CANCEL}}; break;
  case MB_CANCEL: bs = {{QMessageBox::Cancel, MBID_CANCEL}}; break;
  // Shown as an Ok button, but answered with MBID_ENTER, so the Qt button alone doesn't determine
  // the id.
  case MB_ENTER: bs = {{QMessageBox::Ok, MBID_ENTER}}; break;
  case MB_ENTERCANCEL: bs = {{QMessageBox::Ok, MBID_ENTER}, {QMessageBox::Cancel, MBID_CANCEL}}; break;
  default: bs = {{QMessageBox::Ok, MBID_OK}}; break;
  }
  QMessageBox::StandardButtons all;
  for (const B &b : bs) all |= b.b;
  box.setStandardButtons(all);
  box.setWindowModality(Qt::ApplicationModal);
  gDispatchDepth++;  // posted messages are dispatched inside the box's loop
  int r = box.exec();
  gDispatchDepth--;
  for (const B &b : bs)
    if (r == b.b) return b.id;
  return bs.size() > 1 ? bs.back().id : bs[0].id;  // closed: the last (cancel-like) button
}

ULONG bMessageBox(HWND, HWND owner, PCSZ text, PCSZ caption, USHORT, ULONG style) {
  ensureApp();
  // Already on the right thread, so the box runs directly.
  if (onWindowThread()) return runBox(owner, text, caption, style);
  std::string t = text ? text : "", c = caption ? caption : "";
  // Remains the answer if the box could not be run.
  ULONG r = MBID_ERROR;
  runOnWindowThread([&] { r = runBox(owner, t.c_str(), c.c_str(), style); });
  return r;
}

}  // namespace pm
