#!/usr/bin/env bash
# Installs what is needed, builds and starts pelmora. Without a display it starts the program
# under Xvfb (with a window manager and a tray), takes a screenshot of the screen after a few
# seconds and says where it went; the program keeps running until you press Ctrl+C.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja
cmake --build build
program="$PWD/build/bin/pelmora"

if [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]]; then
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
