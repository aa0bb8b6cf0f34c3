#!/usr/bin/env bash
# Runs the program against the stand-in site so that it can be watched and used by hand. As root:
#   tests/e2e/show.sh [BUILD_DIR]          on $DISPLAY (e.g. sudo --preserve-env=DISPLAY,XAUTHORITY)
#   tests/e2e/show.sh --xvfb [BUILD_DIR]   on a private Xvfb display, with screenshots every 10 s
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
mode=own
if [[ "${1:-}" == --xvfb ]]; then mode=xvfb; shift; fi
build="$(cd "${1:-$here/../../build}" && pwd)"
setting() { sed -n "s/^$1:STRING=//p" "$build/CMakeCache.txt"; }
hosts=(--web-host "$(setting PELMORA_WEB_HOST)" --push-host "$(setting PELMORA_PUSH_HOST)" --other-host other.pelmora.test)
work="$build/e2e/show"

if [[ $mode == own ]]; then
  if [[ -z "${DISPLAY:-}" ]]; then
    echo "no DISPLAY; use --xvfb, or sudo --preserve-env=DISPLAY,XAUTHORITY" >&2
    exit 2
  fi
  # Under sudo the X authority file is the invoking user's.
  if [[ -z "${XAUTHORITY:-}" && -n "${SUDO_USER:-}" ]]; then
    export XAUTHORITY="$(getent passwd "$SUDO_USER" | cut -d: -f6)/.Xauthority"
  fi
  exec "$here/hermetic.sh" --own-display --work "$work" "${hosts[@]}" -- python3 "$here/show.py" "$build/bin/pelmora"
fi
exec "$here/hermetic.sh" --work "$work" "${hosts[@]}" -- bash -c '
  python3 "$0/show.py" "$1" &
  show=$!
  for i in $(seq 360); do
    sleep 10
    kill -0 $show 2>/dev/null || break
    import -window root "$E2E_WORK/screen.png" && echo "screenshot: $E2E_WORK/screen.png"
  done
  wait $show' "$here" "$build/bin/pelmora"
