// Text profiles (Prf*). A profile keeps its file's bytes; a write changes
// the line of its own key (or adds one) and writes every other byte back as
// it was, so comments, other sections and damaged lines survive.
//
// How a line reads:
// - Blank lines and lines beginning with '#' or ';' are comments.
// - "[name]" (blanks and control bytes around the line ignored, a comment
//   may follow) starts the section of application "name".
// - A line beginning with '[' that is not such a header ("[]", no closing
//   bracket, control bytes in the name) is a damaged header. The section it
//   began is not known, so the keys below it, up to the next good header,
//   belong to no application; so do keys above every header. A query of an
//   application that does not have the key in a section of its own takes
//   such a key: an application whose one header line is damaged is still
//   found by its keys. Writes never change these lines: they go to the
//   application's own section, which shadows them from then on.
// - "key = value" whose value reads in full gives the key its value; the
//   last one of an application wins. Any other line is damaged: it hides
//   nothing after it, reads as nothing and stays as it is.
#include "pmbase.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

// No profile is this big. A larger file is read up to here and never
// rewritten, so that nothing past the cap is lost; no write makes one.
constexpr size_t kPrfCap = (size_t)16 << 20;
// Symbolic links followed to the file a write replaces.
constexpr int kMaxLinks = 40;
const char kNewFileComment[] = "# VUMEX profile: strings are quoted, other values are bytes in hex.";

enum PrfKind : uint8_t { PRF_HEADER, PRF_ENTRY };

// A good header or a readable entry; every other line is only bytes. The
// offsets fit in 32 bits since a profile stays below the cap.
struct PrfRec {
  uint32_t off, len;          // the line, without "\n" or "\r\n"
  uint32_t nameOff, nameLen;  // a header's application, an entry's key
  int32_t header;             // an entry's good header, -1 when not known
  PrfKind kind;
};

enum PrfState {
  PRF_OK,          // read whole (or missing): writes go to the file
  PRF_UNREADABLE,  // could not be read: defaults, the file is never written
  PRF_TOO_BIG,     // over the cap: read up to it, the file is never written
};

struct Profile {
  std::string path;
  PrfState state = PRF_OK;
  std::string text;
  std::vector<PrfRec> recs;
};

std::mutex gPrfLock;
std::map<HINI, Profile *> gPrf;
HINI gNextIni = 1;
std::set<std::string> gPrfSaid;  // what stderr was told, once per file

bool isBlankOrControl(unsigned char c) { return c <= 0x20 || c == 0x7F; }

bool hasControl(const char *s, size_t n) {
  for (size_t i = 0; i < n; i++)
    if ((unsigned char)s[i] < 0x20 || (unsigned char)s[i] == 0x7F) return true;
  return false;
}

// Blanks and control bytes (a NUL too) at either end read as nothing.
void trim(const std::string &t, size_t *a, size_t *b) {
  while (*a < *b && isBlankOrControl((unsigned char)t[*a])) (*a)++;
  while (*b > *a && isBlankOrControl((unsigned char)t[*b - 1])) (*b)--;
}

