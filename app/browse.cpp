// The list the viewer steps through and its order.
#include "browse.h"

#include <dirent.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>

#include "vumex.h"

namespace {

struct Entry {
  std::string path;
  std::string second;  // the other half of a split picture shown with it
};

std::vector<Entry> List;
bool Given;           // the command line's list, not a folder's
std::string Dir;      // the folder the list was scanned from
struct stat DirStat;  // its state at that scan
USHORT DirJoin;       // the joining setting the scan folded pairs with
std::string Current;
unsigned long Scans;

bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
unsigned char lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? (unsigned char)(c - 'A' + 'a') : c; }

std::string baseOf(const std::string &path) {
  size_t s = path.rfind('/');
  return s == std::string::npos ? path : path.substr(s + 1);
}

std::string dirOf(const std::string &path) {
  size_t s = path.rfind('/');
  if (s == std::string::npos) return ".";
  return s == 0 ? "/" : path.substr(0, s);
}

// The split picture path belongs to, as the load path finds it: the first
// half and the second; false when it is no half of a pair.
bool pairOf(const std::string &path, std::string *first, std::string *second) {
  if (path.size() >= CCHMAXPATH) return false;
  char name[CCHMAXPATH], other[CCHMAXPATH];
  mystrlcpy(name, path.c_str(), sizeof name);
  // The companion document of the shown picture stays as it is.
  char doc[CCHMAXPATH];
  mystrlcpy(doc, FilenameDoc, sizeof doc);
  ULONG hadDoc = Document;
  int joined = checkConnect(name, other);
  mystrlcpy(FilenameDoc, doc, sizeof FilenameDoc);
  Document = hadDoc;
  if (!joined) return false;
  *first = name;
  *second = other;
  return true;
}

bool sameState(const struct stat &a, const struct stat &b) {
  return a.st_ino == b.st_ino && a.st_dev == b.st_dev && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

std::vector<Entry> scanEntries(const char *dir) {
  std::vector<Entry> out;
  DIR *d = opendir(dir);
  if (!d) return out;
  std::string prefix = dir;
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  std::vector<std::pair<std::string, USHORT>> found;  // path, type
  while (struct dirent *e = readdir(d)) {
    if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
    std::string path = prefix + e->d_name;
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    USHORT type = checkFiletype(path.c_str());
    if (type != FT_NONE) found.push_back({path, type});
  }
  closedir(d);
  std::sort(found.begin(), found.end(), [](const auto &a, const auto &b) {
    return naturalCompare(baseOf(a.first).c_str(), baseOf(b.first).c_str()) < 0;
  });
  std::map<std::string, USHORT> listed(found.begin(), found.end());
  // A second half is left out when its first half is listed and joins
  // with it; the first half stands for the picture.
  std::map<std::string, std::string> secondOf;
  for (const auto &f : found) {
    std::string first, second;
    if (f.second == FT_PIC && pairOf(f.first, &first, &second) && first == f.first) secondOf[first] = second;
  }
  for (const auto &f : found) {
    std::string first, second;
    if (f.second == FT_PIC && pairOf(f.first, &first, &second) && first != f.first && listed.count(first) &&
        secondOf[first] == f.first)
      continue;
    Entry e{f.first, ""};
    auto it = secondOf.find(f.first);
    if (it != secondOf.end() && listed.count(it->second)) e.second = it->second;
    out.push_back(e);
  }
  return out;
}

void scanDir(const std::string &dir) {
  Dir = dir;
  if (stat(dir.c_str(), &DirStat) != 0) memset(&DirStat, 0, sizeof DirStat);
  DirJoin = Join;
  List = scanEntries(dir.c_str());
  Scans++;
}

// A folder whose entries changed since its scan, or a changed joining
// setting, is scanned again.
void refresh(void) {
  if (Given || Dir.empty()) return;
  struct stat st;
  if (stat(Dir.c_str(), &st) != 0) {
    List.clear();
    memset(&DirStat, 0, sizeof DirStat);
    return;
  }
  if (!sameState(st, DirStat) || DirJoin != Join) scanDir(Dir);
}

long find(const std::string &path) {
  for (size_t i = 0; i < List.size(); i++)
    if (List[i].path == path || (!List[i].second.empty() && List[i].second == path)) return (long)i;
  return -1;
}

}  // namespace

