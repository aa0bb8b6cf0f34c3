#!/usr/bin/env bash
# Runs a command in its own D-Bus session on a private Xvfb display with openbox (which applies
# size hints, unlike bare X). Extra services: WITH_TRAY=1 starts trayer, WITH_DUNST=1 starts dunst.
set -euo pipefail
if [[ -z "${PELMORA_INNER_DISPLAY:-}" ]]; then
  export PELMORA_INNER_DISPLAY=1
  exec dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" "$0" "$@"
fi
export NO_AT_BRIDGE=1
export GDK_BACKEND=x11
pids=()
start_wm() {
  openbox --sm-disable >/dev/null 2>&1 &
  wm=$!
  pids+=($wm)
}
start_wm
start_trayer() {
  trayer --edge top --align right --widthtype pixel --width 120 --heighttype pixel --height 32 >/dev/null 2>&1 &
  tray_pid=$!
  pids+=($tray_pid)
}
if [[ "${WITH_TRAY:-}" == 1 ]]; then
  start_trayer
fi
if [[ "${WITH_DUNST:-}" == 1 ]]; then
  dunst >/dev/null 2>&1 &
  pids+=($!)
fi
# Give the window manager a moment to take the display. On a busy machine the window manager
# and the tray have been seen to go away while the display was still coming up: each gets one
# more start.
for attempt in 1 2; do
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window && break 2
    kill -0 "$wm" 2>/dev/null || break
    sleep 0.1
  done
  if ((attempt == 1)) && ! kill -0 "$wm" 2>/dev/null; then start_wm; fi
done
if [[ "${WITH_TRAY:-}" == 1 ]]; then
  for attempt in 1 2; do
    for _ in $(seq 100); do
      xwininfo -root -tree 2>/dev/null | grep -q '("panel" "trayer")' && break 2
      kill -0 "$tray_pid" 2>/dev/null || break
      sleep 0.1
    done
    if ((attempt == 1)) && ! kill -0 "$tray_pid" 2>/dev/null; then start_trayer; fi
  done
fi
status=0
"$@" || status=$?
kill "${pids[@]}" 2>/dev/null || true
wait 2>/dev/null || true
exit $status
