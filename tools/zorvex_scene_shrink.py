#!/usr/bin/env python3
"""Cuts a generated scene (kivo_zorvex_scene_gen --seed N) down to the fewest steps that still fail.

  tools/zorvex_scene_shrink.py SEED [--scale S] [--tir T] [--sw] [--build DIR] [--out FILE.gs]

By default a cut scene still fails when the software renderer matches the CPU rasterizer and the
hardware renderer (blending=2, internal resolution S, texture_inside_rt T) does not; with --sw, when
the software renderer differs; with --crash, when the hardware replay crashes. Steps are removed by delta debugging over the step list (the last
step, the closing vsync, stays); then the kept steps are printed as the body of a table row
(kivo_zorvex_scene_gen --print --keep) and their list as "keep: ...". Stopped by SIGTERM (a
timeout), it prints the steps it had kept and exits with 3. Runs itself under xvfb-run when no
display is set.
"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("seed", type=int)
    ap.add_argument("--scale", default="1")
    ap.add_argument("--tir", default="0")
    ap.add_argument("--sw", action="store_true")
    ap.add_argument("--crash", action="store_true")
    ap.add_argument("--build", default=os.path.join(here, "build"))
    ap.add_argument("--out")
    a = ap.parse_args()
    if not os.environ.get("DISPLAY") and not a.sw:
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", sys.executable] + sys.argv)
    env = dict(os.environ)
    env.setdefault("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json")
    env.setdefault("VK_LOADER_DRIVERS_SELECT", "*lvp*")
    env.setdefault("LP_NUM_THREADS", "2")
    gen = os.path.join(a.build, "tests", "zorvexgs_sw", "kivo_zorvex_scene_gen")
    replay = os.path.join(a.build, "tests", "zorvexgs_sw", "kivo_zorvex_replay")
    n = int(subprocess.run([gen, "--seed", str(a.seed), "--count"], capture_output=True, text=True, check=True).stdout)
    work = tempfile.mkdtemp(prefix="zvshrink")
    try:
        return shrink(a, n, gen, replay, env, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


class Stopped(Exception):
    pass


def on_term(signum, frame):
    raise Stopped()


def shrink(a, n, gen, replay, env, work):
    # A replay holds its shader cache locked while it runs: this shrink gets a copy of its own.
    cache = os.path.join(work, "cache")
    # A build whose tests never ran has none yet: the replays then fill an empty one.
    built = os.path.join(a.build, "tests", "zorvexgs_sw", "replay_shader_cache")
    if os.path.isdir(built):
        shutil.copytree(built, cache, dirs_exist_ok=True, ignore=shutil.ignore_patterns(".lock"))
    else:
        os.makedirs(cache)
    env["KIVO_ZORVEX_SHADER_CACHE"] = cache
    cap = os.path.join(work, "s.gs")
    hw = ["--renderer", "hw", "--scale", a.scale, "--options", "blending=2;texture_inside_rt=" + a.tir]
    runs = [0]

    def keep_list(keep):
        return ",".join(str(i) for i in sorted(keep))

    def replay_rc(args):
        return subprocess.run([replay] + args + ["--check", cap], env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=300).returncode

    def fails(keep):
        runs[0] += 1
        subprocess.run([gen, "--seed", str(a.seed), "--keep", keep_list(keep), "--out", cap], check=True)
        if a.sw:
            return replay_rc(["--renderer", "sw"]) == 1
        rc = replay_rc(hw)
        if a.crash:
            return rc not in (0, 1, 2)
        if rc != 1:
            return False
        return replay_rc(["--renderer", "sw"]) == 0

    last = n - 1
    items = list(range(n - 1))
    if not fails(set(items) | {last}):
        print("seed %d does not fail as asked" % a.seed)
        return 1
    # Stopped by a timeout, it still says how far it got: every step list it kept still fails.
    signal.signal(signal.SIGTERM, on_term)
    try:
        items = cut_down(items, last, fails)
    except Stopped:
        keep = set(items) | {last}
        print("seed %d: stopped with %d of %d steps (%d replays)" % (a.seed, len(keep), n, runs[0]))
        print("keep: " + keep_list(keep))
        return 3
    keep = set(items) | {last}
    print("seed %d: %d of %d steps fail (%d replays)" % (a.seed, len(keep), n, runs[0]))
    print("keep: " + keep_list(keep))
    print(subprocess.run([gen, "--seed", str(a.seed), "--keep", keep_list(keep), "--print"], capture_output=True, text=True,
                         check=True).stdout, end="")
    if a.out:
        subprocess.run([gen, "--seed", str(a.seed), "--keep", keep_list(keep), "--out", a.out], check=True)
    return 0


def cut_down(items, last, fails):
    """Delta debugging over `items`, cut in place, so a stop leaves the last list that still failed."""
    parts = 2
    while len(items) >= 2:
        size = (len(items) + parts - 1) // parts
        chunks = [items[i:i + size] for i in range(0, len(items), size)]
        cut = False
        for c in chunks:
            rest = [i for i in items if i not in c]
            if fails(set(rest) | {last}):
                items[:] = rest
                parts = max(parts - 1, 2)
                cut = True
                break
        if not cut:
            if parts >= len(items):
                break
            parts = min(len(items), parts * 2)
    if len(items) == 1 and fails({last}):
        items[:] = []
    return items


if __name__ == "__main__":
    sys.exit(main())
