#!/usr/bin/env bash
# Builds the viewer and opens it on the demo picture, or on the file named.
#   scripts/run.sh [PICTURE] [options of vumex]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/deps.sh"

cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$here/build" -j"$(nproc)" --target vumex vumexdlg

picture="$here/scripts/demo/WIZARD.MAG"
if [ $# -gt 0 ] && [ "${1:0:1}" != "-" ]; then
  picture=$(realpath "$1")
  shift
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ "${QT_QPA_PLATFORM:-}" != offscreen ]; then
  cat >&2 <<MSG
No display: VUMEX is a desktop program and needs an X11 or Wayland session
(DISPLAY or WAYLAND_DISPLAY set). From a terminal without one, run it on a
virtual X server instead:

    xvfb-run -a -s "-screen 0 1024x768x24" build/bin/vumex "$picture"

(package xvfb), or with QT_QPA_PLATFORM=offscreen to start it without
showing anything.
MSG
  exit 1
fi
exec "$here/build/bin/vumex" "$picture" "$@"
