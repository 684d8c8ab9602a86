// Batch conversion. Each input is converted by this same program in its
// two-argument form, in a process of its own (the image state is one per
// process), a bounded number at a time: a picture that fails, crashes its
// conversion or gets it killed is a failure of that file alone. Messages
// of the conversions come through a pipe each, for the summary.
//
// An output that does not exist yet is written inside a private folder of
// the output folder and moved to its name only if nothing has taken that
// name meanwhile, so that no file is replaced without --force. With
// --force an existing output is written in place by the safe write, as
// the two-argument form writes it.
#include "batch.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

extern char **environ;

namespace {

const char SelfExe[] = "/proc/self/exe";
const char WorkDirName[] = "/.vumexconv-XXXXXX";
const size_t MessageMax = 4096;  // bytes of a conversion's messages kept
const size_t ReasonMax = 400;    // bytes of one reason in the summary
const size_t ReadBlock = 4096;
const int UsageStatus = 2;       // the converter's usage error: its first line says why
const int DefaultColumns = 80;
const int MinBarColumns = 50;    // narrower terminals get no bar, only the counts
const int BarCells = 20;
const double RedrawSeconds = 0.1;  // a terminal gets at most ten lines a second
const mode_t DirMode = 0777;       // narrowed by the umask

// The captions the converter's messages begin with: its message boxes'
// and its usage errors'.
const char *const MessagePrefixes[] = {"Vumex: ", "vumexconv: "};

struct Extension {
  const char *format, *ext;
};
const Extension Extensions[] = {
    {"bmp", ".bmp"}, {"rle8", ".bmp"}, {"raw", ".ppm"}, {"ppm", ".ppm"}, {"png", ".png"}, {"raw-png", ".png"},
};

const int StopSignals[] = {SIGINT, SIGTERM, SIGHUP};

enum State { Waiting, Refused, Converted, Failed, NotConverted };

struct Item {
  const char *input = nullptr;
  std::string output;   // in the output folder
  std::string written;  // where its conversion writes: output, or in the work folder
  State state = Waiting;
  std::string reason;   // why it failed; a converted file's warnings
};

struct Running {
  size_t item;
  pid_t pid;
  int fd;  // the conversion's stdout and stderr
  std::string said;
};

volatile sig_atomic_t StopSignal = 0;

void onStop(int sig) { StopSignal = sig; }

double seconds() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

std::string errorText(int err) { return strerror(err); }

// ---- text for the terminal ------------------------------------------------

// One character of UTF-8 text: its bytes and the columns it takes.
struct Glyph {
  std::string bytes;
  int columns;
};

// East Asian wide characters take two columns; counting too many only
// shortens a name on the bar.
int columnsOf(uint32_t c) {
  if ((c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
      (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
      (c >= 0xFFE0 && c <= 0xFFE6) || c >= 0x1F300)
    return 2;
  return 1;
}

// The text as characters a terminal shows as they are: control characters
// (a name may hold escapes or line breaks) and bytes that are not UTF-8 (a
// name from an old archive may be in Shift_JIS) are written as \xNN.
std::vector<Glyph> glyphs(const std::string &s) {
  std::vector<Glyph> out;
  size_t i = 0;
  while (i < s.size()) {
    unsigned char b = (unsigned char)s[i];
    size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    uint32_t c = len == 1 ? b : len == 2 ? (b & 0x1Fu) : len == 3 ? (b & 0x0Fu) : (b & 0x07u);
    bool ok = len > 0 && i + len <= s.size();
    for (size_t k = 1; ok && k < len; k++) {
      unsigned char t = (unsigned char)s[i + k];
      ok = (t & 0xC0) == 0x80;
      c = c << 6 | (t & 0x3Fu);
    }
    static const uint32_t Least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (ok) ok = c >= Least[len] && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
    if (ok) ok = c >= 0x20 && !(c >= 0x7F && c < 0xA0);
    if (ok) {
      out.push_back({s.substr(i, len), columnsOf(c)});
      i += len;
    } else {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02x", b);
      out.push_back({hex, (int)strlen(hex)});
      i++;
    }
  }
  return out;
}

std::string printable(const std::string &s) {
  std::string out;
  for (const Glyph &g : glyphs(s)) out += g.bytes;
  return out;
}

// At most maxColumns columns of the text: its end, which names the file,
// after "..." where it was cut.
std::string fitted(const std::string &s, int maxColumns) {
  std::vector<Glyph> g = glyphs(s);
  int total = 0;
  for (const Glyph &x : g) total += x.columns;
  if (total <= maxColumns) return printable(s);
  static const char Cut[] = "...";
  int room = maxColumns - (int)(sizeof Cut - 1);
  if (room < 0) return "";
  size_t from = g.size();
  while (from > 0 && g[from - 1].columns <= room) room -= g[--from].columns;
  std::string out = Cut;
  for (size_t i = from; i < g.size(); i++) out += g[i].bytes;
  return out;
}

// At most maxBytes bytes, cut between characters.
std::string bounded(const std::string &s, size_t maxBytes) {
  if (s.size() <= maxBytes) return s;
  size_t n = maxBytes;
  while (n > 0 && ((unsigned char)s[n] & 0xC0) == 0x80) n--;
  return s.substr(0, n) + "...";
}

// A conversion's messages on one line, without their captions: the lines
// of one message joined by spaces, messages by "; ". A usage error is
// followed by the usage text; its first line says it.
std::string oneLine(const std::string &said, bool firstLineOnly) {
  std::string out;
  size_t at = 0;
  while (at < said.size()) {
    size_t end = said.find('\n', at);
    if (end == std::string::npos) end = said.size();
    std::string line = said.substr(at, end - at);
    at = end + 1;
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '\t')) line.pop_back();
    if (line.empty()) continue;
    bool starts = false;
    for (const char *p : MessagePrefixes)
      if (line.compare(0, strlen(p), p) == 0) {
        line.erase(0, strlen(p));
        starts = true;
        break;
      }
    if (!out.empty()) out += starts ? "; " : " ";
    out += line;
    if (firstLineOnly) break;
  }
  return bounded(printable(out), ReasonMax);
}

// ---- progress -------------------------------------------------------------

struct Progress {
  bool shown = false;  // on a terminal
  size_t total = 0, done = 0, failed = 0;
  size_t ended = 0;  // conversions ended, which give the rate
  std::string current;
  double start = 0, drawn = 0;
  bool stale = false;  // changed since drawn
};

int terminalColumns() {
  struct winsize ws;
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return DefaultColumns;
}

void writeAll(const std::string &s) {
  size_t at = 0;
  while (at < s.size()) {
    ssize_t n = write(STDERR_FILENO, s.data() + at, s.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    at += (size_t)n;
  }
}

// "  12/40 [#####...............]  3.4 files/s, 1 failed  NAME" on one
// line, redrawn in place.
void drawProgress(Progress &p, bool force) {
  if (!p.shown || !p.stale) return;
  double now = seconds();
  if (!force && now - p.drawn < RedrawSeconds) return;
  int columns = terminalColumns() - 1;  // the last column would wrap on some terminals
  char head[128];
  int n = snprintf(head, sizeof head, "%zu/%zu ", p.done, p.total);
  std::string line(head, n > 0 ? (size_t)n : 0);
  if (columns >= MinBarColumns) {
    int cells = p.total ? (int)(p.done * BarCells / p.total) : BarCells;
    line += "[" + std::string((size_t)cells, '#') + std::string((size_t)(BarCells - cells), '.') + "] ";
  }
  double elapsed = now - p.start;
  if (p.ended > 0 && elapsed > 0) n = snprintf(head, sizeof head, "%.1f files/s", (double)p.ended / elapsed);
  else n = snprintf(head, sizeof head, "- files/s");
  line.append(head, n > 0 ? (size_t)n : 0);
  if (p.failed) {
    n = snprintf(head, sizeof head, ", %zu failed", p.failed);
    line.append(head, n > 0 ? (size_t)n : 0);
  }
  line += "  ";
  int room = columns - (int)line.size();
  if (room > 0) line += fitted(p.current, room);
  writeAll("\r" + line + "\033[K");
  p.drawn = now;
  p.stale = false;
}

// ---- the output folder ----------------------------------------------------

// The output's name: the input's last part with its extension (if any)
// replaced by the format's. Empty for a name that gives none.
std::string outputName(const char *input, const char *ext) {
  const char *base = strrchr(input, '/');
  base = base ? base + 1 : input;
  if (!strcmp(base, ".") || !strcmp(base, "..")) return "";
  size_t n = strlen(base);
  const char *dot = strrchr(base, '.');
  if (dot && dot != base) n = (size_t)(dot - base);
  if (n == 0) return "";
  return std::string(base, n) + ext;
}

const char *extensionOf(const char *format) {
  for (const Extension &e : Extensions)
    if (!strcmp(format, e.format)) return e.ext;
  return Extensions[0].ext;
}

std::string joinPath(const char *dir, const std::string &name) {
  std::string d = dir;
  if (d.empty() || d.back() != '/') d += '/';
  return d + name;
}

// Moves from to to unless something is there; some file systems know no
// such rename, and some not even hard links.
int moveNoReplace(const char *from, const char *to) {
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 1;
  if (errno != EINVAL && errno != ENOSYS) return 0;
  if (link(from, to) == 0) {
    unlink(from);
    return 1;
  }
  if (errno == EEXIST) return 0;
  struct stat st;
  if (lstat(to, &st) == 0) {
    errno = EEXIST;
    return 0;
  }
  return rename(from, to) == 0;
}

// The work folder with what a killed conversion may have left in it.
void removeWorkDir(const std::string &dir) {
  if (dir.empty()) return;
  if (DIR *d = opendir(dir.c_str())) {
    int fd = dirfd(d);
    while (struct dirent *e = readdir(d))
      if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) unlinkat(fd, e->d_name, 0);
    closedir(d);
  }
  rmdir(dir.c_str());
}

int cpuCount() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? (int)n : 1;
}

