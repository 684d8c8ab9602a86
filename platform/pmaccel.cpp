// Accelerator tables: a module's keys become shortcuts of a frame that post
// WM_COMMAND to it.
#include <QKeySequence>
#include <QShortcut>

#include <map>
#include <vector>

#include "pmwin_p.h"

using namespace pm;

// Turns one table entry into a Qt key sequence. An entry with no Qt counterpart leaves key at 0
// and yields an empty sequence, which WinSetAccelTable skips.
static QKeySequence accelKey(const PmAccelRes &a) {
  int mods = 0;
  if (a.fs & AF_CONTROL) mods |= Qt::CTRL;
  if (a.fs & AF_SHIFT) mods |= Qt::SHIFT;
  if (a.fs & AF_ALT) mods |= Qt::ALT;
  int key = 0;
  if (a.fs & AF_VIRTUALKEY) {
    switch (a.key) {
    case VK_PAGEUP: key = Qt::Key_PageUp; break;
    case VK_PAGEDOWN: key = Qt::Key_PageDown; break;
    case VK_END: key = Qt::Key_End; break;
    case VK_HOME: key = Qt::Key_Home; break;
    case VK_LEFT: key = Qt::Key_Left; break;
    case VK_UP: key = Qt::Key_Up; break;
    case VK_RIGHT: key = Qt::Key_Right; break;
    case VK_DOWN: key = Qt::Key_Down; break;
    case VK_INSERT: key = Qt::Key_Insert; break;
    case VK_DELETE: key = Qt::Key_Delete; break;
    case VK_SPACE: key = Qt::Key_Space; break;
    case VK_ESC: key = Qt::Key_Escape; break;
    case VK_ENTER: key = Qt::Key_Enter; break;
    case VK_NEWLINE: key = Qt::Key_Return; break;
    case VK_TAB: key = Qt::Key_Tab; break;
    case VK_BACKSPACE: key = Qt::Key_Backspace; break;
    default:
      // Both ranges run in step, so VK_F1 + 4 becomes Qt::Key_F5. Codes past the 24th function key
      // stay 0.
      if (a.key >= VK_F1 && a.key < VK_F1 + 24) key = Qt::Key_F1 + (a.key - VK_F1);
      break;
    }
  } else {
    USHORT c = a.key;
    // Qt's letter codes are the capitals' ASCII values, so 'a' (0x61) must become 0x41, which is
    // Qt::Key_A.
    if (c >= 'a' && c <= 'z') c = (USHORT)(c - 'a' + 'A');
    key = c == ' ' ? (int)Qt::Key_Space : (int)c;
  }
  if (!key) return QKeySequence();
  return QKeySequence(key | mods);
}

// A handle stands for a module and a table id, not for a table pointer. The table is looked up
// again at each use, so one whose module has been freed is not found.
static std::map<HACCEL, std::pair<HMODULE, ULONG>> gAccels;
static ULONG gNextAccel = 0x40000;

PMAPI HACCEL WinLoadAccelTable(HAB, HMODULE hmod, ULONG id) {
  if (!pmFindAccel(hmod, id)) return 0;
  HACCEL h = gNextAccel++;
  gAccels[h] = {hmod, id};
  return h;
}

// Replaces the frame's shortcuts. Handle 0 just removes them and succeeds; an unknown handle
// removes them too but returns FALSE.
PMAPI BOOL WinSetAccelTable(HAB, HACCEL haccel, HWND frame) {
  BOOL ok = FALSE;
  runOnWindowThread([&] {
    Win *f = win(frame);
    if (!f || !f->w) return;
    for (QShortcut *s : f->shortcuts) delete s;
    f->shortcuts.clear();
    f->accel = haccel;
    auto it = gAccels.find(haccel);
    if (it == gAccels.end()) {
      ok = haccel == 0;
      return;
    }
    const PmAccelTableRes *t = pmFindAccel(it->second.first, it->second.second);
    if (!t) return;
    std::vector<QKeySequence> made;
    for (size_t i = 0; i < t->count; i++) {
      QKeySequence k = accelKey(t->entries[i]);
      if (k.isEmpty()) continue;
      bool dup = false;
      // Qt reports two equal shortcuts in one window as ambiguous and activates neither, so the
      // first entry for a key wins.
      for (auto &m : made) dup = dup || m == k;  // "A" and "a" are one key here
      if (dup) continue;
      made.push_back(k);
      USHORT cmd = t->entries[i].cmd;
      QShortcut *s = new QShortcut(k, f->w);
      s->setContext(Qt::WindowShortcut);
      // The frame handle and command are captured by value, because the lambda outlives this loop.
      QObject::connect(s, &QShortcut::activated, [frame, cmd] {
        WinPostMsg(frame, WM_COMMAND, MPFROM2SHORT(cmd, 0), MPFROM2SHORT(CMDSRC_ACCELERATOR, FALSE));
      });
      f->shortcuts.push_back(s);
    }
    ok = TRUE;
  });
  return ok;
}

// Posts the command of the first entry whose flags and key equal the arguments exactly. Unlike
// accelKey it does not fold case, so 'a' does not find an entry for 'A'.
PMAPI BOOL pmPressAccelerator(HWND frame, USHORT fs, USHORT key) {
  Win *f = win(frame);
  if (!f) return FALSE;
  auto it = gAccels.find(f->accel);
  if (it == gAccels.end()) return FALSE;
  const PmAccelTableRes *t = pmFindAccel(it->second.first, it->second.second);
  if (!t) return FALSE;
  for (size_t i = 0; i < t->count; i++)
    if (t->entries[i].fs == fs && t->entries[i].key == key)
      return WinPostMsg(frame, WM_COMMAND, MPFROM2SHORT(t->entries[i].cmd, 0),
                        MPFROM2SHORT(CMDSRC_ACCELERATOR, FALSE));
  return FALSE;
}
