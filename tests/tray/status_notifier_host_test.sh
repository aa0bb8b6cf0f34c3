#!/usr/bin/env bash
# The real program under a real StatusNotifierItem host: an xfce4-panel whose status tray runs the
# watcher. The program's item registers, the panel draws the program's own image, closing the
# window hides it, and the item's menu opens on a left and a right click: "open" brings the window
# back and "quit" ends the program with status 0.
# Usage: status_notifier_host_test.sh PROGRAM ARTEFACT_DIR (inside with-display.sh, without
# WITH_TRAY). Exits 77 (skipped) when xfce4-panel or xfconfd is not installed.
set -uo pipefail
program=$1
artefacts=$2
here="$(cd "$(dirname "$0")" && pwd)"
icon="$here/../../icons/32x32.png"
identifier=com.lumtaro84.pelmora
mkdir -p "$artefacts"
source "$here/display_helpers.sh"

xfconfd=$(ls /usr/lib/*/xfce4/xfconf/xfconfd 2>/dev/null | head -1)
if ! command -v xfce4-panel >/dev/null || [[ -z "$xfconfd" ]]; then
  echo "skipped: xfce4-panel and xfconf are not installed"
  exit 77
fi

# A home of this run's own: the panel's settings, the program's folders, nothing in the real home.
# The runtime folder is with-display.sh's, short and of this run's own too.
home="$(mktemp -d)"
export HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" XDG_DATA_HOME="$home/data"
mkdir -p "$XDG_CONFIG_HOME/xfce4/xfconf/xfce-perchannel-xml" "$XDG_CACHE_HOME" "$XDG_DATA_HOME"
cp "$here/xfce4-panel.xml" "$XDG_CONFIG_HOME/xfce4/xfconf/xfce-perchannel-xml/"

pid="" panel="" settings=""
cleanup() {
  kill $pid $panel 2>/dev/null
  sleep 0.5
  kill $settings 2>/dev/null
  rm -rf "$home"
}
trap cleanup EXIT

bus_call() { gdbus call --session --timeout 5 "$@" 2>/dev/null; }
watcher_up() {
  bus_call -d org.freedesktop.DBus -o /org/freedesktop/DBus -m org.freedesktop.DBus.NameHasOwner \
    org.kde.StatusNotifierWatcher | grep -q true
}
# "bus/path" of each item the watcher holds.
registered_items() {
  bus_call -d org.kde.StatusNotifierWatcher -o /StatusNotifierWatcher -m org.freedesktop.DBus.Properties.Get \
    org.kde.StatusNotifierWatcher RegisteredStatusNotifierItems | grep -o "'[^']*'" | tr -d "'"
}
# item_property ITEM NAME: the value's text, without the variant's decoration.
item_property() {
  local bus=${1%%/*} path=/${1#*/}
  bus_call -d "$bus" -o "$path" -m org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem "$2" |
    sed -E "s/^\(<(objectpath )?'?//; s/'?>,\)$//"
}
program_item() {
  for item in $(registered_items); do
    [[ "$(item_property "$item" Id)" == "$identifier"-* ]] && echo "$item" && return
  done
}
has_program_item() { [[ -n "$(program_item)" ]]; }

# The panel's strip along the top of the screen, as "WIDTHxHEIGHT+X+Y".
panel_strip() {
  xwininfo -root -tree | awk '/"xfce4-panel": \("xfce4-panel"/ {split($(NF-1), g, /[x+]/); if (g[1] > 1000) {print $(NF-1); exit}}'
}
has_panel() { [[ -n "$(panel_strip)" ]]; }
# What changed in the strip since before.png, as "WIDTHxHEIGHT+X+Y" (empty when nothing did).
strip_change() {
  import -window root -crop "$(panel_strip)" +repage "$artefacts/strip-now.png" 2>/dev/null || return 1
  compare -fuzz 3% "$artefacts/strip-before.png" "$artefacts/strip-now.png" -compose src \
    -highlight-color black -lowlight-color white "$artefacts/strip-change.png" 2>/dev/null
  local box
  box=$(convert "$artefacts/strip-change.png" -format "%@" info:)
  [[ "$box" != 0x0* && "$box" != 1x1* ]] && echo "$box"
}
icon_drawn() { [[ -n "$(strip_change)" ]]; }
# The host's pop-up menu: a viewable pop-up menu window of another process than the program (not a
# tooltip, which the hovering pointer may bring up).
host_menu() {
  for w in $(xwininfo -root -children | awk '/^ +0x/ {print $1}'); do
    owner=$(xprop -id "$w" _NET_WM_PID 2>/dev/null | awk '{print $3}')
    [[ -n "$owner" && "$owner" != "$pid" ]] || continue
    xprop -id "$w" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q POPUP_MENU || continue
    read -r _ _ width height <<<"$(geometry "$w")"
    info=$(xwininfo -id "$w")
    if ((width > 60 && height > 30)) && grep -q IsViewable <<<"$info" &&
      grep -q 'Override Redirect State: yes' <<<"$info"; then
      echo "$w"
      return
    fi
  done
}
host_menu_open() { [[ -n "$(host_menu)" ]]; }
host_menu_closed() { [[ -z "$(host_menu)" ]]; }

