#!/usr/bin/env bash
# The real program in an XEmbed tray, driven as a user would: closing the window hides it, the
# tray icon opens its menu on a left and a right click, "open" brings the window back and
# "quit" ends the program with status 0. Screenshots of the menu are kept in the artefact folder.
# Usage: program_test.sh PROGRAM ARTEFACT_DIR (inside with-display.sh with WITH_TRAY=1).
set -uo pipefail
program=$1
artefacts=$2
mkdir -p "$artefacts"
source "$(dirname "$0")/display_helpers.sh"

"$program" >"$artefacts/program.log" 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null' EXIT

# shoot NAME: the whole screen, and the corner with the tray and its menu enlarged.
shoot() {
  import -window root "$artefacts/$1.png"
  convert "$artefacts/$1.png" -gravity NorthEast -crop 420x160+0+0 +repage -scale 200% "$artefacts/$1-corner.png"
}

wait_for 60 has_tray_icon || fail "no icon in the tray"
wait_for 60 window_shown || fail "the main window never appeared"
sleep 1
pass "icon in the tray, window shown"

# A close through the window manager reaches the program as WM_DELETE_WINDOW.
wmctrl -i -c "$(main_window)"
wait_for 30 window_hidden || fail "the close did not hide the window"
sleep 1
running || fail "the program ended on close"
has_tray_icon || fail "the tray icon went away on close"
window_hidden || fail "the window came back by itself"
pass "close hides the window; the program and its icon stay"

for button in 1 3; do
  # Under load the tray may not have taken the first click yet: click again, a few times at most.
  for _ in 1 2 3; do
    click_tray "$button"
    wait_for 20 menu_open && break
  done
  menu_open || fail "button $button did not open the menu"
  sleep 0.5
  shoot "tray-menu-button-$button"
  read -r _ _ w h <<<"$(geometry "$(menu_window)")"
  ((h > 30 && w > 60)) || fail "menu of ${w}x${h} is too small for two items"
  xdotool key Escape
  wait_for 30 menu_closed || fail "Escape did not close the menu"
  pass "button $button opens the menu (${w}x${h})"
done

# "open" by keyboard: the first item.
click_tray 1
wait_for 30 menu_open || fail "no menu for open"
xdotool key Down Return
wait_for 30 window_shown || fail "open did not show the window"
running || fail "the program ended on open"
pass "open shows the window again"

# Hidden again, then "quit" by a click on the second item.
wmctrl -i -c "$(main_window)"
wait_for 30 window_hidden || fail "the second close did not hide the window"
click_tray 1
wait_for 30 menu_open || fail "no menu for quit"
sleep 0.3
read -r x y w h <<<"$(geometry "$(menu_window)")"
xdotool mousemove $((x + w / 2)) $((y + h * 3 / 4))
sleep 0.3
shoot "tray-menu-quit"
xdotool click 1
wait_for 30 ended || fail "quit did not end the program"
wait "$pid"
status=$?
trap - EXIT
((status == 0)) || fail "quit ended with status $status"
pass "quit ends the program with status 0, from the hidden window"
