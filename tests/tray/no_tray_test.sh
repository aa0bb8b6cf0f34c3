#!/usr/bin/env bash
# The real program on a desktop that has no tray at first: closing the window minimises it, since
# a hidden window could not be brought back. Once an XEmbed tray comes up and shows the icon,
# closing hides the window again, and the tray's "open" brings it back.
# Usage: no_tray_test.sh PROGRAM ARTEFACT_DIR (inside with-display.sh, without WITH_TRAY).
set -uo pipefail
program=$1
artefacts=$2
mkdir -p "$artefacts"
source "$(dirname "$0")/display_helpers.sh"

"$program" >"$artefacts/program.log" 2>&1 &
pid=$!
trayer_pid=""
trap 'kill "$pid" $trayer_pid 2>/dev/null' EXIT

wait_for 60 window_normal || fail "the main window never appeared"
sleep 1
has_tray_icon && fail "an icon is embedded though no tray runs"

# A close through the window manager reaches the program as WM_DELETE_WINDOW.
wmctrl -i -c "$(main_window)"
wait_for 30 window_iconic || fail "without a tray the close did not minimise the window (state $(window_state))"
sleep 1
running || fail "the program ended on close"
window_iconic || fail "the minimised window did not stay so"
pass "without a tray, close minimises the window"

start_trayer || fail "trayer did not come up"
wait_for 30 has_tray_icon || fail "the icon never reached the tray that came up"
wmctrl -i -a "$(main_window)"
wait_for 30 window_normal || fail "the window manager did not restore the window"
sleep 0.5
wmctrl -i -c "$(main_window)"
wait_for 30 window_hidden || fail "with the tray up, the close did not hide the window"
sleep 1
running || fail "the program ended on close"
pass "once a tray shows the icon, close hides the window"

click_tray 1
wait_for 30 menu_open || fail "no tray menu"
xdotool key Down Return
wait_for 30 window_shown || fail "open did not show the window"
pass "the tray's open brings the window back"
