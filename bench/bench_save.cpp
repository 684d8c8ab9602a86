// The writers on a 1024 x 768 display bitmap: RLE8 (the encoder's one pass
// a row) and PPM (byte order reversed a row at a time); PNG on a 4000 x
// 3000 one (filters, and bands compressed on every processor).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "pngwrite.h"
#include "vumex.h"

// Times the three writers on a synthetic bitmap that makeVbuf builds in the global Vbuf, with its
// size in CxV, CyV and CxVr. Each benchmark builds the bitmap once, saves it to the same temporary
// file in each iteration, and removes the file at the end.
static ULONG quietBox(PCSZ, PCSZ, ULONG, void *) { return MBID_OK; }

// Little-endian whatever the host: 1102, or 0x44E, is stored as 4E 04 00 00.
static void put32(unsigned char *p, ULONG v) {
  for (int i = 0; i < 4; i++) p[i] = (unsigned char)(v >> (8 * i));
}

// A bitmap file image in Vbuf: runs and noise mixed, as dithered pictures are.
static void makeVbuf(int bits, int w = 1024, int h = 768) {
  // Rows are padded to a multiple of four bytes: a 24-bit row of 1001 pixels takes 3003 bytes and
  // becomes 3004.
  LONG cxvr = ((bits == 8 ? w : 3 * w) + 3) & ~3;
  // The 14-byte file header and the 64-byte information header make 78; 8-bit pictures add a
  // palette of 256 entries of four bytes, so their pixels start at 1102.
  ULONG off = 78 + (bits == 8 ? 1024 : 0);
  ULONG size = off + (ULONG)cxvr * h;
  myfree(Vbuf);
  // Zeroed, so that header fields not set below and the palette read as 0.
  Vbuf = (unsigned char *)mycalloc(size, 1);
  Vbuf[0] = 'B';
  Vbuf[1] = 'M';
  put32(Vbuf + 2, size);
  put32(Vbuf + 10, off);
  put32(Vbuf + 14, 64);
  put32(Vbuf + 18, w);
  put32(Vbuf + 22, h);
  Vbuf[26] = 1;
  Vbuf[28] = (unsigned char)bits;
  put32(Vbuf + 34, (ULONG)cxvr * h);
  unsigned v = 7;
  for (ULONG i = off; i < size; i++) {
    v = v * 1103515245u + 12345u;
    // Of every 120 bytes 40 are noise, and the other 80 hold a value that changes only every 97
    // bytes. Bytes 160 to 193 are thus all 1, and 194 to 239 all 2.
    Vbuf[i] = (i / 40) % 3 == 0 ? (unsigned char)(v >> 24) : (unsigned char)((i / 97) & 0xFF);
  }
  CxV = w;
  CyV = h;
  CxVr = cxvr;
}

static std::string outPath(const char *ext) {
  const char *t = getenv("TMPDIR");
  return std::string(t && *t ? t : "/tmp") + "/vumexbench." + std::to_string(getpid()) + ext;
}

static void BM_SaveRle8(benchmark::State &state) {
  vumexInitState();
  pmSetMessageBoxResponder(quietBox, nullptr);
  makeVbuf(8);
  std::string p = outPath(".bmp");
  for (auto _ : state)
    if (!save_R8bmp(p.c_str())) state.SkipWithError("save failed");
  unlink(p.c_str());
  // The constants must match makeVbuf's default width and height.
  state.counters["Mpixel/s"] =
      benchmark::Counter(1024.0 * 768 * (double)state.iterations(), benchmark::Counter::kIsRate, benchmark::Counter::kIs1000);
}

static void BM_SavePpm(benchmark::State &state) {
  vumexInitState();
  pmSetMessageBoxResponder(quietBox, nullptr);
  makeVbuf(24);
  std::string p = outPath(".ppm");
  for (auto _ : state)
    if (!save_ppm(p.c_str(), Hab)) state.SkipWithError("save failed");
  unlink(p.c_str());
  state.counters["Mpixel/s"] =
      benchmark::Counter(1024.0 * 768 * (double)state.iterations(), benchmark::Counter::kIsRate, benchmark::Counter::kIs1000);
}

// 8 or 24 bits.
static void BM_SavePng(benchmark::State &state) {
  const int w = 4000, h = 3000;
  vumexInitState();
  pmSetMessageBoxResponder(quietBox, nullptr);
  makeVbuf((int)state.range(0), w, h);
  std::string p = outPath(".png");
  for (auto _ : state)
    if (!save_png(p.c_str(), nullptr, 0, PNG_LEVEL_SAVE)) state.SkipWithError("save failed");
  unlink(p.c_str());
  state.counters["Mpixel/s"] =
      benchmark::Counter(1.0 * w * h * (double)state.iterations(), benchmark::Counter::kIsRate, benchmark::Counter::kIs1000);
}

BENCHMARK(BM_SaveRle8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SavePpm)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SavePng)->Arg(8)->Arg(24)->Unit(benchmark::kMillisecond)->UseRealTime();
