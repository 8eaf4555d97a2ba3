#!/usr/bin/env bash
# Builds everything (the program, the sample title, the tests and the benchmarks) and runs every test.
# Tests that need a display get a virtual X server with Mesa's software drivers.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
build=${KIVO_BUILD_DIR:-build}
# Options are given every time: the program script shares the default build folder and switches the
# tests off. Extra arguments come last, so they win.
cmake -S . -B "$build" -G Ninja -DKIVO_BUILD_PORT=ON -DKIVO_BUILD_TESTS=ON -DKIVO_BUILD_BENCH=ON "$@" >/dev/null
cmake --build "$build"
export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}
export LIBGL_ALWAYS_SOFTWARE=1
export VK_ICD_FILENAMES=${VK_ICD_FILENAMES:-/usr/share/vulkan/icd.d/lvp_icd.x86_64.json}
jobs=$(nproc)
if [ -n "${DISPLAY:-}" ]; then
  ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$jobs"
else
  xvfb-run -a -s "-screen 0 1280x1024x24" ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$jobs"
fi
