#!/bin/sh
# Stand-in for zenity and kdialog in the launcher tests: installed (as either name) in a folder that is
# the test's whole PATH, so it may use only shell built-ins. Every call appends its program name and
# argv, each argument in brackets, to "log" beside it, then answers from the next line of "answers":
# an exit status and, after a blank, a line to print. For --progress the answer "quit" reads one line
# and exits; otherwise the input is read to its end into "progress". No line left: status 1, no output.
dir=${0%/*}
{
  printf '%s' "${0##*/}"
  for arg in "$@"; do printf ' [%s]' "$arg"; done
  printf '\n'
} >> "$dir/log"

n=0
[ -f "$dir/counter" ] && read -r n < "$dir/counter"
echo $((n + 1)) > "$dir/counter"
i=0
answer=
found=
if [ -f "$dir/answers" ]; then
  while IFS= read -r line; do
    if [ "$i" -eq "$n" ]; then found=1; answer=$line; break; fi
    i=$((i + 1))
  done < "$dir/answers"
fi
[ -n "$found" ] || exit 1

status=${answer%% *}
output=
case "$answer" in *" "*) output=${answer#* } ;; esac

progress=
for arg in "$@"; do [ "$arg" = "--progress" ] && progress=1; done
if [ -n "$progress" ]; then
  if [ "$status" = quit ]; then
    IFS= read -r line && printf '%s\n' "$line" >> "$dir/progress"
    exit 0
  fi
  while IFS= read -r line; do printf '%s\n' "$line" >> "$dir/progress"; done
fi
[ -n "$output" ] && printf '%s\n' "$output"
exit "$status"
