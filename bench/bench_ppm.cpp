// The anymap decoder on large pictures made here: binary (block reader),
// text (number reader) and raw bitmap (bit reader).
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "vumex.h"

// Writes a pseudo-random anymap file, times ppm_main on it, and deletes it. The variant number
// chooses the format and goes from each benchmark through decode into makeFile, where it decides
// header, sample count and encoding. Writing the file happens before the timed loop.
static ULONG quietBox(PCSZ, PCSZ, ULONG, void *) { return MBID_OK; }

// Writes a w x h picture of variant n to a temporary file; returns its name.
static std::string makeFile(int n, int w, int h) {
  const char *t = getenv("TMPDIR");
  std::string path = std::string(t && *t ? t : "/tmp") + "/vumexbench." + std::to_string(getpid()) + ".P" +
                     std::to_string(n);
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return "";
  fprintf(f, "P%d\n%d %d\n", n, w, h);
  // A raw bitmap has no maximum-value line; one written there would be read as pixels.
  if (n != 4) fprintf(f, "255\n");
  unsigned v = 1;
  for (long i = 0; i < (long)w * h * (n == 6 ? 3 : 1); i++) {
    v = v * 1103515245u + 12345u;
    if (n == 4) {
      // One byte holds eight pixels, so only every eighth step writes. Rows need padding to whole
      // bytes, which a width that is a multiple of 8 avoids: 4096 pixels are exactly 512 bytes.
      if (i % 8 == 0) fputc((int)(v >> 16) & 0xFF, f);
    } else if (n == 3) {
      // Twelve numbers of up to three digits, each with a separator, keep a line within 48
      // characters.
      fprintf(f, "%u%c", (v >> 16) & 0xFF, i % 12 == 11 ? '\n' : ' ');
    } else {
      fputc((int)(v >> 16) & 0xFF, f);
    }
  }
  fclose(f);
  return path;
}

static void decode(benchmark::State &state, int n, int w, int h) {
  vumexInitState();
  pmSetMessageBoxResponder(quietBox, nullptr);
  std::string path = makeFile(n, w, h);
  for (auto _ : state) {
    if (!ppm_main(path.c_str())) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize(Gbuf);
  }
  unlink(path.c_str());
  state.counters["Mpixel/s"] = benchmark::Counter((double)w * h * (double)state.iterations(),
                                                  benchmark::Counter::kIsRate, benchmark::Counter::kIs1000);
}

static void BM_PpmBinary(benchmark::State &state) { decode(state, 6, 2048, 2048); }
static void BM_PgmBinary(benchmark::State &state) { decode(state, 5, 2048, 2048); }
static void BM_PpmText(benchmark::State &state) { decode(state, 3, 1024, 1024); }
static void BM_PbmRaw(benchmark::State &state) { decode(state, 4, 4096, 4096); }
BENCHMARK(BM_PpmBinary)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PgmBinary)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PpmText)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PbmRaw)->Unit(benchmark::kMillisecond)->UseRealTime();
