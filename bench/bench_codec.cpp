// The decoding library on the largest samples of each retro format: a
// shown (16M colours, aspect corrected) and a stored decode from a file and
// from memory, beside the same picture by a whole converter process.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "vumexcodec.h"

namespace {

// Measures one picture's decode in two ways: inside this process through the vx_ calls, and as a
// forked vumexconv that writes a PPM. codecLoop goes through open, size, decode and close in each
// iteration, while converterLoop forks, executes and waits. The macro at the end registers four
// benchmarks for each sample, so that their figures stand side by side in the same run.
std::string samplePath(const char *rel) { return std::string(VUMEX_SAMPLES) + "/" + rel; }

enum Source { FROM_FILE, FROM_MEMORY };

void codecLoop(benchmark::State &state, const char *rel, Source source, unsigned flags) {
  std::string path = samplePath(rel);
  std::ifstream f(path, std::ios::binary);
  // The whole file is read before timing starts, even when decoding from the path, so that an
  // empty vector also catches a missing or unreadable sample.
  std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (bytes.empty()) {
    state.SkipWithError((path + " missing: set VUMEX_BENCH_SAMPLES to the whole sample corpus").c_str());
    return;
  }
  std::vector<uint8_t> rgb;
  uint64_t pixels = 0;
  for (auto _ : state) {
    vx_picture *p = nullptr;
    int rc = source == FROM_FILE ? vx_open_file(path.c_str(), flags, &p)
                                 : vx_open_memory(bytes.data(), bytes.size(), flags, &p);
    if (rc != VX_OK) {
      state.SkipWithError(vx_last_message());
      break;
    }
    uint32_t w, h;
    vx_size(p, &w, &h);
    // The size is the same in each iteration, so only the first resize allocates. Rows are packed
    // at w * 3 bytes, and the cast widens the product before it can overflow 32 bits.
    rgb.resize((size_t)w * h * 3);
    rc = vx_decode(p, rgb.data(), (size_t)w * 3);
    // Closed before rc is tested, so that a failed decode does not leave the picture open.
    vx_close(p);
    if (rc != VX_OK) {
      state.SkipWithError(vx_last_message());
      break;
    }
    pixels = (uint64_t)w * h;
    benchmark::DoNotOptimize(rgb.data());
  }
  state.counters["Mpixel/s"] = benchmark::Counter((double)pixels * (double)state.iterations(),
                                                  benchmark::Counter::kIsRate, benchmark::Counter::kIs1000);
}

// vumexconv --format ppm IN OUT from its start to its end.
void converterLoop(benchmark::State &state, const char *rel) {
  std::string path = samplePath(rel);
  if (access(path.c_str(), R_OK) != 0) {
    state.SkipWithError((path + " missing: set VUMEX_BENCH_SAMPLES to the whole sample corpus").c_str());
    return;
  }
  const char *t = getenv("TMPDIR");
  // The process id keeps two runs at the same time apart; within a run each iteration writes to
  // the same name.
  std::string out = std::string(t && *t ? t : "/tmp") + "/vumexbench-codec-" + std::to_string(getpid()) + ".ppm";
  std::string exe = std::string(VUMEX_BIN) + "/vumexconv";
  for (auto _ : state) {
    pid_t pid = fork();
    if (pid == 0) {
      int null = open("/dev/null", O_WRONLY);
      if (null >= 0) dup2(null, 2);
      // execl returns only on failure. _exit then ends the child without running the parent's exit
      // handlers or flushing its copied stdio buffers, and the 127 reaches the parent as a
      // failure.
      execl(exe.c_str(), exe.c_str(), "--format", "ppm", path.c_str(), out.c_str(), (char *)nullptr);
      _exit(127);
    }
    int status = 0;
    // The order matters: status means something only once waitpid has returned this child.
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("the converter failed");
      break;
    }
  }
  unlink(out.c_str());
}

// Real time is needed for the converter case, as the work is done in a child whose CPU time is not
// counted as this process's own.
#define VX_BENCH_SAMPLE(Name, rel)                                                                          \
  void BM_##Name##_ShownFile(benchmark::State &s) { codecLoop(s, rel, FROM_FILE, VX_SHOWN); }             \
  void BM_##Name##_ShownMemory(benchmark::State &s) { codecLoop(s, rel, FROM_MEMORY, VX_SHOWN); }         \
  void BM_##Name##_StoredMemory(benchmark::State &s) { codecLoop(s, rel, FROM_MEMORY, VX_STORED); }       \
  void BM_##Name##_ConverterProcess(benchmark::State &s) { converterLoop(s, rel); }                         \
  BENCHMARK(BM_##Name##_ShownFile)->Unit(benchmark::kMillisecond)->UseRealTime();                          \
  BENCHMARK(BM_##Name##_ShownMemory)->Unit(benchmark::kMillisecond)->UseRealTime();                        \
  BENCHMARK(BM_##Name##_StoredMemory)->Unit(benchmark::kMillisecond)->UseRealTime();                       \
  BENCHMARK(BM_##Name##_ConverterProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

VX_BENCH_SAMPLE(Mag256, "mag/BIG256.MAG")
VX_BENCH_SAMPLE(Mag16, "mag/BIG16.MAG")
VX_BENCH_SAMPLE(Pi256, "pi/BIG256.PI")
VX_BENCH_SAMPLE(Pic16, "pic/BIG16.PIC")
VX_BENCH_SAMPLE(Pic2Ss24, "pic2/BIGSS24.P2")

}  // namespace
