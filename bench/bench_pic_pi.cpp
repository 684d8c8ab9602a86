// Decoding speed of the largest PIC and Pi samples, from file to Gbuf.
#include <benchmark/benchmark.h>

#include <string>

#include "vumex.h"

// Times pic_main and pi_main, each given a path in every iteration, so that file access is part of
// the figure. Both benchmarks call setUp first and take their pixel count from the globals the
// decoder fills.
static ULONG quietBox(PCSZ, PCSZ, ULONG, void *) { return MBID_OK; }

static void setUp() {
  // The benchmark library may call a function several times while it settles the iteration count,
  // so initialisation is guarded.
  static int done = 0;
  if (done) return;
  vumexInitState();
  pmSetMessageBoxResponder(quietBox, nullptr);
  done = 1;
}

static void BM_PicBig16(benchmark::State &state) {
  setUp();
  std::string path = std::string(VUMEX_SAMPLES) + "/pic/BIG16.PIC";
  for (auto _ : state)
    if (!pic_main(path.c_str(), 0)) state.SkipWithError("decode failed");
  state.SetItemsProcessed(state.iterations() * (int64_t)CxOrg * CyOrg);
}
BENCHMARK(BM_PicBig16)->Unit(benchmark::kMillisecond);

static void BM_PiBig256(benchmark::State &state) {
  setUp();
  std::string path = std::string(VUMEX_SAMPLES) + "/pi/BIG256.PI";
  for (auto _ : state)
    if (!pi_main(path.c_str())) state.SkipWithError("decode failed");
  state.SetItemsProcessed(state.iterations() * (int64_t)CxOrg * CyOrg);
}
BENCHMARK(BM_PiBig256)->Unit(benchmark::kMillisecond);
