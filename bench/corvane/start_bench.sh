#!/bin/bash
# start_bench.sh BUILD_DIR [RUNS]: corvane against geany on one virtual X server.
#   cold:   a start with a 132,000-line TeX source (TeX Live .sty files joined) until its first
#           lines are painted;
#   second: a later start with another file, handed to the running editor, until that file's
#           page is painted.
# geany runs with a private -c folder and the same files.  RUNS rounds (5), the programs
# interleaved; prints each program's times, the medians and the ratios (targets: at most 1).
set -euo pipefail
build=${1:?usage: start_bench.sh BUILD_DIR [RUNS]}
runs=${2:-5}
here=$(cd "$(dirname "$0")" && pwd)
root=$(mktemp -d /tmp/varnel-corvane-bench-XXXXXX)
pids=()
cleanup() {
  [ -n "${WATCH_PIDS:-}" ] && stop_all
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$root"
}
trap cleanup EXIT
command -v geany > /dev/null || { echo "geany is not installed (scripts/deps.sh)"; exit 1; }
sty=/usr/share/texlive/texmf-dist/tex/latex
[ -d "$sty" ] || { echo "no TeX Live tree at $sty"; exit 1; }

mkdir -p "$root/bin" "$root/profile" "$root/system" "$root/runtime" "$root/files" "$root/geany"
chmod 700 "$root/runtime"
cp "$build/inst/bin/libParvex.so" "$build/inst/bin/corvane" "$build/inst/bin/corvane-window" \
  "$build/inst/bin/tnsmsg" "$root/bin/"
cp "$build/inst/TEXMF.INI" "$root/"
cp -r "$build/inst/texmf" "$root/texmf"
export APPDATA=$root/profile VARNEL_SYSCONFDIR=$root/system XDG_RUNTIME_DIR=$root/runtime HOME=$root
export GTK_THEME=Adwaita GDK_BACKEND=x11 NO_AT_BRIDGE=1 ASAN_OPTIONS=detect_leaks=0

# The big source: .sty files in name order, joined until 132,000 lines.
find "$sty" -name '*.sty' -size -400k | LC_ALL=C sort | while read -r f; do cat "$f"; done 2>/dev/null \
  | head -n 132000 > "$root/files/big.tex" || true
lines=$(wc -l < "$root/files/big.tex")
bytes=$(wc -c < "$root/files/big.tex")
for i in $(seq "$runs"); do
  for k in $(seq 400); do printf 'other file %s: XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX\n' "$i"; done \
    > "$root/files/other-$i.tex"
done

exec 3< <(Xvfb -displayfd 1 -screen 0 1920x1040x24 -nolisten tcp 2>/dev/null & echo "pid $!")
read -r _ xvfb <&3
read -r display <&3
pids+=("$xvfb")
export DISPLAY=:$display

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
watch() { /usr/bin/python3 "$here/watch_text.py" "$DISPLAY" "$@"; }
# 600 x 200 pixels where each editor paints the start of a file's first lines: corvane's frame
# at 10,20 with its text from x 30, y 90; geany's at 0,0 with symbols and line numbers left of x 290.
c_area=30,90,630,290
g_area=290,125,890,325
# Only the processes this script started are ended, by their ids.
export WATCH_PIDS=$root/pids
stop_all() {
  touch "$WATCH_PIDS"
  while read -r p; do kill -TERM "$p" 2>/dev/null || true; done < "$WATCH_PIDS"
  sleep 1
  while read -r p; do kill -KILL "$p" 2>/dev/null || true; done < "$WATCH_PIDS"
  : > "$WATCH_PIDS"
}
cd "$root/files"
# geany's first start writes its configuration: not timed.
geany -c "$root/geany" big.tex > /dev/null 2>&1 & echo $! >> "$WATCH_PIDS"; sleep 6; stop_all

c_cold=() g_cold=() c_second=() g_second=()
for i in $(seq "$runs"); do
  c_cold+=("$(watch ink "$c_area" -- "$root/bin/corvane" big.tex)")
  sleep 1
  c_second+=("$(watch change "$c_area" -- "$root/bin/corvane" "other-$i.tex")")
  stop_all
  g_cold+=("$(watch ink "$g_area" -- geany -c "$root/geany" big.tex)")
  sleep 1
  g_second+=("$(watch change "$g_area" -- geany -c "$root/geany" "other-$i.tex")")
  stop_all
done

report() { printf '%-34s %s  median %s\n' "$1" "$2" "$3"; }
cc=$(printf '%s\n' "${c_cold[@]}" | median); gc=$(printf '%s\n' "${g_cold[@]}" | median)
cs=$(printf '%s\n' "${c_second[@]}" | median); gs=$(printf '%s\n' "${g_second[@]}" | median)
echo "source: $lines lines, $bytes bytes"
report "corvane cold start (ms):" "${c_cold[*]}" "$cc"
report "geany cold start (ms):" "${g_cold[*]}" "$gc"
report "corvane second start (ms):" "${c_second[*]}" "$cs"
report "geany second start (ms):" "${g_second[*]}" "$gs"
awk -v a="$cc" -v b="$gc" 'BEGIN { printf "ratio cold corvane/geany %.3f (target at most 1)\n", a / b }'
awk -v a="$cs" -v b="$gs" 'BEGIN { printf "ratio second corvane/geany %.3f (target at most 1)\n", a / b }'
