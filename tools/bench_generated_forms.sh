#!/usr/bin/env bash
# Compares the two forms of generated memory accesses on a translated game's shape: compile CPU seconds
# of the generated units and guest frames per second of the built program.
#   tools/bench_generated_forms.sh [scale (1 = the game's size)] [frames] [jobs]
set -euo pipefail
scale="${1:-1}"
frames="${2:-30000}"
jobs="${3:-$(nproc)}"
source_dir="$(cd "$(dirname "$0")/.." && pwd)"
work="${KIVO_BENCH_WORK:-${TMPDIR:-/tmp}/kivo_generated_forms}"
mkdir -p "$work"

printf '%-7s %12s %14s %12s\n' form compile-cpu-s port-bytes frames/s
for form in inline call; do
  generated="$work/generated-$form"
  build="$work/build-$form"
  /usr/bin/python3 "$source_dir/tools/gen_translated_game.py" "$generated" --scale "$scale" --form "$form" \
      --frames "$frames" > /dev/null
  cmake -S "$source_dir" -B "$build" -G Ninja -DKIVO_GENERATED_DIR="$generated" -DKIVO_BUILD_TESTS=OFF \
      -DKIVO_BUILD_BENCH=OFF > /dev/null
  ninja -C "$build" -j "$jobs" kivo_core > /dev/null
  ninja -C "$build" -t clean kivo_generated > /dev/null
  cpu=$( { /usr/bin/time -f '%U %S' ninja -C "$build" -j "$jobs" kivo_generated > /dev/null; } 2>&1 | tail -1 |
         awk '{ print $1 + $2 }')
  ninja -C "$build" -j "$jobs" port > /dev/null
  start=$(date +%s.%N)
  KIVO_AUDIO=0 SDL_AUDIODRIVER=dummy xvfb-run -a "$build/port" "$generated/GAME.ELF" > "$work/run-$form.log" 2>&1
  end=$(date +%s.%N)
  grep -q "Game thread returned" "$work/run-$form.log" || { echo "the $form run did not end by itself" >&2; exit 1; }
  rate=$(awk -v f="$frames" -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", f / (b - a) }')
  printf '%-7s %12.1f %14d %12s\n' "$form" "$cpu" "$(stat -c %s "$build/port")" "$rate"
done
