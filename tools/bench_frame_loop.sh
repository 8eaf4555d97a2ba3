#!/usr/bin/env bash
# The host frame loop's cost on the sample title with the CPU rasterizer: total CPU seconds of the
# program for a run of KIVO_MAX_FRAMES frames, in the form that draws every tick through OpenGL
# (KIVO_SKIP_UNCHANGED=0 KIVO_PLAIN_PRESENT=0) and in the default form (unchanged ticks skipped, the
# window surface where OpenGL is Mesa's software rasterizer), borderless fullscreen and windowed, with
# the ratio of the two. Runs under its own Xvfb when there is no display.
#   tools/bench_frame_loop.sh [build folder (build)] [frames (300)] [runs of each form (2)]
set -euo pipefail
source_dir="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$source_dir/build}" && pwd)"
frames="${2:-300}"
runs="${3:-2}"
port="$build/port"
elf="$build/sample/SKVO_000.01"
[ -x "$port" ] && [ -f "$elf" ] || { echo "build port and kivo_sample_title in $build first" >&2; exit 1; }

if [ -z "${DISPLAY:-}" ] && [ -z "${KIVO_BENCH_IN_XVFB:-}" ]; then
  exec env KIVO_BENCH_IN_XVFB=1 xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$build" "$frames" "$runs"
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/kivo_frame_loop.XXXXXX")"
trap 'rm -rf "$work"' EXIT
# The sample ends itself after 240 of its frames; raised, the frame limit ends every run at the same tick.
printf '0x1022B0 0x7FFFFFFF\n' > "$work/patches.txt"

# CPU seconds (user + system) of one run; the loop's own line goes to $work/last.txt.
run_once() {
  local log="$work/run.log" times
  TIMEFORMAT='%U %S'
  times=$( { time (cd "$work" && env KIVO_AUDIO=0 SDL_AUDIODRIVER=dummy KIVO_MAX_FRAMES="$frames" \
                   KIVO_MEMORY_PATCHES="$work/patches.txt" "$@" \
                   "$port" "$elf" > "$log" 2>&1); } 2>&1 | tail -1)
  grep -o '\[run\] ticks=.*' "$log" > "$work/last.txt" || { echo "the run printed no loop line" >&2; exit 1; }
  awk '{ printf "%.3f", $1 + $2 }' <<< "$times"
}

best() { tr ' ' '\n' | grep . | sort -n | head -1; }

printf '%-10s %-16s %10s  %s\n' window form cpu-s "loop line"
for window in fullscreen windowed; do
  mode=()
  [ "$window" = windowed ] && mode=(KIVO_WINDOWED=1)
  declare -A cpu=()
  for form in every-tick default; do
    extra=()
    [ "$form" = every-tick ] && extra=(KIVO_SKIP_UNCHANGED=0 KIVO_PLAIN_PRESENT=0)
    samples=""
    for ((i = 0; i < runs; ++i)); do samples+="$(run_once "${mode[@]}" "${extra[@]}") "; done
    cpu[$form]=$(best <<< "$samples")
    printf '%-10s %-16s %10s  %s\n' "$window" "$form" "${cpu[$form]}" "$(cat "$work/last.txt")"
  done
  awk -v a="${cpu[default]}" -v b="${cpu[every-tick]}" -v w="$window" \
      'BEGIN { printf "%-10s %-16s %10.2fx\n", w, "default/every", a / b }'
  unset cpu
done