int hexVal(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A quoted string with \" \\ \n \t \xHH escapes; false unless it is closed.
bool parseText(const char *v, size_t n, std::string *out) {
  size_t i = 1;
  while (i < n) {
    char c = v[i++];
    if (c == '"') {
      *out += '\0';
      return true;
    }
    if (c != '\\') {
      *out += c;
      continue;
    }
    if (i >= n) return false;
    char d = v[i++];
    if (d == 'n') *out += '\n';
    else if (d == 't') *out += '\t';
    else if (d == 'x' && i + 1 < n && hexVal(v[i]) >= 0 && hexVal(v[i + 1]) >= 0) {
      *out += (char)(hexVal(v[i]) * 16 + hexVal(v[i + 1]));
      i += 2;
    } else *out += d;
  }
  return false;
}

// Bytes as pairs of hex digits separated by blanks.
bool parseHex(const char *v, size_t n, std::string *out) {
  int hi = -1;
  for (size_t i = 0; i < n; i++) {
    char c = v[i];
    if (c == ' ' || c == '\t') {
      if (hi >= 0) return false;
      continue;
    }
    int h = hexVal(c);
    if (h < 0) return false;
    if (hi < 0) hi = h;
    else {
      *out += (char)(hi * 16 + h);
      hi = -1;
    }
  }
  return hi < 0;
}

// The value of the entry line [a, b), already trimmed; false when it does
// not read in full. *text tells a quoted string.
bool parseValue(const std::string &t, size_t eq, size_t b, std::string *bytes, bool *text) {
  size_t va = eq + 1, vb = b;
  trim(t, &va, &vb);
  *text = va < vb && t[va] == '"';
  return *text ? parseText(t.data() + va, vb - va, bytes) : parseHex(t.data() + va, vb - va, bytes);
}

// Finds the good headers and the readable entries of the text.
void classify(Profile *p) {
  const std::string &t = p->text;
  p->recs.clear();
  int32_t header = -1;
  size_t at = 0;
  while (at < t.size()) {
    size_t nl = t.find('\n', at);
    size_t end = nl == std::string::npos ? t.size() : nl;
    size_t off = at, len = end - at;
    if (len && t[end - 1] == '\r') len--;
    at = nl == std::string::npos ? t.size() : nl + 1;
    size_t a = off, b = off + len;
    trim(t, &a, &b);
    if (a == b || t[a] == '#' || t[a] == ';') continue;
    PrfRec r = {(uint32_t)off, (uint32_t)len, 0, 0, -1, PRF_ENTRY};
    if (t[a] == '[') {
      header = -1;
      size_t close = t.find(']', a);
      if (close == std::string::npos || close >= b || close == a + 1) continue;
      size_t ra = close + 1, rb = b;
      trim(t, &ra, &rb);
      if (ra < rb && t[ra] != ';' && t[ra] != '#') continue;
      const char *name = t.data() + a + 1;
      size_t n = close - a - 1;
      if (memchr(name, '[', n) || hasControl(name, n)) continue;
      r.kind = PRF_HEADER;
      r.nameOff = (uint32_t)(a + 1);
      r.nameLen = (uint32_t)n;
      header = (int32_t)p->recs.size();
      r.header = header;
      p->recs.push_back(r);
      continue;
    }
    const void *eqp = memchr(t.data() + a, '=', b - a);
    if (!eqp) continue;
    size_t eq = (size_t)((const char *)eqp - t.data());
    size_t ka = a, kb = eq;
    trim(t, &ka, &kb);
    if (ka == kb || hasControl(t.data() + ka, kb - ka)) continue;
    std::string bytes;
    bool text;
    if (!parseValue(t, eq, b, &bytes, &text)) continue;
    r.nameOff = (uint32_t)ka;
    r.nameLen = (uint32_t)(kb - ka);
    r.header = header;
    p->recs.push_back(r);
  }
}

bool sameName(const Profile *p, const PrfRec &r, const char *name) {
  return strlen(name) == r.nameLen && memcmp(p->text.data() + r.nameOff, name, r.nameLen) == 0;
}

bool ownedBy(const Profile *p, const PrfRec &r, const char *app) {
  return r.header >= 0 && sameName(p, p->recs[(size_t)r.header], app);
}

// The application's own entry of the key, or -1.
long ownEntry(const Profile *p, const char *app, const char *key) {
  for (size_t i = p->recs.size(); i-- > 0;) {
    const PrfRec &r = p->recs[i];
    if (r.kind == PRF_ENTRY && sameName(p, r, key) && ownedBy(p, r, app)) return (long)i;
  }
  return -1;
}

// The entry a query answers from: the application's own, else one of no
// known section.
const PrfRec *findEntry(const Profile *p, PCSZ app, PCSZ key) {
  if (!p || !app || !key) return nullptr;
  long i = ownEntry(p, app, key);
  if (i >= 0) return &p->recs[(size_t)i];
  for (size_t j = p->recs.size(); j-- > 0;) {
    const PrfRec &r = p->recs[j];
    if (r.kind == PRF_ENTRY && r.header < 0 && sameName(p, r, key)) return &r;
  }
  return nullptr;
}

std::string entryValue(const Profile *p, const PrfRec &r) {
  const char *line = p->text.data() + r.off;
  const char *eq = (const char *)memchr(line, '=', r.len);
  std::string bytes;
  bool text;
  parseValue(p->text, (size_t)(eq - p->text.data()), r.off + r.len, &bytes, &text);
  return bytes;
}

std::string formatValue(const std::string &bytes, bool text) {
  std::string out;
  char tmp[8];
  if (text) {
    out += '"';
    size_t n = bytes.size();
    if (n && bytes[n - 1] == 0) n--;
    for (size_t i = 0; i < n; i++) {
      unsigned char c = (unsigned char)bytes[i];
      if (c == '"' || c == '\\') {
        out += '\\';
        out += (char)c;
      } else if (c == '\n') out += "\\n";
      else if (c < 0x20 || c == 0x7F) {
        snprintf(tmp, sizeof tmp, "\\x%02x", c);
        out += tmp;
      } else out += (char)c;
    }
    out += '"';
  } else {
    for (size_t i = 0; i < bytes.size(); i++) {
      snprintf(tmp, sizeof tmp, i ? " %02x" : "%02x", (unsigned char)bytes[i]);
      out += tmp;
    }
  }
  return out;
}

// The line terminator the file uses.
std::string fileEol(const std::string &t) {
  size_t nl = t.find('\n');
  return nl != std::string::npos && nl > 0 && t[nl - 1] == '\r' ? "\r\n" : "\n";
}

// Where the line after a record's line begins (a terminator added to a last
// line that has none).
size_t afterLine(std::string &t, const PrfRec &r, const std::string &eol) {
  size_t at = r.off + r.len;
  if (at < t.size() && t[at] == '\r') at++;
  if (at < t.size() && t[at] == '\n') return at + 1;
  t.insert(at, eol);
  return at + eol.size();
}

// The key's own line changes in place; a new key goes after the last line
// of its application's section, a new section at the end of the file.
void applyWrite(Profile *p, const char *app, const char *key, const std::string *bytes, bool text) {
  std::string &t = p->text;
  std::string eol = fileEol(t);
  if (!bytes) {
    for (long i; (i = ownEntry(p, app, key)) >= 0; classify(p)) {
      const PrfRec &r = p->recs[(size_t)i];
      size_t end = afterLine(t, r, eol);
      t.erase(r.off, end - r.off);
    }
    return;
  }
  std::string line = std::string(key) + " = " + formatValue(*bytes, text);
  long i = ownEntry(p, app, key);
  if (i >= 0) {
    const PrfRec &r = p->recs[(size_t)i];
    t.replace(r.off, r.len, line);
  } else {
    long last = -1;
    for (size_t j = 0; j < p->recs.size(); j++)
      if (ownedBy(p, p->recs[j], app)) last = (long)j;
    if (last >= 0) {
      t.insert(afterLine(t, p->recs[(size_t)last], eol), line + eol);
    } else {
      if (t.empty()) t = kNewFileComment + eol;
      else if (t.back() != '\n') t += eol;
      t += "[" + std::string(app) + "]" + eol + line + eol;
    }
  }
  classify(p);
}

void sayOnce(const std::string &path, const char *kind, const std::string &message) {
  if (!gPrfSaid.insert(std::string(kind) + '\n' + path).second) return;
  fprintf(stderr, "%s: %s\n", program_invocation_short_name, message.c_str());
}

void sayState(const std::string &path, PrfState s, const std::string &why) {
  if (s == PRF_TOO_BIG)
    sayOnce(path, "big", "the profile " + path + " is larger than 16 MB: only its first 16 MB are read, and it is not rewritten");
  else
    sayOnce(path, "read", "cannot read the profile " + path + " (" + why +
                              "): running on the default settings, and it is not rewritten");
}

// Reads the whole file: a missing one is empty. *why says what failed.
PrfState readFile(const std::string &path, std::string *all, std::string *why) {
  all->clear();
  // Not blocking: a FIFO in the profile's place must not hold the program.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) return PRF_OK;
    *why = strerror(errno);
    return PRF_UNREADABLE;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *why = S_ISDIR(st.st_mode) ? strerror(EISDIR) : "not a regular file";
    close(fd);
    return PRF_UNREADABLE;
  }
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *why = strerror(errno);
      close(fd);
      all->clear();
      return PRF_UNREADABLE;
    }
    if (n == 0) break;
    all->append(buf, (size_t)n);
    if (all->size() > kPrfCap) {
      close(fd);
      // Whole lines only: the one the cap cuts is left out.
      size_t nl = all->rfind('\n', kPrfCap - 1);
      all->resize(nl == std::string::npos ? 0 : nl + 1);
      return PRF_TOO_BIG;
    }
  }
  close(fd);
  return PRF_OK;
}

