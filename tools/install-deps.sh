#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need. Safe to run again:
# it only calls apt-get when a package is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libsdl2-dev libx11-dev libgl-dev libegl-dev libpng-dev zlib1g-dev libmpfr-dev
  binutils-mipsel-linux-gnu gcc-mipsel-linux-gnu libc6-dev-mipsel-cross qemu-user xorriso
  xvfb xauth libgl1-mesa-dri mesa-vulkan-drivers vulkan-validationlayers libxext-dev
  xdelta3 unzip desktop-file-utils zenity xdotool
  python3-pil genisoimage faketime ffmpeg sox
  libimgui-dev libstb-dev fonts-dejavu-core libegl1 libegl-mesa0
  libavcodec-dev libavformat-dev libswscale-dev libxtst-dev
  libfmt-dev libcpuinfo-dev libfast-float-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
$SUDO apt-get update
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
