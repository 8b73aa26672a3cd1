#!/usr/bin/env bash
# Installs the dependencies, builds the optimised installation tree build/inst and runs the
# bundled example on it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

bash scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARNEL_TESTS=OFF
cmake --build build
bash scripts/example.sh build/inst
