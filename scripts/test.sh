#!/usr/bin/env bash
# Installs what is needed, builds with warnings as errors (the benchmarks too, so that they keep
# building) and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DPELMORA_WERROR=ON -DPELMORA_BENCH=ON
cmake --build build
cd build
ctest --output-on-failure -j "$(nproc)" ${CTEST_ARGS:-}
