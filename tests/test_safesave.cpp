// Saves where the old file has to survive: a full disk, the output equal to
// the input, a symbolic link, a FIFO or pipe, a read-only file or
// directory. Each case runs the viewer's save thread and the converter in
// every format that applies; after a failure the old file keeps every byte
// and nothing new is left beside it.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "safewrite.h"
#include "savefaults.h"
#include "testutil.h"

namespace {

using vt::isRoot;
using vt::kept;
using vt::SmallDisk;
using vt::statOf;

using Bytes = std::vector<unsigned char>;
using Names = std::set<std::string>;

// One output format: through the viewer's save thread (its writer kind)
// and through the converter (its options).
struct Format {
  const char *name;
  int kind;         // the save request's kind; -1: the converter only
  USHORT maxColor;  // the display depth the viewer's bitmap is made at
  std::vector<std::string> options;
};
const Format Formats[] = {
    {"bmp8", 0, 0, {"--depth", "256", "--format", "bmp"}},
    {"rle8", 1, 0, {"--depth", "256", "--format", "rle8"}},
    {"bmp24", 0, 2, {"--format", "bmp"}},
    {"ppm", 0x11, 2, {"--format", "ppm"}},
    {"raw", -1, 2, {"--format", "raw"}},
};

enum Side { VIEWER, CONVERTER };
const Side Sides[] = {VIEWER, CONVERTER};

// How a disk comes to be full: a tmpfs too small for the new file, or a
// file size limit on a child process (its signal left alone or ignored).
enum Full { SMALL_TMPFS, SIZE_LIMIT, SIZE_LIMIT_SIGNAL_IGNORED };
const char *fullName(Full f) {
  return f == SMALL_TMPFS ? "small tmpfs" : f == SIZE_LIMIT ? "size limit" : "size limit, SIGXFSZ ignored";
}

// The picture saved: noise, which no format makes much smaller, so that
// every save is larger than the room a full disk leaves.
const int PicW = 200, PicH = 150;
const size_t Room = 16 * 1024;
const size_t Page = 4096;

Bytes noisePpm(int w, int h, unsigned seed) {
  std::string head = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  Bytes b(head.begin(), head.end());
  std::mt19937 rng(seed);
  for (int i = 0; i < w * h * 3; i++) b.push_back((unsigned char)rng());
  return b;
}

Bytes oldBytes() {
  Bytes b;
  for (int i = 0; i < 1000; i++) b.push_back((unsigned char)("the old file "[i % 13] + i / 13));
  return b;
}

std::string linkText(const std::string &path) {
  char buf[4096];
  ssize_t n = readlink(path.c_str(), buf, sizeof buf);
  return n < 0 ? std::string("(no link)") : std::string(buf, (size_t)n);
}

size_t pages(size_t n) { return (n + Page - 1) / Page * Page; }

// Starts fn in a child process, its files limited to limit bytes. A child
// that hangs (as a save that waits for a FIFO forever) ends at the alarm.
// Forked before any thread of the test starts, so that no lock of the
// parent is held in the child.
const unsigned ChildLimitSec = 60;
pid_t startChild(const std::function<int()> &fn, rlim_t limit = RLIM_INFINITY, bool ignoreSignal = false) {
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    alarm(ChildLimitSec);
    struct rlimit rl;
    getrlimit(RLIMIT_FSIZE, &rl);
    rl.rlim_cur = limit;
    if (setrlimit(RLIMIT_FSIZE, &rl) != 0) _exit(99);
    if (ignoreSignal) signal(SIGXFSZ, SIG_IGN);
    _exit(fn());
  }
  return pid;
}

// In a child: becomes the converter writing in to out in format f.
[[noreturn]] void execConverter(const Format &f, const std::string &in, const char *out) {
  std::string exe = std::string(VUMEX_BIN) + "/vumexconv";
  std::vector<std::string> args = f.options;
  args.insert(args.begin(), exe);
  args.push_back(in);
  args.push_back(out);
  std::vector<char *> av;
  for (std::string &a : args) av.push_back(a.data());
  av.push_back(nullptr);
  execv(exe.c_str(), av.data());
  _exit(127);
}

