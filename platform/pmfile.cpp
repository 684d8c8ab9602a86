/*
 * Lists directories, reports the current directory and finds mounted file systems, with POSIX
 * calls behind the Dos-style interface. A search reads its whole directory in DosFindFirst and
 * keeps the matches under a handle; DosFindNext hands them out one by one until DosFindClose drops
 * them. The drive half filters the mount table and adds a label and a removable flag to each mount
 * it keeps; pmQueryDriveDir then uses that list to tell which mount holds the current directory.
 * Searches and drive sources have a mutex each, while the current directory belongs to the whole
 * process.
 */
#include "pmfile.h"

#include <dirent.h>
#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct Found {
  std::string name;
  ULONG attr;
  int64_t size;
};

// A snapshot of the matches, in the order readdir gave them; files made or deleted later do not
// change it.
struct Search {
  std::vector<Found> found;
  // Index of the entry DosFindNext returns next.
  size_t next = 0;
};

std::mutex gSearchLock;
std::map<HDIR, Search> gSearches;
HDIR gNextDir = 1;

// Folds A to Z only. Bytes of multi-byte characters pass unchanged, so accented letters match only
// in the same case.
int lowerAscii(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

// Length of the UTF-8 sequence that starts at s (1 for stray bytes).
size_t charLen(const char *s) {
  unsigned char c = (unsigned char)*s;
  // The lead byte's high bits give the length: 0xC3 >> 5 is 6, so two bytes.
  size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
  // The terminating zero is no continuation byte, so a sequence cut short ends the loop before
  // anything past the string is read.
  for (size_t i = 1; i < n; i++)
    if (((unsigned char)s[i] & 0xC0) != 0x80) return 1;
  return n;
}

// Iterative wildcard match with one point of return for the last '*'.
bool wildMatch(const char *p, const char *n) {
  const char *starP = nullptr, *starN = nullptr;
  while (*n) {
    if (*p == '*') {
      while (*p == '*') p++;
      // A trailing '*' takes whatever is left of the name.
      if (!*p) return true;
      starP = p;
      starN = n;
      continue;
    }
    if (*p == '?') {
      p++;
      // '?' stands for one character, not one byte, so it skips the whole UTF-8 sequence.
      n += charLen(n);
      continue;
    }
    if (*p && lowerAscii((unsigned char)*p) == lowerAscii((unsigned char)*n)) {
      p++;
      n++;
      continue;
    }
    if (!starP) return false;
    // On a mismatch the last '*' takes one more character and the rest of the pattern is tried
    // again. With "*.pic" and "a.b.PIC" the first '.' fails at 'b', and the retries go on until
    // ".PIC" fits. Earlier stars need no retry.
    starN += charLen(starN);
    n = starN;
    p = starP;
  }
  while (*p == '*') p++;
  return *p == 0;
}

// dir must end in '/', since the name is simply appended.
ULONG entryAttr(const std::string &dir, const char *name, int64_t *size) {
  std::string full = dir + name;
  struct stat st;
  *size = 0;
  // stat follows links, so a link to a directory counts as a directory. A dangling link falls back
  // to lstat and ends up as FILE_SYSTEM.
  if (stat(full.c_str(), &st) != 0 && lstat(full.c_str(), &st) != 0) return FILE_SYSTEM;
  ULONG a = 0;
  if (S_ISDIR(st.st_mode))
    a |= FILE_DIRECTORY;
  else if (S_ISREG(st.st_mode)) {
    a |= FILE_ARCHIVED;
    *size = (int64_t)st.st_size;
  } else
    a |= FILE_SYSTEM;
  // Read-only means that nobody has a write bit, not that this process may not write.
  if (!(st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH))) a |= FILE_READONLY;
  bool dots = !strcmp(name, ".") || !strcmp(name, "..");
  if (name[0] == '.' && !dots) a |= FILE_HIDDEN;
  return a;
}

void fill(FILEFINDBUF3 *buf, ULONG cbBuf, const Found &f) {
  (void)cbBuf;
  buf->oNextEntryOffset = 0;
  buf->attrFile = f.attr;
  buf->cbFile = f.size;
  // Cuts a name that does not fit and still terminates it.
  snprintf(buf->achName, sizeof buf->achName, "%s", f.name.c_str());
}

}  // namespace

BOOL pmMatchPattern(PCSZ pattern, PCSZ name) {
  if (!pattern || !name) return FALSE;
  if (wildMatch(pattern, name)) return TRUE;
  // "NAME.*" also finds NAME itself, as the original file systems did.
  size_t pl = strlen(pattern);
  // For "*.*" and "README" the first match fails for want of a dot; the head "*" then matches.
  if (pl >= 2 && !strcmp(pattern + pl - 2, ".*") && !strchr(name, '.')) {
    std::string head(pattern, pl - 2);
    return wildMatch(head.c_str(), name) ? TRUE : FALSE;
  }
  return FALSE;
}

