// Drag and drop on the main window. The desktop offers files as URLs; they
// become drag items with the file rendering mechanism, so the window
// procedure judges them as it always has.
#include "drop.h"

#include <string.h>

#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QObject>
#include <QUrl>
#include <QWidget>
#include <vector>

#include "pmwin_p.h"
#include "slide.h"
#include "vumexwin.h"

// The full name of a file item into out (260 bytes); 0 for other items and
// for names that do not fit, which would name some other file.
static int itemName(const DRAGITEM *item, char *out) {
  if (!strstr(item->rmf, "DRM_OS2FILE")) return 0;
  int n = mysnprintf(out, 260, "%s%s", item->container, item->source);
  return n > 0 && n < 260;
}

int checkDragItem(DRAGINFO *info) {
  if (!info || info->cditem == 0 || !info->items) return 0;
  char name[260];
  if (!itemName(&info->items[0], name)) return 0;
  mystrlcpy(FilenameOpen, name, sizeof FilenameOpen);
  return checkFiletype(FilenameOpen) != FT_NONE;
}

void getDropItem(DRAGINFO *info) {
  SlideCondit = 0;
  slideShow(SLIDE_TICK);
  if (!info || !info->items) return;
  ULONG n = info->cditem;
  char **list = (char **)mymalloc(((size_t)n + 1) * 264);
  if (!list) {
    errorMes(7, nullptr);
    return;
  }
  char *names = (char *)(list + n + 1);
  ULONG accepted = 0;
  for (ULONG i = 0; i < n; i++) {
    char *slot = names + 260 * (size_t)accepted;
    if (itemName(&info->items[i], slot) && checkFiletype(slot) != FT_NONE) list[accepted++] = slot;
    if (info->hwndSource)
      WinSendMsg(info->hwndSource, DM_ENDCONVERSATION, MPFROMLONG(info->items[i].ulItemID),
                 MPFROMLONG(DMFL_TARGETSUCCESSFUL));
  }
  list[accepted] = nullptr;
  if (accepted == 1) {
    mystrlcpy(FilenameOpen, list[0], sizeof FilenameOpen);
    WinSetActiveWindow(HWND_DESKTOP, Hwnd);
    loadfile();
    myfree(list);
  } else if (accepted > 1) {
    myfree(SlideFiles);
    SlideFiles = list;
    WinSetActiveWindow(HWND_DESKTOP, Hwnd);
    slideShow(SLIDE_START);
  } else {
    myfree(list);
  }
}

// ---- the desktop's side -------------------------------------------------------------------
namespace {

// The drag items of a drop's URLs; local files get the file mechanism.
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
      QByteArray dir = fi.absolutePath().toUtf8(), name = fi.fileName().toUtf8();
      mystrlcpy(it.rmf, "<DRM_OS2FILE,DRF_UNKNOWN>", sizeof it.rmf);
      mysnprintf(it.container, sizeof it.container, "%s%s", dir.constData(), dir.endsWith('/') ? "" : "/");
      mystrlcpy(it.source, name.constData(), sizeof it.source);
    } else {
      mystrlcpy(it.rmf, "<DRM_UNKNOWN,DRF_UNKNOWN>", sizeof it.rmf);
      mystrlcpy(it.source, url.toString().toUtf8().constData(), sizeof it.source);
    }
    items.push_back(it);
  }
  return items;
}

class DropFilter : public QObject {
 public:
  DropFilter(HWND client, QObject *parent) : QObject(parent), client_(client) {}
  bool eventFilter(QObject *obj, QEvent *ev) override {
    if (ev->type() == QEvent::DragEnter || ev->type() == QEvent::DragMove) {
      QDragMoveEvent *e = static_cast<QDragMoveEvent *>(ev);
      std::vector<DRAGITEM> items = itemsOf(e->mimeData());
      DRAGINFO info = {0, (ULONG)items.size(), items.data()};
      LONG r = LONGFROMMR(WinSendMsg(client_, DM_DRAGOVER, MPFROMP(&info), MPVOID));
      if ((r & 0xFFFF) == DOR_DROP) {
        e->setDropAction(Qt::CopyAction);
        e->accept();
      } else {
        e->ignore();
      }
      return true;
    }
    if (ev->type() == QEvent::Drop) {
      QDropEvent *e = static_cast<QDropEvent *>(ev);
      std::vector<DRAGITEM> items = itemsOf(e->mimeData());
      DRAGINFO info = {0, (ULONG)items.size(), items.data()};
      WinSendMsg(client_, DM_DROP, MPFROMP(&info), MPVOID);
      e->setDropAction(Qt::CopyAction);
      e->accept();
      return true;
    }
    return QObject::eventFilter(obj, ev);
  }

 private:
  HWND client_;
};

}  // namespace

void dropAttach(HWND client) {
  pm::Win *w = pm::win(client);
  if (!w || !w->w) return;
  w->w->setAcceptDrops(true);
  w->w->installEventFilter(new DropFilter(client, w->w));
}