// What the child's fn returned, or 100 + the signal that ended it.
int endOfChild(pid_t pid) {
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return 98;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

int inChild(const std::function<int()> &fn, rlim_t limit = RLIM_INFINITY, bool ignoreSignal = false) {
  return endOfChild(startChild(fn, limit, ignoreSignal));
}

// What one save did.
struct Outcome {
  bool saved = false;   // no failure reported
  size_t failures = 0;  // message 2, shown by the viewer or printed by the converter
  std::string detail;
  int code() const { return 8 + (saved ? 1 : 0) + 2 * (int)std::min<size_t>(failures, 3); }
  static Outcome of(int code) {
    Outcome o;
    if (code < 8 || code > 15) {
      o.failures = 99;
      o.detail = "child ended with " + std::to_string(code);
      return o;
    }
    o.saved = code & 1;
    o.failures = (size_t)((code - 8) >> 1);
    return o;
  }
};

class SafeSave : public ::testing::Test {
protected:
  vt::Boxes boxes;
  std::string dir = vt::tempDir();
  std::string input;  // the noise picture, in a directory of its own
  std::map<std::string, Bytes> refs;

  void SetUp() override {
    mkdir((dir + "/src").c_str(), 0755);
    input = dir + "/src/pic.ppm";
    ASSERT_TRUE(vt::writeFile(input, noisePpm(PicW, PicH, 7)));
    View = 0;
  }
  void TearDown() override {
    MaxColor = 2;
    std::string cmd = "chmod -R u+w '" + dir + "' 2>/dev/null; rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << cmd;
  }

  static bool applies(Side s, const Format &f) { return s == CONVERTER || f.kind >= 0; }

  // The viewer saves what it shows: the display bitmap of in at the
  // format's depth.
  void prepare(Side s, const Format &f, const std::string &in) {
    if (s != VIEWER) return;
    MaxColor = f.maxColor;
    ASSERT_EQ(loadRun(in.c_str()), 1);
    boxes.clear();
  }

  Outcome save(Side s, const Format &f, const std::string &in, const std::string &out) {
    Outcome o;
    if (s == VIEWER) {
      boxes.clear();
      SaveRequest rq = {};
      rq.kind = (USHORT)f.kind;
      mystrlcpy(rq.name, out.c_str(), sizeof rq.name);
      TID tid;
      if (DosCreateThread(&tid, saveThread, &rq, 0, 8192) != NO_ERROR) {
        o.detail = "no save thread";
        return o;
      }
      DosWaitThread(&tid, DCWW_WAIT);
      o.failures = boxes.count(2);
      o.saved = boxes.seen.empty();
      for (const vt::Box &b : boxes.seen) o.detail += b.text + "; ";
      return o;
    }
    std::vector<std::string> args = f.options;
    args.push_back(in);
    args.push_back(out);
    int rc = vt::runConv(args, &o.detail);
    o.saved = rc == 0;
    std::string m = vt::stringRes(2);
    for (size_t at = o.detail.find(m); at != std::string::npos; at = o.detail.find(m, at + 1)) o.failures++;
    if (rc != 0 && rc != 1) o.detail += " (exit " + std::to_string(rc) + ")";
    return o;
  }

  Outcome saveLimited(Full how, Side s, const Format &f, const std::string &in, const std::string &out) {
    return Outcome::of(inChild([&] { return save(s, f, in, out).code(); }, Room, how == SIZE_LIMIT_SIGNAL_IGNORED));
  }

  // What a save of in makes in a plain new file.
  Bytes reference(Side s, const Format &f, const std::string &in) {
    std::string key = std::to_string(s) + f.name + in;
    auto it = refs.find(key);
    if (it != refs.end()) return it->second;
    prepare(s, f, in);
    std::string d = vt::tempDir(), out = d + "/ref";
    Outcome o = save(s, f, in, out);
    EXPECT_TRUE(o.saved) << o.detail;
    Bytes b = vt::readFile(out);
    unlink(out.c_str());
    rmdir(d.c_str());
    EXPECT_GT(b.size(), Room);
    return refs[key] = b;
  }

  static std::string label(Side s, const Format &f) { return std::string(s == VIEWER ? "viewer " : "converter ") + f.name; }
};

// The old file exactly as it was: bytes, inode, mode.

TEST_F(SafeSave, AFullDiskKeepsTheOldFile) {
  const Bytes old = oldBytes();
  int n = 0;
  for (Full how : {SMALL_TMPFS, SIZE_LIMIT, SIZE_LIMIT_SIGNAL_IGNORED})
    for (Side s : Sides)
      for (const Format &f : Formats) {
        if (!applies(s, f)) continue;
        SCOPED_TRACE(label(s, f) + ", " + fullName(how));
        std::string d = dir + "/full" + std::to_string(n++), out = d + "/out";
        SmallDisk disk(d, how == SMALL_TMPFS ? pages(old.size()) + Room : 0);
        if (how == SMALL_TMPFS && !disk.mounted) continue;  // the size limit stands in for it
        ASSERT_TRUE(vt::writeFile(out, old));
        struct stat before = statOf(out);
        prepare(s, f, input);
        Outcome o = how == SMALL_TMPFS ? save(s, f, input, out) : saveLimited(how, s, f, input, out);
        EXPECT_FALSE(o.saved) << o.detail;
        EXPECT_EQ(o.failures, 1u) << o.detail;
        EXPECT_TRUE(kept(out, old, before));
        EXPECT_EQ(vt::entries(d), Names{"out"});
      }
}

// Saving over the picture itself, by its name or through a link to it:
// replaced whole when the save succeeds, untouched when it fails.
TEST_F(SafeSave, OutputEqualToTheInput) {
  enum How { SAVED, FULL_TMPFS, FULL_LIMIT };
  const Bytes pic = vt::readFile(input);
  int n = 0;
  for (How how : {SAVED, FULL_TMPFS, FULL_LIMIT})
    for (bool viaLink : {false, true})
      for (Side s : Sides)
        for (const Format &f : Formats) {
          if (!applies(s, f)) continue;
          const char *hows[] = {"saved", "full tmpfs", "size limit"};
          SCOPED_TRACE(label(s, f) + ", " + hows[how] + (viaLink ? ", through a link" : ""));
          std::string d = dir + "/same" + std::to_string(n++), in = d + "/pic.ppm", link = d + "/link.ppm";
          SmallDisk disk(d, how == FULL_TMPFS ? pages(pic.size()) + Room : 0);
          if (how == FULL_TMPFS && !disk.mounted) continue;
          {
            ASSERT_TRUE(vt::writeFile(in, pic));
            chmod(in.c_str(), 0640);
            Names all = {"pic.ppm"};
            if (viaLink) {
              ASSERT_EQ(symlink("pic.ppm", link.c_str()), 0);
              all.insert("link.ppm");
            }
            struct stat before = statOf(in);
            Bytes want = how == SAVED ? reference(s, f, in) : Bytes();
            prepare(s, f, in);
            std::string out = viaLink ? link : in;
            Outcome o = how == FULL_LIMIT ? saveLimited(SIZE_LIMIT, s, f, in, out) : save(s, f, in, out);
            if (how == SAVED) {
              EXPECT_TRUE(o.saved) << o.detail;
              EXPECT_EQ(vt::readFile(in), want);
              struct stat st = statOf(in);
              EXPECT_NE(st.st_ino, before.st_ino);  // a new file put in place, never the old one rewritten
              EXPECT_EQ(st.st_mode & 07777, 0640u);
            } else {
              EXPECT_FALSE(o.saved) << o.detail;
              EXPECT_EQ(o.failures, 1u) << o.detail;
              EXPECT_TRUE(kept(in, pic, before));
            }
            if (viaLink) {
              EXPECT_EQ(linkText(link), "pic.ppm");
            }
            EXPECT_EQ(vt::entries(d), all);
          }
        }
}

// A link stays a link: its final target is replaced, beside the target.
TEST_F(SafeSave, SymlinkedOutputKeepsTheLink) {
  const Bytes old = oldBytes();
  struct Case {
    const char *name;
    std::vector<std::pair<std::string, std::string>> links;  // in a/: name, text ("@" stands for the test's directory)
    bool targetThere;
  } cases[] = {
      {"absolute link to another directory", {{"out", "@/b/target"}}, true},
      {"relative link", {{"out", "../b/target"}}, true},
      {"chain of links", {{"out", "mid"}, {"mid", "../b/target"}}, true},
      {"link to a file not there yet", {{"out", "../b/target"}}, false},
  };
  int n = 0;
  for (bool fails : {false, true})
    for (const Case &c : cases)
      for (Side s : Sides)
        for (const Format &f : Formats) {
          if (!applies(s, f)) continue;
          SCOPED_TRACE(label(s, f) + ", " + c.name + (fails ? ", size limit" : ""));
          std::string d = dir + "/link" + std::to_string(n++), a = d + "/a", b = d + "/b", target = b + "/target";
          mkdir(d.c_str(), 0755);
          mkdir(a.c_str(), 0755);
          mkdir(b.c_str(), 0755);
          Names linkNames;
          for (auto &l : c.links) {
            std::string text = l.second;
            if (text[0] == '@') text = d + text.substr(1);
            ASSERT_EQ(symlink(text.c_str(), (a + "/" + l.first).c_str()), 0);
            linkNames.insert(l.first);
          }
          mode_t mask = umask(0);
          umask(mask);
          if (c.targetThere) {
            ASSERT_TRUE(vt::writeFile(target, old));
            chmod(target.c_str(), 0640);
          }
          struct stat before = statOf(target);
          Bytes want = fails ? Bytes() : reference(s, f, input);
          prepare(s, f, input);
          Outcome o = fails ? saveLimited(SIZE_LIMIT, s, f, input, a + "/out") : save(s, f, input, a + "/out");
          for (auto &l : c.links) {
            struct stat st;
            ASSERT_EQ(lstat((a + "/" + l.first).c_str(), &st), 0);
            EXPECT_TRUE(S_ISLNK(st.st_mode)) << l.first;
            std::string text = l.second[0] == '@' ? d + l.second.substr(1) : l.second;
            EXPECT_EQ(linkText(a + "/" + l.first), text);
          }
          EXPECT_EQ(vt::entries(a), linkNames);
          if (fails) {
            EXPECT_FALSE(o.saved) << o.detail;
            EXPECT_EQ(o.failures, 1u) << o.detail;
            if (c.targetThere) {
              EXPECT_TRUE(kept(target, old, before));
            }
            EXPECT_EQ(vt::entries(b), c.targetThere ? Names{"target"} : Names{});
          } else {
            EXPECT_TRUE(o.saved) << o.detail;
            EXPECT_EQ(vt::readFile(target), want);
            EXPECT_EQ(statOf(target).st_mode & 07777, c.targetThere ? 0640u : (0666u & ~mask));
            EXPECT_EQ(vt::entries(b), Names{"target"});
          }
        }
}

// Reads fd to its end on a thread of its own.
struct Reader {
  Bytes got;
  std::thread t;
  explicit Reader(std::function<int()> openIt) {
    t = std::thread([this, openIt] {
      int fd = openIt();
      if (fd < 0) return;
      unsigned char buf[65536];
      ssize_t n;
      while ((n = read(fd, buf, sizeof buf)) > 0) got.insert(got.end(), buf, buf + n);
      close(fd);
    });
  }
  void join() { t.join(); }
};

// A FIFO or pipe cannot be replaced: it gets the file straight through,
// once and whole, and nothing reads it back.
TEST_F(SafeSave, AFifoWithAReaderGetsTheFileOnce) {
  int n = 0;
  for (Side s : Sides)
    for (const Format &f : Formats) {
      if (!applies(s, f)) continue;
      SCOPED_TRACE(label(s, f));
      Bytes want = reference(s, f, input);
      std::string d = dir + "/fifo" + std::to_string(n++), fifo = d + "/out";
      mkdir(d.c_str(), 0755);
      ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
      prepare(s, f, input);
      pid_t pid = startChild([&] { return save(s, f, input, fifo).code(); });
      Reader r([&] { return open(fifo.c_str(), O_RDONLY); });
      Outcome o = Outcome::of(endOfChild(pid));
      // A save that never opened the FIFO leaves the reader waiting in open:
      // a writer that comes and goes lets it end.
      int w = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (w >= 0) close(w);
      r.join();
      EXPECT_TRUE(o.saved) << o.detail;
      EXPECT_EQ(r.got.size(), want.size());
      EXPECT_TRUE(r.got == want);
      EXPECT_EQ(vt::entries(d), Names{"out"});
    }
}

TEST_F(SafeSave, APipeGetsTheFileOnce) {
  // The viewer's writers through /dev/fd/N of a pipe.
  for (const Format &f : Formats) {
    if (!applies(VIEWER, f)) continue;
    SCOPED_TRACE(label(VIEWER, f));
    Bytes want = reference(VIEWER, f, input);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    int readEnd = p[0];
    prepare(VIEWER, f, input);
    std::string name = "/dev/fd/" + std::to_string(p[1]);
    pid_t pid = startChild([&] {
      close(readEnd);
      return save(VIEWER, f, input, name).code();
    });
    close(p[1]);
    Reader r([readEnd] { return readEnd; });
    Outcome o = Outcome::of(endOfChild(pid));
    r.join();
    EXPECT_TRUE(o.saved) << o.detail;
    EXPECT_TRUE(r.got == want) << r.got.size() << " bytes of " << want.size();
  }
  // The converter to /dev/stdout, which is a pipe.
  for (const Format &f : Formats) {
    SCOPED_TRACE(label(CONVERTER, f));
    Bytes want = reference(CONVERTER, f, input);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
      alarm(ChildLimitSec);
      dup2(p[1], 1);
      close(p[0]);
      close(p[1]);
      execConverter(f, input, "/dev/stdout");
    }
    close(p[1]);
    Reader r([&] { return p[0]; });
    r.join();
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(r.got == want) << r.got.size() << " bytes of " << want.size();
  }
}

