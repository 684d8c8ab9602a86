#!/usr/bin/env bash
# Whole-process comparison, in one paired run: vumexconv against djpeg,
# netpbm and ImageMagick on the same inputs (the largest samples of each
# format), with medians, peak memory and the ratio to the fastest peer.
# The retro formats have no peer on Debian: their lines give vumexconv alone.
#
#   bench/peers.sh BUILD_DIR [ROUNDS]
# Each of ours is timed twice: through the safe save and to standard output.
# BUILD_DIR was configured with -DVUMEX_BENCH=ON. The samples come from
# VUMEX_SAMPLES (default: the corpus beside the repository, else
# tests/samples). Peers: packages libjpeg-turbo-progs, netpbm, imagemagick.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: peers.sh BUILD_DIR [ROUNDS]}" && pwd)
rounds=${2:-41}
samples=${VUMEX_SAMPLES:-$here/../shared/samples}
[ -d "$samples/mag" ] || samples=$here/tests/samples
cmake --build "$build" --target wholeproc vumexconv >/dev/null
time_=$build/bin/wholeproc conv=$build/bin/vumexconv
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
have() { command -v "$1" >/dev/null; }
echo "$(nproc) cores, $rounds rounds, samples from $samples"

# One comparison: a title, then "::"-separated commands, the first ours.
# Ours runs twice: to its OUTPUT through the safe save (a new file beside
# it, flushed, then renamed), and with OUTPUT - into a file the shell opens,
# as the peers write theirs.
compare() {
  local title=$1
  shift
  local ours=()
  while [ $# -gt 0 ] && [ "$1" != "::" ]; do
    ours+=("$1")
    shift
  done
  local last=$((${#ours[@]} - 1))
  local dashed=("${ours[@]:0:$last}" - ">${ours[$last]}.dash")
  echo "== $title"
  local out
  out=$("$time_" "$rounds" "${ours[@]}" :: "${dashed[@]}" "$@")
  echo "$out" | awk 'NR == 1 { print $0 " (to OUTPUT)"; next } NR == 2 { print $0 " (to -)"; next } { print }'
  echo "$out" | awk 'NR <= 2 { ours[NR] = $1; next } best == "" || $1 < best { best = $1 }
    END { if (best != "") printf "   ratio to the fastest peer: %.2f to OUTPUT, %.2f to -\n", ours[1] / best, ours[2] / best }'
}
magick=()
have convert && magick=(:: convert)

for f in mag/BIG256.MAG mag/BIG16.MAG pi/BIG256.PI pic/BIG16.PIC pic2/BIGSS24.P2 mag/DOT1.MAG; do
  [ -f "$samples/$f" ] && compare "$f raw" "$conv" --format raw "$samples/$f" "$work/o.ppm"
done
jpeg=$samples/jpeg/BIG.JPG
if [ -f "$jpeg" ] && have djpeg; then
  compare "jpeg/BIG.JPG raw" "$conv" --format raw "$jpeg" "$work/o.ppm" \
    :: djpeg -dct int -outfile "$work/p.ppm" "$jpeg" ${magick[@]+"${magick[@]}" "$jpeg" "ppm:$work/m.ppm"}
  compare "jpeg/BIG.JPG to 256 colours, error diffusion, BMP" \
    "$conv" --depth 256 --dither diffusion --format bmp "$jpeg" "$work/o.bmp" \
    :: djpeg -dct int -colors 256 -dither fs -bmp -outfile "$work/p.bmp" "$jpeg"
  printf 'P6\n1 1\n255\n\0\0\0' >"$work/1.ppm"
  have cjpeg && cjpeg -outfile "$work/1.jpg" "$work/1.ppm" &&
    compare "start-up: a 1 x 1 MAG beside a 1 x 1 JPEG" "$conv" --format raw "$samples/mag/DOT1.MAG" "$work/o.ppm" \
      :: djpeg -outfile "$work/p.ppm" "$work/1.jpg"
fi
bmp=$samples/bmp/BIG24.BMP
[ -f "$bmp" ] || bmp=$samples/bmp/B24.BMP
if have bmptopnm; then
  compare "$(basename "$bmp") raw" "$conv" --format raw "$bmp" "$work/o.ppm" \
    :: bmptopnm "$bmp" ">$work/p.ppm" ${magick[@]+"${magick[@]}" "$bmp" "ppm:$work/m.ppm"}
fi
for f in pnm/WIZ_A.PGM pnm/ROSE_R.PPM; do
  [ -f "$samples/$f" ] && have pamtopnm &&
    compare "$f raw" "$conv" --format raw "$samples/$f" "$work/o.ppm" \
      :: pamtopnm "$samples/$f" ">$work/p.ppm" ${magick[@]+"${magick[@]}" "$samples/$f" "ppm:$work/m.ppm"}
done
