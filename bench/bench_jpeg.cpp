// Decoding the largest JPEG sample: the module as the load thread calls it,
// next to libjpeg-turbo's own djpeg on the same file in the same run.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "vumex.h"

extern char **environ;

static const std::string BigJpeg = std::string(VUMEX_SAMPLES) + "/jpeg/BIG.JPG";

static ULONG quietBox(PCSZ, PCSZ, ULONG, void *) { return MBID_OK; }

// Argument 1: the colours counted, as for the viewer; 0: left uncounted,
// as for the converter's raw outputs.
static void BM_JpegMain(benchmark::State &state) {
  vumexInitState();
  pmSetMessageBoxResponder(quietBox, nullptr);
  DecoderParams dp;
  fillDecoderParams(&dp, BigJpeg.c_str());
  dp.noColourCount = state.range(0) == 0;
  if (!readInput(&dp, BigJpeg.c_str())) {
    state.SkipWithError("read failed");
    return;
  }
  for (auto _ : state) {
    if (!jpeg_main(&dp, Filename)) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize(Gbuf);
  }
  freeInput(&dp);
  state.counters["Mpixel/s"] =
      benchmark::Counter((double)CxOrg * CyOrg * (double)state.iterations(), benchmark::Counter::kIsRate, benchmark::Counter::kIs1000);
}
BENCHMARK(BM_JpegMain)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// Whole processes, started the same way; the empty one is the cost of
// starting a process, to be taken off djpeg's figure.
static void runProcess(benchmark::State &state, const char *const *argv) {
  for (auto _ : state) {
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, (char *const *)argv, environ) != 0) {
      state.SkipWithError("cannot start the program");
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("program failed");
      break;
    }
  }
}

static void BM_DjpegProcess(benchmark::State &state) {
  const char *argv[] = {"djpeg", "-dct", "int", "-outfile", "/dev/null", BigJpeg.c_str(), nullptr};
  runProcess(state, argv);
}
BENCHMARK(BM_DjpegProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_EmptyProcess(benchmark::State &state) {
  const char *argv[] = {"true", nullptr};
  runProcess(state, argv);
}
BENCHMARK(BM_EmptyProcess)->Unit(benchmark::kMillisecond)->UseRealTime();