// The converter's OUTPUT "-" is the standard output as the caller opened
// it: written from where it stands (appended after what a file held), never
// to a terminal, and a failed write is a failed save. No file named "-"
// is made.
TEST_F(SafeSave, DashWritesToTheStandardOutputAsItIsOpen) {
  enum Out { PIPE, APPENDED_FILE, FULL_DEVICE, TERMINAL, CLOSED };
  struct Case {
    const char *name;
    Out out;
    int exitCode;
    const char *said;  // in the messages; null: message 2
  };
  const Case cases[] = {
      {"pipe", PIPE, 0, ""},
      {"file opened to append", APPENDED_FILE, 0, ""},
      {"full device", FULL_DEVICE, 1, nullptr},
      {"terminal", TERMINAL, 2, "terminal"},
      {"closed", CLOSED, 1, nullptr},
  };
  const std::string kept = "what the file held\n";
  for (const Case &c : cases)
    for (const Format &f : Formats) {
      if (c.exitCode != 0 && strcmp(f.name, "raw") != 0) continue;
      SCOPED_TRACE(std::string(c.name) + ", " + f.name);
      Bytes want = reference(CONVERTER, f, input);
      std::string work = dir + "/dash" + std::to_string(&c - cases) + f.name, errFile = dir + "/dash.err";
      mkdir(work.c_str(), 0755);
      std::string appended = dir + "/appended";
      int fd = -1, readEnd = -1, master = -1;
      if (c.out == PIPE) {
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        readEnd = p[0];
        fd = p[1];
      } else if (c.out == APPENDED_FILE) {
        ASSERT_TRUE(vt::writeFile(appended, Bytes(kept.begin(), kept.end())));
        fd = open(appended.c_str(), O_WRONLY | O_APPEND);
      } else if (c.out == FULL_DEVICE) {
        fd = open("/dev/full", O_WRONLY);
        if (fd < 0) GTEST_SKIP() << "no /dev/full";
      } else if (c.out == TERMINAL) {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_TRUE(master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0);
        fd = open(ptsname(master), O_RDWR | O_NOCTTY);
      }
      ASSERT_TRUE(c.out == CLOSED || fd >= 0);
      fflush(stdout);
      fflush(stderr);
      pid_t pid = fork();
      if (pid == 0) {
        alarm(ChildLimitSec);
        int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err < 0 || chdir(work.c_str()) != 0) _exit(127);
        dup2(err, 2);
        if (fd >= 0) dup2(fd, 1);
        else close(1);
        if (readEnd >= 0) close(readEnd);
        execConverter(f, input, "-");
      }
      if (fd >= 0) close(fd);
      Bytes got;
      if (readEnd >= 0) {
        Reader r([readEnd] { return readEnd; });
        r.join();
        got = r.got;
      }
      int status = 0;
      waitpid(pid, &status, 0);
      ASSERT_TRUE(WIFEXITED(status)) << status;
      EXPECT_EQ(WEXITSTATUS(status), c.exitCode);
      Bytes errBytes = vt::readFile(errFile);
      std::string said(errBytes.begin(), errBytes.end());
      EXPECT_NE(said.find(c.said ? c.said : vt::stringRes(2).c_str()), std::string::npos) << said;
      if (c.out == PIPE) {
        EXPECT_TRUE(got == want) << got.size() << " bytes of " << want.size();
      }
      if (c.out == APPENDED_FILE) {
        Bytes whole(kept.begin(), kept.end());
        whole.insert(whole.end(), want.begin(), want.end());
        EXPECT_TRUE(vt::readFile(appended) == whole);
      }
      if (master >= 0) {
        char b;
        EXPECT_EQ(read(master, &b, 1), -1) << "the terminal was written to";
        close(master);
      }
      EXPECT_EQ(vt::entries(work), Names{});
    }
}