// A name that begins with '-' would be read as an option.
std::string asOperand(const std::string &path) { return path[0] == '-' ? "./" + path : path; }

// ---- the conversions ------------------------------------------------------

struct Spawner {
  const BatchJob *job;
  const char *exe;   // null: job->program through PATH
  sigset_t mask;     // the signal mask the batch was started with
  bool pipeWasIgnored;
};

// Starts the conversion of one item; false (and its reason set) when it
// cannot be started.
bool start(const Spawner &sp, Item &it, Running &r) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) {
    it.reason = "cannot start its conversion: " + errorText(errno);
    return false;
  }
  std::string in = asOperand(it.input), out = asOperand(it.written);
  std::vector<char *> argv;
  argv.push_back((char *)sp.job->program);
  for (const char *o : sp.job->options) argv.push_back((char *)o);
  argv.push_back((char *)in.c_str());
  argv.push_back((char *)out.c_str());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawnattr_t at;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, p[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&fa, p[1], STDERR_FILENO);
  posix_spawnattr_init(&at);
  sigset_t def;
  sigemptyset(&def);
  if (!sp.pipeWasIgnored) sigaddset(&def, SIGPIPE);
  posix_spawnattr_setsigdefault(&at, &def);
  posix_spawnattr_setsigmask(&at, &sp.mask);
  posix_spawnattr_setflags(&at, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  int rc = sp.exe ? posix_spawn(&pid, sp.exe, &fa, &at, argv.data(), environ)
                  : posix_spawnp(&pid, sp.job->program, &fa, &at, argv.data(), environ);
  posix_spawnattr_destroy(&at);
  posix_spawn_file_actions_destroy(&fa);
  close(p[1]);
  if (rc != 0) {
    close(p[0]);
    it.reason = "cannot start its conversion: " + errorText(rc);
    return false;
  }
  r.pid = pid;
  r.fd = p[0];
  r.said.clear();
  return true;
}

