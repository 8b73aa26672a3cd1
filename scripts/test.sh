#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer, and runs
# every test under them.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

bash scripts/deps.sh
# The compiler cache (in the user's cache folder, paths taken relative to this tree) makes a second
# run on the same machine build only what changed.
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR="$top"
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
# -O1 and line tables only: the sanitizers' reports keep their file and line, and the build takes
# far less time than at -O2 with full debug information.
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
  -DVARNEL_SANITIZE=ON -DVARNEL_TESTS=ON "${launcher[@]}"
cmake --build build-test
# Every test installation is a folder of its own, and the file-search cache keeps one mapping per
# installation in the runtime folder after its last user ends (the next start reads it back).  The
# run gets a runtime folder of its own, removed at the end, so that thousands of throw-away
# installations leave nothing behind in the user's.
runtime=$(mktemp -d "${TMPDIR:-/tmp}/varnel-test-runtime-XXXXXX")
chmod 700 "$runtime"
trap 'rm -rf "$runtime" 2>/dev/null || true' EXIT
export XDG_RUNTIME_DIR="$runtime"
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=0:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# A test that fails is run once more before it counts as failed: the window tests share one
# machine's load with every other test, and a repaint or focus change can come late under it.
ctest --test-dir build-test --output-on-failure -j "$(nproc)" --timeout 300 --repeat until-pass:2

# The tests above ran every fuzz target over its seed corpus (Fuzz.NAME.Seeds: the same sources on
# a replay driver, so a target that no longer builds, has no seeds or fails on one fails there).
# The fuzz script's own check builds a few targets with clang and libFuzzer and fuzzes them briefly.
echo "test: the fuzz script's own check"
bash fuzz/selftest.sh
