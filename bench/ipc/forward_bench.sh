#!/bin/bash
# forward_bench.sh BUILD_DIR [RUNS]: how long a later start takes to have its command carried out by
# the running instance.  Console: a second `console /usr/bin/touch MARK` until MARK exists (the
# command's child ran in the first console).  Peer: a second `geany FILE` until the file's tab is
# painted in the running geany (a region of the virtual X server's screen watched until it
# changes).  Both on one virtual X server in one throw-away installation; RUNS rounds (5); prints
# the medians in milliseconds and their ratio (target at most 0.5).
set -euo pipefail
build=${1:?usage: forward_bench.sh BUILD_DIR [RUNS]}
runs=${2:-5}
here=$(cd "$(dirname "$0")" && pwd)
root=$(mktemp -d /tmp/varnel-ipc-bench-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$root"
}
trap cleanup EXIT
command -v geany > /dev/null || { echo "geany is not installed (scripts/deps.sh)"; exit 1; }
mkdir -p "$root/bin" "$root/profile" "$root/system" "$root/runtime" "$root/geany"
chmod 700 "$root/runtime"
cp "$build/inst/bin/libParvex.so" "$build/inst/bin/console" "$build/inst/bin/console-window" "$build/inst/bin/tnsmsg" "$root/bin/"
printf '[memory]\n' > "$root/TEXMF.INI"
export APPDATA=$root/profile VARNEL_SYSCONFDIR=$root/system XDG_RUNTIME_DIR=$root/runtime HOME=$root
export GTK_THEME=Adwaita GDK_BACKEND=x11 NO_AT_BRIDGE=1 ASAN_OPTIONS=detect_leaks=0

exec 3< <(Xvfb -displayfd 1 -screen 0 1920x1040x24 -nolisten tcp 2>/dev/null & echo "pid $!")
read -r _ xvfb <&3
read -r display <&3
pids+=("$xvfb")
export DISPLAY=:$display

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# The console: the first start, then timed later starts.
"$root/bin/console" &
pids+=("$!")
for _ in $(seq 200); do "$root/bin/tnsmsg" list 2>/dev/null | grep -q 'DDE server started' && break; sleep 0.05; done
console_ms=()
for i in $(seq "$runs"); do
  mark=$root/mark-$i
  console_ms+=("$(/usr/bin/python3 "$here/watch_region.py" --file "$mark" -- "$root/bin/console" /usr/bin/touch "$mark")")
  sleep 0.5
done

# geany: the first start with one file, then timed later starts with new files.
printf 'first\n' > "$root/geany/first.txt"
geany -c "$root/geany-config" "$root/geany/first.txt" > /dev/null 2>&1 &
pids+=("$!")
sleep 4
geany_ms=()
for i in $(seq "$runs"); do
  printf 'file %s\n' "$i" > "$root/geany/file-$i.txt"
  ms=$(/usr/bin/python3 "$here/watch_region.py" "$DISPLAY" -- geany -c "$root/geany-config" "$root/geany/file-$i.txt")
  geany_ms+=("$ms")
  sleep 0.5
done

c=$(printf '%s\n' "${console_ms[@]}" | median)
g=$(printf '%s\n' "${geany_ms[@]}" | median)
echo "console later start until its command ran (ms): ${console_ms[*]}  median $c"
echo "geany later start until the tab is painted (ms): ${geany_ms[*]}  median $g"
awk -v c="$c" -v g="$g" 'BEGIN { printf "ratio console/geany %.3f (target at most 0.5)\n", c / g }'