// A device is written through and stays the device: no new file is put in
// its place, not even by root.
TEST_F(SafeSave, ADeviceIsWrittenThroughAndStays) {
  struct stat before;
  if (stat("/dev/null", &before) != 0 || !S_ISCHR(before.st_mode)) GTEST_SKIP() << "no /dev/null";
  for (Side s : Sides)
    for (const Format &f : Formats) {
      if (!applies(s, f)) continue;
      SCOPED_TRACE(label(s, f));
      prepare(s, f, input);
      Outcome o = save(s, f, input, "/dev/null");
      EXPECT_TRUE(o.saved) << o.detail;
      struct stat st = statOf("/dev/null");
      EXPECT_TRUE(S_ISCHR(st.st_mode));
      EXPECT_EQ(st.st_ino, before.st_ino);
      EXPECT_EQ(st.st_rdev, before.st_rdev);
      EXPECT_EQ(st.st_mode, before.st_mode);
    }
  for (const std::string &e : vt::entries("/dev")) EXPECT_NE(e.rfind(".null", 0), 0u) << e;
}

// A file one may not write stays as it is; one that may be written is
// replaced with its mode (and, as root, its owner) kept. Root may write
// any file.
TEST_F(SafeSave, AReadOnlyFileIsKeptOrReplacedWithItsMode) {
  const Bytes old = oldBytes();
  const uid_t owner = 4321;
  int n = 0;
  for (mode_t mode : {0444, 0200, 0640, 0604})
    for (Side s : Sides)
      for (const Format &f : Formats) {
        if (!applies(s, f)) continue;
        std::ostringstream m;
        m << std::oct << mode;
        SCOPED_TRACE(label(s, f) + ", mode " + m.str());
        std::string d = dir + "/ro" + std::to_string(n++), out = d + "/out";
        mkdir(d.c_str(), 0755);
        ASSERT_TRUE(vt::writeFile(out, old));
        ASSERT_EQ(chmod(out.c_str(), mode), 0);
        if (isRoot()) {
          ASSERT_EQ(chown(out.c_str(), owner, owner), 0);
        }
        struct stat before = statOf(out);
        bool writable = isRoot() || (mode & 0200);
        Bytes want = writable ? reference(s, f, input) : Bytes();
        prepare(s, f, input);
        Outcome o = save(s, f, input, out);
        if (writable) {
          EXPECT_TRUE(o.saved) << o.detail;
          struct stat st = statOf(out);
          EXPECT_NE(st.st_ino, before.st_ino);
          EXPECT_EQ(st.st_mode & 07777, mode);
          if (isRoot()) {
            EXPECT_EQ(st.st_uid, owner);
            EXPECT_EQ(st.st_gid, owner);
          }
          chmod(out.c_str(), 0600);  // a write-only file is read here too
          EXPECT_EQ(vt::readFile(out), want);
        } else {
          EXPECT_FALSE(o.saved) << o.detail;
          EXPECT_EQ(o.failures, 1u) << o.detail;
          EXPECT_TRUE(kept(out, old, before));
        }
        EXPECT_EQ(vt::entries(d), Names{"out"});
      }
}