APIRET DosFindFirst(PCSZ search, HDIR *phdir, ULONG attr, FILEFINDBUF3 *buf, ULONG cbBuf, ULONG *pcFound,
                    ULONG level) {
  if (!search || !phdir || !buf || cbBuf < sizeof(FILEFINDBUF3) || level != FIL_STANDARD)
    return ERROR_INVALID_PARAMETER;
  if (pcFound) *pcFound = 0;
  const char *slash = strrchr(search, '/');
  std::string dir = slash ? std::string(search, (size_t)(slash - search) + 1) : std::string("./");
  std::string pattern = slash ? slash + 1 : search;
  DIR *d = opendir(dir.c_str());
  if (!d) return errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND;
  Search s;
  // The MUST_HAVE_ bits lie eight above the plain ones: 0x1000 becomes 0x10, FILE_DIRECTORY. They
  // only narrow the result, so MUST_HAVE_DIRECTORY without FILE_DIRECTORY finds nothing.
  ULONG must = (attr >> 8) & 0xFF;
  while (struct dirent *e = readdir(d)) {
    int64_t size;
    ULONG a = entryAttr(dir, e->d_name, &size);
    if ((a & FILE_DIRECTORY) && !(attr & FILE_DIRECTORY)) continue;
    if ((a & FILE_HIDDEN) && !(attr & FILE_HIDDEN)) continue;
    if ((a & FILE_SYSTEM) && !(attr & FILE_SYSTEM)) continue;
    if ((must & a) != must) continue;
    if (!pmMatchPattern(pattern.c_str(), e->d_name)) continue;
    s.found.push_back({e->d_name, a, size});
  }
  closedir(d);
  // No handle is made here and *phdir stays untouched, so there is nothing to close.
  if (s.found.empty()) return ERROR_NO_MORE_FILES;
  fill(buf, cbBuf, s.found[0]);
  s.next = 1;
  if (pcFound) *pcFound = 1;
  std::lock_guard<std::mutex> g(gSearchLock);
  HDIR h = gNextDir++;
  // Skips 0 and HDIR_CREATE when the counter wraps, so neither is given out as a handle.
  if (gNextDir == HDIR_CREATE || gNextDir == 0) gNextDir = 1;
  gSearches[h] = std::move(s);
  *phdir = h;
  return NO_ERROR;
}

APIRET DosFindNext(HDIR hdir, FILEFINDBUF3 *buf, ULONG cbBuf, ULONG *pcFound) {
  if (!buf || cbBuf < sizeof(FILEFINDBUF3)) return ERROR_INVALID_PARAMETER;
  if (pcFound) *pcFound = 0;
  // Held through fill, because a DosFindClose on another thread would destroy the entry being
  // copied.
  std::lock_guard<std::mutex> g(gSearchLock);
  auto it = gSearches.find(hdir);
  if (it == gSearches.end()) return ERROR_INVALID_HANDLE;
  Search &s = it->second;
  // The handle stays valid after the last entry; only DosFindClose frees it.
  if (s.next >= s.found.size()) return ERROR_NO_MORE_FILES;
  fill(buf, cbBuf, s.found[s.next++]);
  if (pcFound) *pcFound = 1;
  return NO_ERROR;
}

APIRET DosFindClose(HDIR hdir) {
  std::lock_guard<std::mutex> g(gSearchLock);
  return gSearches.erase(hdir) ? NO_ERROR : ERROR_INVALID_HANDLE;
}

APIRET DosError(ULONG) { return NO_ERROR; }

APIRET DosSetCurrentDir(PCSZ dir) {
  if (!dir || !*dir) return ERROR_PATH_NOT_FOUND;
  // Also moves the base of relative searches in DosFindFirst, for every thread.
  if (chdir(dir) != 0) return errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND;
  return NO_ERROR;
}

APIRET pmQueryCurrentDir(char *buf, ULONG cb) {
  if (!buf || cb == 0) return ERROR_INVALID_PARAMETER;
  char tmp[PATH_MAX];
  if (!getcwd(tmp, sizeof tmp)) return ERROR_PATH_NOT_FOUND;
  // The terminator needs a byte too: "/tmp" takes a cb of at least 5.
  if (strlen(tmp) >= cb) return ERROR_BUFFER_OVERFLOW;
  memcpy(buf, tmp, strlen(tmp) + 1);
  return NO_ERROR;
}

