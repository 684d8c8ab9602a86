#!/usr/bin/env bash
# Installs the Debian packages VUMEX needs to build, run and test, when missing.
set -euo pipefail
pkgs=(build-essential cmake pkg-config libgtest-dev libgmock-dev libbenchmark-dev
      libjpeg62-turbo-dev libjpeg-turbo-progs libpng-dev qt6-base-dev libgl-dev imagemagick netpbm
      libxcb1-dev xvfb xauth x11-utils openbox fonts-dejavu-core
      desktop-file-utils appstream shared-mime-info xdg-utils libfile-mimeinfo-perl
      libglib2.0-bin dpkg-dev file wmctrl xdotool
      libgdk-pixbuf-2.0-dev libgdk-pixbuf2.0-bin eog)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