// Reads what the conversion says; false at its end.
bool drain(Running &r) {
  char buf[ReadBlock];
  ssize_t n = read(r.fd, buf, sizeof buf);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (n <= 0) return false;
  size_t keep = MessageMax > r.said.size() ? MessageMax - r.said.size() : 0;
  r.said.append(buf, (size_t)n < keep ? (size_t)n : keep);
  return true;
}

// Returns true when the item's output was moved into place.
bool finish(Item &it, Running &r, int status, bool stopping) {
  bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  bool inWorkDir = it.written != it.output;
  std::string said = oneLine(r.said, WIFEXITED(status) && WEXITSTATUS(status) == UsageStatus);
  if (ok) {
    if (inWorkDir && !moveNoReplace(it.written.c_str(), it.output.c_str())) {
      int err = errno;
      unlink(it.written.c_str());
      it.state = Failed;
      it.reason = err == EEXIST ? printable(it.output) + " appeared meanwhile; it was left as it is"
                                : "cannot be put in place: " + errorText(err);
      return false;
    }
    it.state = Converted;
    it.reason = said;
    return inWorkDir;
  }
  if (inWorkDir) unlink(it.written.c_str());
  if (stopping && WIFSIGNALED(status)) {
    it.state = NotConverted;
    return false;
  }
  it.state = Failed;
  it.reason = said;
  char how[128];
  how[0] = 0;
  if (WIFSIGNALED(status)) {
    const char *name = strsignal(WTERMSIG(status));
    snprintf(how, sizeof how, "killed by signal %d (%s)", WTERMSIG(status), name ? name : "?");
  } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 1 || said.empty()) {
    snprintf(how, sizeof how, "exit status %d", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  }
  if (how[0]) it.reason += (it.reason.empty() ? "" : "; ") + std::string(how);
  return false;
}

