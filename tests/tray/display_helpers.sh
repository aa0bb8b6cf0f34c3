# Shell helpers for driving the real program on a test display; sourced by the tray tests.
# The caller sets: program (its path), artefacts (a folder), and after starting it, pid.

title=$'\xD8\xA8\xD9\x84\xD9\x85\xD9\x88\xD8\xB1\xD8\xA7'
# The program's windows, its tray icon's included, are of this class (instance and class alike).
window_class='("com.lumtaro84.pelmora" "com.lumtaro84.pelmora")'

fail() {
  echo "FAIL: $*"
  import -window root "$artefacts/failure.png" 2>/dev/null
  exit 1
}
pass() { echo "ok: $*"; }

# wait_for SECONDS COMMAND...: true once COMMAND succeeds.
wait_for() {
  local tries=$(($1 * 10))
  shift
  for ((i = 0; i < tries; i++)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

# The icon's window inside an XEmbed tray: a viewable window of the program's class that carries
# XEmbed info (before a tray embeds it, the icon's window waits unmapped).
tray_icon() {
  for w in $(xwininfo -root -tree | awk -v c="$window_class" 'index($0, c) {print $1}'); do
    if xprop -id "$w" _XEMBED_INFO 2>/dev/null | grep -q '=' && xwininfo -id "$w" | grep -q IsViewable; then
      echo "$w"
      return
    fi
  done
}
has_tray_icon() { [[ -n "$(tray_icon)" ]]; }
# The main window while the window manager manages it (a hidden window leaves its client list).
main_window() {
  wmctrl -l | while read -r id _ _ name; do [[ "$name" == "$title" ]] && echo "$id"; done
}
window_shown() { [[ -n "$(main_window)" ]]; }
window_hidden() { [[ -z "$(main_window)" ]]; }
# ICCCM state of the main window: Normal or Iconic.
window_state() { xprop -id "$(main_window)" WM_STATE 2>/dev/null | awk '/window state:/ {print $3}'; }
window_iconic() { window_shown && [[ "$(window_state)" == Iconic ]]; }
window_normal() { window_shown && [[ "$(window_state)" == Normal ]]; }
# A pop-up menu of process $1 (default: the program) is a mapped override-redirect window of it.
menu_window() {
  local owner=${1:-$pid}
  for w in $(xwininfo -root -children | awk '/^ +0x/ {print $1}'); do
    [[ "$(xprop -id "$w" _NET_WM_PID 2>/dev/null | awk '{print $3}')" == "$owner" ]] || continue
    info=$(xwininfo -id "$w")
    if grep -q 'IsViewable' <<<"$info" && grep -q 'Override Redirect State: yes' <<<"$info"; then
      echo "$w"
      return
    fi
  done
}
menu_open() { [[ -n "$(menu_window "$@")" ]]; }
menu_closed() { [[ -z "$(menu_window "$@")" ]]; }
running() { kill -0 "$pid" 2>/dev/null; }
ended() { ! running; }

# geometry WINDOW: x y width height, on the screen.
geometry() {
  xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4}
                           /Width:/ {w=$2} /Height:/ {h=$2} END {print x, y, w, h}'
}

click_tray() {
  read -r x y w h <<<"$(geometry "$(tray_icon)")"
  xdotool mousemove $((x + w / 2)) $((y + h / 2)) click "$1"
}

tray_bar_up() { xwininfo -root -tree | grep -q '("panel" "trayer")'; }
# Starts trayer and waits for its bar.
start_trayer() {
  trayer --edge top --align right --widthtype pixel --width 120 --heighttype pixel --height 32 >/dev/null 2>&1 &
  trayer_pid=$!
  wait_for 60 tray_bar_up
}