"$xfconfd" >"$artefacts/xfconfd.log" 2>&1 &
settings=$!
xfce4-panel >"$artefacts/panel.log" 2>&1 &
panel=$!
wait_for 30 watcher_up || fail "the panel's status tray never took the watcher's name"
wait_for 30 has_panel || fail "the panel never appeared"
sleep 1
import -window root -crop "$(panel_strip)" +repage "$artefacts/strip-before.png"
pass "xfce4-panel runs the watcher"

"$program" >"$artefacts/program.log" 2>&1 &
pid=$!
if ! wait_for 30 has_program_item; then
  xwininfo -root -tree >"$artefacts/windows.txt"
  fail "the program's item never registered with the watcher, which holds: $(registered_items | tr '\n' ' ')" \
    "$(watcher_up || echo "(the watcher is gone)")$(has_tray_icon && echo "(the program made an XEmbed icon)")"
fi
item=$(program_item)
title_seen=$(item_property "$item" Title)
[[ "$title_seen" == "$title" ]] || fail "the item's title is '$title_seen'"
# The host loads the image by name from the item's theme folder: those are the program's pixels.
image="$(item_property "$item" IconThemePath)/$(item_property "$item" IconName).png"
[[ -f "$image" ]] || fail "no image file at $image"
differing=$(compare -metric AE "$image" "$icon" null: 2>&1)
[[ "$differing" == 0 ]] || fail "the item's image differs from the program's icon in $differing pixels"
pass "the item registers with the program's title and image"

# The panel draws it: the changed part of its strip looks like the icon at the size drawn.
wait_for 30 icon_drawn || fail "the panel drew nothing for the item"
sleep 1
box=$(strip_change)
read -r w h x y <<<"$(sed -E 's/[x+]/ /g' <<<"$box")"
((w >= 12 && h >= 12 && w <= 64 && h <= 64)) || fail "the panel's change is ${box}, not an icon"
convert "$artefacts/strip-now.png" -crop "$box" +repage "$artefacts/icon-drawn.png"
background=$(convert "$artefacts/strip-before.png" -format "%[pixel:p{$x,$y}]" info:)
convert "$icon" -trim +repage -resize "${w}x${h}!" -background "$background" -flatten "$artefacts/icon-expected.png"
distance=$(compare -metric RMSE "$artefacts/icon-drawn.png" "$artefacts/icon-expected.png" null: 2>&1 |
  sed -E 's/.*\(([0-9.e-]+)\).*/\1/')
# Scalers differ by about 0.1; an image that is not the program's lies far beyond.
awk -v d="$distance" 'BEGIN {exit !(d < 0.25)}' || fail "the drawn icon is ${distance} away from the program's"
convert "$artefacts/strip-now.png" -crop 240x"$h"+0+0 +repage -scale 300% "$artefacts/panel-with-icon.png"
pass "the panel draws the program's image (${box}, distance ${distance})"

wait_for 30 window_normal || fail "the main window never appeared"
wmctrl -i -c "$(main_window)"
wait_for 30 window_hidden || fail "with the item shown, the close did not hide the window"
sleep 1
running || fail "the program ended on close"
pass "close hides the window while the panel shows the item"

click_icon() { xdotool mousemove $((x + w / 2)) $((y + h / 2)) click "$1"; }
for button in 1 3; do
  for _ in 1 2 3; do
    click_icon "$button"
    wait_for 10 host_menu_open && break
  done
  host_menu_open || fail "button $button did not open the item's menu"
  sleep 0.5
  import -window root "$artefacts/menu-button-$button.png"
  xdotool key Escape
  wait_for 30 host_menu_closed || fail "Escape did not close the menu"
  pass "button $button opens the item's menu"
done

click_icon 1
wait_for 30 host_menu_open || fail "no menu for open"
xdotool key Down Return
wait_for 30 window_shown || fail "open did not show the window"
running || fail "the program ended on open"
pass "open shows the window again"

wmctrl -i -c "$(main_window)"
wait_for 30 window_hidden || fail "the second close did not hide the window"
click_icon 3
wait_for 30 host_menu_open || fail "no menu for quit"
sleep 0.3
read -r mx my mw mh <<<"$(geometry "$(host_menu)")"
xdotool mousemove $((mx + mw / 2)) $((my + mh * 3 / 4))
sleep 0.3
import -window root "$artefacts/menu-quit.png"
xdotool click 1
wait_for 30 ended || fail "quit did not end the program"
wait "$pid"
status=$?
pid=""
((status == 0)) || fail "quit ended with status $status"
pass "quit ends the program with status 0, from the hidden window"
