#!/usr/bin/env bash
# orvast_bench.sh [BUILD_DIR] [RUNS]: the start of `orvast` until its dialog of ten labelled text
# fields (a description dictionary) is on the screen, against `zenity --forms` with ten entries;
# both started on one Xvfb of their own and watched the same way (the window with the title,
# polled with xwininfo until it is viewable), each killed once seen; medians of RUNS (5),
# the runs interleaved, and the ratio (target at most 1.0).  Without zenity only orvast is timed.
# Build orvast in a Release tree first (`cmake --build build-rel --target orvast`).
set -euo pipefail
case "${1:-}" in -h|--help) sed -n '2,7p' "$0" | sed 's/^# \{0,1\}//'; exit 0;; esac
BUILD=${1:-build-rel}
RUNS=${2:-5}
INST=$BUILD/inst
for need in "$INST/bin/orvast" "$INST/bin/libParvex.so" /usr/bin/Xvfb /usr/bin/xwininfo; do
  [ -e "$need" ] || { echo "orvast_bench: $need is missing" >&2; exit 1; }
done
work=$(mktemp -d)
xvfb=
cleanup() { [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

# A throw-away installation whose prolog shows the ten fields.
mkdir -p "$work/bin" "$work/runtime" "$work/profile" "$work/system"
chmod 700 "$work/runtime"
cp "$INST/bin/orvast" "$INST/bin/libParvex.so" "$work/bin/"
cp -r "$INST/texmf" "$work/texmf"
cp "$INST/TEXMF.INI" "$work/TEXMF.INI"
{
  echo '/CommandLine { pop'
  echo '  << /Label (Bench) /Sizer 0 /Childs ['
  for i in $(seq 1 10); do
    echo "    << /Type /StaticText /ID $((100 + i)) /Label (Field $i) >> << /Type /TextCtrl /ID $((200 + i)) >>"
  done
  echo '    << /Type /Button /ID 1 /Label (OK) >> ] >> 0 setcontrolbar true 0 showcontrolbar'
  echo '} def /ControlBar { pop pop } def'
} > "$work/texmf/startup/Orvelan/StartUp.ctr"

Xvfb -displayfd 3 -nolisten tcp -screen 0 1920x1040x24 3> "$work/display" 2> /dev/null &
xvfb=$!
until [ -s "$work/display" ]; do sleep 0.05; done
number=$(head -1 "$work/display")
export DISPLAY=":$number" GDK_BACKEND=x11 NO_AT_BRIDGE=1 GTK_THEME=Adwaita
export XDG_RUNTIME_DIR=$work/runtime APPDATA=$work/profile VARNEL_SYSCONFDIR=$work/system

# Milliseconds from the start of the command until a window titled $1 is mapped and viewable.
shown() {
  local title=$1 s e pid
  shift
  s=$(date +%s%N)
  "$@" > /dev/null 2>&1 &
  pid=$!
  # The tree lists unmapped windows too: the window found by its title must be viewable.
  until xwininfo -name "$title" 2>/dev/null | grep -q IsViewable; do :; done
  e=$(date +%s%N)
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null || true
  echo $(( (e - s) / 1000000 ))
}
entries=()
for i in $(seq 1 10); do entries+=("--add-entry=Field $i"); done
ours=() peer=()
# One start first, so that the shared cache and the font caches are made outside the timing.
shown Bench "$work/bin/orvast" -- > /dev/null
for r in $(seq 1 "$RUNS"); do
  ours+=("$(shown Bench "$work/bin/orvast" --)")
  if [ -x /usr/bin/zenity ]; then peer+=("$(shown Bench /usr/bin/zenity --forms --title=Bench "${entries[@]}")"); fi
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
mo=$(median "${ours[@]}")
echo "orvast, ten fields:        ${ours[*]} ms, median $mo ms"
if [ ${#peer[@]} -gt 0 ]; then
  mp=$(median "${peer[@]}")
  echo "zenity --forms, ten fields: ${peer[*]} ms, median $mp ms"
  awk -v a="$mo" -v b="$mp" 'BEGIN { printf "ratio %.2f (target at most 1.0)\n", (b > 0 ? a / b : 0) }'
else
  echo "zenity is not installed (Debian zenity): no comparison"
fi
