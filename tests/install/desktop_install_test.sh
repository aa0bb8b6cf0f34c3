#!/usr/bin/env bash
# Installs the build into a fresh folder as a desktop would see it, checks the desktop entry
# and the icons, and starts the installed program through its entry (inside with-display.sh).
# Usage: desktop_install_test.sh BUILD_DIR WORK_DIR
set -uo pipefail
build=$1
work=$2
identifier=com.lumtaro84.pelmora
title=$'\xD8\xA8\xD9\x84\xD9\x85\xD9\x88\xD8\xB1\xD8\xA7'

fail() {
  echo "FAIL: $*"
  exit 1
}
pass() { echo "ok: $*"; }

rm -rf "$work"
mkdir -p "$work"
prefix="$work/usr"
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || fail "cmake --install failed: $(cat "$work/install.log")"

entry="$prefix/share/applications/$identifier.desktop"
[[ -f "$entry" ]] || fail "no desktop entry at $entry"
desktop-file-validate "$entry" || fail "desktop-file-validate refused $entry"
value() { sed -n "s/^$1=//p" "$entry"; }
[[ "$(value Name)" == "$title" ]] || fail "Name is '$(value Name)'"
[[ "$(value Icon)" == "$identifier" ]] || fail "Icon is '$(value Icon)'"
[[ "$(value Exec)" == "\"$prefix/bin/pelmora\"" ]] || fail "Exec is '$(value Exec)'"
pass "desktop entry $entry"

# The theme's sizes, each with an image of that size under the entry's icon name.
theme="$prefix/share/icons/hicolor"
for size in 32x32 128x128 128x128@2 256x256; do
  image="$theme/$size/apps/$identifier.png"
  [[ -f "$image" ]] || fail "no icon at $image"
  pixels="${size%@2}"
  [[ "$size" == *@2 ]] && pixels="$((${pixels%x*} * 2))x$((${pixels#*x} * 2))"
  actual="$(identify -format '%wx%h' "$image")"
  [[ "$actual" == "$pixels" ]] || fail "$image is $actual, not $pixels"
done
[[ -f "$theme/scalable/apps/$identifier.svg" ]] || fail "no scalable icon"
pass "icons in $theme"

# Started as the desktop starts it: through the entry.
export XDG_DATA_DIRS="$prefix/share:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}"
gio launch "$entry" >"$work/program.log" 2>&1 &
window=""
for _ in $(seq 600); do
  window="$(wmctrl -l -p | awk -v t="$title" '$0 ~ t {print $1 " " $3; exit}')"
  [[ -n "$window" ]] && break
  sleep 0.1
done
[[ -n "$window" ]] || fail "no window of the installed program; its output: $(cat "$work/program.log")"
read -r window_id pid <<<"$window"
trap 'kill "$pid" 2>/dev/null' EXIT
[[ "$(readlink "/proc/$pid/exe")" == "$prefix/lib/pelmora/pelmora" ]] || fail "the window belongs to $(readlink "/proc/$pid/exe")"
import -window root "$work/installed-program.png" 2>/dev/null
pass "the installed program shows its window ($window_id)"

# The desktop ties the window to its entry by WM_CLASS: the class is what the entry's
# StartupWMClass names, and instance and class are the entry's own name for a desktop that looks
# the entry up by the class alone.
read -r instance class < <(xprop -id "$window_id" WM_CLASS | sed -n 's/^WM_CLASS(STRING) = "\(.*\)", "\(.*\)"$/\1 \2/p')
[[ "$class" == "$(value StartupWMClass)" ]] || fail "WM_CLASS class '$class', StartupWMClass '$(value StartupWMClass)'"
[[ "$instance" == "$identifier" && "$class" == "$identifier" ]] || fail "WM_CLASS is ('$instance', '$class')"
pass "WM_CLASS ('$instance', '$class') names the entry"