// ---- drives -------------------------------------------------------------------
namespace {

// Guards the three paths below. The helpers read them without locking, so their caller must hold
// it; pmQueryDrives does for its whole scan.
std::mutex gDriveLock;
std::string gMountsFile, gLabelDir, gSysBlockDir;

std::string mountsFile() { return gMountsFile.empty() ? "/proc/self/mounts" : gMountsFile; }
std::string labelDir() { return gLabelDir.empty() ? "/dev/disk/by-label" : gLabelDir; }
std::string sysBlockDir() { return gSysBlockDir.empty() ? "/sys/class/block" : gSysBlockDir; }

// The mount table writes blanks and other bytes as \ooo.
std::string unOctal(const char *s) {
  std::string r;
  for (; *s; s++) {
    // A first digit of at most 3 keeps the value within a byte: "\040" gives 4 * 8 = 32, a blank.
    if (s[0] == '\\' && s[1] >= '0' && s[1] <= '3' && s[2] >= '0' && s[2] <= '7' && s[3] >= '0' && s[3] <= '7') {
      r += (char)((s[1] - '0') * 64 + (s[2] - '0') * 8 + (s[3] - '0'));
      s += 3;
    } else
      r += *s;
  }
  return r;
}

// Label links write unsafe bytes as \xhh.
std::string unHex(const char *s) {
  std::string r;
  for (; *s; s++) {
    if (s[0] == '\\' && s[1] == 'x' && isxdigit((unsigned char)s[2]) && isxdigit((unsigned char)s[3])) {
      char h[3] = {s[2], s[3], 0};
      r += (char)strtol(h, nullptr, 16);
      s += 3;
    } else
      r += *s;
  }
  return r;
}

// Whole components only: "/media2" is not under "/media". dir must have no trailing '/', so the
// root cannot be passed here.
bool underDir(const std::string &path, const char *dir) {
  size_t n = strlen(dir);
  return path.compare(0, n, dir) == 0 && (path.size() == n || path[n] == '/');
}

// File systems that hold no files of the user.
bool virtualFs(const std::string &type, const std::string &mount) {
  static const char *const kinds[] = {
      "proc",       "sysfs",   "devtmpfs", "devpts",    "cgroup",     "cgroup2", "securityfs", "debugfs",
      "tracefs",    "pstore",  "bpf",      "mqueue",    "hugetlbfs",  "configfs", "fusectl",   "binfmt_misc",
      "autofs",     "efivarfs", "nsfs",    "rpc_pipefs", "selinuxfs", "ramfs",   "squashfs",   "fuse.gvfsd-fuse",
      "fuse.portal"};
  for (const char *k : kinds)
    if (type == k) return true;
  if (type == "tmpfs")
    return !(mount == "/tmp" || underDir(mount, "/media") || underDir(mount, "/run/media"));
  return false;
}

bool systemPlace(const std::string &mount) {
  // Must come first, as "/run/media" also lies under "/run", which is refused below.
  if (underDir(mount, "/run/media")) return false;
  return underDir(mount, "/proc") || underDir(mount, "/sys") || underDir(mount, "/dev") || underDir(mount, "/run") ||
         underDir(mount, "/snap");
}

// Falls back to the path as given when it cannot be resolved.
std::string realOf(const std::string &p) {
  char buf[PATH_MAX];
  return realpath(p.c_str(), buf) ? std::string(buf) : p;
}

std::string labelOf(const std::string &device) {
  // Sources such as "tmpfs" are no device paths and have no label.
  if (device.empty() || device[0] != '/') return "";
  std::string dev = realOf(device);
  std::string ld = labelDir();
  DIR *d = opendir(ld.c_str());
  if (!d) return "";
  std::string label;
  while (struct dirent *e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    // Both sides are resolved, so a device named through another link still finds its label.
    if (realOf(ld + "/" + e->d_name) == dev) {
      label = unHex(e->d_name);
      break;
    }
  }
  closedir(d);
  return label;
}

// A missing file reads as false, which lets removableOf go on to the parent disk.
bool readFlag(const std::string &path) {
  FILE *f = fopen(path.c_str(), "r");
  if (!f) return false;
  int c = fgetc(f);
  fclose(f);
  return c == '1';
}

bool removableOf(const std::string &device, const std::string &mount) {
  if (underDir(mount, "/media") || underDir(mount, "/run/media")) return true;
  if (device.empty() || device[0] != '/') return false;
  std::string dev = realOf(device);
  const char *base = strrchr(dev.c_str(), '/');
  if (!base || !base[1]) return false;
  // The resolved node of a partition lies inside its disk's directory, as in ".../sdb/sdb1", so
  // cutting the last component gives the disk.
  std::string node = realOf(sysBlockDir() + "/" + (base + 1));
  if (readFlag(node + "/removable")) return true;
  // A partition: the flag is its disk's.
  size_t cut = node.rfind('/');
  return cut != std::string::npos && readFlag(node.substr(0, cut) + "/removable");
}

}  // namespace

