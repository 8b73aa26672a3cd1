#!/usr/bin/env bash
# Checks scripts/fuzz.sh itself on a few targets, in a few seconds: two targets fuzzed side by side
# pass with status 0; a target that fails (here: a memory limit below what it allocates) gives
# status 1, is named, and leaves its input under the build's artifacts folder, never in the
# current folder, and the throw-away installation it could not remove is removed by the next.  scripts/fuzz.sh builds the targets it
# needs into the fuzz build.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
build=${FUZZ_BUILD:-build-fuzz}
problems=0
fail() {
  echo "fuzz selftest: $*" >&2
  problems=$((problems + 1))
}

# The build folder is the script's own place; nothing else may appear.
mkdir -p "$build"
before=$(ls -A | sort)

out=$(FUZZ_JOBS=2 bash scripts/fuzz.sh 2 '^pscodecs_ascii' 2>&1)
status=$?
[ "$status" -eq 0 ] || fail "two passing targets gave status $status"
for name in pscodecs_ascii85_fuzz pscodecs_asciihex_fuzz; do
  grep -q "^fuzz: $name: passed" <<< "$out" || fail "$name is not reported as passed"
  [ -s "$build/logs/$name.log" ] || fail "$name left no log"
done
grep -q "^fuzz: all 2 targets passed" <<< "$out" || fail "the summary line is missing"

rm -rf "$build/artifacts/parvex_cache_fuzz"
out=$(FUZZ_JOBS=1 FUZZ_OPTIONS="-malloc_limit_mb=1" bash scripts/fuzz.sh 2 '^parvex_cache_fuzz$' 2>&1)
status=$?
[ "$status" -eq 1 ] || fail "a failing target gave status $status, not 1"
grep -q "^fuzz: 1 of 1 targets failed: parvex_cache_fuzz" <<< "$out" || fail "the failed target is not named"
[ -n "$(find "$build/artifacts/parvex_cache_fuzz" -type f 2>/dev/null)" ] || fail "the failing input is not under $build/artifacts"

# The failed target ended without its exit handlers; the next target's start removes what it left.
leftovers() {
  local d pid
  for d in "${TMPDIR:-/tmp}"/varnel-fuzz-*/; do
    [ -f "$d/pid" ] || continue
    pid=$(cat "$d/pid")
    kill -0 "$pid" 2>/dev/null || echo "$d"
  done
}
[ -n "$(leftovers)" ] || fail "the failed target left no installation behind: the next check proves nothing"
"$build/fuzz/bin/parvex_cache_fuzz" -runs=1 fuzz/seeds/parvex_cache_fuzz >/dev/null 2>&1 || fail "parvex_cache_fuzz fails on its seeds"
[ -z "$(leftovers)" ] || fail "a dead target's installation was not removed: $(leftovers)"

out=$(bash scripts/fuzz.sh 2 'no_such_target' 2>&1)
[ $? -eq 2 ] || fail "a pattern that matches nothing is not status 2"

after=$(ls -A | sort)
[ "$before" = "$after" ] || fail "files appeared in $top: $(comm -13 <(echo "$before") <(echo "$after") | tr '\n' ' ')"

if [ "$problems" -ne 0 ]; then
  echo "fuzz selftest: $problems problems; the last output was:" >&2
  echo "$out" | tail -n 30 >&2
  exit 1
fi
echo "fuzz selftest: passed"
