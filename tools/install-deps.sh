#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need. Safe to run again:
# it only calls apt-get when a package is missing. apt-get runs with --no-install-recommends, so a
# package the build uses must be named here or be a dependency (not a recommendation) of one that
# is: tools/check-deps.sh checks that for every header, library and tool a build used.
# `install-deps.sh --list` prints the names, one a line, and installs nothing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config python3
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libsdl2-dev libx11-dev libgl-dev libopengl-dev libegl-dev libpng-dev zlib1g-dev libmpfr-dev libgmp-dev
  binutils-mipsel-linux-gnu gcc-mipsel-linux-gnu libc6-dev-mipsel-cross linux-libc-dev-mipsel-cross
  qemu-user xorriso
  xvfb xauth libgl1-mesa-dri mesa-vulkan-drivers vulkan-validationlayers libxext-dev
  libvulkan-dev libvulkan1 vulkan-tools libshaderc1 libshaderc-dev glslang-dev glslc spirv-tools
  xdelta3 unzip desktop-file-utils zenity xdotool
  python3-pil genisoimage faketime ffmpeg sox
  libimgui-dev libstb-dev fonts-dejavu-core libegl1 libegl-mesa0
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libxtst-dev libxi-dev
  libfmt-dev libcpuinfo-dev libfast-float-dev libxbyak-dev fonts-roboto-unhinted libxxhash-dev
)

if [ "${1:-}" = "--list" ]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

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
