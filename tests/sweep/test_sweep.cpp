// The converter against damaged pictures: every sample cut short at about
// a dozen lengths (inside the header, just around its size fields, and up
// to the last byte) and with the size fields of its header set to huge
// values, each through the converter with three sets of options. Every
// run is bounded to 2 s of CPU time and 1 GB of address space and must end
// with exit status 0, 1 or 2: never a signal, a sanitizer report or a
// bound reached.
//
// The release build enforces both bounds: RLIMIT_CPU, and RLIMIT_AS with a
// preloaded trap that ends a run whose allocation the limit refuses with a
// status of its own (the program would only say "not enough memory", as it
// does for a picture refused from its header). The sanitizer build cannot
// take an address-space limit (its shadow memory alone is larger) nor a
// preloaded allocator; there the sanitizer allocator reports any block over
// 1 GB (the total is bounded in the release build only), the CPU bound is
// wider for the slower build, and each damaged file goes through one of the
// option sets in turn, which keeps every decoder and every writer in the
// sweep at a third of the runs. The peak memory printed counts what the
// sweep itself held when it started the run.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bounds.h"
#include "headers.h"
#include "testutil.h"

extern char **environ;

namespace {

using namespace sweep;

#if defined(__SANITIZE_ADDRESS__)
const bool Sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
const bool Sanitized = true;
#else
const bool Sanitized = false;
#endif
#else
const bool Sanitized = false;
#endif

const rlim_t CpuSeconds = 2;
// The unoptimised, instrumented build runs the same work about six times
// slower, and more on a loaded machine; the release build holds the 2 s
// bound, this one only catches runaway work.
const rlim_t SanitizedCpuSeconds = 30;
const rlim_t AddressSpace = (rlim_t)1 << 30;
const char SanitizerBound[] = "max_allocation_size_mb=1024:allocator_may_return_null=0";
// A run that is not using its CPU time is blocked, not working; the CPU
// limit never ends it.
const double WallSeconds = 300;
// One side at its largest with the other side as it was makes a picture
// that may well be within the picture limit; up to this many pixels it
// converts far inside the CPU bound.
const uint64_t SingleSideArea = 16000000;
const unsigned MaxWorkers = 8;

const char *const Formats[] = {"bmp", "jpeg", "mag", "pi", "pic", "pic2", "pnm", "xbm"};

struct OptionSet {
  const char *name;
  std::vector<std::string> args;
  const char *ext;  // of the output
};
const OptionSet OptionSets[] = {
    {"--format raw", {"--format", "raw"}, ".ppm"},
    {"--depth 256 --dither diffusion --format rle8", {"--depth", "256", "--dither", "diffusion", "--format", "rle8"}, ".bmp"},
    {"--info", {"--info"}, ".out"},
};
const size_t NumOptionSets = sizeof OptionSets / sizeof OptionSets[0];

std::string converter() { return std::string(VUMEX_BIN) + "/vumexconv"; }

std::vector<std::string> listDir(const std::string &dir) {
  std::vector<std::string> names;
  DIR *d = opendir(dir.c_str());
  if (!d) return names;
  while (struct dirent *e = readdir(d)) {
    std::string p = dir + "/" + e->d_name;
    struct stat st;
    if (e->d_name[0] != '.' && stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.push_back(e->d_name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

void removeTree(const std::string &dir) {
  for (const std::string &n : listDir(dir)) unlink((dir + "/" + n).c_str());
  rmdir(dir.c_str());
}

// ---- the damaged files ---------------------------------------------------------

struct Damaged {
  std::string path;  // in the sweep's directory
  std::string what;  // the sample and what was done to it
};

// Writes the damaged copies of one sample. Their names end in a digit or a
// lower-case letter before the extension, so that none is taken for half of
// a split picture.
void damage(const std::string &format, const std::string &name, const std::string &dir, std::vector<Damaged> &out) {
  Bytes d = vt::readFile(vt::sample(format + "/" + name));
  size_t dot = name.rfind('.');
  std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : name.substr(dot);
  auto add = [&](const std::string &tag, const Bytes &bytes, const std::string &what) {
    std::string path = dir + "/" + stem + "_" + tag + ext;
    ASSERT_TRUE(vt::writeFile(path, bytes)) << path;
    out.push_back({path, format + "/" + name + " " + what});
  };

  Header h;
  bool located = findHeader(format, d, h);
  size_t n = d.size(), end = located ? h.end : std::min(n, (size_t)32);
  std::set<size_t> cuts = {0, 1, 2, end / 2, end - 1, end, end + 1, end + 16, n / 4, n / 2, n * 3 / 4, n - 16, n - 1};
  for (size_t len : cuts) {
    if (len >= n) continue;  // (the subtractions may have wrapped)
    add("t" + std::to_string(len), Bytes(d.begin(), d.begin() + (long)len),
        "cut to " + std::to_string(len) + " of " + std::to_string(n) + " bytes");
  }
  if (!located) return;
  // The largest sizes, and the two that the old rule of one block of at
  // most 2 GB let through at 24 and at 8 bits a pixel.
  std::set<Bytes> sized;
  for (uint64_t side : {(uint64_t)UINT32_MAX, (uint64_t)32767, (uint64_t)16385}) {
    Bytes b = withSize(d, h, side, side);
    if (!sized.insert(b).second) continue;
    if (side == UINT32_MAX) add("wh", b, "with width and height at their largest");
    else add("wh" + std::to_string(side), b, "with width and height " + std::to_string(side));
  }
  uint64_t w = fieldValue(d, h.width[0]), ht = fieldValue(d, h.height[0]);
  uint64_t side = 65535;
  if (std::min(side, h.width[0].max) * ht <= SingleSideArea)
    add("w", withSize(d, h, side, 0), "with width " + std::to_string(std::min(side, h.width[0].max)));
  if (std::min(side, h.height[0].max) * w <= SingleSideArea)
    add("h", withSize(d, h, 0, side), "with height " + std::to_string(std::min(side, h.height[0].max)));
}

// ---- bounded runs ------------------------------------------------------------------

struct ConvRun {
  std::vector<std::string> args;  // after the program's name
  std::string label;
  std::string out;                // the output file, removed after the run
};

struct Outcome {
  bool ended = false;  // by itself, not by the wall-clock guard
  int status = 0;      // wait status
  double cpu = 0;      // seconds, user and system
  long peakKb = 0;
  std::string err;     // what it wrote to stderr
  std::string stdoutText;
};

std::vector<std::string> childEnvironment() {
  std::vector<std::string> env;
  std::string asan, ubsan;
  for (char **e = environ; *e; e++) {
    std::string v = *e;
    if (!v.compare(0, 13, "ASAN_OPTIONS=")) asan = v.substr(13);
    else if (!v.compare(0, 14, "UBSAN_OPTIONS=")) ubsan = v.substr(14);
    else if (v.compare(0, 11, "LD_PRELOAD=") && v.compare(0, 14, "VUMEX_THREADS=")) env.push_back(v);
  }
  // The bound is on a run's work: one conversion thread, whose CPU time is
  // that work, not the time threads spend waiting on one another while the
  // sweep keeps every processor busy.
  env.push_back("VUMEX_THREADS=0");
  if (Sanitized) {
    std::string status = std::to_string(SWEEP_SANITIZER_STATUS);
    // Leaks at exit are no bound of the work; the viewer's tests look for them.
    env.push_back("ASAN_OPTIONS=" + asan + (asan.empty() ? "" : ":") + SanitizerBound +
                  ":detect_leaks=0:exitcode=" + status);
    env.push_back("UBSAN_OPTIONS=" + ubsan + (ubsan.empty() ? "" : ":") + "halt_on_error=1:exitcode=" + status);
  } else {
#ifdef SWEEP_MEMTRAP
    env.push_back(std::string("LD_PRELOAD=") + SWEEP_MEMTRAP);
#endif
    if (!asan.empty()) env.push_back("ASAN_OPTIONS=" + asan);
    if (!ubsan.empty()) env.push_back("UBSAN_OPTIONS=" + ubsan);
  }
  return env;
}

double now() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

std::string readText(const std::string &path) {
  Bytes b = vt::readFile(path);
  return std::string(b.begin(), b.end());
}

// As many as the cores this process may run on, or VUMEX_SWEEP_JOBS.
unsigned workers() {
  const char *v = getenv("VUMEX_SWEEP_JOBS");
  cpu_set_t cpus;
  long n = v && *v ? atol(v) : sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
  if (n < 1) n = 1;
  return (unsigned)std::min<long>(n, MaxWorkers);
}

// Runs the converter on every run, as many at once as there are cores,
// each in the bounds; keeps stdout when asked.
std::vector<Outcome> runBounded(const std::vector<ConvRun> &runs, const std::string &dir, bool keepStdout) {
  std::vector<Outcome> outcomes(runs.size());
  std::vector<std::string> envStrings = childEnvironment();
  std::vector<char *> envp;
  for (std::string &s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  const std::string exe = converter();
  const rlim_t cpu = Sanitized ? SanitizedCpuSeconds : CpuSeconds;

  struct Slot {
    pid_t pid = 0;
    size_t run = 0;
    double started = 0;
  };
  std::vector<Slot> slots(workers());
  size_t next = 0, running = 0;
  while (next < runs.size() || running) {
    for (size_t s = 0; s < slots.size() && next < runs.size(); s++) {
      if (slots[s].pid) continue;
      const ConvRun &r = runs[next];
      std::vector<char *> argv;
      argv.push_back((char *)exe.c_str());
      for (const std::string &a : r.args) argv.push_back((char *)a.c_str());
      argv.push_back(nullptr);
      std::string errPath = dir + "/stderr" + std::to_string(s), outPath = dir + "/stdout" + std::to_string(s);
      pid_t pid = fork();
      if (pid == 0) {
        struct rlimit lim = {cpu, cpu + 1};
        setrlimit(RLIMIT_CPU, &lim);
        if (!Sanitized) {
          lim = {AddressSpace, AddressSpace};
          setrlimit(RLIMIT_AS, &lim);
        }
        lim = {0, 0};
        setrlimit(RLIMIT_CORE, &lim);
        int in = open("/dev/null", O_RDONLY);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int out = open(keepStdout ? outPath.c_str() : "/dev/null", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || err < 0 || out < 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        execve(exe.c_str(), argv.data(), envp.data());
        _exit(127);
      }
      if (pid < 0) {
        ADD_FAILURE() << "fork: " << strerror(errno);
        return outcomes;
      }
      slots[s] = {pid, next++, now()};
      running++;
    }
    int status;
    struct rusage ru;
    pid_t pid = wait4(-1, &status, WNOHANG, &ru);
    if (pid <= 0) {
      for (Slot &s : slots)
        if (s.pid && now() - s.started > WallSeconds) kill(s.pid, SIGKILL);
      struct timespec nap = {0, 1000000};
      nanosleep(&nap, nullptr);
      continue;
    }
    for (size_t s = 0; s < slots.size(); s++) {
      if (slots[s].pid != pid) continue;
      Outcome &o = outcomes[slots[s].run];
      o.cpu = (double)ru.ru_utime.tv_sec + (double)ru.ru_utime.tv_usec / 1e6 + (double)ru.ru_stime.tv_sec +
              (double)ru.ru_stime.tv_usec / 1e6;
      o.status = status;
      o.ended = !(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL && now() - slots[s].started > WallSeconds);
      o.peakKb = ru.ru_maxrss;
      std::string errPath = dir + "/stderr" + std::to_string(s), outPath = dir + "/stdout" + std::to_string(s);
      o.err = readText(errPath);
      unlink(errPath.c_str());
      if (keepStdout) {
        o.stdoutText = readText(outPath);
        unlink(outPath.c_str());
      }
      if (!runs[slots[s].run].out.empty()) unlink(runs[slots[s].run].out.c_str());
      slots[s].pid = 0;
      running--;
    }
  }
  return outcomes;
}

// The first line of text that contains key, or the last line.
std::string lineWith(const std::string &text, const char *key) {
  size_t at = key ? text.find(key) : std::string::npos;
  if (at == std::string::npos) {
    size_t end = text.find_last_not_of('\n');
    if (end == std::string::npos) return "";
    at = text.rfind('\n', end);
    at = at == std::string::npos ? 0 : at + 1;
  } else {
    size_t start = text.rfind('\n', at);
    at = start == std::string::npos ? 0 : start + 1;
  }
  size_t nl = text.find('\n', at);
  return text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
}

// Empty when the run kept to its bounds and ended with 0, 1 or 2; what
// went wrong otherwise.
std::string fault(const Outcome &o) {
  char cost[96];
  snprintf(cost, sizeof cost, " (%.2f s CPU, %ld MB peak)", o.cpu, o.peakKb / 1024);
  if (!o.ended) return "still running after " + std::to_string((int)WallSeconds) + " s, stopped" + cost;
  if (WIFSIGNALED(o.status)) {
    int sig = WTERMSIG(o.status);
    if (sig == SIGXCPU || sig == SIGKILL)
      return "CPU limit of " + std::to_string(Sanitized ? SanitizedCpuSeconds : CpuSeconds) + " s reached" + cost;
    return std::string("killed by signal ") + strsignal(sig) + cost;
  }
  int code = WEXITSTATUS(o.status);
  if (code <= 2) return "";
  if (code == SWEEP_OUT_OF_MEMORY_STATUS) return lineWith(o.err, "sweep:") + cost;
  if (code == SWEEP_SANITIZER_STATUS) {
    std::string line = lineWith(o.err, "ERROR: AddressSanitizer");
    if (line.find("ERROR") == std::string::npos) line = lineWith(o.err, "runtime error");
    return "sanitizer: " + line + cost;
  }
  return "exit status " + std::to_string(code) + cost;
}

class Sweep : public ::testing::TestWithParam<const char *> {};

TEST_P(Sweep, EveryRunKeepsToItsBounds) {
  const std::string format = GetParam();
  std::string dir = vt::tempDir();
  ASSERT_FALSE(dir.empty());
  std::vector<Damaged> files;
  for (const std::string &name : listDir(vt::sample(format))) damage(format, name, dir, files);
  ASSERT_GT(files.size(), 10u) << "no samples in " << vt::sample(format);

  std::vector<ConvRun> runs;
  for (size_t i = 0; i < files.size(); i++) {
    for (size_t k = 0; k < NumOptionSets; k++) {
      if (Sanitized && k != i % NumOptionSets) continue;
      const OptionSet &set = OptionSets[k];
      ConvRun r;
      r.args = set.args;
      r.out = dir + "/out" + std::to_string(runs.size()) + set.ext;
      r.args.push_back(files[i].path);
      r.args.push_back(r.out);
      r.label = files[i].what + ", " + set.name;
      runs.push_back(r);
    }
  }
  std::vector<Outcome> outcomes = runBounded(runs, dir, false);

  size_t failed = 0, slowest = 0, largest = 0;
  for (size_t i = 0; i < runs.size(); i++) {
    if (outcomes[i].cpu > outcomes[slowest].cpu) slowest = i;
    if (outcomes[i].peakKb > outcomes[largest].peakKb) largest = i;
    std::string f = fault(outcomes[i]);
    if (f.empty()) continue;
    failed++;
    ADD_FAILURE() << runs[i].label << ": " << f;
  }
  printf("%zu runs on %zu damaged files, %zu out of bounds; most CPU %.2f s (%s), most memory %ld MB (%s)\n",
         runs.size(), files.size(), failed, outcomes[slowest].cpu, runs[slowest].label.c_str(),
         outcomes[largest].peakKb / 1024, runs[largest].label.c_str());
  for (const Damaged &f : files) unlink(f.path.c_str());
  removeTree(dir);
}

INSTANTIATE_TEST_SUITE_P(Formats, Sweep, ::testing::ValuesIn(Formats),
                         [](const ::testing::TestParamInfo<const char *> &p) { return std::string(p.param); });

// ---- --info -------------------------------------------------------------------------

// The table of what --info printed for every sample when it still decoded
// the whole picture: "@ <sample> <exit status> <length>", a newline, and
// the bytes printed.
struct InfoEntry {
  int status = 0;
  std::string text;
};

bool readInfoTable(std::map<std::string, InfoEntry> &table) {
  std::string t = readText(SWEEP_INFO_TABLE);
  size_t p = 0;
  while (p < t.size()) {
    size_t nl = t.find('\n', p);
    if (nl == std::string::npos) return false;
    std::string line = t.substr(p, nl - p);
    p = nl + 1;
    if (line.empty() || line[0] == '#') continue;
    char name[256];
    int status = 0;
    size_t len = 0;
    if (sscanf(line.c_str(), "@ %255s %d %zu", name, &status, &len) != 3 || p + len > t.size()) return false;
    table[name] = {status, t.substr(p, len)};
    p += len;
  }
  return !table.empty();
}

// The colour count of a picture whose decoder counts its pixels (direct
// colours, or a BMP's full palette) is not in its header: a header read
// says it is not counted where the table has the full count. Every other
// byte printed must be the same.
bool countsPixels(const std::string &sample) {
  static const char *const counted[] = {"pic/", "pic2/", "jpeg/", "pnm/", "bmp/"};
  for (const char *c : counted)
    if (!sample.compare(0, strlen(c), c)) return true;
  return false;
}

std::string withCount(const std::string &info, const char *count) {
  const std::string key = "\nColors: ";
  size_t at = info.find(key);
  if (at == std::string::npos) return info;
  at += key.size();
  size_t end = info.find('\n', at);
  if (end == std::string::npos) return info;
  return info.substr(0, at) + count + info.substr(end);
}

TEST(ConverterInfo, ReadsTheHeaderOnlyAndPrintsWhatAFullLoadDid) {
  std::map<std::string, InfoEntry> table;
  ASSERT_TRUE(readInfoTable(table)) << SWEEP_INFO_TABLE;
  std::string dir = vt::tempDir();
  ASSERT_FALSE(dir.empty());
  std::vector<std::string> samples;
  std::vector<ConvRun> runs;
  for (const char *format : Formats) {
    for (const std::string &name : listDir(vt::sample(format))) {
      ConvRun r;
      r.args = {"--info", vt::sample(std::string(format) + "/" + name), dir + "/never" + std::to_string(runs.size())};
      samples.push_back(std::string(format) + "/" + name);
      runs.push_back(r);
    }
  }
  std::vector<Outcome> outcomes = runBounded(runs, dir, true);
  for (size_t i = 0; i < runs.size(); i++) {
    const Outcome &o = outcomes[i];
    auto e = table.find(samples[i]);
    if (e == table.end()) {
      ADD_FAILURE() << samples[i] << " is not in the table";
      continue;
    }
    EXPECT_EQ(fault(o), "") << samples[i];
    EXPECT_TRUE(WIFEXITED(o.status) && WEXITSTATUS(o.status) == e->second.status) << samples[i] << ": " << o.err;
    struct stat st;
    EXPECT_NE(stat(runs[i].args.back().c_str(), &st), 0) << samples[i] << ": --info wrote its output";
    const std::string &was = e->second.text;
    if (countsPixels(samples[i]) && o.stdoutText == withCount(was, "not counted")) continue;
    EXPECT_EQ(o.stdoutText, was) << samples[i];
  }
  EXPECT_EQ(runs.size(), table.size()) << "samples added or gone";
  removeTree(dir);
}

}  // namespace