std::string dirOf(const std::string &p) {
  size_t s = p.rfind('/');
  if (s == std::string::npos) return ".";
  return s == 0 ? "/" : p.substr(0, s);
}

// The file a write replaces: the end of a chain of symbolic links, so that
// a link stays a link and its target gets the new contents.
std::string linkTarget(const std::string &path) {
  std::string p = path;
  for (int i = 0; i < kMaxLinks; i++) {
    struct stat st;
    if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    char buf[PATH_MAX];
    ssize_t n = readlink(p.c_str(), buf, sizeof buf - 1);
    if (n <= 0) return p;
    std::string t(buf, (size_t)n);
    p = t[0] == '/' ? t : dirOf(p) + "/" + t;
  }
  return p;
}

bool writeAll(int fd, const std::string &s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t w = write(fd, s.data() + done, s.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (w == 0) errno = EIO;
      return false;
    }
    done += (size_t)w;
  }
  return true;
}

// Replaces the file at once: a new file beside it, synced, renamed over it.
// On failure the old file is as it was and *why says what failed.
bool saveAtomic(const std::string &path, const std::string &content, std::string *why) {
  static std::atomic<unsigned> serial{0};
  std::string target = linkTarget(path);
  struct stat old;
  bool had = stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  std::string tmp;
  int fd = -1;
  for (int tries = 0; fd < 0 && tries < 100; tries++) {
    tmp = target + ".tmp" + std::to_string((long)getpid()) + "-" + std::to_string(serial++);
    fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    *why = strerror(errno);
    return false;
  }
  bool ok = true;
  if (had) {
    // The new file takes the old one's permissions, and its owner where that
    // is allowed (else it stays the writer's).
    if (fchown(fd, old.st_uid, old.st_gid) != 0) {
    }
    ok = fchmod(fd, old.st_mode & 07777) == 0;
  }
  ok = ok && writeAll(fd, content) && fsync(fd) == 0;
  int err = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && rename(tmp.c_str(), target.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    unlink(tmp.c_str());
    *why = strerror(err);
    return false;
  }
  int dfd = open(dirOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return true;
}

// A name that reads back as itself: no control bytes, no blanks around it,
// none of the bytes that would end it.
bool readsBack(const char *name, const char *enders) {
  size_t n = name ? strlen(name) : 0;
  if (n == 0 || hasControl(name, n) || name[0] == ' ' || name[n - 1] == ' ') return false;
  return strpbrk(name, enders) == nullptr;
}

Profile *prfGet(HINI h) {
  auto it = gPrf.find(h);
  return it == gPrf.end() ? nullptr : it->second;
}

BOOL prfWrite(HINI hini, PCSZ app, PCSZ key, const void *data, size_t cb, bool text, bool remove) {
  if (!readsBack(app, "[]") || !readsBack(key, "=") || strchr("[#;", key[0])) return FALSE;
  if (cb > kPrfCap) return FALSE;  // could never be read back
  std::lock_guard<std::mutex> g(gPrfLock);
  Profile *p = prfGet(hini);
  if (!p || p->state != PRF_OK) return FALSE;  // said when it was opened
  // The file as it is now, so that what others wrote since stays as well.
  Profile now;
  now.path = p->path;
  std::string why;
  now.state = readFile(now.path, &now.text, &why);
  if (now.state != PRF_OK) {
    p->state = now.state;
    sayState(p->path, now.state, why);
    return FALSE;
  }
  std::string before = now.text;
  classify(&now);
  std::string bytes((const char *)data, remove ? 0 : cb);
  applyWrite(&now, app, key, remove ? nullptr : &bytes, text);
  if (now.text.size() > kPrfCap) {
    sayOnce(p->path, "write", "the profile " + p->path + " would grow past 16 MB: the value of " + key +
                                  " is not written");
    return FALSE;
  }
  if (now.text != before && !saveAtomic(p->path, now.text, &why)) {
    sayOnce(p->path, "write", "cannot write the profile " + p->path + " (" + why + "): it is left as it was");
    return FALSE;
  }
  p->text = std::move(now.text);
  p->recs = std::move(now.recs);
  return TRUE;
}

}  // namespace

