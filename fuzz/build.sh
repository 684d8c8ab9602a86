#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang into build-fuzz/bin, or into
# the directory FUZZ_BUILD_DIR names.
# Run one: build-fuzz/bin/fuzz_pic -max_total_time=600 corpus-dir tests/samples/pic
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$here/build-fuzz}
CC=clang CXX=clang++ cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVUMEX_FUZZ=ON -DVUMEX_TESTS=OFF -DVUMEX_GUI=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=undefined" \
  -DCMAKE_C_FLAGS="-fsanitize=address,undefined,fuzzer-no-link" \
  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined"
cmake --build "$build" -j"${JOBS:-4}" "$@"
