#!/usr/bin/env bash
# Installs what is needed, builds pelmora and starts it against the stand-in site of the
# end-to-end tests, in throw-away namespaces (tests/e2e/show.sh): the page has a button per
# command, registers for notifications by itself, and the first notifications arrive a few
# seconds later. On your display when there is one, otherwise on a private Xvfb display with
# screenshots. Without root or namespaces, or with --real-host, it starts the program against
# the web host it was built for instead.
#
#   bash scripts/run.sh [--real-host] [--xvfb]
set -euo pipefail
cd "$(dirname "$0")/.."

real_host=0 xvfb=0
for arg in "$@"; do
  case "$arg" in
    --real-host) real_host=1 ;;
    --xvfb) xvfb=1 ;;
    -h | --help) sed -n '2,9s/^# \{0,1\}//p' "$0"; exit 0 ;;
    *) echo "run.sh: unknown option $arg (see --help)" >&2; exit 2 ;;
  esac
done

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja
# The program and its helpers only; scripts/test.sh builds the rest.
cmake --build build --target pelmora pelmora_powershell
program="$PWD/build/bin/pelmora"
web_host="$(sed -n 's/^PELMORA_WEB_HOST:STRING=//p' build/CMakeCache.txt)"

if ((!real_host)); then
  if [[ "$(id -u)" != 0 ]]; then
    why="it needs root"
  elif ! unshare --net --mount --pid --fork --mount-proc true 2>/dev/null; then
    why="this machine refuses new namespaces"
  else
    why=""
  fi
  if [[ -n "$why" ]]; then
    echo "The stand-in site is not available ($why): starting pelmora against https://$web_host/community-games instead."
    real_host=1
  fi
fi

if ((!real_host)); then
  # The namespaces have a network of their own: only a display reached through a local socket
  # (":0", "unix:0") is reachable from inside.
  if ((!xvfb)) && [[ "${DISPLAY:-}" =~ ^(unix)?:[0-9]+(\.[0-9]+)?$ ]]; then
    exec tests/e2e/show.sh build
  fi
  if ((!xvfb)) && [[ -n "${DISPLAY:-}" ]]; then
    echo "The display $DISPLAY is not reachable from the throw-away network: using a private Xvfb display."
  fi
  exec tests/e2e/show.sh --xvfb build
fi

if ((!xvfb)) && [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]]; then
  exec "$program"
fi

shot="$PWD/build/screenshot.png"
export PELMORA_RUN_SHOT="$shot"
exec env WITH_TRAY=1 WITH_DUNST=1 tests/support/with-display.sh bash -c '
  "$0" &
  pid=$!
  sleep 6
  import -window root "$PELMORA_RUN_SHOT" && echo "Screenshot of the window: $PELMORA_RUN_SHOT"
  echo "pelmora is running under Xvfb (display $DISPLAY); Ctrl+C ends it."
  wait $pid
' "$program"
