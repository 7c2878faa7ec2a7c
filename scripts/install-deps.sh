#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the demo need. Idempotent: when all
# are present it asks no registry.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev valgrind
  libglfw3-dev libglew-dev libglu1-mesa-dev libgl1-mesa-dri xvfb xauth x11-utils xdotool libxtst-dev
  libtinyxml-dev libpng-dev zlib1g-dev libbox2d-dev libfreetype-dev libfontconfig-dev fonts-liberation2
  libgdk-pixbuf-2.0-dev libunwind-dev libdw-dev nettle-dev
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-plugins-base
  gstreamer1.0-plugins-good gstreamer1.0-libav gstreamer1.0-tools
  libavformat-dev libavcodec-dev libswscale-dev libavutil-dev ffmpeg
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
if [[ ${#missing[@]} -eq 0 ]]; then
  echo "install-deps: all ${#packages[@]} packages present"
  exit 0
fi

sudo=""
if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
echo "install-deps: installing ${missing[*]}"
$sudo apt-get update
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${missing[@]}"
