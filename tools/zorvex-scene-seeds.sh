#!/usr/bin/env bash
# Replays the generated scenes of seeds FIRST..LAST (tests/zorvexgs_sw/scene_generator.h) through
# kivo_zorvex_replay --check on the software renderer and on the hardware renderer (blending=2) at
# scales 1 and 2 with texture_inside_rt 0 and 1, six seeds at a time, and writes one line per seed:
#   SEED sw=R h1t0=R h1t1=R h2t0=R h2t1=R VERDICT
# R is P (passes), F (differs), C (crashed or timed out) or E (did not open or read). VERDICT is OK,
# HW (the software renderer matches the CPU rasterizer and some hardware configuration does not: a
# hardware-renderer fault), SW (the software renderer differs) or ERR. The captures and replay
# outputs of seeds that are not OK stay in OUT/fail/.
#
#   tools/zorvex-scene-seeds.sh FIRST LAST [OUT] [BUILD]
# OUT defaults to build/scene-seeds, BUILD to build. Needs xvfb-run and lavapipe.
# ZV_VALIDATE=1 loads the validation layer in the hardware replays (a validation error is an F).
set -u

if [[ "${1:-}" == "--one" ]]; then
    seed=$2 out=$3 build=$4
    gen="$build/tests/zorvexgs_sw/kivo_zorvex_scene_gen"
    replay="$build/tests/zorvexgs_sw/kivo_zorvex_replay"
    tmp="$out/tmp"
    cap="$tmp/$seed.gs"
    "$gen" --seed "$seed" --out "$cap" || { echo "$seed gen=E ERR" >> "$out/lines"; exit 0; }
    layers=""
    # Each replay holds its shader cache folder locked while it runs: one folder per parallel job.
    export KIVO_ZORVEX_SHADER_CACHE="$out/cache/${SLOT:-0}"
    [[ "${ZV_VALIDATE:-0}" == 1 ]] && layers="VK_LAYER_KHRONOS_validation"
    line="$seed" verdict=OK sw=P anyhw=0 err=0
    run() {  # name, then the replay's arguments
        local name=$1; shift
        local log="$tmp/$seed.$name.log" rc
        VK_INSTANCE_LAYERS="$layers" timeout 180 "$replay" "$@" --check "$cap" > "$log" 2>&1
        rc=$?
        local r=P
        if [[ $rc -eq 0 ]]; then
            grep -q "Validation Error" "$log" && r=F
        elif [[ $rc -eq 1 ]]; then r=F
        elif [[ $rc -eq 2 ]]; then r=E
        else r=C
        fi
        line="$line $name=$r"
        RESULT=$r
    }
    run sw --renderer sw
    sw=$RESULT
    for s in 1 2; do
        for t in 0 1; do
            run "h${s}t${t}" --renderer hw --scale $s --options "blending=2;texture_inside_rt=$t"
            case $RESULT in F|C) anyhw=1 ;; E) err=1 ;; esac
        done
    done
    if [[ $sw == E || $err == 1 ]]; then verdict=ERR
    elif [[ $sw != P ]]; then verdict=SW
    elif [[ $anyhw == 1 ]]; then verdict=HW
    fi
    echo "$line $verdict" >> "$out/lines"
    if [[ $verdict == OK ]]; then
        rm -f "$cap" "$tmp/$seed".*.log
    else
        mv "$cap" "$tmp/$seed".*.log "$out/fail/"
    fi
    exit 0
fi

first=${1:?first seed}
last=${2:?last seed}
here=$(cd "$(dirname "$0")/.." && pwd)
out=${3:-$here/build/scene-seeds}
build=${4:-$here/build}
mkdir -p "$out/tmp" "$out/fail" "$out/cache"
# The build's shader cache as every job's starting point.
for slot in 0 1 2 3 4 5; do
    [[ -d "$out/cache/$slot" ]] ||
        cp -r "$build/tests/zorvexgs_sw/replay_shader_cache" "$out/cache/$slot" 2>/dev/null ||
        mkdir -p "$out/cache/$slot"
done
: > "$out/lines"
export VK_ICD_FILENAMES=/usr/share/vulkan/icd.d/lvp_icd.x86_64.json VK_LOADER_DRIVERS_SELECT='*lvp*'
export LP_NUM_THREADS=2 SDL_AUDIODRIVER=dummy ASAN_OPTIONS=detect_leaks=0
xvfb-run -a -s "-screen 0 1280x1024x24" \
    bash -c "seq $first $last | xargs -P 6 --process-slot-var=SLOT -I{} bash '$0' --one {} '$out' '$build'"
sort -n "$out/lines" > "$out/summary.txt"
{
    echo "seeds $first..$last: $(wc -l < "$out/summary.txt") ran"
    for v in OK HW SW ERR; do
        echo "$v $(grep -c " $v\$" "$out/summary.txt")"
    done
    for c in sw h1t0 h1t1 h2t0 h2t1; do
        echo "$c failing: $(grep -c " $c=[FC]" "$out/summary.txt")"
    done
} | tee "$out/counts.txt"
