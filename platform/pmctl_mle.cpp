// Multi-line entry fields.
#include <QApplication>
#include <QClipboard>
#include <QPlainTextEdit>
#include <QTextCursor>

#include <string.h>

#include <algorithm>

#include "pmctl_p.h"

namespace pm {

// Lets a plain text widget hold a multi-line field and copies its content into the window record
// after each change. The copy is made even while gCtlQuiet is raised; only MLN_CHANGE is held back
// then, so text set by the program stays silent. The window procedure works on the widget directly
// and answers 0 without one.
QWidget *makeMle(Win *w, QWidget *parent, void *) {
  attach(w);
  QPlainTextEdit *e = new QPlainTextEdit(parent);
  e->setReadOnly((w->style & MLS_READONLY) != 0);
  e->setLineWrapMode((w->style & MLS_WORDWRAP) ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
  // Set before the handler is connected, so the first text brings no MLN_CHANGE.
  e->setPlainText(qs(w->text));
  HWND h = w->h;
  QObject::connect(e, &QPlainTextEdit::textChanged, [h] {
    Win *x = win(h);
    if (!x || !x->w) return;
    x->text = us(((QPlainTextEdit *)(QWidget *)x->w)->toPlainText());
    if (!gCtlQuiet) notifyOwner(h, MLN_CHANGE);
  });
  w->textSet = [](HWND h) {
    Win *x = win(h);
    if (!x || !x->w) return;
    gCtlQuiet++;
    ((QPlainTextEdit *)(QWidget *)x->w)->setPlainText(qs(x->text));
    gCtlQuiet--;
  };
  return e;
}

MRESULT mleProc(HWND h, ULONG msg, MPARAM mp1, MPARAM mp2) {
  Win *w = win(h);
  if (msg == WM_DESTROY) {
    forget(h);
    return 0;
  }
  if (!w || !w->w) return 0;
  QPlainTextEdit *e = (QPlainTextEdit *)(QWidget *)w->w;
  switch (msg) {
  case MLM_SETTEXTLIMIT: return (MRESULT)TRUE;
  case MLM_SETREADONLY: {
    bool old = e->isReadOnly();
    e->setReadOnly(SHORT1FROMMP(mp1) != 0);
    return (MRESULT)(intptr_t)old;
  }
  case MLM_QUERYTEXTLENGTH: return MRFROMLONG((LONG)w->text.size());
  case MLM_INSERT:
    // The text replaces a selection if there is one, and the textChanged handler then updates the
    // record and notifies the owner. The answer counts UTF-8 bytes, so one "é" gives 2.
    e->textCursor().insertText(qs(mp1 ? (const char *)mp1 : ""));
    return MRFROMLONG(mp1 ? (LONG)strlen((const char *)mp1) : 0);
  case MLM_SETSEL: {
    // Lengths are counted in bytes, positions in characters: past the end is the end.
    QTextCursor cur = e->textCursor();
    // characterCount includes the final paragraph mark: "abc" counts 4, so the last valid position
    // is 3.
    int end = e->document()->characterCount() - 1;
    cur.setPosition(std::clamp((int)LONGFROMMP(mp1), 0, end));
    // KeepAnchor leaves the first position as the anchor and moves only the cursor. The cursor is
    // a copy, so nothing shows until setTextCursor.
    cur.setPosition(std::clamp((int)LONGFROMMP(mp2), 0, end), QTextCursor::KeepAnchor);
    e->setTextCursor(cur);
    return (MRESULT)TRUE;
  }
  case MLM_COPY: {
    QString t = e->textCursor().selectedText();
    // Qt separates lines in a selected text with U+2029, which other programs would not take for a
    // line break.
    t.replace(QChar(0x2029), '\n');
    // An empty selection leaves the clipboard as it was.
    if (!t.isEmpty()) QApplication::clipboard()->setText(t);
    return MRFROMLONG(t.size());
  }
  case MLM_QUERYBACKCOLOR: {
    QColor b = e->palette().color(QPalette::Base);
    // Red is in the third byte, green in the second, blue in the lowest: 255, 128, 0 gives
    // 0xFF8000.
    return MRFROMLONG((b.red() << 16) | (b.green() << 8) | b.blue());
  }
  case MLM_SETBACKCOLOR: {
    ULONG rgb = (ULONG)LONGFROMMP(mp1);
    QPalette p = e->palette();
    QColor old = p.color(QPalette::Base);
    p.setColor(QPalette::Base, QColor((rgb >> 16) & 255, (rgb >> 8) & 255, rgb & 255));
    e->setPalette(p);
    // The old colour is returned in the form that the message accepts, so a program can put it
    // back.
    return MRFROMLONG((old.red() << 16) | (old.green() << 8) | old.blue());
  }
  default: return WinDefWindowProc(h, msg, mp1, mp2);
  }
}

}  // namespace pm
