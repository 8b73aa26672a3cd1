#!/bin/bash
# The window's start: from the start of `quorvel --dump-windows` until its dump shows every row of
# the 13 .bib files of TeX Live's beebe folder (9733 rows), and, for comparison, until the window
# without files shows its open pane.  The dump is asked for with SIGUSR1 every 10 ms once the
# program has its handler.  Runs under xvfb-run when there is no $DISPLAY.
# Usage: bench/quorvel/quorvel_open_bench.sh [BUILD_DIR] [RUNS] (default build-rel, 5; medians).
set -euo pipefail
build=$(realpath "${1:-build-rel}")
runs=${2:-5}
quorvel=$build/inst/bin/quorvel
[ -x "$quorvel" ] && [ -x "$build/inst/bin/quorvel-window" ] || { echo "build quorvel and quorvel-window in $build first" >&2; exit 2; }
if [ -z "${DISPLAY:-}" ] && [ -z "${QUORVEL_OPEN_BENCH_X:-}" ]; then
  QUORVEL_OPEN_BENCH_X=1 exec xvfb-run -a "$0" "$build" "$runs"
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp /usr/share/texlive/texmf-dist/bibtex/bib/beebe/*.bib "$work/"
cd "$work"
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
# run PATTERN ARGS...: milliseconds until the dump has a line starting with PATTERN.
run() {
  local pattern=$1; shift
  : > out.txt
  local s; s=$(date +%s%N)
  HOME="$work" "$quorvel" --dump-windows "$@" > out.txt 2> /dev/null &
  local pid=$!
  until [ -r /proc/$pid/status ] && [ $(( 0x$(awk '/SigCgt/ {print $2}' /proc/$pid/status) & 0x200 )) -ne 0 ]; do sleep 0.005; done
  until grep -q "$pattern" out.txt; do sleep 0.01; kill -USR1 $pid; done
  local e; e=$(date +%s%N)
  kill -TERM $pid; wait $pid || true
  echo $(( (e - s) / 1000000 ))
}
w=(); n=()
for ((i = 0; i < runs; i++)); do
  w+=("$(run '^list 9732 ' ./*.bib)")
  n+=("$(run '^pane open')")
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "window with the 13 files $(printf '%s\n' "${w[@]}" | median) ms"
echo "window without files $(printf '%s\n' "${n[@]}" | median) ms"
