#!/usr/bin/env bash
# Runs a command in its own D-Bus session on a private Xvfb display with openbox (which applies
# size hints, unlike bare X). Extra services: WITH_TRAY=1 starts trayer, WITH_DUNST=1 starts dunst.
# XDG_RUNTIME_DIR is a folder of this run's own, /tmp/pelmora-XXXXXX, removed at the end.
set -euo pipefail
if [[ -z "${PELMORA_INNER_DISPLAY:-}" ]]; then
  export PELMORA_INNER_DISPLAY=1
  # The web view's sandbox and the services the bus starts put their sockets there, and a socket's
  # path holds at most 107 bytes: short, wherever the tree lies.
  XDG_RUNTIME_DIR="$(mktemp -d /tmp/pelmora-XXXXXX)"
  export XDG_RUNTIME_DIR
  trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
  trap 'exit 129' HUP
  trap 'exit 130' INT
  trap 'exit 143' TERM
  # No reset when the last client goes: on a busy machine the probes below could otherwise be the
  # only client for a moment and take the window manager and the tray down with the reset.
  status=0
  dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" "$0" "$@" || status=$?
  exit $status
fi
export NO_AT_BRIDGE=1
export GDK_BACKEND=x11
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
pids=($wm)
if [[ "${WITH_TRAY:-}" == 1 ]]; then
  trayer --edge top --align right --widthtype pixel --width 120 --heighttype pixel --height 32 >/dev/null 2>&1 &
  pids+=($!)
fi
# A service that the bus starts on demand must find this display too.
dbus-update-activation-environment DISPLAY XAUTHORITY >/dev/null 2>&1 || true
if [[ "${WITH_DUNST:-}" == 1 ]]; then
  dunst >/dev/null 2>&1 &
  pids+=($!)
  # Until dunst owns its name, a notification would have the bus start a second one.
  gdbus wait --session --timeout 20 org.freedesktop.Notifications >/dev/null 2>&1 || true
fi
# Give the window manager a moment to take the display, and the tray to show its bar.
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window && break
  sleep 0.1
done
if [[ "${WITH_TRAY:-}" == 1 ]]; then
  for _ in $(seq 100); do
    xwininfo -root -tree 2>/dev/null | grep -q '("panel" "trayer")' && break
    sleep 0.1
  done
fi
status=0
"$@" || status=$?
kill "${pids[@]}" 2>/dev/null || true
wait 2>/dev/null || true
exit $status
