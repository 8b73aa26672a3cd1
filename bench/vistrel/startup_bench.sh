#!/bin/bash
# startup_bench.sh BUILD_DIR [RUNS]: how long the DVI viewer takes, started without a document,
# until its frame (menus, status bar, panes) is painted, against evince started without a
# document.  Both on one virtual X server in one throw-away installation, interleaved; RUNS rounds
# (5); prints the medians in milliseconds and their ratio (target at most 1.0).
set -euo pipefail
build=${1:?usage: startup_bench.sh BUILD_DIR [RUNS]}
runs=${2:-5}
here=$(cd "$(dirname "$0")" && pwd)
root=$(mktemp -d /tmp/varnel-vistrel-bench-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$root"
}
trap cleanup EXIT
command -v evince > /dev/null || { echo "evince is not installed (scripts/deps.sh)"; exit 1; }
mkdir -p "$root/bin" "$root/profile" "$root/system" "$root/runtime"
chmod 700 "$root/runtime"
cp "$build/inst/bin/libParvex.so" "$build/inst/bin/vistrel" "$root/bin/"
cp -r "$build/inst/texmf" "$root/texmf"
printf '[TNS]\nVM=$SELFAUTOPARENT/texmf/startup//\n[memory]\n' > "$root/TEXMF.INI"
export APPDATA=$root/profile VARNEL_SYSCONFDIR=$root/system XDG_RUNTIME_DIR=$root/runtime HOME=$root
export GTK_THEME=Adwaita GDK_BACKEND=x11 NO_AT_BRIDGE=1 ASAN_OPTIONS=detect_leaks=0

exec 3< <(Xvfb -displayfd 1 -screen 0 1920x1040x24 -nolisten tcp 2>/dev/null & echo "pid $!")
read -r _ xvfb <&3
read -r display <&3
pids+=("$xvfb")
export DISPLAY=:$display

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# One start of each first, untimed (the file caches, fontconfig's cache).
/usr/bin/python3 "$here/watch_paint.py" "$DISPLAY" -- "$root/bin/vistrel" > /dev/null
/usr/bin/python3 "$here/watch_paint.py" "$DISPLAY" -- evince > /dev/null
vistrel_ms=() evince_ms=()
for i in $(seq "$runs"); do
  vistrel_ms+=("$(/usr/bin/python3 "$here/watch_paint.py" "$DISPLAY" -- "$root/bin/vistrel")")
  evince_ms+=("$(/usr/bin/python3 "$here/watch_paint.py" "$DISPLAY" -- evince)")
done
v=$(printf '%s\n' "${vistrel_ms[@]}" | median)
e=$(printf '%s\n' "${evince_ms[@]}" | median)
echo "vistrel without a document until painted (ms): ${vistrel_ms[*]}  median $v"
echo "evince without a document until painted (ms): ${evince_ms[*]}  median $e"
awk -v v="$v" -v e="$e" 'BEGIN { printf "ratio vistrel/evince %.3f (target at most 1.0)\n", v / e }'