// A directory where no new file can be made: the save fails and the old
// file stays. Root writes any directory, so it gets a read-only tmpfs.
TEST_F(SafeSave, AReadOnlyDirectoryFailsAndKeepsTheOldFile) {
  const Bytes old = oldBytes();
  int n = 0;
  for (Side s : Sides)
    for (const Format &f : Formats) {
      if (!applies(s, f)) continue;
      SCOPED_TRACE(label(s, f));
      std::string d = dir + "/rodir" + std::to_string(n++), out = d + "/out";
      SmallDisk disk(d, 1 << 20);
      if (isRoot() && !disk.mounted) GTEST_SKIP() << "root writes any directory, and no tmpfs could be mounted";
      ASSERT_TRUE(vt::writeFile(out, old));
      struct stat before = statOf(out);
      if (isRoot()) ASSERT_TRUE(disk.makeReadOnly());
      else ASSERT_EQ(chmod(d.c_str(), 0555), 0);
      prepare(s, f, input);
      Outcome o = save(s, f, input, out);
      EXPECT_FALSE(o.saved) << o.detail;
      EXPECT_EQ(o.failures, 1u) << o.detail;
      EXPECT_TRUE(kept(out, old, before));
      EXPECT_EQ(vt::entries(d), Names{"out"});
      if (!isRoot()) chmod(d.c_str(), 0755);
    }
}