HINI PrfOpenProfile(HAB, PCSZ pszFileName) {
  if (!pszFileName || !*pszFileName) return 0;
  Profile *p = new Profile;
  p->path = pszFileName;
  std::string why;
  p->state = readFile(p->path, &p->text, &why);
  classify(p);
  std::lock_guard<std::mutex> g(gPrfLock);
  if (p->state != PRF_OK) sayState(p->path, p->state, why);
  HINI h = gNextIni++;
  gPrf[h] = p;
  return h;
}

BOOL PrfCloseProfile(HINI hini) {
  std::lock_guard<std::mutex> g(gPrfLock);
  auto it = gPrf.find(hini);
  if (it == gPrf.end()) return FALSE;
  delete it->second;
  gPrf.erase(it);
  return TRUE;
}

ULONG PrfQueryProfileString(HINI hini, PCSZ app, PCSZ key, PCSZ def, void *buf, ULONG cchBuf) {
  if (!buf || cchBuf == 0) return 0;
  std::lock_guard<std::mutex> g(gPrfLock);
  Profile *p = prfGet(hini);
  const PrfRec *e = findEntry(p, app, key);
  std::string v;
  if (e) {
    v = entryValue(p, *e);
    size_t z = v.find('\0');
    if (z != std::string::npos) v.resize(z);
  } else if (def) {
    v = def;
  } else {
    ((char *)buf)[0] = 0;
    return 0;
  }
  size_t n = v.size() < cchBuf - 1 ? v.size() : cchBuf - 1;
  memcpy(buf, v.data(), n);
  ((char *)buf)[n] = 0;
  return (ULONG)n + 1;
}

