#!/bin/bash
# Converts every picture of a corpus under a set of option combinations and
# records the SHA-256 of each output, so that a change to the display
# conversion can be shown to leave every output bit as it was.
#
#   conv_identity.sh record VUMEXCONV HASHES [PICTURE...]
#       writes the hashes of one converter's outputs to HASHES
#   conv_identity.sh check VUMEXCONV HASHES [PICTURE...]
#       converts again with VUMEX_THREADS set to each of $THREADS
#       (default "1 2 8") and compares every hash with HASHES
#
# The pictures are every file of $SAMPLES (default ../shared/samples beside
# the source tree) and the PICTUREs named. $JOBS conversions run at once
# (default 8).
set -u
mode=${1:?record or check}
bin=${2:?converter}
hashes=${3:?hash file}
shift 3
here=$(cd "$(dirname "$0")/.." && pwd)
samples=${SAMPLES:-$here/../shared/samples}
jobs=${JOBS:-8}
threads=${THREADS:-"1 2 8"}

# Each combination on a line of its own; the output is always BMP unless
# the line says otherwise.
opts=(
  "--depth 256 --dither diffusion"
  "--depth 256 --system-colors --dither diffusion"
  "--depth 256 --dither diffusion --size 1000x700"
  "--depth 256 --dither diffusion --size 3000x2500"
  "--depth 256 --dither diffusion --size 5000x300"
  "--depth 256 --dither diffusion --size 300x5000"
  "--depth 256 --system-colors --dither diffusion --size 2000x1500"
  "--depth 256 --dither diffusion --format rle8"
  "--depth 256"
  "--depth 256 --size 3000x2500"
  "--depth 256 --dither ordered"
  "--depth 256 --dither ordered --size 3000x2500"
  "--depth 32k --dither ordered"
  "--depth 32k --dither ordered --size 2500x3000"
  "--depth 32k"
  "--depth 16m"
  "--depth 16m --size 3000x2500"
)

list=$(mktemp -d)
trap 'rm -rf "$list"' EXIT

# A copy of the converter and the libraries beside it, so that a rebuild
# meanwhile cannot mix two builds in one run.
mkdir "$list/bin"
cp "$bin" "$list/bin/" || exit 2
for l in "$(dirname "$bin")"/lib*.so*; do [ -e "$l" ] && cp "$l" "$list/bin/"; done
bin=$list/bin/$(basename "$bin")

# One line per conversion: option index, picture.
{
  for f in $(cd "$samples" && find . -type f | sort); do
    for i in "${!opts[@]}"; do printf '%s\t%s\n' "$i" "$samples/${f#./}"; done
  done
  for f in "$@"; do
    for i in "${!opts[@]}"; do printf '%s\t%s\n' "$i" "$f"; done
  done
} > "$list/jobs"

# Prints "index<TAB>picture<TAB>exit code<TAB>hash" for one conversion.
convertOne() {
  local i=${1%%$'\t'*} f=${1#*$'\t'}
  local out
  out=$(mktemp -p "$WORK")
  rm -f "$out"
  # shellcheck disable=SC2086
  "$BIN" ${OPTS[$i]} "$f" "$out" > /dev/null 2>&1
  local rc=$?
  local h=-
  [ -f "$out" ] && h=$(sha256sum < "$out" | cut -d' ' -f1)
  rm -f "$out"
  printf '%s\t%s\t%s\t%s\n' "$i" "${f#"$SAMPLES"/}" "$rc" "$h"
}

run() {  # output file
  export BIN=$bin WORK=$list SAMPLES=$samples
  export -f convertOne
  local o
  o=$(declare -p opts)
  export OPTDECL=$o
  tr '\n' '\0' < "$list/jobs" |
    xargs -0 -P "$jobs" -n 1 bash -c 'eval "${OPTDECL/opts=/OPTS=}"; convertOne "$1"' _ | sort > "$1"
}

case $mode in
  record)
    run "$hashes"
    echo "$(wc -l < "$hashes") conversions recorded in $hashes"
    ;;
  check)
    bad=0
    for t in $threads; do
      VUMEX_THREADS=$t run "$list/now"
      if cmp -s "$hashes" "$list/now"; then
        echo "VUMEX_THREADS=$t: all $(wc -l < "$list/now") outputs identical"
      else
        echo "VUMEX_THREADS=$t: outputs differ:"
        diff "$hashes" "$list/now" | head -40
        bad=1
      fi
    done
    exit $bad
    ;;
  *)
    echo "usage: $0 record|check VUMEXCONV HASHES [PICTURE...]" >&2
    exit 2
    ;;
esac