// The names the outputs were moved to, on the disk as their contents are.
void syncFolder(const char *dir) {
  int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// Plans every item: its output's name, and whether it may have it.
void plan(const BatchJob &job, std::vector<Item> &items, std::string &workDir) {
  const char *ext = extensionOf(job.format);
  std::map<std::string, size_t> taken;
  bool needWork = false;
  for (size_t i = 0; i < job.inputs.size(); i++) {
    Item &it = items[i];
    it.input = job.inputs[i];
    std::string name = outputName(it.input, ext);
    if (name.empty()) {
      it.state = Refused;
      it.reason = "no file name to name its output after";
      continue;
    }
    it.output = joinPath(job.outDir, name);
    auto seen = taken.find(name);
    if (seen != taken.end()) {
      it.state = Refused;
      it.reason = printable(it.output) + " is already the output of " + printable(items[seen->second].input);
      continue;
    }
    taken[name] = i;
    struct stat st;
    if (lstat(it.output.c_str(), &st) == 0) {
      if (!job.force) {
        it.state = Refused;
        it.reason = printable(it.output) + " exists (--force would replace it)";
        continue;
      }
      it.written = it.output;
    } else {
      needWork = true;
    }
  }
  if (!needWork) return;
  std::string tmpl = job.outDir + std::string(WorkDirName);
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back(0);
  int err = 0;
  if (mkdtemp(buf.data())) workDir = buf.data();
  else err = errno;
  for (Item &it : items) {
    if (it.state != Waiting || !it.written.empty()) continue;
    if (workDir.empty()) {
      it.state = Failed;
      it.reason = "cannot write into " + printable(job.outDir) + ": " + errorText(err);
    } else {
      it.written = workDir + "/" + it.output.substr(it.output.rfind('/') + 1);
    }
  }
}

void printSummary(const std::vector<Item> &items) {
  std::string failed, warned;
  size_t nFailed = 0, nWarned = 0, nNot = 0;
  for (const Item &it : items) {
    if (it.state == Failed || it.state == Refused) {
      nFailed++;
      failed += "  " + printable(it.input) + ": " + it.reason + "\n";
    } else if (it.state == Converted && !it.reason.empty()) {
      nWarned++;
      warned += "  " + printable(it.input) + ": " + it.reason + "\n";
    } else if (it.state == Waiting || it.state == NotConverted) {
      nNot++;
    }
  }
  char head[160];
  std::string out;
  if (nNot) {
    snprintf(head, sizeof head, "vumexconv: interrupted; %zu of %zu files not converted\n", nNot, items.size());
    out += head;
  }
  if (nFailed) {
    snprintf(head, sizeof head, "vumexconv: %zu of %zu %s failed:\n", nFailed, items.size(),
             items.size() == 1 ? "file" : "files");
    out += head + failed;
  }
  if (nWarned) {
    snprintf(head, sizeof head, "vumexconv: %zu %s converted with warnings:\n", nWarned,
             nWarned == 1 ? "file" : "files");
    out += head + warned;
  }
  writeAll(out);
}

// Makes the output folder if it is not there.
bool outputFolder(const char *dir) {
  struct stat st;
  if (stat(dir, &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    fprintf(stderr, "vumexconv: %s is not a folder\n", printable(dir).c_str());
    return false;
  }
  if (errno == ENOENT && mkdir(dir, DirMode) == 0) return true;
  fprintf(stderr, "vumexconv: cannot make the folder %s: %s\n", printable(dir).c_str(), strerror(errno));
  return false;
}

}  // namespace

int runBatch(const BatchJob &job) {
  if (!outputFolder(job.outDir)) return 1;
  std::vector<Item> items(job.inputs.size());
  std::string workDir;
  plan(job, items, workDir);

  // Stops asked for end the running conversions and clean up; they are
  // taken only while waiting, so none comes between a check and a wait.
  sigset_t stops, old;
  sigemptyset(&stops);
  for (int s : StopSignals) sigaddset(&stops, s);
  sigprocmask(SIG_BLOCK, &stops, &old);
  struct sigaction sa, before[sizeof StopSignals / sizeof StopSignals[0]], pipeBefore;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = onStop;
  sigemptyset(&sa.sa_mask);
  for (size_t i = 0; i < sizeof StopSignals / sizeof StopSignals[0]; i++) {
    sigaction(StopSignals[i], nullptr, &before[i]);
    if (before[i].sa_handler != SIG_IGN) sigaction(StopSignals[i], &sa, nullptr);
  }
  // A reader of stderr that went away is no reason to leave conversions behind.
  struct sigaction ignore;
  memset(&ignore, 0, sizeof ignore);
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &pipeBefore);

  Spawner sp;
  sp.job = &job;
  sp.exe = access(SelfExe, X_OK) == 0 ? SelfExe : nullptr;
  sp.mask = old;
  sp.pipeWasIgnored = pipeBefore.sa_handler == SIG_IGN;

  size_t jobs = job.jobs > 0 ? (size_t)job.jobs : (size_t)cpuCount();
  if (jobs > BATCH_MAX_JOBS) jobs = BATCH_MAX_JOBS;

  Progress pr;
  pr.shown = isatty(STDERR_FILENO);
  pr.total = items.size();
  pr.start = seconds();
  pr.stale = true;

  std::vector<Running> running;
  std::vector<struct pollfd> fds;
  size_t next = 0;
  bool stopping = false, moved = false;
  for (;;) {
    while (!stopping && next < items.size() && running.size() < jobs) {
      Item &it = items[next++];
      pr.current = it.input;
      pr.stale = true;
      Running r{};
      r.item = (size_t)(&it - items.data());
      if (it.state == Waiting && start(sp, it, r)) {
        running.push_back(r);
        continue;
      }
      if (it.state == Waiting) it.state = Failed;
      pr.done++;
      pr.failed++;
    }
    drawProgress(pr, false);
    if (running.empty()) break;

    fds.resize(running.size());
    for (size_t i = 0; i < running.size(); i++) fds[i] = {running[i].fd, POLLIN, 0};
    struct timespec wait = {0, (long)(RedrawSeconds * 1e9)};
    int n = ppoll(fds.data(), fds.size(), pr.stale && pr.shown ? &wait : nullptr, &old);
    if (StopSignal && !stopping) {
      stopping = true;
      for (Running &r : running) kill(r.pid, SIGTERM);
    }
    if (n <= 0) continue;
    for (size_t i = running.size(); i-- > 0;) {
      if (!fds[i].revents) continue;
      Running &r = running[i];
      if (drain(r)) continue;
      close(r.fd);
      int status = 0;
      while (waitpid(r.pid, &status, 0) < 0 && errno == EINTR) {
      }
      Item &it = items[r.item];
      moved |= finish(it, r, status, stopping);
      pr.done++;
      pr.ended++;
      if (it.state == Failed) pr.failed++;
      pr.stale = true;
      running.erase(running.begin() + (long)i);
    }
  }
  if (pr.shown) {
    pr.stale = true;
    drawProgress(pr, true);
    writeAll("\n");
  }
  removeWorkDir(workDir);
  if (moved) syncFolder(job.outDir);
  printSummary(items);

  bool anyFailed = false;
  for (const Item &it : items) anyFailed |= it.state != Converted;
  sigaction(SIGPIPE, &pipeBefore, nullptr);
  for (size_t i = 0; i < sizeof StopSignals / sizeof StopSignals[0]; i++) sigaction(StopSignals[i], &before[i], nullptr);
  if (StopSignal) {
    // Ends as the signal asked, for the shell to see.
    int sig = StopSignal;
    signal(sig, SIG_DFL);
    sigprocmask(SIG_SETMASK, &old, nullptr);
    raise(sig);
    return 128 + sig;
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);
  return anyFailed ? 1 : 0;
}
