#!/bin/bash
# messages_bench.sh BUILD_DIR [RUNS]: 20,000 TNSMessage calls of messages_post_bench into a
# throw-away installation, RUNS times (5) without the messages window and RUNS times with it open
# and focused on a virtual X server (it repaints every 10 ms while messages arrive); prints the
# median milliseconds of both and their ratio (target at most 1.1).
set -euo pipefail
build=${1:?usage: messages_bench.sh BUILD_DIR [RUNS]}
runs=${2:-5}
root=$(mktemp -d /tmp/varnel-messages-bench-XXXXXX)
xvfb=
window=
cleanup() {
  [ -n "$window" ] && kill "$window" 2>/dev/null || true
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT
mkdir -p "$root/bin" "$root/profile" "$root/system" "$root/runtime" "$root/texmf/images/icons"
chmod 700 "$root/runtime"
cp "$build/inst/bin/libParvex.so" "$build/inst/bin/messages" "$build/inst/bin/tnsmsg" "$root/bin/"
cp "$build/bench/messages_post_bench" "$root/bin/" 2>/dev/null || cp "$build/inst/bin/messages_post_bench" "$root/bin/"
printf '[ImportEnvironment]\nHOME=HOME\n[TNS]\nIcon=$SELFAUTOPARENT/texmf/images/icons//+.bmp.png\n[memory]\n' > "$root/TEXMF.INI"
export APPDATA=$root/profile VARNEL_SYSCONFDIR=$root/system XDG_RUNTIME_DIR=$root/runtime
export GTK_THEME=Adwaita GDK_BACKEND=x11 NO_AT_BRIDGE=1 ASAN_OPTIONS=detect_leaks=0

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

"$root/bin/messages_post_bench" 2000 > /dev/null  # the cache made, the store full

exec 3< <(Xvfb -displayfd 1 -screen 0 1920x1040x24 -nolisten tcp 2>/dev/null & echo "pid $!")
read -r _ xvfb <&3
read -r display <&3
export DISPLAY=:$display

# Rounds of one run without the window and one with it, so that a machine whose load drifts
# weighs on both sides alike.
alone_runs= watched_runs= info=
for _ in $(seq "$runs"); do
  alone_runs+="$("$root/bin/messages_post_bench" 20000)"$'\n'
  "$root/bin/messages" & window=$!
  for _ in $(seq 200); do
    "$root/bin/tnsmsg" find WX-Messages | grep -q "$window" && break
    sleep 0.05
  done
  sleep 0.3
  watched_runs+="$("$root/bin/messages_post_bench" 20000)"$'\n'
  sleep 0.1
  # The window acknowledged what it saw: the counters are back to 0.
  info=$("$root/bin/tnsmsg" info)
  kill "$window"
  wait "$window" || true
  window=
done
medians() { echo "$(cut -d' ' -f1 <<<"$1" | grep . | median) $(cut -d' ' -f2 <<<"$1" | grep . | median)"; }
alone=$(medians "$alone_runs")
watched=$(medians "$watched_runs")

read -r alone_wall alone_cpu <<<"$alone"
read -r watched_wall watched_cpu <<<"$watched"
printf '| TNSMessage x 20,000, medians of %d | wall ms | cpu ms |\n|---|---|---|\n' "$runs"
printf '| without the window | %s | %s |\n| with the window open and focused | %s | %s |\n' \
  "$alone_wall" "$alone_cpu" "$watched_wall" "$watched_cpu"
awk -v a="$alone_wall" -v b="$watched_wall" -v c="$alone_cpu" -v d="$watched_cpu" \
  'BEGIN { printf "| ratio (target at most 1.1) | %.3f | %.3f |\n", b / a, d / c }'
echo "counters after the last run with the window (held posted warnings errors): $info"
