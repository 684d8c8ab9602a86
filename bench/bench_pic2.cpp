// Decoding speed of the PIC2 decoder on the largest sample (1024x768,
// 24-bit P2SS) and on a small one.
#include <benchmark/benchmark.h>

#include <string>

#include "vumex.h"

// Times p2_main from path to finished picture, so opening the file is part of each iteration. The
// three benchmarks differ only in the sample they name, and the speed is worked out from the size
// the last decode left in CxOrg and CyOrg.
static ULONG quietBox(PCSZ, PCSZ, ULONG, void *) { return MBID_OK; }

static void decode(benchmark::State &state, const char *file) {
  vumexInitState();
  pmSetMessageBoxResponder(quietBox, nullptr);
  std::string path = std::string(VUMEX_SAMPLES) + "/pic2/" + file;
  for (auto _ : state) {
    if (!p2_main(path.c_str())) {
      state.SkipWithError("decode failed");
      break;
    }
  }
  // This kind of counter multiplies by the iterations itself, so one picture's pixels are given.
  state.counters["pixels/s"] =
      benchmark::Counter((double)CxOrg * CyOrg, benchmark::Counter::kIsIterationInvariantRate);
}

static void BM_Pic2Big(benchmark::State &state) { decode(state, "BIGSS24.P2"); }
static void BM_Pic2Logo(benchmark::State &state) { decode(state, "LOGOSS24.P2"); }
static void BM_Pic2Rose15(benchmark::State &state) { decode(state, "ROSESS15.P2"); }
BENCHMARK(BM_Pic2Big)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pic2Logo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pic2Rose15)->Unit(benchmark::kMicrosecond);
