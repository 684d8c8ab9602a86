// The converter's batch form, vumexconv [OPTIONS] INPUT... -o DIR: every
// output the same bytes as the two-file form writes, whatever the number
// of jobs; names that collide refused, never replaced without --force;
// failing, killed and stopped conversions failing their own file only,
// with nothing of theirs left in DIR; the summary, and the progress bar on
// a terminal only.
#include <gtest/gtest.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testutil.h"

namespace {

using Bytes = std::vector<unsigned char>;
using Names = std::set<std::string>;
using Args = std::vector<std::string>;

const double WaitSeconds = 120;  // for a condition that comes at once in a sound run

Args operator+(Args a, const Args &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::string converter() { return std::string(VUMEX_BIN) + "/vumexconv"; }

// Every entry of a folder, hidden ones included.

void removeTree(const std::string &path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    for (const std::string &n : vt::entries(path)) removeTree(path + "/" + n);
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

std::vector<std::string> lines(const std::string &s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  std::string l;
  while (std::getline(in, l)) out.push_back(l);
  return out;
}

bool copySample(const std::string &rel, const std::string &to) {
  Bytes b = vt::readFile(vt::sample(rel));
  return !b.empty() && vt::writeFile(to, b);
}

Bytes garbage(size_t n) {
  Bytes b(n);
  unsigned x = 12345;
  for (unsigned char &c : b) c = (unsigned char)((x = x * 1103515245 + 12345) >> 16);
  return b;
}

// What the two-file form writes for the input with the options.
Bytes twoFileOutput(const Args &options, const std::string &input, const std::string &ext) {
  std::string dir = vt::tempDir(), out = dir + "/single" + ext;
  Args args = options;
  args.push_back(input);
  args.push_back(out);
  std::string err;
  int rc = vt::runConv(args, &err);
  Bytes b = rc == 0 ? vt::readFile(out) : Bytes();
  removeTree(dir);
  EXPECT_EQ(rc, 0) << input << ": " << err;
  return b;
}

int runBatch(const Args &options, const std::vector<std::string> &inputs, const std::string &dir, std::string *err) {
  Args args = options;
  args.insert(args.end(), inputs.begin(), inputs.end());
  args.push_back("-o");
  args.push_back(dir);
  return vt::runConv(args, err);
}

// The summary's line for one input: "  INPUT: reason".
std::string summaryLine(const std::string &err, const std::string &input) {
  for (const std::string &l : lines(err))
    if (l.compare(0, input.size() + 4, "  " + input + ": ") == 0) return l;
  return "";
}

// A batch run in the background, its stderr to a file.
struct Background {
  pid_t pid = -1;
  std::string errFile;
  void start(const Args &args) {
    errFile = vt::tempDir() + "/stderr";
    pid = fork();
    if (pid == 0) {
      std::vector<char *> av;
      std::string exe = converter();
      av.push_back((char *)exe.c_str());
      for (const std::string &a : args) av.push_back((char *)a.c_str());
      av.push_back(nullptr);
      int fd = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int nul = open("/dev/null", O_RDWR);
      if (fd < 0 || nul < 0) _exit(127);
      dup2(fd, 2);
      dup2(nul, 1);
      dup2(nul, 0);
      execv(exe.c_str(), av.data());
      _exit(127);
    }
  }
  int wait() {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
  }
  std::string err() const {
    Bytes b = vt::readFile(errFile);
    return std::string(b.begin(), b.end());
  }
  ~Background() {
    if (!errFile.empty()) removeTree(errFile.substr(0, errFile.rfind('/')));
  }
};

// A file of /proc, "" when its process ended meanwhile (reading a dead
// process's file fails, which a stream turns into an exception).
std::string procText(const std::string &path) {
  std::string out;
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, (size_t)n);
  close(fd);
  return n < 0 ? std::string() : out;
}

// The process whose parent is parent and one of whose arguments is arg
// (-1 while there is none).
pid_t childWithArgument(pid_t parent, const std::string &arg) {
  DIR *d = opendir("/proc");
  if (!d) return -1;
  pid_t found = -1;
  while (struct dirent *e = readdir(d)) {
    char *end = nullptr;
    long pid = strtol(e->d_name, &end, 10);
    if (!end || *end || pid <= 0) continue;
    std::string base = std::string("/proc/") + e->d_name;
    std::string s = procText(base + "/stat");
    size_t close = s.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long ppid = 0;
    if (sscanf(s.c_str() + close + 1, " %c %ld", &state, &ppid) != 2 || ppid != parent) continue;
    std::string c = procText(base + "/cmdline");
    for (size_t at = 0; at < c.size();) {
      size_t nul = c.find('\0', at);
      if (nul == std::string::npos) nul = c.size();
      if (c.compare(at, nul - at, arg) == 0) found = (pid_t)pid;
      at = nul + 1;
    }
    if (found > 0) break;
  }
  closedir(d);
  return found;
}

double now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

// Waits for the batch's conversion of arg to be running. A FIFO as input
// holds its conversion in open() until someone writes to it: no one does.
pid_t waitForConversion(pid_t batch, const std::string &arg) {
  double until = now() + WaitSeconds;
  const struct timespec pause = {0, 1000000};
  while (now() < until) {
    pid_t p = childWithArgument(batch, arg);
    if (p > 0) return p;
    nanosleep(&pause, nullptr);
  }
  return -1;
}

// A folder of inputs and an output folder, removed at the end.
class Batch : public ::testing::Test {
 protected:
  std::string root, in, out;
  void SetUp() override {
    root = vt::tempDir();
    in = root + "/in";
    out = root + "/out";
    ASSERT_EQ(mkdir(in.c_str(), 0777), 0);
  }
  void TearDown() override { removeTree(root); }
  std::string put(const std::string &name, const std::string &rel) {
    std::string p = in + "/" + name;
    EXPECT_TRUE(copySample(rel, p)) << rel;
    return p;
  }
  std::string put(const std::string &name, const Bytes &data) {
    std::string p = in + "/" + name;
    EXPECT_TRUE(vt::writeFile(p, data));
    return p;
  }
};

TEST_F(Batch, GoodDamagedAndCollidingFiles) {
  Bytes rose = vt::readFile(vt::sample("mag/ROSE256.MAG"));
  ASSERT_GT(rose.size(), 2000u);
  const Bytes kept = {'k', 'e', 'p', 't', '\n'};
  // The first line of the message of a file that ends early.
  std::string warning13 = vt::stringRes(13);
  warning13 = warning13.substr(0, warning13.find(' '));
  struct Case {
    std::string name;
    std::string rel;  // a sample, or
    Bytes data;       // these bytes
    enum { CONVERTED, WARNED, FAILED } result;
    std::string output;  // in out/, of a converted file
    std::string reason;  // in its summary line
  };
  const std::vector<Case> cases = {
      {"A.MAG", "mag/ROSE256.MAG", {}, Case::CONVERTED, "A.bmp", ""},
      {"A.PI", "pi/ROSE256.PI", {}, Case::FAILED, "", out + "/A.bmp is already the output of " + in + "/A.MAG"},
      {"B.PIC", "pic/ROSE16.PIC", {}, Case::CONVERTED, "B.bmp", ""},
      {"C.P2", "pic2/ROSESS24.P2", {}, Case::CONVERTED, "C.bmp", ""},
      {"d.jpg", "jpeg/ROSE.JPG", {}, Case::CONVERTED, "d.bmp", ""},
      {"CUT.MAG", "", Bytes(rose.begin(), rose.begin() + 2000), Case::WARNED, "CUT.bmp", warning13},
      {"HEAD.MAG", "", Bytes(rose.begin(), rose.begin() + 20), Case::FAILED, "", vt::stringRes(6)},
      {"JUNK.PI", "", garbage(3000), Case::FAILED, "", vt::stringRes(6)},
      {"E.MAG", "mag/ROSE16.MAG", {}, Case::FAILED, "", out + "/E.bmp exists"},
      {"MISSING.MAG", "", {}, Case::FAILED, "", vt::stringRes(14)},
  };
  std::vector<std::string> inputs;
  for (const Case &c : cases) {
    if (!c.rel.empty()) put(c.name, c.rel);
    else if (!c.data.empty()) put(c.name, c.data);
    inputs.push_back(in + "/" + c.name);
  }
  ASSERT_EQ(mkdir(out.c_str(), 0777), 0);
  ASSERT_TRUE(vt::writeFile(out + "/E.bmp", kept));

  for (const char *jobs : {"1", "8"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    std::string err;
    EXPECT_EQ(runBatch({"-j", jobs}, inputs, out, &err), 1);

    Names expected = {"E.bmp"};
    size_t failed = 0, warned = 0;
    for (const Case &c : cases) {
      std::string input = in + "/" + c.name, line = summaryLine(err, input);
      SCOPED_TRACE(c.name);
      if (c.result == Case::CONVERTED) {
        EXPECT_EQ(line, "") << "a converted file is not in the summary";
      } else {
        EXPECT_NE(line.find(c.reason), std::string::npos) << line << "\nin\n" << err;
        (c.result == Case::FAILED ? failed : warned)++;
      }
      if (c.result != Case::FAILED) {
        expected.insert(c.output);
        EXPECT_EQ(vt::readFile(out + "/" + c.output), twoFileOutput({}, input, ".bmp"));
      }
    }
    EXPECT_EQ(vt::entries(out), expected) << "no output and no work file of a failed input";
    EXPECT_EQ(vt::readFile(out + "/E.bmp"), kept) << "an existing file is left as it is";
    mode_t mask = umask(0);
    umask(mask);
    struct stat st;
    ASSERT_EQ(stat((out + "/A.bmp").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask) << "a new file's mode, as the two-file form makes it";

    // On a pipe: no progress, only the summary, one line a file.
    EXPECT_EQ(err.find('\r'), std::string::npos);
    std::vector<std::string> l = lines(err);
    ASSERT_EQ(l.size(), 2 + failed + warned) << err;
    EXPECT_EQ(l[0], "vumexconv: " + std::to_string(failed) + " of " + std::to_string(cases.size()) + " files failed:");
    EXPECT_EQ(l[1 + failed], "vumexconv: 1 file converted with warnings:");
    // Converted and removed for the next round, all but the one that was there.
    for (const std::string &n : vt::entries(out))
      if (n != "E.bmp") unlink((out + "/" + n).c_str());
  }
}

// Options of every kind reach each conversion; the outputs are those of
// the two-file form, byte for byte, at one job and at eight.
TEST_F(Batch, SameFilesAtOneAndEightJobs) {
  // A split PIC pair too, joined but for --no-join.
  const char *const samples[][2] = {
      {"ROSE256.MAG", "mag/ROSE256.MAG"}, {"ROSE16.MAG", "mag/ROSE16.MAG"},   {"ASP200.MAG", "mag/ASP200.MAG"},
      {"PLAS256.PI", "pi/PLAS256.PI"},    {"ODD9.PI", "pi/ODD9.PI"},          {"CATU.PIC", "pic/ROSE15.PIC"},
      {"CATD.PIC", "pic/JROSE.PIC"},      {"PLASF24.PIC", "pic/PLASF24.PIC"}, {"ROSESS15.P2", "pic2/ROSESS15.P2"},
      {"PLASSS24.P2", "pic2/PLASSS24.P2"}, {"PROG.JPG", "jpeg/PROG.JPG"},     {"RLE8.BMP", "bmp/RLE8.BMP"},
      {"ROSE_A.PPM", "pnm/ROSE_A.PPM"},   {"W13X10.XBM", "xbm/W13X10.XBM"}};
  std::vector<std::string> inputs;
  for (const auto &s : samples) inputs.push_back(put(s[0], s[1]));
  struct Set {
    Args options;
    const char *ext;
  };
  const Set sets[] = {
      {{}, ".bmp"},
      {{"--depth", "256", "--dither", "diffusion", "--format", "rle8"}, ".bmp"},
      {{"--format", "raw"}, ".ppm"},
      {{"--format", "ppm", "--size", "97x61", "--gamma", "1.5", "--aspect", "height"}, ".ppm"},
      {{"--format", "png", "--depth", "32k", "--dither", "ordered"}, ".png"},
      {{"--format", "raw-png", "--no-join"}, ".png"},
  };
  for (const Set &set : sets) {
    std::string what;
    for (const std::string &o : set.options) what += o + " ";
    SCOPED_TRACE(what);
    std::string one = root + "/j1", eight = root + "/j8", err;
    ASSERT_EQ(runBatch(Args{"-j", "1"} + set.options, inputs, one, &err), 0) << err;
    EXPECT_EQ(err, "");
    ASSERT_EQ(runBatch(Args{"-j8"} + set.options, inputs, eight, &err), 0) << err;
    Names expected;
    for (const std::string &i : inputs) {
      std::string base = i.substr(i.rfind('/') + 1);
      expected.insert(base.substr(0, base.rfind('.')) + set.ext);
    }
    EXPECT_EQ(vt::entries(one), expected);
    EXPECT_EQ(vt::entries(eight), expected);
    for (const std::string &i : inputs) {
      std::string base = i.substr(i.rfind('/') + 1), name = base.substr(0, base.rfind('.')) + set.ext;
      Bytes single = twoFileOutput(set.options, i, set.ext);
      EXPECT_FALSE(single.empty()) << name;
      EXPECT_EQ(vt::readFile(one + "/" + name), single) << name;
      EXPECT_EQ(vt::readFile(eight + "/" + name), single) << name;
    }
    removeTree(one);
    removeTree(eight);
  }
}

TEST_F(Batch, OutputNames) {
  struct Name {
    std::string input, output;
  };
  const Name names[] = {
      {"WIZARD.MAG", "WIZARD.png"},  {"wiz.mag", "wiz.png"},       {"Mixed.Mag", "Mixed.png"},
      {"A.B.MAG", "A.B.png"},        {"NOEXT", "NOEXT.png"},       {".hidden.MAG", ".hidden.png"},
      {".MAG", ".MAG.png"},          {"-j.MAG", "-j.png"},         {"-o", "-o.png"},
      {"ファイル.MAG", "ファイル.png"},
  };
  std::vector<std::string> inputs;
  Names expected;
  for (const Name &n : names) {
    inputs.push_back(put(n.input, "mag/ROSE16.MAG"));
    expected.insert(n.output);
  }
  // A relative name beginning with '-' is a file of the current folder.
  ASSERT_EQ(chdir(in.c_str()), 0);
  inputs.push_back("-x.MAG");
  put("-x.MAG", "mag/ROSE16.MAG");
  expected.insert("-x.png");
  std::string err;
  int rc = runBatch({"--format", "png"}, inputs, out, &err);
  ASSERT_EQ(chdir("/"), 0);
  EXPECT_EQ(rc, 0) << err;
  EXPECT_EQ(vt::entries(out), expected);
  Bytes single = twoFileOutput({"--format", "png"}, vt::sample("mag/ROSE16.MAG"), ".png");
  for (const std::string &n : expected) EXPECT_EQ(vt::readFile(out + "/" + n), single) << n;
}

// A name with control characters or bytes that are not UTF-8 is shown with
// \xNN for them: one line, no escape reaching a terminal.
TEST_F(Batch, NamesInTheSummaryArePrintable) {
  std::string bad = put("BAD\n\x1b[31mX\x01\xff.MAG", garbage(500));
  std::string good = put("GOOD.MAG", "mag/ROSE16.MAG");
  std::string err;
  EXPECT_EQ(runBatch({}, {good, bad}, out, &err), 1);
  std::vector<std::string> l = lines(err);
  ASSERT_EQ(l.size(), 2u) << err;
  EXPECT_EQ(l[1], "  " + in + "/BAD\\x0a\\x1b[31mX\\x01\\xff.MAG: " + vt::stringRes(6));
  EXPECT_EQ(vt::entries(out), Names{"GOOD.bmp"});
}

TEST_F(Batch, ForceReplacesExistingFilesOnly) {
  std::string a = put("A.MAG", "mag/ROSE256.MAG"), api = put("A.PI", "pi/ROSE256.PI"), b = put("B.MAG", "mag/ROSE16.MAG");
  ASSERT_EQ(mkdir(out.c_str(), 0777), 0);
  ASSERT_TRUE(vt::writeFile(out + "/A.bmp", {'o', 'l', 'd'}));
  ASSERT_EQ(chmod((out + "/A.bmp").c_str(), 0640), 0);
  std::string err;
  EXPECT_EQ(runBatch({"--force"}, {a, b}, out, &err), 0) << err;
  EXPECT_EQ(err, "");
  EXPECT_EQ(vt::entries(out), (Names{"A.bmp", "B.bmp"}));
  EXPECT_EQ(vt::readFile(out + "/A.bmp"), twoFileOutput({}, a, ".bmp"));
  EXPECT_EQ(vt::readFile(out + "/B.bmp"), twoFileOutput({}, b, ".bmp"));
  struct stat st;
  ASSERT_EQ(stat((out + "/A.bmp").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u) << "replaced as the two-file form replaces, its mode kept";

  // Two inputs of one name still do not write over each other.
  EXPECT_EQ(runBatch({"--force", "-j", "8"}, {a, api}, out, &err), 1);
  EXPECT_NE(summaryLine(err, api).find("is already the output of " + a), std::string::npos) << err;
  EXPECT_EQ(vt::readFile(out + "/A.bmp"), twoFileOutput({}, a, ".bmp"));
  EXPECT_EQ(vt::entries(out), (Names{"A.bmp", "B.bmp"}));
}

TEST_F(Batch, TwoFileFormAsItWas) {
  std::string a = put("A.MAG", "mag/ROSE16.MAG");
  std::string dir = root + "/two";
  ASSERT_EQ(mkdir(dir.c_str(), 0777), 0);
  std::string err;
  // OUTPUT is the file itself, even when named like a folder's name would be.
  EXPECT_EQ(vt::runConv({a, dir + "/o", "--format", "ppm"}, &err), 0) << err;
  EXPECT_EQ(vt::entries(dir), Names{"o"});
  vt::Rgb img;
  EXPECT_TRUE(vt::readPpm(dir + "/o", img));
  struct Usage {
    Args args;
    const char *message;
  };
  const Usage usages[] = {
      {{a, dir + "/x", dir + "/y"}, "vumexconv: too many file names"},
      {{"-j", "2", a, dir + "/x"}, "vumexconv: -j and --force go with -o DIR"},
      {{"--force", a, dir + "/x"}, "vumexconv: -j and --force go with -o DIR"},
      {{a, "-o"}, "vumexconv: -o needs a folder"},
      {{"-o", dir}, "vumexconv: -o DIR needs at least one INPUT"},
      {{"-j", "0", a, "-o", dir}, "vumexconv: -j takes a number from 1 to 256"},
      {{"-j", "257", a, "-o", dir}, "vumexconv: -j takes a number from 1 to 256"},
      {{"--info", a, "-o", dir}, "vumexconv: --info does not go with -o"},
      {{"--format", "rle8", a, "-o", dir}, "vumexconv: rle8 needs an 8-bit bitmap (--depth 256)"},
  };
  for (const Usage &u : usages) {
    EXPECT_EQ(vt::runConv(u.args, &err), 2) << u.message;
    EXPECT_EQ(lines(err).at(0), u.message);
  }
  EXPECT_EQ(vt::entries(dir), Names{"o"}) << "a usage error writes nothing";
  // A file in the place of the folder.
  EXPECT_EQ(vt::runConv({a, "-o", dir + "/o"}, &err), 1);
  EXPECT_EQ(err, "vumexconv: " + dir + "/o is not a folder\n");
}

// A conversion killed (as a crash or a resource limit would end it) fails
// its file; the others are converted.
TEST_F(Batch, KilledConversionFailsItsFileOnly) {
  std::string fifo = in + "/HANG.MAG";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::vector<std::string> inputs = {fifo};
  Names expected;
  for (const char *name : {"ROSE16", "ROSE256", "PLAS16", "LOGO16", "W13"}) {
    inputs.push_back(put(std::string(name) + ".MAG", std::string("mag/") + name + ".MAG"));
    expected.insert(std::string(name) + ".bmp");
  }
  Background run;
  Args args = {"-j", "2"};
  args.insert(args.end(), inputs.begin(), inputs.end());
  args.push_back("-o");
  args.push_back(out);
  run.start(args);
  pid_t hung = waitForConversion(run.pid, fifo);
  ASSERT_GT(hung, 0);
  EXPECT_EQ(kill(hung, SIGKILL), 0);
  int status = run.wait();
  std::string err = run.err();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(summaryLine(err, fifo), "  " + fifo + ": killed by signal 9 (" + strsignal(SIGKILL) + ")") << err;
  EXPECT_EQ(lines(err).size(), 2u) << err;
  EXPECT_EQ(vt::entries(out), expected);
}

// A file that takes an output's name while the batch runs is not replaced.
// At one job the second input is converted only after the first, held
// here until the file is made.
TEST_F(Batch, FileMadeMeanwhileIsKept) {
  std::string fifo = in + "/HANG.MAG", good = put("GOOD.MAG", "mag/ROSE16.MAG");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Background run;
  run.start({"-j", "1", fifo, good, "-o", out});
  pid_t hung = waitForConversion(run.pid, fifo);
  ASSERT_GT(hung, 0);
  const Bytes theirs = {'t', 'h', 'e', 'i', 'r', 's'};
  ASSERT_TRUE(vt::writeFile(out + "/GOOD.bmp", theirs));
  EXPECT_EQ(kill(hung, SIGKILL), 0);
  int status = run.wait();
  std::string err = run.err();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(summaryLine(err, good), "  " + good + ": " + out + "/GOOD.bmp appeared meanwhile; it was left as it is")
      << err;
  EXPECT_EQ(vt::readFile(out + "/GOOD.bmp"), theirs);
  EXPECT_EQ(vt::entries(out), Names{"GOOD.bmp"});
}

// Stopped, the batch ends its conversions, removes its work and ends by
// the signal; what was converted stays.
TEST_F(Batch, StoppedBatchEndsItsConversions) {
  std::string good = put("GOOD.MAG", "mag/ROSE16.MAG"), fifo = in + "/HANG.MAG";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string later = put("LATER.MAG", "mag/ROSE16.MAG");
  Background run;
  run.start({"-j", "2", good, fifo, later, "-o", out});
  pid_t hung = waitForConversion(run.pid, fifo);
  ASSERT_GT(hung, 0);
  // GOOD and LATER may be converted by now, or not yet.
  EXPECT_EQ(kill(run.pid, SIGTERM), 0);
  int status = run.wait();
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_EQ(kill(hung, 0), -1) << "the conversion ended with the batch";
  Names left = vt::entries(out);
  EXPECT_TRUE(left.count("GOOD.bmp") || left.count("LATER.bmp") || left.empty());
  left.erase("GOOD.bmp");
  left.erase("LATER.bmp");
  EXPECT_EQ(left, Names{}) << "no work folder or part of an output";
  std::string err = run.err();
  EXPECT_NE(err.find("vumexconv: interrupted;"), std::string::npos) << err;
  EXPECT_EQ(summaryLine(err, fifo), "");
}

// Runs the batch with stderr on a terminal and returns what it showed.
std::string onTerminal(const Args &args, int *status) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return "";
  struct winsize ws = {};
  ws.ws_col = 100;
  ws.ws_row = 30;
  ioctl(master, TIOCSWINSZ, &ws);
  std::string slave = ptsname(master);
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    int fd = open(slave.c_str(), O_RDWR);
    int nul = open("/dev/null", O_RDWR);
    if (fd < 0 || nul < 0) _exit(127);
    // Line ends as written, not made CR LF.
    struct termios t;
    if (tcgetattr(fd, &t) == 0) {
      t.c_oflag &= ~(tcflag_t)OPOST;
      tcsetattr(fd, TCSANOW, &t);
    }
    dup2(fd, 2);
    dup2(nul, 1);
    dup2(nul, 0);
    std::vector<char *> av;
    std::string exe = converter();
    av.push_back((char *)exe.c_str());
    for (const std::string &a : args) av.push_back((char *)a.c_str());
    av.push_back(nullptr);
    execv(exe.c_str(), av.data());
    _exit(127);
  }
  std::string shown;
  char buf[4096];
  for (;;) {
    ssize_t n = read(master, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // EIO once the terminal's last user is gone
    shown.append(buf, (size_t)n);
  }
  close(master);
  while (waitpid(pid, status, 0) < 0 && errno == EINTR) {
  }
  return shown;
}

TEST_F(Batch, ProgressOnATerminal) {
  std::string a = put("FIRST.MAG", "mag/ROSE16.MAG"), b = put("SECOND.PI", "pi/ROSE16.PI"),
              bad = put("BAD.MAG", garbage(100));
  int status = 0;
  std::string shown = onTerminal({"-j", "1", a, b, bad, "-o", out}, &status);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  // The bar is redrawn in place; its last state shows every file done.
  size_t last = shown.rfind('\r', shown.find("vumexconv:"));
  ASSERT_NE(last, std::string::npos) << shown;
  std::string bar = shown.substr(last + 1, shown.find('\n', last) - last - 1);
  EXPECT_EQ(bar.compare(0, 4, "3/3 "), 0) << bar;
  EXPECT_NE(bar.find("[####################]"), std::string::npos) << bar;
  EXPECT_NE(bar.find("files/s, 1 failed"), std::string::npos) << bar;
  EXPECT_NE(bar.find("BAD.MAG"), std::string::npos) << bar << " (the last file started)";
  EXPECT_NE(shown.find("vumexconv: 1 of 3 files failed:"), std::string::npos) << shown;
  EXPECT_EQ(vt::entries(out), (Names{"FIRST.bmp", "SECOND.bmp"}));
}

}  // namespace
