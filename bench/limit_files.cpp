// Writes tiny files that declare pictures at the picture limit: each given
// sample with its header's sizes set to SIDE x SIDE and cut to under
// 100 KB, so that the decoder fills most of the picture. limit_bound.sh
// times the converter on them.
//
//   limit_files OUTDIR SIDE FORMAT:SAMPLE...
#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>

#include "headers.h"

static const size_t FileMax = 99999;

int main(int argc, char **argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: limit_files OUTDIR SIDE FORMAT:SAMPLE...\n");
    return 2;
  }
  std::string dir = argv[1];
  uint64_t side = strtoull(argv[2], nullptr, 10);
  int failed = 0;
  for (int i = 3; i < argc; i++) {
    std::string arg = argv[i];
    size_t colon = arg.find(':');
    if (colon == std::string::npos) return 2;
    std::string format = arg.substr(0, colon), path = arg.substr(colon + 1);
    std::ifstream in(path, std::ios::binary);
    sweep::Bytes d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    sweep::Header h;
    if (!sweep::findHeader(format, d, h)) {
      fprintf(stderr, "limit_files: no size fields in %s\n", path.c_str());
      failed = 1;
      continue;
    }
    sweep::Bytes out = sweep::withSize(d, h, side, side);
    if (out.size() > FileMax) out.resize(FileMax);
    size_t slash = path.rfind('/'), dot = path.rfind('.');
    std::string base = path.substr(slash == std::string::npos ? 0 : slash + 1);
    std::string stem = base.substr(0, base.rfind('.')), ext = dot == std::string::npos ? "" : path.substr(dot);
    std::string name = dir + "/" + stem + "_limit" + ext;
    std::ofstream o(name, std::ios::binary);
    o.write((const char *)out.data(), (std::streamsize)out.size());
    if (!o) failed = 1;
    else printf("%s\n", name.c_str());
  }
  return failed;
}