int naturalCompare(const char *a, const char *b) {
  const unsigned char *p = (const unsigned char *)a, *q = (const unsigned char *)b;
  int tie = 0;  // the first difference that case or leading zeros hide
  while (*p && *q) {
    if (isDigit(*p) && isDigit(*q)) {
      const unsigned char *ps = p, *qs = q;
      while (*ps == '0') ps++;
      while (*qs == '0') qs++;
      const unsigned char *pe = ps, *qe = qs;
      while (isDigit(*pe)) pe++;
      while (isDigit(*qe)) qe++;
      size_t lp = (size_t)(pe - ps), lq = (size_t)(qe - qs);
      if (lp != lq) return lp < lq ? -1 : 1;
      int c = memcmp(ps, qs, lp);
      if (c) return c < 0 ? -1 : 1;
      if (!tie && ps - p != qs - q) tie = ps - p < qs - q ? -1 : 1;
      p = pe;
      q = qe;
      continue;
    }
    unsigned char cp = lower(*p), cq = lower(*q);
    if (cp != cq) return cp < cq ? -1 : 1;
    if (!tie && *p != *q) tie = *p < *q ? -1 : 1;
    p++;
    q++;
  }
  if (*p || *q) return *p ? 1 : -1;
  return tie;
}

std::vector<std::string> browseScan(const char *dir) {
  std::vector<std::string> out;
  for (const Entry &e : scanEntries(dir)) out.push_back(e.path);
  return out;
}

void browseSetFiles(const std::vector<std::string> &paths) {
  browseReset();
  for (const std::string &p : paths) {
    bool dup = false;
    for (const Entry &e : List) dup = dup || e.path == p;
    if (!dup && checkFiletype(p.c_str()) != FT_NONE) List.push_back({p, ""});
  }
  Given = !List.empty();
}

void browseSetCurrent(const char *path) {
  Current = path ? path : "";
  if (Current.empty()) return;
  if (Given && find(Current) >= 0) return;
  Given = false;
  std::string dir = dirOf(Current);
  if (dir != Dir) scanDir(dir);
  else refresh();
}

void browseReset(void) {
  List.clear();
  Given = false;
  Dir.clear();
  Current.clear();
}

int browsePosition(int *index, int *count) {
  *index = *count = 0;
  if (Current.empty()) return 0;
  refresh();
  long i = find(Current);
  if (i < 0) return 0;
  *index = (int)i + 1;
  *count = (int)List.size();
  return 1;
}

std::string browseStep(BrowseStep step) {
  if (Current.empty()) return "";
  refresh();
  long n = (long)List.size();
  if (n == 0) return "";
  long i = find(Current), to = -1;
  if (i >= 0) {
    switch (step) {
    case BROWSE_NEXT: to = i + 1; break;
    case BROWSE_PREV: to = i - 1; break;
    case BROWSE_FIRST: to = 0; break;
    case BROWSE_LAST: to = n - 1; break;
    }
    if (to == i || to < 0 || to >= n) return "";
  } else {
    // The current picture left the list: the neighbours by name.
    std::string base = baseOf(Current);
    auto after = [&](long k) { return naturalCompare(baseOf(List[k].path).c_str(), base.c_str()) > 0; };
    switch (step) {
    case BROWSE_NEXT:
      for (long k = 0; k < n && to < 0; k++)
        if (after(k)) to = k;
      break;
    case BROWSE_PREV:
      for (long k = n - 1; k >= 0 && to < 0; k--)
        if (!after(k)) to = k;
      break;
    case BROWSE_FIRST: to = 0; break;
    case BROWSE_LAST: to = n - 1; break;
    }
    if (to < 0) return "";
  }
  Current = List[to].path;
  return Current;
}

unsigned long browseScans(void) { return Scans; }

std::vector<std::string> RecentFiles;

void recentRemove(const char *path) {
  RecentFiles.erase(std::remove(RecentFiles.begin(), RecentFiles.end(), std::string(path)), RecentFiles.end());
}

void recentAdd(const char *path) {
  if (!path || !*path) return;
  recentRemove(path);
  RecentFiles.insert(RecentFiles.begin(), path);
  if (RecentFiles.size() > RECENT_MAX) RecentFiles.resize(RECENT_MAX);
}
