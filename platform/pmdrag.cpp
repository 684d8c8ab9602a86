// Drag and drop: Qt's drag events on a window that asked for them become
// DM_DRAGOVER and DM_DROP to its procedure, the desktop's file URLs drag
// items with the file rendering mechanism.
#include <stdio.h>
#include <string.h>

#include <QAbstractScrollArea>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>
#include <QWidget>
#include <vector>

#include "pmwin_p.h"

namespace {

const char BridgeName[] = "pmDropBridge";

void copyText(char *to, size_t size, const QByteArray &from) {
  snprintf(to, size, "%s", from.constData());
}

// The drag items of a drag's URLs; local files get the file mechanism.
std::vector<DRAGITEM> itemsOf(const QMimeData *data) {
  std::vector<DRAGITEM> items;
  if (!data || !data->hasUrls()) return items;
  ULONG id = 0;
  for (const QUrl &url : data->urls()) {
    DRAGITEM it;
    memset(&it, 0, sizeof it);
    it.ulItemID = ++id;
    if (url.isLocalFile()) {
      QFileInfo fi(url.toLocalFile());
      QByteArray dir = fi.absolutePath().toUtf8();
      if (!dir.endsWith('/')) dir += '/';
      copyText(it.rmf, sizeof it.rmf, "<DRM_OS2FILE,DRF_UNKNOWN>");
      copyText(it.container, sizeof it.container, dir);
      copyText(it.source, sizeof it.source, fi.fileName().toUtf8());
    } else {
      copyText(it.rmf, sizeof it.rmf, "<DRM_UNKNOWN,DRF_UNKNOWN>");
      copyText(it.source, sizeof it.source, url.toString().toUtf8());
    }
    items.push_back(it);
  }
  return items;
}

// Asks the window about every position of a drag, as the platform asks
// with DM_DRAGOVER. Qt only goes on sending moves to a widget that took the
// drag's entry, so the entry is taken unless the window refuses the whole
// drag, and each move is accepted or not by the window's answer.
class DropBridge : public QObject {
 public:
  DropBridge(HWND h, QObject *parent) : QObject(parent), hwnd_(h) { setObjectName(BridgeName); }

  bool eventFilter(QObject *obj, QEvent *ev) override {
    switch (ev->type()) {
    case QEvent::DragEnter: {
      QDragEnterEvent *e = static_cast<QDragEnterEvent *>(ev);
      answer_ = ask(e->mimeData());
      if (answer_ == DOR_NEVERDROP) {
        e->ignore();
      } else {
        e->setDropAction(answer_ == DOR_DROP ? Qt::CopyAction : Qt::IgnoreAction);
        e->accept();
      }
      return true;
    }
    case QEvent::DragMove: {
      QDragMoveEvent *e = static_cast<QDragMoveEvent *>(ev);
      if (answer_ != DOR_NEVERDROP) answer_ = ask(e->mimeData());
      if (answer_ == DOR_DROP) {
        e->setDropAction(Qt::CopyAction);
        e->accept();
      } else {
        e->ignore();
      }
      return true;
    }
    case QEvent::DragLeave: answer_ = DOR_NODROP; break;
    case QEvent::Drop: {
      QDropEvent *e = static_cast<QDropEvent *>(ev);
      USHORT last = answer_;
      answer_ = DOR_NODROP;
      if (last != DOR_DROP) {
        e->ignore();
        return true;
      }
      std::vector<DRAGITEM> items = itemsOf(e->mimeData());
      DRAGINFO info = {0, (ULONG)items.size(), items.data()};
      WinSendMsg(hwnd_, DM_DROP, MPFROMP(&info), MPVOID);
      e->setDropAction(Qt::CopyAction);
      e->accept();
      return true;
    }
    default: break;
    }
    return QObject::eventFilter(obj, ev);
  }

 private:
  USHORT ask(const QMimeData *data) {
    std::vector<DRAGITEM> items = itemsOf(data);
    DRAGINFO info = {0, (ULONG)items.size(), items.data()};
    return (USHORT)LONGFROMMR(WinSendMsg(hwnd_, DM_DRAGOVER, MPFROMP(&info), MPVOID));
  }

  HWND hwnd_;
  USHORT answer_ = DOR_NODROP;  // the window's last answer in this drag
};

void bridge(HWND h, QWidget *w) {
  if (!w || w->findChild<QObject *>(BridgeName, Qt::FindDirectChildrenOnly)) return;
  w->setAcceptDrops(true);
  w->installEventFilter(new DropBridge(h, w));
}

}  // namespace

PMAPI BOOL pmAcceptDrops(HWND hwnd) {
  BOOL ok = FALSE;
  pm::runOnWindowThread([&] {
    pm::Win *w = pm::win(hwnd);
    if (!w || !w->w) return;
    bridge(hwnd, w->w);
    // A scrolling control gets the drag on the widget that shows its text.
    if (QAbstractScrollArea *area = qobject_cast<QAbstractScrollArea *>(w->w.data())) bridge(hwnd, area->viewport());
    ok = TRUE;
  });
  return ok;
}

PMAPI BOOL pmDragItemFileName(const DRAGITEM *item, char *out, ULONG size) {
  if (!item || !out || size == 0) return FALSE;
  out[0] = 0;
  if (!strstr(item->rmf, "DRM_OS2FILE")) return FALSE;
  int n = snprintf(out, size, "%.*s%.*s", (int)sizeof item->container, item->container, (int)sizeof item->source,
                   item->source);
  if (n <= 0 || (ULONG)n >= size) {
    out[0] = 0;
    return FALSE;
  }
  return TRUE;
}

PMAPI void pmEndDragConversations(const DRAGINFO *info) {
  if (!info || !info->items || !info->hwndSource) return;
  for (ULONG i = 0; i < info->cditem; i++)
    WinSendMsg(info->hwndSource, DM_ENDCONVERSATION, MPFROMLONG(info->items[i].ulItemID),
               MPFROMLONG(DMFL_TARGETSUCCESSFUL));
}
