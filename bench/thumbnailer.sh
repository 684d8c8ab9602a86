#!/usr/bin/env bash
# Whole processes of vumex-thumbnailer, as a file manager starts it: the
# largest MAG, Pi, PIC and PIC2 samples to a thumbnail of SIZE pixels (256,
# the freedesktop "large" size, by default), each run a new process from
# start to exit, timed with the monotonic clock of date +%s%N. Prints the
# median, mean, fastest and slowest run per picture.
# usage: bench/thumbnailer.sh BUILD_DIR [RUNS] [SIZE] [SAMPLES_DIR]
# SAMPLES_DIR holds mag/BIG256.MAG and the others; the repository's
# tests/samples by default.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: $0 BUILD_DIR [RUNS] [SIZE] [SAMPLES_DIR]}
runs=${2:-50}
size=${3:-256}
samples=${4:-$here/tests/samples}
thumb=$build/bin/vumex-thumbnailer
[ -x "$thumb" ] || { echo "$thumb not built"; exit 1; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

printf '%-16s %-11s %9s %9s %9s %9s\n' picture thumbnail median mean fastest slowest
for rel in mag/BIG256.MAG pi/BIG256.PI pic/BIG16.PIC pic2/BIGSS24.P2; do
  pic=$samples/$rel
  [ -f "$pic" ] || { echo "$rel: not in $samples, skipped"; continue; }
  # One run first: the files in the page cache, the result checked.
  "$thumb" -s "$size" "$pic" "$out/t.png"
  dims=$(file -b "$out/t.png" | sed -n 's/.*, \([0-9]* x [0-9]*\),.*/\1/p' | tr -d ' ')
  times=()
  for ((i = 0; i < runs; i++)); do
    t0=$(date +%s%N)
    "$thumb" -s "$size" "$pic" "$out/t.png"
    t1=$(date +%s%N)
    times+=($(((t1 - t0) / 1000)))
  done
  sorted=($(printf '%s\n' "${times[@]}" | sort -n))
  sum=0
  for t in "${times[@]}"; do sum=$((sum + t)); done
  ms() { printf '%d.%02d ms' $(($1 / 1000)) $((($1 % 1000) / 10)); }
  printf '%-16s %-11s %9s %9s %9s %9s\n' "$rel" "$dims" "$(ms "${sorted[runs / 2]}")" "$(ms $((sum / runs)))" \
    "$(ms "${sorted[0]}")" "$(ms "${sorted[runs - 1]}")"
done
