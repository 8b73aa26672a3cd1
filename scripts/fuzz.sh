#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (into build-fuzz/) and runs them, several at a time.
#
#   scripts/fuzz.sh SECONDS [PATTERN]   fuzz each target for SECONDS, growing build-fuzz/corpus/NAME
#                                       from fuzz/seeds/NAME
#   scripts/fuzz.sh --seeds [PATTERN]   run each target once over every file of its seed corpus
#                                       (what the test run does: a target that no longer builds,
#                                       has no seeds or fails on one fails)
#
# PATTERN is an extended regular expression matched against the target names (a plain part of a
# name will do: "pscodecs_ascii" picks the ASCII85 and ASCIIHex decoders).  Crash, timeout and
# out-of-memory inputs go to build-fuzz/artifacts/NAME/, each target's output to
# build-fuzz/logs/NAME.log.  Exit status 0 when every chosen target passed, 1 when one failed
# (named on the last line), 2 on wrong use or when nothing matches.
#
# Environment: FUZZ_JOBS targets at a time (default: the number of cores), FUZZ_TIMEOUT seconds one
# input may take (25), FUZZ_RSS_MB memory limit of a target in MB (2048), FUZZ_OPTIONS further
# libFuzzer options for every target (e.g. "-max_len=4096 -dict=..."), FUZZ_BUILD the build folder.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

usage() {
  sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'
}

mode=fuzz
case "${1:-}" in
  -h | --help) usage; exit 0 ;;
  --seeds) mode=seeds ;;
  '' ) usage >&2; exit 2 ;;
  *)
    if ! [[ "$1" =~ ^[0-9]+$ ]] || [ "$1" -eq 0 ]; then
      echo "fuzz: SECONDS must be a whole number above 0, not '$1'" >&2
      exit 2
    fi ;;
esac
seconds=${1}
pattern=${2:-}
build=${FUZZ_BUILD:-build-fuzz}
jobs=${FUZZ_JOBS:-$(nproc)}
timeout=${FUZZ_TIMEOUT:-25}
rss=${FUZZ_RSS_MB:-2048}
read -r -a extra <<< "${FUZZ_OPTIONS:-}"

command -v clang++ >/dev/null || { echo "fuzz: clang++ is not installed (bash scripts/deps.sh)" >&2; exit 2; }

# -O1 with line tables: fast enough to fuzz, quick to build, and the reports keep file and line.
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
  -DVARNEL_FUZZ=ON -DVARNEL_TESTS=OFF -DVARNEL_BENCH=OFF >/dev/null

# The list of targets is written when the build is configured; only the chosen ones are built.
names=()
paths=()
while read -r name path; do
  [ -n "$name" ] || continue
  if [ -n "$pattern" ] && ! [[ "$name" =~ $pattern ]]; then continue; fi
  names+=("$name")
  paths+=("$path")
done < "$build/fuzz/targets.txt"
if [ ${#names[@]} -eq 0 ]; then
  echo "fuzz: no target matches '$pattern'" >&2
  exit 2
fi
cmake --build "$build" --target "${names[@]}"

# Leaks are not failures: the kernel keeps its names and objects for the life of the process.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
mkdir -p "$build/logs" "$build/artifacts" "$build/corpus"

# Runs one target; its log and a status file ("0" or the exit status) are what it leaves.
run_one() {
  local name=$1 path=$2 seeds=fuzz/seeds/$1 log=$build/logs/$1.log artifacts=$build/artifacts/$1/
  local common=(-timeout="$timeout" -rss_limit_mb="$rss" -artifact_prefix="$artifacts" "${extra[@]}")
  local status=0
  mkdir -p "$artifacts"
  if [ "$mode" = seeds ]; then
    local files=()
    if [ -d "$seeds" ]; then
      while IFS= read -r -d '' f; do files+=("$f"); done < <(find "$seeds" -type f -print0 | sort -z)
    fi
    if [ ${#files[@]} -eq 0 ]; then
      echo "no seed corpus: $seeds is missing or empty" > "$log"
      status=3
    else
      "$path" "${common[@]}" "${files[@]}" > "$log" 2>&1 || status=$?
    fi
  else
    mkdir -p "$build/corpus/$name"
    local dirs=("$build/corpus/$name")
    [ -d "$seeds" ] && dirs+=("$seeds")
    "$path" -max_total_time="$seconds" -print_final_stats=1 "${common[@]}" "${dirs[@]}" > "$log" 2>&1 || status=$?
  fi
  echo "$status" > "$build/logs/$name.status"
}

if [ "$mode" = seeds ]; then
  echo "fuzz: ${#names[@]} targets over their seeds, $jobs at a time"
else
  echo "fuzz: ${#names[@]} targets for ${seconds}s each, $jobs at a time"
fi
running=0
for i in "${!names[@]}"; do
  rm -f "$build/logs/${names[$i]}.status"
  run_one "${names[$i]}" "${paths[$i]}" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait

failed=()
for name in "${names[@]}"; do
  status=$(cat "$build/logs/$name.status" 2>/dev/null || echo lost)
  log=$build/logs/$name.log
  if [ "$status" = 0 ]; then
    if [ "$mode" = seeds ]; then
      echo "fuzz: $name: $(grep -c '^Executed ' "$log") seeds passed"
    else
      echo "fuzz: $name: passed ($(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | grep -o '[0-9]*$' || echo '?') runs)"
    fi
  else
    failed+=("$name")
    echo "fuzz: $name: FAILED (status $status), output in $log:"
    tail -n 25 "$log" | sed 's/^/    /'
    found=$(find "$build/artifacts/$name" -type f 2>/dev/null | head -n 5)
    [ -n "$found" ] && echo "$found" | sed 's/^/    input: /'
  fi
done
if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz: ${#failed[@]} of ${#names[@]} targets failed: ${failed[*]}"
  exit 1
fi
echo "fuzz: all ${#names[@]} targets passed"
