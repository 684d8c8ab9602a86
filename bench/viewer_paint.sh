#!/bin/sh
# How long the viewer keeps the user waiting, under Xvfb with openbox.
#
#   bench/viewer_paint.sh [-n RUNS] [-s] [-d DISPLAY] [-k DIR] BINDIR [BINDIR...]
#
# BINDIR holds a built vumex (with its lib*.so), e.g. build-bench/bin; each
# is copied to a scratch folder so that runs start from no profile. Several
# BINDIRs are run interleaved, RUNS times each.
#
# Start (default): the viewer is started with each picture on its command
# line and the medians of the times from exec to its first paint (the
# logo), to the first paint of the picture and to the last paint before it
# settles are printed.
#
# Steps (-s): one viewer is given both pictures and Space/BackSpace are
# pressed in turn (BackSpace first: the last one given is opened); for each step the time from the key's command to the
# picture's first paint is set against the load's own decode and display
# conversion, and the rest is the overhead.
#
# -k DIR keeps the viewers' logs there.
#
# The viewer writes the times to the file named by VUMEX_PAINT_LOG
# ("STEP CPU SECONDS" lines: the process's processor time and the monotonic
# clock; steps: main, request, load,
# decoded, converted, ready; and the paints with the client's size: logo W H,
# picture W H, paint W H).
set -eu

RUNS=21
STEPS=0
DISP=
KEEP=
while getopts n:sd:k: o; do
  case $o in
  n) RUNS=$OPTARG ;;
  s) STEPS=1 ;;
  d) DISP=$OPTARG ;;
  k) KEEP=$OPTARG ;;
  *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -ge 1 ] || { sed -n 2,24p "$0"; exit 2; }

HERE=$(cd "$(dirname "$0")/.." && pwd)
SAMPLES=${VUMEX_SAMPLE_DIR:-$HERE/../shared/samples}
PICTURES="$SAMPLES/jpeg/BIG.JPG $SAMPLES/mag/BIG256.MAG"
for p in $PICTURES; do [ -r "$p" ] || { echo "no $p" >&2; exit 1; }; done

