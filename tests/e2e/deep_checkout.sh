#!/usr/bin/env bash
# Copies the source tree to a checkout path of more than 150 characters, builds there what two tests
# need and runs them: the scenario with the longest name and the tray test. A Unix socket's path
# holds at most 107 bytes, so every socket the tests make (the display's, the bus's, the web view's
# sandbox) must live in a short folder of its own, never below the checkout.
#   deep_checkout.sh SOURCE_DIR BUILD_DIR
# Needs root like the scenarios; exits 77 (skipped) without it or without namespaces.
set -euo pipefail
source=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
tests='^(e2e_allowed_page_dropped_navigation_no_content|tray_program)$'

if [[ "$(id -u)" != 0 ]]; then
  echo "skipped: the end-to-end harness needs root (network and mount namespaces)"
  exit 77
fi
if ! unshare --net --mount --pid --fork --mount-proc true 2>/dev/null; then
  echo "skipped: this machine refuses new network, mount or process namespaces"
  exit 77
fi

top=$(mktemp -d /tmp/pelmora-deep.XXXXXX)
trap 'rm -rf "$top"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
deep=$top
while ((${#deep} < 150)); do deep+=/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa; done
checkout=$deep/pelmora
mkdir -p "$checkout"
echo "checkout: $checkout (${#checkout} characters)"

# The sources only: no build folder, wherever it lies in the tree.
excludes=(--exclude=./.git --exclude='./build*')
[[ "$build" == "$source"/* ]] && excludes+=(--exclude="./${build#"$source"/}")
tar -C "$source" "${excludes[@]}" -cf - . | tar -C "$checkout" -xf -

setting() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
# No optimisation: what is tested is where things live, and this build is on the clock.
cmake -S "$checkout" -B "$checkout/build" -G "$(setting CMAKE_GENERATOR)" -DCMAKE_BUILD_TYPE=None \
  -DPELMORA_WEB_HOST="$(setting PELMORA_WEB_HOST)" -DPELMORA_PUSH_HOST="$(setting PELMORA_PUSH_HOST)" >/dev/null
cmake --build "$checkout/build" --parallel 4 --target pelmora pelmora_powershell pelmora_webext >"$top/build.log" 2>&1 ||
  {
    tail -n 40 "$top/build.log"
    exit 1
  }

status=0
ctest --test-dir "$checkout/build" -R "$tests" --output-on-failure | tee "$top/ctest.log" || status=$?
# Keep what the runs left for a look after the deep tree is gone.
kept="$build/e2e/deep_checkout"
rm -rf "$kept"
mkdir -p "$kept"
cp -a "$checkout/build/e2e" "$checkout/build/tests/artefacts" "$kept/" 2>/dev/null || true
((status == 0)) || exit "$status"
# A skipped test would pass unseen.
grep -q "100% tests passed, 0 tests failed out of 2" "$top/ctest.log" && ! grep -q "Skipped\|Not Run" "$top/ctest.log" ||
  {
    echo "FAIL: not both tests ran and passed"
    exit 1
  }
