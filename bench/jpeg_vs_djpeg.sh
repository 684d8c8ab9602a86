#!/usr/bin/env bash
# Whole processes on the largest JPEG sample, in one run and interleaved:
# vumexconv --format raw (load path, decode, display conversion, PPM) against
# djpeg -dct int writing PPM. Both write to /dev/null.
# usage: bench/jpeg_vs_djpeg.sh BUILD_DIR [RUNS] [SAMPLES_DIR]
# SAMPLES_DIR holds jpeg/BIG.JPG; the repository's tests/samples by default.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: $0 BUILD_DIR [RUNS] [SAMPLES_DIR]}
runs=${2:-30}
samples=${3:-$here/tests/samples}
pic=$samples/jpeg/BIG.JPG
conv=$build/bin/vumexconv
command -v djpeg >/dev/null || { echo "djpeg not found (libjpeg-turbo-progs)"; exit 1; }
"$conv" --format raw "$pic" /dev/null
djpeg -dct int -outfile /dev/null "$pic"
tv=0
td=0
for ((i = 0; i < runs; i++)); do
  t0=$(date +%s%N)
  "$conv" --format raw "$pic" /dev/null
  t1=$(date +%s%N)
  djpeg -dct int -outfile /dev/null "$pic"
  t2=$(date +%s%N)
  tv=$((tv + t1 - t0))
  td=$((td + t2 - t1))
done
mv=$((tv / runs / 1000))
md=$((td / runs / 1000))
echo "vumexconv --format raw: ${mv} us per run"
echo "djpeg -dct int:         ${md} us per run"
echo "ratio: $((mv * 100 / md))%"
