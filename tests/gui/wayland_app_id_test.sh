#!/usr/bin/env bash
# The real program under a headless Wayland compositor: its window's app id is the name of its
# desktop entry, through which the desktop finds the program's icon and name.
# Usage: wayland_app_id_test.sh PROGRAM ARTEFACT_DIR
set -uo pipefail
if [[ -z "${PELMORA_INNER_SESSION:-}" ]]; then
  export PELMORA_INNER_SESSION=1
  exec dbus-run-session -- "$0" "$@"
fi
program=$1
artefacts=$2
identifier=com.lumtaro84.pelmora

fail() {
  echo "FAIL: $*"
  exit 1
}

rm -rf "$artefacts"
mkdir -p "$artefacts"
# The compositor's socket lives in the runtime folder, and a socket's path has room for 107
# characters only: a private folder right under /tmp, never one inside the build tree.
runtime=$(mktemp -d /tmp/pelmora-wl.XXXXXX) || fail "no runtime folder"
pids=()
cleanup() {
  kill "${pids[@]}" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$runtime"
}
trap cleanup EXIT
export XDG_RUNTIME_DIR=$runtime
for kind in DATA CACHE CONFIG; do
  export "XDG_${kind}_HOME=$artefacts/home/$kind"
done
export NO_AT_BRIDGE=1
unset DISPLAY

weston --no-config --backend=headless-backend.so --shell=kiosk-shell.so --socket=wayland-test --idle-time=0 \
  >"$artefacts/weston.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  [[ -S "$runtime/wayland-test" ]] && break
  sleep 0.1
done
[[ -S "$runtime/wayland-test" ]] || fail "weston did not start: $(cat "$artefacts/weston.log")"

# The client's side of the protocol, one request a line: `-> xdg_toplevel@N.set_app_id("...")`.
WAYLAND_DISPLAY=wayland-test GDK_BACKEND=wayland WAYLAND_DEBUG=client "$program" >"$artefacts/program.log" 2>&1 &
pids+=($!)
line=""
for _ in $(seq 600); do
  line=$(grep -m1 -o 'xdg_toplevel@[0-9]*\.set_app_id(.*)' "$artefacts/program.log")
  [[ -n "$line" ]] && break
  kill -0 "${pids[1]}" 2>/dev/null || fail "the program ended: $(tail -20 "$artefacts/program.log")"
  sleep 0.1
done
[[ -n "$line" ]] || fail "no toplevel with an app id; the program's output is in $artefacts/program.log"
[[ "$line" == *".set_app_id(\"$identifier\")" ]] || fail "the window says $line, the desktop entry is $identifier.desktop"
echo "ok: $line"
