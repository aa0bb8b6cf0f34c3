#!/usr/bin/env bash
# Runs the program against the stand-in site so that it can be watched and used by hand. As root:
#   tests/e2e/show.sh [BUILD_DIR]            on $DISPLAY (e.g. sudo --preserve-env=DISPLAY,XAUTHORITY)
#   tests/e2e/show.sh --xvfb [BUILD_DIR]     on a private Xvfb display, with screenshots in BUILD_DIR/e2e/show
#   tests/e2e/show.sh --check [BUILD_DIR]    like --xvfb, but ends once everything a person should see is up
# Exits 77 when root or namespaces are missing (see hermetic.sh).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
mode=own
case "${1:-}" in
  --xvfb) mode=xvfb; shift ;;
  --check) mode=check; shift ;;
esac
build="$(cd "${1:-$here/../../build}" && pwd)"
setting() { sed -n "s/^$1:STRING=//p" "$build/CMakeCache.txt"; }
hosts=(--web-host "$(setting PELMORA_WEB_HOST)" --push-host "$(setting PELMORA_PUSH_HOST)" --other-host other.pelmora.test)
work="$build/e2e/show"
program="$build/bin/pelmora"

case $mode in
  own)
    if [[ -z "${DISPLAY:-}" ]]; then
      echo "no DISPLAY; use --xvfb, or sudo --preserve-env=DISPLAY,XAUTHORITY" >&2
      exit 2
    fi
    # Under sudo the X authority file is the invoking user's.
    if [[ -z "${XAUTHORITY:-}" && -n "${SUDO_USER:-}" ]]; then
      export XAUTHORITY="$(getent passwd "$SUDO_USER" | cut -d: -f6)/.Xauthority"
    fi
    exec "$here/hermetic.sh" --own-display --work "$work" "${hosts[@]}" -- python3 "$here/show.py" "$program" ;;
  xvfb)
    echo "Screenshots go to $work (window.png, notifications.png, screen.png every 10 s)."
    exec "$here/hermetic.sh" --work "$work" "${hosts[@]}" -- python3 "$here/show.py" --screenshots "$program" ;;
  check)
    exec "$here/hermetic.sh" --work "$build/e2e/demo" "${hosts[@]}" -- python3 "$here/show.py" --check "$program" ;;
esac