TEST_F(SafeSave, ANewFileTakesItsModeFromTheUmask) {
  int n = 0;
  for (mode_t mask : {022, 077, 002})
    for (Side s : Sides)
      for (const Format &f : Formats) {
        if (!applies(s, f)) continue;
        SCOPED_TRACE(label(s, f) + ", umask " + std::to_string(mask));
        std::string out = dir + "/new" + std::to_string(n++);
        prepare(s, f, input);
        mode_t was = umask(mask);
        Outcome o = save(s, f, input, out);
        umask(was);
        EXPECT_TRUE(o.saved) << o.detail;
        EXPECT_EQ(statOf(out).st_mode & 07777, 0666u & ~mask);
      }
}

// write() calls as /proc counts them (for a process, or "thread-self"
// for the calling thread); -1 where the system keeps no count.
long writeCalls(const std::string &who) {
  FILE *f = fopen(("/proc/" + who + "/io").c_str(), "r");
  if (!f) return -1;
  char line[128];
  long n = -1;
  while (fgets(line, sizeof line, f))
    if (sscanf(line, "syscw: %ld", &n) == 1) break;
  fclose(f);
  return n;
}

// A picture of few pixels a row and many rows: one write() per row would
// be tens of thousands of calls.
TEST_F(SafeSave, WritersWriteInLargeBlocks) {
  if (writeCalls("thread-self") < 0) GTEST_SKIP() << "no count of write calls";
  const int w = 13, h = 30000;
  std::string tall = dir + "/src/tall.pbm";
  std::string head = "P4\n" + std::to_string(w) + " " + std::to_string(h) + "\n";
  Bytes pbm(head.begin(), head.end());
  std::mt19937 rng(3);
  for (int i = 0; i < 2 * h; i++) pbm.push_back((unsigned char)rng());
  ASSERT_TRUE(vt::writeFile(tall, pbm));
  int n = 0;
  for (Side s : Sides)
    for (const Format &f : Formats) {
      if (!applies(s, f)) continue;
      SCOPED_TRACE(label(s, f));
      std::string out = dir + "/tall" + std::to_string(n++);
      long calls;
      if (s == VIEWER) {
        // The save thread's writer, on this thread, so that no other
        // thread's calls are counted.
        prepare(s, f, tall);
        long before = writeCalls("thread-self");
        int ok = f.kind == 0 ? save_bmp(out.c_str()) : f.kind == 1 ? save_R8bmp(out.c_str()) : save_ppm(out.c_str(), Hab);
        calls = writeCalls("thread-self") - before;
        EXPECT_EQ(ok, 1);
      } else {
        // The converter's count, read while it is a zombie.
        pid_t pid = fork();
        if (pid == 0) execConverter(f, tall, out.c_str());
        siginfo_t info = {};
        ASSERT_EQ(waitid(P_PID, (id_t)pid, &info, WEXITED | WNOWAIT), 0);
        calls = writeCalls(std::to_string(pid));
        waitpid(pid, nullptr, 0);
        EXPECT_EQ(info.si_code, CLD_EXITED);
        EXPECT_EQ(info.si_status, 0);
        if (calls < 0) {
          printf("the converter's count of write calls cannot be read here\n");
          continue;
        }
      }
      size_t size = vt::readFile(out).size();
      ASSERT_GT(size, (size_t)h);
      EXPECT_GE(calls, 1);
      EXPECT_LE((size_t)calls, size / MYSAFE_BLOCK + 2) << size << " bytes";
    }
}

