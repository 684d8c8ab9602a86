// Display conversion of a 1600 x 1200 24-bit picture: to 256 colours with
// each rendering method, to 32K with the ordered dither, and scaled; and the
// error diffusion of a large picture on 1, 2, 4 and as many threads as the
// machine has.
#include <benchmark/benchmark.h>
#include <string.h>

#include "makebmp.h"
#include "vumex.h"

namespace {

// Times make_bmp on a source picture that lives in globals: pixels in Gbuf, size in CxOrg and
// CyOrg. setUp and setUpLarge put a picture there and note it in Loaded, so it is replaced only
// when a benchmark needs the other one. convert then sets colour depth, rendering method and
// target size, and runs the loop. The threaded variants set a thread count first and go back to
// the automatic one afterwards.
ULONG quiet(PCSZ, PCSZ, ULONG, void *) { return MBID_OK; }

// Noise over gradients as a w x h 24-bit picture.
bool makePicture(LONG w, LONG h) {
  myfree(Gbuf);
  Gbuf = (unsigned char *)mymalloc((size_t)w * h * 3 + 2);
  if (!Gbuf) return false;
  // Map and count are cleared together, because histAdd updates both for each pixel added below.
  memset(C_map_Org, 0, 65536);
  N_colors_o = 0;
  unsigned seed = 7;
  for (LONG y = 0; y < h; y++)
    for (LONG x = 0; x < w; x++) {
      // A linear congruential generator that wraps at 32 bits; its fixed seed gives the same
      // picture in each run.
      seed = seed * 1103515245u + 12345u;
      unsigned char *p = Gbuf + ((size_t)y * w + x) * 3;
      // A gradient plus 0 to 15 of noise from the top four bits. The sum may wrap: at x = 1599 of
      // 1600 the gradient is 254, and with noise 15 the 269 becomes 13.
      p[0] = (unsigned char)((x * 255 / w + (seed >> 28)) & 255);
      p[1] = (unsigned char)((y * 255 / h + (seed >> 24 & 15)) & 255);
      // Stays below the wrap: the gradient reaches 126 at most and the noise 31, together 157.
      p[2] = (unsigned char)(((x + y) * 127 / (w + h) + (seed >> 20 & 31)) & 255);
      histAdd(C_map_Org, p[0], p[1], p[2], &N_colors_o);
    }
  FlGbuf = 2;
  CxOrg = w;
  CyOrg = h;
  return true;
}

enum Picture { NONE, SAMPLE, LARGE };
// Changed only by the two set-up functions; any other code that replaces Gbuf has to reset it, or
// the next benchmark runs on the wrong picture.
Picture Loaded = NONE;

// The first outcome is kept, so a failed initialisation is reported again rather than retried.
bool initOnce() {
  static bool done = false, ok = false;
  if (done) return ok;
  done = true;
  ok = vumexInitState();
  if (ok) pmSetMessageBoxResponder(quiet, nullptr);
  return ok;
}

// The large sample when its decoder is there, else a picture made here.
bool setUp() {
  if (!initOnce()) return false;
  if (Loaded == SAMPLE) return true;
  MaxColor = 2;
  View = 0;
  FlGamma = 0;
  // The sample counts only if it has the expected size and the same FlGbuf value that makePicture
  // sets; otherwise the made picture takes its place, with the same number of pixels.
  if (!(loadRun(VUMEX_SAMPLES "/jpeg/BIG.JPG") && CxOrg == 1600 && CyOrg == 1200 && FlGbuf == 2) &&
      !makePicture(1600, 1200))
    return false;
  Loaded = SAMPLE;
  return true;
}

// 7000 x 5000: 35 million pixels.
bool setUpLarge() {
  if (!initOnce()) return false;
  if (Loaded == LARGE) return true;
  // makePicture frees the old picture first, so after a failure neither picture may be taken as
  // loaded.
  Loaded = NONE;
  if (!makePicture(7000, 5000)) return false;
  Loaded = LARGE;
  return true;
}

// depth is 0 for 256 colours, 1 for 32K and 2 for 16M; view is 0 for nearest, 1 for ordered dither
// and 2 for error diffusion. A w of 0 asks for the original size, and h is then not used.
void convert(benchmark::State &state, USHORT depth, USHORT view, LONG w, LONG h) {
  if (!setUp()) {
    state.SkipWithError("no picture");
    return;
  }
  MaxColor = depth;
  View = view;
  for (auto _ : state) {
    // The inputs are set again in each pass, so that none depends on what the previous make_bmp
    // left in them.
    Aspect = 0;
    if (w) {
      Deco_or_Conv = 0;
      CxV1 = w;
      CyV1 = h;
    } else {
      Deco_or_Conv = 1;
    }
    make_bmp();
    if (!MakeBmpResult) state.SkipWithError("conversion failed");
    benchmark::DoNotOptimize(Vbuf);
  }
  // Source pixels are counted even when scaling, so 800 x 600 and 3200 x 2400 output both count as
  // 1,920,000 items a pass.
  state.SetItemsProcessed(state.iterations() * (int64_t)CxOrg * CyOrg);
  Deco_or_Conv = 1;
}

// The same on state.range(0) threads (0 for the rows one after another);
// the CPU column counts every thread.
void convertThreads(benchmark::State &state, USHORT depth, USHORT view, LONG w, LONG h) {
  int n = (int)state.range(0);
  convSetThreads(n == 0 ? CONV_THREADS_NONE : n);
  convert(state, depth, view, w, h);
  convSetThreads(CONV_THREADS_AUTO);
}

void BM_To256Nearest(benchmark::State &s) { convert(s, 0, 0, 0, 0); }
void BM_To256Ordered(benchmark::State &s) { convert(s, 0, 1, 0, 0); }
void BM_To256Diffusion(benchmark::State &s) { convert(s, 0, 2, 0, 0); }
void BM_To32kOrdered(benchmark::State &s) { convert(s, 1, 1, 0, 0); }
void BM_To16m(benchmark::State &s) { convert(s, 2, 0, 0, 0); }
void BM_HalfSize16m(benchmark::State &s) { convert(s, 2, 0, 800, 600); }
void BM_DoubleSize16m(benchmark::State &s) { convert(s, 2, 0, 3200, 2400); }
void BM_HalfSize256Diffusion(benchmark::State &s) { convert(s, 0, 2, 800, 600); }

void BM_Threads256Nearest(benchmark::State &s) { convertThreads(s, 0, 0, 0, 0); }
void BM_Threads256Ordered(benchmark::State &s) { convertThreads(s, 0, 1, 0, 0); }
void BM_Threads256Diffusion(benchmark::State &s) { convertThreads(s, 0, 2, 0, 0); }
void BM_Threads32kOrdered(benchmark::State &s) { convertThreads(s, 1, 1, 0, 0); }
void BM_Threads16m(benchmark::State &s) { convertThreads(s, 2, 0, 0, 0); }
void BM_ThreadsHalfSize16m(benchmark::State &s) { convertThreads(s, 2, 0, 800, 600); }
void BM_ThreadsDoubleSize16m(benchmark::State &s) { convertThreads(s, 2, 0, 3200, 2400); }

// state.range(0) threads, 0 for the rows one after another, -1 for as many
// as the machine has.
void BM_LargeDiffusion(benchmark::State &state) {
  if (!setUpLarge()) {
    state.SkipWithError("no picture");
    return;
  }
  int n = (int)state.range(0);
  // With -1 the library picks the number, 0 turns threads off, and 4 is passed on as 4.
  convSetThreads(n == 0 ? CONV_THREADS_NONE : n < 0 ? CONV_THREADS_AUTO : n);
  MaxColor = 0;
  View = 2;
  Deco_or_Conv = 1;
  for (auto _ : state) {
    Aspect = 0;
    make_bmp();
    if (!MakeBmpResult) state.SkipWithError("conversion failed");
    benchmark::DoNotOptimize(Vbuf);
  }
  state.SetItemsProcessed(state.iterations() * (int64_t)CxOrg * CyOrg);
  convSetThreads(CONV_THREADS_AUTO);
}

}  // namespace

BENCHMARK(BM_To256Nearest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_To256Ordered)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_To256Diffusion)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_To32kOrdered)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_To16m)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HalfSize16m)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DoubleSize16m)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HalfSize256Diffusion)->Unit(benchmark::kMillisecond);
// Process CPU time takes in the worker threads, which the main thread's own CPU time would miss;
// rates still follow real time.
#define THREAD_CASES(f) \
  BENCHMARK(f)->Arg(0)->Arg(1)->Arg(2)->Arg(4)->Arg(6)->Arg(8)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()
THREAD_CASES(BM_Threads256Nearest);
THREAD_CASES(BM_Threads256Ordered);
THREAD_CASES(BM_Threads256Diffusion);
THREAD_CASES(BM_Threads32kOrdered);
THREAD_CASES(BM_Threads16m);
THREAD_CASES(BM_ThreadsHalfSize16m);
THREAD_CASES(BM_ThreadsDoubleSize16m);
BENCHMARK(BM_LargeDiffusion)->Arg(0)->Arg(1)->Arg(2)->Arg(4)->Arg(-1)->Unit(benchmark::kMillisecond)->UseRealTime();
