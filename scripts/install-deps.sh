#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the demo need. Idempotent: when all
# are present it asks no registry.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config libgtest-dev libgmock-dev libbenchmark-dev
  clang clang-format valgrind
  libglfw3-dev libglew-dev libglu1-mesa-dev libgl1-mesa-dri xvfb xauth x11-utils xdotool libxtst-dev libxss-dev libxext-dev
  libtinyxml-dev libpng-dev zlib1g-dev libbox2d-dev libfreetype-dev libfontconfig-dev fonts-liberation2
  libgdk-pixbuf-2.0-dev libunwind-dev libdw-dev nettle-dev
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-plugins-base
  gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-plugins-ugly gstreamer1.0-libav gstreamer1.0-tools
  libavformat-dev libavcodec-dev libswscale-dev libavutil-dev ffmpeg
)

sudo=""
if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
updated=0
# Installs those of the given packages that are not installed yet; asks no registry when none.
install_missing() {
  local missing=() p status
  for p in "$@"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$p")
  done
  [[ ${#missing[@]} -eq 0 ]] && return 0
  echo "install-deps: installing ${missing[*]}"
  if [[ $updated -eq 0 ]]; then $sudo apt-get update; updated=1; fi
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${missing[@]}"
}

install_missing "${packages[@]}"

# The fuzz build links the fuzzer and sanitizer runtimes of the clang that `clang` runs: the
# runtime package is the one of that clang's major version, whatever the distribution's default.
clang_major=$(clang --version 2>/dev/null | sed -n 's/.*clang version \([0-9][0-9]*\).*/\1/p' | head -n 1)
if [[ -z "$clang_major" ]]; then
  echo "install-deps: cannot read the version of clang (clang --version)" >&2
  exit 1
fi
install_missing "libclang-rt-${clang_major}-dev"
echo "install-deps: all ${#packages[@]} packages present, and clang ${clang_major}'s runtime"