BOOL PrfQueryProfileData(HINI hini, PCSZ app, PCSZ key, void *buf, ULONG *pcb) {
  if (!pcb) return FALSE;
  std::lock_guard<std::mutex> g(gPrfLock);
  Profile *p = prfGet(hini);
  const PrfRec *e = findEntry(p, app, key);
  if (!e) {
    *pcb = 0;
    return FALSE;
  }
  std::string v = entryValue(p, *e);
  size_t n = v.size() < *pcb ? v.size() : *pcb;
  if (buf && n) memcpy(buf, v.data(), n);
  bool all = n == v.size();
  *pcb = (ULONG)n;
  return all ? TRUE : FALSE;
}

BOOL PrfQueryProfileSize(HINI hini, PCSZ app, PCSZ key, ULONG *pcb) {
  if (!pcb) return FALSE;
  std::lock_guard<std::mutex> g(gPrfLock);
  Profile *p = prfGet(hini);
  const PrfRec *e = findEntry(p, app, key);
  *pcb = e ? (ULONG)entryValue(p, *e).size() : 0;
  return e ? TRUE : FALSE;
}

BOOL PrfWriteProfileString(HINI hini, PCSZ app, PCSZ key, PCSZ text) {
  if (!text) return prfWrite(hini, app, key, nullptr, 0, true, true);
  return prfWrite(hini, app, key, text, strlen(text) + 1, true, false);
}

BOOL PrfWriteProfileData(HINI hini, PCSZ app, PCSZ key, const void *data, ULONG cb) {
  if (!data && cb) return FALSE;
  if (!data) return prfWrite(hini, app, key, nullptr, 0, false, true);
  return prfWrite(hini, app, key, data, cb, false, false);
}
