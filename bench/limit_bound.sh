#!/usr/bin/env bash
# Times the converter, whole process, on tiny files (under 100 KB) that
# declare pictures at the picture limit, with every output and rendering
# option: wall time, peak memory and exit status of each run, then the
# worst of each.
#
#   bench/limit_bound.sh BUILD_DIR [SIDE]
# BUILD_DIR was configured with -DVUMEX_BENCH=ON; SIDE defaults to the
# a square just within the default limit of 128,000,000 pixels.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: limit_bound.sh BUILD_DIR [SIDE]}" && pwd)
side=${2:-11300}
conv="$build/bin/vumexconv"
[ -x /usr/bin/time ] || { echo "limit_bound.sh needs /usr/bin/time (Debian package time)" >&2; exit 2; }
cmake --build "$build" --target limit_files vumexconv >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Per format the largest sample under 100 KB: the most real data before the fill.
inputs=()
for dir in "$here"/tests/samples/*/; do
  format=$(basename "$dir")
  best=$(find "$dir" -maxdepth 1 -type f -size -100k ! -name '*.gz' ! -name '*.sha256' ! -name '*.txt' \
           -printf '%s %p\n' | sort -n | tail -1 | cut -d' ' -f2-)
  [ -n "$best" ] && inputs+=("$format:$best")
done
mapfile -t files < <("$build/bin/limit_files" "$work" "$side" "${inputs[@]}")

options=(
  "--format raw" "--format raw-png" "--format bmp" "--format ppm" "--format png"
  "--depth 256 --format rle8" "--depth 256 --dither ordered --format png"
  "--depth 256 --dither diffusion --format rle8"
  "--depth 256 --system-colors --dither diffusion --format bmp"
  "--depth 32k --dither ordered --format bmp" "--gamma 2.2 --format png"
  "--size 16384x7800 --depth 256 --dither diffusion --format bmp"
  "--size 100x100 --format png" "--aspect height --format bmp" "--info")

printf '%-28s %-62s %7s %8s %s\n' file options wall peakMB status
worst_t=0 worst_m=0
for f in "${files[@]}"; do
  for o in "${options[@]}"; do
    set +e
    # shellcheck disable=SC2086
    /usr/bin/time -o "$work/t" -f '%e %M' "$conv" $o "$f" "$work/out" >/dev/null 2>&1
    rc=$?
    set -e
    read -r t m < <(tail -1 "$work/t")
    rm -f "$work/out"
    printf '%-28s %-62s %7s %8d %s\n' "$(basename "$f")" "$o" "$t" $((m / 1024)) "$rc"
    worst_t=$(awk -v a="$worst_t" -v b="$t" 'BEGIN { print (b > a ? b : a) }')
    [ "$m" -gt "$worst_m" ] && worst_m=$m
  done
done
echo "worst: ${worst_t} s, $((worst_m / 1024)) MB"
