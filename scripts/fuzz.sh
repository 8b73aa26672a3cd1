#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for the given number of seconds.
# Usage: scripts/fuzz.sh [SECONDS] [TARGET-PATTERN]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
seconds=${1:-30}
pattern=${2:-}
command -v clang++ >/dev/null || { echo "fuzz: clang++ is not installed" >&2; exit 1; }
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVARNEL_FUZZ=ON -DVARNEL_TESTS=OFF
cmake --build build-fuzz
status=0
for target in build-fuzz/fuzz/*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  [ -n "$pattern" ] && [[ "$name" != *$pattern* ]] && continue
  corpus=build-fuzz/corpus/$name
  mkdir -p "$corpus"
  seeds=fuzz/seeds/$name
  echo "fuzz: $name for ${seconds}s"
  if [ -d "$seeds" ]; then
    "$target" -max_total_time="$seconds" "$corpus" "$seeds" || status=1
  else
    "$target" -max_total_time="$seconds" "$corpus" || status=1
  fi
done
exit $status
