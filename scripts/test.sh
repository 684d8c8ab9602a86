#!/usr/bin/env bash
# Builds VUMEX and runs all its tests: once as released, once under
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/deps.sh"
jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
# The window tests that need a desktop start their own Xvfb with openbox;
# here they must find both.
export VUMEX_NEED_DESKTOP=1

cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$here/build" -j"$jobs"
(cd "$here/build" && ctest --output-on-failure -j"$jobs" --timeout 600)

if [ "${VUMEX_SKIP_SANITIZE:-0}" != 1 ]; then
  cmake -S "$here" -B "$here/build-asan" -DCMAKE_BUILD_TYPE=Debug -DVUMEX_SANITIZE=ON
  cmake --build "$here/build-asan" -j"$jobs"
  (cd "$here/build-asan" && ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions="$here/tests/lsan.supp":print_suppressions=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
     ctest --output-on-failure -j"$jobs" --timeout 900)
fi
