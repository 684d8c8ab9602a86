// Batch conversion of the whole sample corpus, timed as the user sees it:
// one vumexconv process from its start to its end, at one job and at one
// job per CPU (its default), to BMP and to PNG. The corpus's folders are
// gathered into one folder of links named after folder and file, so that
// no two outputs share a name.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

const char *const Folders[] = {"bmp", "jpeg", "mag", "pi", "pic", "pic2", "pnm", "xbm"};
const int UsageStatus = 2;

std::vector<std::string> regularFiles(const std::string &dir) {
  std::vector<std::string> names;
  if (DIR *d = opendir(dir.c_str())) {
    while (struct dirent *e = readdir(d)) {
      struct stat st;
      if (e->d_name[0] != '.' && stat((dir + "/" + e->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
        names.push_back(e->d_name);
    }
    closedir(d);
  }
  return names;
}

std::string makeTemp(const char *what) {
  const char *t = getenv("TMPDIR");
  std::string tmpl = std::string(t && *t ? t : "/tmp") + "/vumexbench-" + what + ".XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back(0);
  return mkdtemp(buf.data()) ? std::string(buf.data()) : std::string();
}

// A folder of files or links.
void removeTree(const std::string &dir) {
  if (DIR *d = opendir(dir.c_str())) {
    while (struct dirent *e = readdir(d))
      if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) unlink((dir + "/" + e->d_name).c_str());
    closedir(d);
  }
  rmdir(dir.c_str());
}

// The corpus as links in one folder; made once.
const std::vector<std::string> &corpus() {
  static std::vector<std::string> inputs;
  static std::string dir;
  if (!dir.empty()) return inputs;
  dir = makeTemp("corpus");
  for (const char *f : Folders) {
    std::string from = std::string(VUMEX_SAMPLES) + "/" + f;
    for (const std::string &n : regularFiles(from)) {
      std::string link = dir + "/" + f + "-" + n;
      if (symlink((from + "/" + n).c_str(), link.c_str()) == 0) inputs.push_back(link);
    }
  }
  atexit([] { removeTree(dir); });
  return inputs;
}

int runConverter(const std::vector<std::string> &args) {
  pid_t pid = fork();
  if (pid == 0) {
    std::string exe = std::string(VUMEX_BIN) + "/vumexconv";
    std::vector<char *> av;
    av.push_back((char *)exe.c_str());
    for (const std::string &a : args) av.push_back((char *)a.c_str());
    av.push_back(nullptr);
    int nul = open("/dev/null", O_RDWR);
    if (nul < 0) _exit(127);
    dup2(nul, 0);
    dup2(nul, 1);
    dup2(nul, 2);
    execv(exe.c_str(), av.data());
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// range(0): jobs, 0 for the default of one per CPU.
void batch(benchmark::State &state, const char *format) {
  const std::vector<std::string> &inputs = corpus();
  if (inputs.empty()) {
    state.SkipWithError("no sample corpus");
    return;
  }
  std::vector<std::string> args = {"--format", format};
  if (state.range(0) > 0) {
    args.push_back("-j");
    args.push_back(std::to_string(state.range(0)));
  }
  args.insert(args.end(), inputs.begin(), inputs.end());
  args.push_back("-o");
  size_t written = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::string out = makeTemp("out");
    args.push_back(out);
    state.ResumeTiming();
    int rc = runConverter(args);
    state.PauseTiming();
    args.pop_back();
    written = regularFiles(out).size();
    removeTree(out);
    state.ResumeTiming();
    // 1: some of the corpus's pictures are of kinds the program refuses.
    if (rc == UsageStatus) {
      state.SkipWithError("the converter does not take this format");
      return;
    }
    if (rc != 0 && rc != 1) {
      state.SkipWithError("the batch failed as a whole");
      return;
    }
  }
  state.counters["files"] = (double)inputs.size();
  state.counters["written"] = (double)written;
  state.counters["files/s"] =
      benchmark::Counter((double)inputs.size() * (double)state.iterations(), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK_CAPTURE(batch, bmp, "bmp")->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(batch, png, "png")->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);