WORK=$(mktemp -d /tmp/viewer_paint.XXXXXX)
XPID=
WMPID=
cleanup() {
  [ -n "$WMPID" ] && kill "$WMPID" 2>/dev/null || true
  [ -n "$XPID" ] && kill "$XPID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT INT TERM

# A display of our own: the first free one from :71 on.
if [ -z "$DISP" ]; then
  n=71
  while [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ]; do n=$((n + 1)); done
  DISP=:$n
fi
Xvfb "$DISP" -screen 0 1920x1440x24 -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
XPID=$!
export DISPLAY=$DISP
i=0
until xdpyinfo >/dev/null 2>&1; do
  i=$((i + 1)); [ $i -lt 200 ] || { echo "Xvfb did not start" >&2; exit 1; }; sleep 0.05
done
openbox >"$WORK/openbox.log" 2>&1 &
WMPID=$!
i=0
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
  i=$((i + 1)); [ $i -lt 200 ] || { echo "openbox did not start" >&2; exit 1; }; sleep 0.05
done
export QT_QPA_PLATFORM=xcb
unset QT_QPA_PLATFORMTHEME || true

k=0
for b in "$@"; do
  [ -x "$b/vumex" ] || { echo "no $b/vumex" >&2; exit 1; }
  mkdir -p "$WORK/bin$k"
  cp "$b"/vumex "$b"/lib*.so "$WORK/bin$k/"
  k=$((k + 1))
done

# Runs a viewer with its log; stdout: its pid. The exec's time goes first.
launch() { # LOG BINDIR ARGS...
  log=$1
  shift
  python3 -c 'import os, sys, time
with open(sys.argv[1], "a") as f: f.write("exec %.9f\n" % time.clock_gettime(time.CLOCK_MONOTONIC))
os.environ["VUMEX_PAINT_LOG"] = sys.argv[1]
os.execv(sys.argv[2] + "/vumex", [sys.argv[2] + "/vumex"] + sys.argv[3:])' "$log" "$@" >/dev/null 2>&1 &
  echo $!
}

lines() { # LOG STEP: how many lines of STEP
  if [ -f "$1" ]; then grep -c "^$2 " "$1" || true; else echo 0; fi
}

# Waits until the log has COUNT lines of STEP, then until it has been quiet
# for a while (the window manager's late resizes are paints too).
waitFor() { # LOG STEP COUNT
  i=0
  while [ "$(lines "$1" "$2")" -lt "$3" ]; do
    i=$((i + 1)); [ $i -lt 600 ] || { echo "no $2 in $1" >&2; return 1; }; sleep 0.02
  done
  size=0
  quiet=0
  while [ $quiet -lt 15 ]; do
    sleep 0.02
    s=$(wc -c <"$1")
    if [ "$s" = "$size" ]; then quiet=$((quiet + 1)); else quiet=0; size=$s; fi
  done
}

stop() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

# awk: the medians of the columns of a table of numbers.
median='{ for (i = 1; i <= NF; i++) v[i, NR] = $i; nf = NF }
END {
  for (i = 1; i <= nf; i++) {
    n = 0
    for (r = 1; r <= NR; r++) a[++n] = v[i, r]
    for (x = 2; x <= n; x++) for (y = x; y > 1 && a[y - 1] > a[y]; y--) { t = a[y]; a[y] = a[y - 1]; a[y - 1] = t }
    m = n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    printf "%s%8.1f", (i > 1 ? " " : ""), m
  }
  printf "   (%d runs)\n", NR
}'

if [ $STEPS = 0 ]; then
  for r in $(seq "$RUNS"); do
    k=0
    for b in "$@"; do
      for p in $PICTURES; do
        log="$WORK/log"
        rm -f "$log"
        pid=$(launch "$log" "$WORK/bin$k" "$p")
        waitFor "$log" picture 1
        stop "$pid"
        [ -z "$KEEP" ] || cp "$log" "$KEEP/start.$k.$(basename "$p").$r"
        # ms from exec: logo, picture, last paint
        awk '$1 == "exec" { t0 = $NF } $1 == "logo" && !l { l = $NF } $1 == "picture" && !p { p = $NF; c = $(NF - 1) }
             $1 ~ /^(logo|picture|paint)$/ { last = $NF }
             END { printf "%.2f %.2f %.2f %.2f\n", (l - t0) * 1000, (p - t0) * 1000, (last - t0) * 1000, c * 1000 }' "$log" \
          >>"$WORK/start.$k.$(basename "$p")"
      done
      k=$((k + 1))
    done
  done
  k=0
  for b in "$@"; do
    echo "$b: ms from exec to   logo  picture  settled  (processor ms to picture)"
    for p in $PICTURES; do
      printf '  %-12s' "$(basename "$p")"
      awk "$median" "$WORK/start.$k.$(basename "$p")"
    done
    k=$((k + 1))
  done
  exit 0
fi

# Steps: one viewer a BINDIR, the keys pressed in turn.
k=0
for b in "$@"; do
  log="$WORK/log$k"
  pid=$(launch "$log" "$WORK/bin$k" $PICTURES)
  waitFor "$log" picture 1
  eval "pid$k=$pid"
  k=$((k + 1))
done
for r in $(seq "$RUNS"); do
  k=0
  for b in "$@"; do
    log="$WORK/log$k"
    eval "pid=\$pid$k"
    wid=$(xdotool search --sync --pid "$pid" --onlyvisible --name . | head -n 1)
    xdotool windowactivate --sync "$wid" >/dev/null 2>&1 || xdotool windowfocus --sync "$wid"
    # The viewer opens the last picture given: back first.
    key=BackSpace
    [ $((r % 2)) = 0 ] && key=space
    n=$(lines "$log" picture)
    xdotool key "$key"
    waitFor "$log" picture $((n + 1))
    k=$((k + 1))
  done
done
k=0
for b in "$@"; do
  eval "stop \$pid$k"
  [ -z "$KEEP" ] || cp "$WORK/log$k" "$KEEP/steps.$k"
  echo "$b: ms a step to   request->picture  decode  conversion  overhead  converted->picture  request->load"
  # The steps after the first picture: from each request to its picture.
  awk '$1 == "request" { q = $NF; have = 1 } $1 == "load" { l = $NF } $1 == "decoded" { d = $NF }
       $1 == "converted" { c = $NF }
       $1 == "picture" && have && q { printf "%.2f %.2f %.2f %.2f %.2f %.2f\n", (p = $NF - q) * 1000, (d - l) * 1000,
         (c - d) * 1000, (p - (c - l)) * 1000, ($NF - c) * 1000, (l - q) * 1000; q = 0 }' "$WORK/log$k" |
    tail -n +2 >"$WORK/steps$k"
  for half in 1 0; do
    [ $half = 1 ] && printf '  %-12s' "$(basename "${PICTURES% *}")" || printf '  %-12s' "$(basename "${PICTURES#* }")"
    awk "NR % 2 == $half" "$WORK/steps$k" | awk "$median"
  done
  k=$((k + 1))
done