// ---- the safe file itself --------------------------------------------------

Bytes pattern(size_t n, unsigned seed) {
  Bytes b(n);
  std::mt19937 rng(seed);
  for (unsigned char &c : b) c = (unsigned char)rng();
  return b;
}

class SafeFile : public ::testing::Test {
protected:
  std::string dir = vt::tempDir();
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << cmd;
  }
};

// Pieces of any size, across the block boundaries, make the same file.
TEST_F(SafeFile, PiecesOfAnySizeMakeTheSameFile) {
  const size_t B = MYSAFE_BLOCK;
  const std::vector<size_t> pieces[] = {
      {1, 1, 1},
      {B},
      {B - 1, 1, B + 1, 3},
      {7, 2 * B + 5, B - 7, 0, 1},
      {B / 2, B / 2, B / 2, 3 * B},
  };
  int n = 0;
  for (const auto &p : pieces) {
    SCOPED_TRACE("case " + std::to_string(n));
    size_t total = 0;
    for (size_t k : p) total += k;
    Bytes data = pattern(total, (unsigned)n);
    std::string out = dir + "/f" + std::to_string(n++);
    ASSERT_TRUE(vt::writeFile(out, pattern(3 * B, 99)));  // longer than the new file
    MySafeFile *f = mysafeopen(out.c_str());
    ASSERT_NE(f, nullptr);
    size_t at = 0;
    for (size_t k : p) {
      ASSERT_EQ(mysafewrite(f, data.data() + at, k), 1);
      at += k;
    }
    ASSERT_EQ(mysafeclose(f), 1);
    EXPECT_TRUE(vt::readFile(out) == data);
  }
  EXPECT_EQ(vt::entries(dir).size(), (size_t)n);
}

// Writers open at once each keep their own block: pieces written to them
// in turn, and closes and a cancel in another order, make every file as
// written, and a writer opened after them too.
TEST_F(SafeFile, WritersOpenAtOnceKeepTheirOwnBlocks) {
  const size_t B = MYSAFE_BLOCK;
  const int n = 4;
  std::vector<Bytes> data;
  std::vector<MySafeFile *> f;
  for (int k = 0; k < n; k++) {
    data.push_back(pattern(2 * B + 1000 * (size_t)k + 3, (unsigned)k));
    std::string out = dir + "/w" + std::to_string(k);
    ASSERT_TRUE(vt::writeFile(out, {'o', 'l', 'd'}));
    f.push_back(mysafeopen(out.c_str()));
    ASSERT_NE(f[k], nullptr);
  }
  for (size_t at = 0, step = B / 3; at < data[n - 1].size(); at += step)
    for (int k = 0; k < n; k++)
      if (at < data[k].size()) ASSERT_EQ(mysafewrite(f[k], data[k].data() + at, std::min(step, data[k].size() - at)), 1);
  mysafecancel(f[2]);
  for (int k : {3, 0, 1}) ASSERT_EQ(mysafeclose(f[k]), 1);
  for (int k = 0; k < n; k++) {
    Bytes want = k == 2 ? Bytes{'o', 'l', 'd'} : data[k];
    EXPECT_TRUE(vt::readFile(dir + "/w" + std::to_string(k)) == want) << k;
  }
  std::string out = dir + "/after";
  MySafeFile *g = mysafeopen(out.c_str());
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(mysafewrite(g, data[1].data(), 5), 1);
  ASSERT_EQ(mysafeclose(g), 1);
  EXPECT_TRUE(vt::readFile(out) == Bytes(data[1].begin(), data[1].begin() + 5));
  EXPECT_EQ(vt::entries(dir).size(), (size_t)n + 1);
}

