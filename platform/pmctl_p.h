// Inside of the controls: the state each keeps in its window record, and
// what the control files share.
#ifndef PMCTL_P_H
#define PMCTL_P_H

#include <QString>

#include <map>
#include <string>
#include <vector>

#include "pmdlg_p.h"

namespace pm {

// A control's state, kept in its window record.
struct Ctl {
  int check = 0;
  LONG limit = 32;
  bool changed = false;
  std::vector<std::string> items;
  std::vector<char> sel;
  std::vector<std::string> arr;  // spin button texts
  LONG lo = 0, hi = 0, val = 0;
  LONG incr = 0, pos = 0;  // slider
  std::map<int, std::string> scale;
  std::map<int, int> ticks;
  HPOINTER image = 0;
  ULONG res = 0;
};

Ctl *ctlOf(HWND h);
QString qs(const std::string &s);
std::string us(const QString &s);
// A text with '~' before its mnemonic, as Qt marks one; without the mark.
QString mnemonic(const std::string &t);
QString plain(const std::string &t);
// Copies a text into the program's buffer of cch bytes; its length.
LONG copyOut(const std::string &s, char *buf, LONG cch);
// A control's record made at creation, forgotten at WM_DESTROY.
Win *attach(Win *w);
void forget(HWND h);

// Each control's widget factory and window procedure, in its own file.
QWidget *makeStatic(Win *w, QWidget *parent, void *ctlData);
MRESULT staticProc(HWND h, ULONG msg, MPARAM mp1, MPARAM mp2);
QWidget *makeEntry(Win *w, QWidget *parent, void *);
MRESULT entryProc(HWND h, ULONG msg, MPARAM mp1, MPARAM mp2);
QWidget *makeButton(Win *w, QWidget *parent, void *ctlData);
MRESULT buttonProc(HWND h, ULONG msg, MPARAM mp1, MPARAM mp2);
QWidget *makeList(Win *w, QWidget *parent, void *);
MRESULT listProc(HWND h, ULONG msg, MPARAM mp1, MPARAM mp2);
QWidget *makeCombo(Win *w, QWidget *parent, void *);
MRESULT comboProc(HWND h, ULONG msg, MPARAM mp1, MPARAM mp2);
QWidget *makeSpin(Win *w, QWidget *parent, void *);
MRESULT spinProc(HWND h, ULONG msg, MPARAM mp1, MPARAM mp2);
QWidget *makeSlider(Win *w, QWidget *parent, void *ctlData);
MRESULT sliderProc(HWND h, ULONG msg, MPARAM mp1, MPARAM mp2);
QWidget *makeMle(Win *w, QWidget *parent, void *);
MRESULT mleProc(HWND h, ULONG msg, MPARAM mp1, MPARAM mp2);

}  // namespace pm

#endif
