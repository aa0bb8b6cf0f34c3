#!/usr/bin/env bash
# Builds the program and the bare web view (benchmarks on) and runs the start-up benchmark in the
# end-to-end harness (needs root, like the e2e tests).
#   bench/startup/run.sh [BUILD_DIR] [RUNS]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build}"
runs="${2:-7}"
cmake -S "$root" -B "$build" -DPELMORA_BENCH=ON >/dev/null
cmake --build "$build" --target pelmora startup_bare_webview
build="$(cd "$build" && pwd)"
setting() { sed -n "s/^$1:STRING=//p" "$build/CMakeCache.txt"; }
exec "$root/tests/e2e/hermetic.sh" --work "$build/bench-startup" \
  --web-host "$(setting PELMORA_WEB_HOST)" --push-host "$(setting PELMORA_PUSH_HOST)" --other-host other.pelmora.test \
  -- python3 "$root/bench/startup/measure.py" --runs "$runs" \
  --program "$build/bin/pelmora" --bare "$build/bench/startup_bare_webview"
