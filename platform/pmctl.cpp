// The controls of dialogs: static text and images, group boxes, entry
// fields, buttons, drop-down lists, list boxes, spin buttons, sliders and
// multi-line entry fields, each in a pmctl_*.cpp of its own. Each keeps its
// state in its window record, so that the program's messages give the same
// answers with or without a screen; the Qt widget shows that state and
// reports the user's actions. Here: what they share, and their classes.
#include <string.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "pmctl_p.h"

namespace pm {

int gCtlQuiet = 0;
HMODULE gDlgModule = 0;

namespace {

std::map<HWND, std::vector<HWND>> gChildren;

}  // namespace

Ctl *ctlOf(HWND h) {
  Win *w = win(h);
  return w ? (Ctl *)w->ctl : nullptr;
}

QString qs(const std::string &s) { return QString::fromUtf8(s.c_str()); }
std::string us(const QString &s) { return s.toUtf8().toStdString(); }
QString mnemonic(const std::string &t) {
  QString s = qs(t);
  s.replace("&", "&&");
  s.replace("~", "&");
  return s;
}
QString plain(const std::string &t) {
  QString s = qs(t);
  s.remove('~');
  return s;
}

LONG copyOut(const std::string &s, char *buf, LONG cch) {
  if (!buf || cch <= 0) return 0;
  size_t n = std::min(s.size(), (size_t)cch - 1);
  memcpy(buf, s.data(), n);
  buf[n] = 0;
  return (LONG)n;
}

void forget(HWND h) {
  Win *w = win(h);
  if (!w) return;
  auto it = gChildren.find(w->parent);
  if (it != gChildren.end()) it->second.erase(std::remove(it->second.begin(), it->second.end(), h), it->second.end());
  gChildren.erase(h);
  delete (Ctl *)w->ctl;
  w->ctl = nullptr;
}

Win *attach(Win *w) {
  w->kind = KIND_CONTROL;
  Ctl *c = new Ctl;
  w->ctl = c;
  gChildren[w->parent].push_back(w->h);
  return w;
}

std::vector<HWND> controlsOf(HWND parent) {
  auto it = gChildren.find(parent);
  return it == gChildren.end() ? std::vector<HWND>() : it->second;
}

void notifyOwnerValue(HWND ctl, USHORT code, MPARAM mp2) {
  Win *w = win(ctl);
  if (!w || !w->owner) return;
  dispatch(w->owner, WM_CONTROL, MPFROM2SHORT(w->id, code), mp2);
}

void notifyOwner(HWND ctl, USHORT code) { notifyOwnerValue(ctl, code, MPFROMLONG(ctl)); }

void commandOwner(HWND ctl) {
  Win *w = win(ctl);
  if (!w || !w->owner) return;
  dispatch(w->owner, WM_COMMAND, MPFROM2SHORT(w->id, 0), MPFROM2SHORT(CMDSRC_PUSHBUTTON, TRUE));
}

void registerControls() {
  static bool done = false;
  if (done) return;
  done = true;
  registerBuiltinClass(WC_STATIC, staticProc, makeStatic);
  registerBuiltinClass(WC_ENTRYFIELD, entryProc, makeEntry);
  registerBuiltinClass(WC_BUTTON, buttonProc, makeButton);
  registerBuiltinClass(WC_LISTBOX, listProc, makeList);
  registerBuiltinClass(WC_COMBOBOX, comboProc, makeCombo);
  registerBuiltinClass(WC_SPINBUTTON, spinProc, makeSpin);
  registerBuiltinClass(WC_SLIDER, sliderProc, makeSlider);
  registerBuiltinClass(WC_MLE, mleProc, makeMle);
}

}  // namespace pm
