#!/bin/sh
# Renders the icon's PNG sizes from its drawings (needs rsvg-convert, from
# librsvg2-bin). The PNGs are kept in the repository, so a build needs no
# SVG renderer; run this after changing a drawing.
set -e
cd "$(dirname "$0")"
for s in 16 32; do
  mkdir -p "$s"
  rsvg-convert -w "$s" -h "$s" vumex-small.svg -o "$s/vumex.png"
done
for s in 48 64 128 256; do
  mkdir -p "$s"
  rsvg-convert -w "$s" -h "$s" vumex.svg -o "$s/vumex.png"
done