// Bytes put in place in the block, mixed with written pieces, make the
// same file: a piece placed in place takes what room there is, block after
// block, and any count up to the room is taken.
TEST_F(SafeFile, BytesPutInPlaceMakeTheSameFile) {
  const size_t B = MYSAFE_BLOCK;
  struct Piece {
    size_t size;
    bool inPlace;
  };
  const std::vector<Piece> cases[] = {
      {{3 * B + 7, true}},
      {{B - 1, false}, {5, true}, {2 * B, false}, {1, true}},
      {{7, false}, {B / 3, true}, {B, true}, {2 * B + 1, false}, {B - 2, true}},
      {{0, true}, {1, true}, {B + 1, false}},
  };
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE("case " + std::to_string(n));
    size_t total = 0;
    for (const Piece &p : c) total += p.size;
    Bytes data = pattern(total, 40u + (unsigned)n);
    std::string out = dir + "/g" + std::to_string(n++);
    MySafeFile *f = mysafeopen(out.c_str());
    ASSERT_NE(f, nullptr);
    size_t at = 0;
    for (const Piece &p : c) {
      if (!p.inPlace) {
        ASSERT_EQ(mysafewrite(f, data.data() + at, p.size), 1);
        at += p.size;
        continue;
      }
      for (size_t left = p.size; left > 0;) {
        size_t room = 0;
        unsigned char *d = mysafespace(f, &room);
        ASSERT_NE(d, nullptr);
        ASSERT_GE(room, 1u);
        size_t k = room < left ? room : left;
        memcpy(d, data.data() + at, k);
        ASSERT_EQ(mysafeadvance(f, k), 1);
        at += k;
        left -= k;
      }
    }
    ASSERT_EQ(mysafeclose(f), 1);
    EXPECT_TRUE(vt::readFile(out) == data);
  }
  EXPECT_EQ(vt::entries(dir).size(), (size_t)n);
}

// Claiming more bytes than the room given fails the file: the old one stays.
TEST_F(SafeFile, AdvancePastTheRoomFailsAndKeepsTheOldFile) {
  std::string out = dir + "/out";
  Bytes old = oldBytes();
  ASSERT_TRUE(vt::writeFile(out, old));
  struct stat before = statOf(out);
  MySafeFile *f = mysafeopen(out.c_str());
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(mysafewrite(f, "P6\n", 3), 1);
  size_t room = 0;
  ASSERT_NE(mysafespace(f, &room), nullptr);
  EXPECT_EQ(room, MYSAFE_BLOCK - 3);
  EXPECT_EQ(mysafeadvance(f, room + 1), 0);
  EXPECT_EQ(mysafewrite(f, "x", 1), 0);
  EXPECT_EQ(mysafespace(f, &room), nullptr);
  EXPECT_EQ(mysafeclose(f), 0);
  EXPECT_TRUE(kept(out, old, before));
  EXPECT_EQ(vt::entries(dir), Names{"out"});
}

TEST_F(SafeFile, CancelKeepsTheOldFileAndLeavesNothing) {
  std::string out = dir + "/out";
  Bytes old = oldBytes();
  ASSERT_TRUE(vt::writeFile(out, old));
  struct stat before = statOf(out);
  MySafeFile *f = mysafeopen(out.c_str());
  ASSERT_NE(f, nullptr);
  Bytes data = pattern(3 * MYSAFE_BLOCK, 1);
  ASSERT_EQ(mysafewrite(f, data.data(), data.size()), 1);
  EXPECT_EQ(vt::entries(dir).size(), 2u);  // the new file is beside the old one
  mysafecancel(f);
  EXPECT_TRUE(kept(out, old, before));
  EXPECT_EQ(vt::entries(dir), Names{"out"});
}

TEST_F(SafeFile, NamesThatCannotBeWritten) {
  mkdir((dir + "/sub").c_str(), 0755);
  struct Case {
    std::string name;
    int err;
  } cases[] = {
      {dir + "/sub", EISDIR},
      {dir + "/no/such/x", ENOENT},
      {"", ENOENT},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    errno = 0;
    EXPECT_EQ(mysafeopen(c.name.c_str()), nullptr);
    EXPECT_EQ(errno, c.err);
  }
  EXPECT_EQ(vt::entries(dir), Names{"sub"});
  EXPECT_TRUE(vt::entries(dir + "/sub").empty());
}

// A name as long as a name may be still gets its new file beside it.
TEST_F(SafeFile, ALongestNameIsWritten) {
  std::string out = dir + "/" + std::string(NAME_MAX, 'n');
  Bytes data = pattern(100, 5);
  MySafeFile *f = mysafeopen(out.c_str());
  ASSERT_NE(f, nullptr) << strerror(errno);
  ASSERT_EQ(mysafewrite(f, data.data(), data.size()), 1);
  ASSERT_EQ(mysafeclose(f), 1);
  EXPECT_EQ(vt::readFile(out), data);
  EXPECT_EQ(vt::entries(dir).size(), 1u);
}

}  // namespace
