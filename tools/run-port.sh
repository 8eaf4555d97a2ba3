#!/usr/bin/env bash
# Builds `port` with the bundled sample title and runs it. Extra arguments go to cmake's configure step.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
# Options are given every time: the test script shares this build folder and switches the tests on.
cmake -S . -B build -G Ninja -DKIVO_BUILD_PORT=ON -DKIVO_BUILD_TESTS=OFF -DKIVO_BUILD_BENCH=OFF "$@" >/dev/null
cmake --build build --target port kivo_sample_title
exec ./build/port build/sample/SKVO_000.01
