// Decoding the largest MAG and BMP samples as the load thread calls the
// module: each from its file, to a new picture.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <string>

#include "vumex.h"

// Times mag_main or bmp_main on one sample, with the decoder parameters and input prepared once
// outside the timed loop. Each benchmark passes decodeLoop a path under the sample folder and a
// flag that picks the decoder. The decoders leave their result in the globals Gbuf, CxOrg and
// CyOrg.
static ULONG quietBox(PCSZ, PCSZ, ULONG, void *) { return MBID_OK; }

static void decodeLoop(benchmark::State &state, const char *rel, int mag) {
  vumexInitState();
  pmSetMessageBoxResponder(quietBox, nullptr);
  std::string path = std::string(VUMEX_SAMPLES) + "/" + rel;
  if (access(path.c_str(), R_OK) != 0) {
    state.SkipWithError((path + " missing: set VUMEX_BENCH_SAMPLES to the whole sample corpus").c_str());
    return;
  }
  DecoderParams dp;
  fillDecoderParams(&dp, path.c_str());
  // One readInput serves all iterations; its freeInput comes after the loop, which a failed decode
  // also reaches through the break.
  if (!readInput(&dp, path.c_str())) {
    state.SkipWithError("read failed");
    return;
  }
  for (auto _ : state) {
    if (!(mag ? mag_main(&dp, 0) : bmp_main(&dp, Filename))) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize(Gbuf);
  }
  freeInput(&dp);
  // Read after the loop, because the picture's size is known only once a decode has set it.
  state.counters["Mpixel/s"] =
      benchmark::Counter((double)CxOrg * CyOrg * (double)state.iterations(), benchmark::Counter::kIsRate, benchmark::Counter::kIs1000);
}

static void BM_Mag256(benchmark::State &s) { decodeLoop(s, "mag/BIG256.MAG", 1); }
static void BM_Mag16(benchmark::State &s) { decodeLoop(s, "mag/BIG16.MAG", 1); }
static void BM_Bmp24(benchmark::State &s) { decodeLoop(s, "bmp/BIG24.BMP", 0); }
static void BM_BmpRle8(benchmark::State &s) { decodeLoop(s, "bmp/RLE8.BMP", 0); }
BENCHMARK(BM_Mag256)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Mag16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Bmp24)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BmpRle8)->Unit(benchmark::kMillisecond)->UseRealTime();
