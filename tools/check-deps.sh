#!/usr/bin/env bash
# Checks tools/install-deps.sh against what a finished build really used, as a fresh machine would
# resolve the list: apt-get there installs the listed packages and their dependencies, never their
# recommendations. Every header the compilers read (the host build and the mipsel cross builds),
# every library the links name, and every outside program the build and the tests run must come
# from a listed package, from a dependency of one, or from a package every Debian system has
# (Essential or Priority required). Usage: tools/check-deps.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
export LC_ALL=C
build=${1:-build}
[ -f "$build/build.ninja" ] || { echo "check-deps: no finished build in $build" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mapfile -t listed < <(bash tools/install-deps.sh --list)
missing=0
for p in "${listed[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    echo "check-deps: $p is listed but not installed (misspelt, or not a Debian package)"
    missing=1
  fi
done
[ "$missing" -eq 0 ] || exit 1

# What a fresh machine gets: the list and everything it depends on, recursively.
apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks --no-replaces \
    --no-enhances "${listed[@]}" 2>/dev/null | grep -v '^ ' | tr -d '<>' | sed 's/:.*//' >"$work/pulled"
printf '%s\n' "${listed[@]}" >>"$work/pulled"
dpkg-query -W -f='${Package} ${Essential} ${Priority}\n' | awk '$2 == "yes" || $3 == "required" {print $1}' \
    >>"$work/pulled"
sort -u -o "$work/pulled" "$work/pulled"

# Headers of the host build, from the compilers' own dependency records.
ninja -C "$build" -t deps | awk '$1 ~ /^\/usr\// {print $1}' >"$work/files"
# Libraries named on the link lines.
grep -h 'LINK_LIBRARIES = ' "$build/build.ninja" | tr ' ' '\n' | grep '^/usr/' >>"$work/files" || true
# The cross builds run again into a scratch file, listing every header (-H) and linked input (--trace).
grep -oE '(/usr/bin/)?mipsel-linux-gnu-gcc [^&]*' "$build/build.ninja" | sort -u | while read -r command; do
  words=()
  skip=0
  for word in $command; do
    if [ "$skip" -eq 1 ]; then words+=("$work/cross.out"); skip=0; continue; fi
    [ "$word" = "-o" ] && skip=1
    words+=("$word")
  done
  trace=()
  case " $command " in *" -c "*) ;; *) trace=(-Wl,--trace) ;; esac
  "${words[@]}" -H "${trace[@]}" 2>&1 | grep -oE '/usr/[^ :()]+' || true
done >>"$work/files"
# The outside programs the build and the tests start, looked up on the system's own path: one that
# only a hand install put in /usr/local or a home folder is missing on a fresh machine.
tools=(cmake ninja pkg-config cc c++ python3 mipsel-linux-gnu-gcc mipsel-linux-gnu-as mipsel-linux-gnu-ld
       mipsel-linux-gnu-objcopy mipsel-linux-gnu-nm mipsel-linux-gnu-objdump qemu-mipsel xorriso genisoimage
       isoinfo ffmpeg ffprobe sox soxi xdelta3 unzip zenity xdotool desktop-file-validate faketime md5sum
       timeout dd readelf xvfb-run xauth Xvfb)
for tool in "${tools[@]}"; do
  found=$(PATH=/usr/sbin:/usr/bin:/sbin:/bin command -v "$tool" || true)
  if [ -z "$found" ]; then echo "check-deps: the program $tool is not installed"; missing=1; continue; fi
  echo "$found" >>"$work/files"
  readlink -f "$found" >>"$work/files"
done
/usr/bin/python3 -c 'import PIL, os; print(os.path.realpath(PIL.__file__))' >>"$work/files"
[ "$missing" -eq 0 ] || exit 1

# One dpkg -S for all files; those it does not know go again under the names merged /usr gives them
# (dpkg may know /bin/x for /usr/bin/x) and with their links resolved.
owners_of() {  # files on stdin; "package path-as-asked" lines on stdout
  local batch
  mapfile -t batch
  [ "${#batch[@]}" -gt 0 ] || return 0
  { dpkg -S "${batch[@]}" 2>/dev/null || true; } | { grep -v '^diversion' || true; } | while IFS= read -r line; do
    local packages=${line%%: /*} path=/${line#*: /}
    for package in ${packages//,/ }; do echo "${package%%:*} $path"; done
  done
}
sort -u "$work/files" | while read -r file; do [ -e "$file" ] && echo "$file"; done >"$work/existing"
owners_of <"$work/existing" >"$work/owners"
awk '{print $2}' "$work/owners" | sort -u >"$work/owned"
: >"$work/retry"
comm -23 "$work/existing" "$work/owned" | while read -r file; do
  for candidate in "${file#/usr}" "$(readlink -f "$file")"; do echo "$candidate $file"; done
done >"$work/retry"
awk '{print $1}' "$work/retry" | sort -u | owners_of >"$work/retried"
# Map each retried name back to the file that was asked for.
awk 'NR == FNR {asked[$1] = $2; next} {print $1, asked[$2]}' "$work/retry" "$work/retried" >>"$work/owners"
awk '{print $2}' "$work/owners" | sort -u >"$work/owned"
comm -23 "$work/existing" "$work/owned" | sed 's/^/unowned /' >>"$work/owners"

status=0
if grep -q '^unowned ' "$work/owners"; then
  grep '^unowned ' "$work/owners" | sed 's/^unowned /check-deps: no Debian package owns /'
  status=1
fi
while read -r owner file; do
  [ "$owner" = "unowned" ] && continue
  grep -qxF "$owner" "$work/pulled" || echo "$owner $file"
done <"$work/owners" >"$work/unlisted"
if [ -s "$work/unlisted" ]; then
  status=1
  awk '{n[$1]++; if (!($1 in e)) e[$1] = $2} END {for (p in n) printf "check-deps: %s (%d files, such as %s) is used, but tools/install-deps.sh neither lists it nor pulls it in\n", p, n[p], e[p]}' \
      "$work/unlisted" | sort
fi
checked=$(grep -vc '^unowned ' "$work/owners" || true)
if [ "$status" -eq 0 ]; then
  echo "check-deps: $checked files from $(awk '{print $1}' "$work/owners" | sort -u | wc -l) packages, all pulled in by the list"
fi
exit "$status"