void pmSetDriveSources(PCSZ mounts, PCSZ labels, PCSZ sysBlock) {
  std::lock_guard<std::mutex> g(gDriveLock);
  gMountsFile = mounts ? mounts : "";
  gLabelDir = labels ? labels : "";
  gSysBlockDir = sysBlock ? sysBlock : "";
}

ULONG pmQueryDrives(PMDRIVE *drives, ULONG max) {
  std::lock_guard<std::mutex> g(gDriveLock);
  struct Mnt {
    std::string mount, device;
  };
  std::vector<Mnt> list;
  FILE *f = fopen(mountsFile().c_str(), "r");
  if (f) {
    char line[4096];
    while (fgets(line, sizeof line, f)) {
      char src[1024], mnt[1024], type[256];
      if (sscanf(line, "%1023s %1023s %255s", src, mnt, type) != 3) continue;
      // Decoded only after the split: a decoded blank would have broken the mount point in two.
      std::string m = unOctal(mnt), s = unOctal(src);
      if (m.empty() || m[0] != '/' || m.size() >= CCHMAXPATH) continue;
      if (virtualFs(type, m) || (m != "/" && systemPlace(m))) continue;
      struct stat st;
      if (stat(m.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
      // A later mount on the same point hides the earlier one.
      list.erase(std::remove_if(list.begin(), list.end(), [&](const Mnt &x) { return x.mount == m; }), list.end());
      list.push_back({m, s});
    }
    fclose(f);
  }
  // The root is listed even when the mount table cannot be read.
  if (std::none_of(list.begin(), list.end(), [](const Mnt &x) { return x.mount == "/"; })) list.push_back({"/", ""});
  // Sorted before the cut to max, so a short array still gets "/".
  std::sort(list.begin(), list.end(), [](const Mnt &a, const Mnt &b) {
    if (a.mount == "/" || b.mount == "/") return a.mount == "/" && b.mount != "/";
    return a.mount < b.mount;
  });
  ULONG n = 0;
  for (const Mnt &m : list) {
    if (n >= max || !drives) break;
    PMDRIVE &d = drives[n++];
    memset(&d, 0, sizeof d);
    snprintf(d.mount, sizeof d.mount, "%s", m.mount.c_str());
    snprintf(d.device, sizeof d.device, "%s", m.device.c_str());
    std::string label = labelOf(m.device);
    // Never cut a label inside a character.
    size_t len = label.size();
    if (len >= sizeof d.label) {
      // label[len] is the first byte dropped. If it continues a character, len moves back to that
      // character's lead byte: a two-byte character at 38 and 39 leaves len at 38.
      len = sizeof d.label - 1;
      while (len > 0 && ((unsigned char)label[len] & 0xC0) == 0x80) len--;
    }
    memcpy(d.label, label.data(), len);
    d.label[len] = 0;
    d.removable = removableOf(m.device, m.mount) ? TRUE : FALSE;
  }
  return n;
}

LONG pmDriveOfPath(const PMDRIVE *drives, ULONG count, PCSZ path) {
  if (!drives || !path) return -1;
  LONG best = -1;
  size_t bestLen = 0;
  std::string p = path;
  for (ULONG i = 0; i < count; i++) {
    std::string m = drives[i].mount;
    // The root needs its own test because underDir would look for a second '/' after it. For
    // "/media/usb/a" both "/" and "/media/usb" fit, and the longer wins. A relative path is on no
    // drive.
    bool in = m == "/" ? p[0] == '/' : underDir(p, m.c_str());
    if (in && (best < 0 || m.size() > bestLen)) {
      best = (LONG)i;
      bestLen = m.size();
    }
  }
  return best;
}

APIRET pmQueryDriveDir(PCSZ mount, char *buf, ULONG cb) {
  if (!mount || !buf || cb == 0) return ERROR_INVALID_PARAMETER;
  if (access(mount, R_OK | X_OK) != 0) return ERROR_NOT_READY;
  char cwd[PATH_MAX];
  const char *res = mount;
  if (getcwd(cwd, sizeof cwd)) {
    PMDRIVE drives[PM_MAXDRIVES];
    ULONG n = pmQueryDrives(drives, PM_MAXDRIVES);
    LONG i = pmDriveOfPath(drives, n, cwd);
    // mount must be spelled as in the drive list; otherwise, or when the current directory is on
    // another drive, mount itself is the answer. With the process in a directory on "/media/usb",
    // asking for "/" gives "/".
    if (i >= 0 && !strcmp(drives[i].mount, mount)) res = cwd;
  }
  if (strlen(res) >= cb) return ERROR_BUFFER_OVERFLOW;
  memcpy(buf, res, strlen(res) + 1);
  return NO_ERROR;
}
