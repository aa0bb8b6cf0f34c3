#!/usr/bin/env bash
# Runs a command in throw-away network, mount and process namespaces in which the build's host names
# resolve to loopback and the system CA bundle also trusts a test authority made for this run. Nothing
# on the machine changes: /etc/hosts and the bundle are bind mounts seen only inside, and every process
# started inside ends with it.
#
#   hermetic.sh [--own-display] --work DIR --web-host H --push-host H --other-host H -- COMMAND...
#
# By default COMMAND runs under tests/support/with-display.sh (Xvfb, openbox, an XEmbed tray and dunst
# in a private D-Bus session). With --own-display it runs on $DISPLAY instead, in a private D-Bus
# session with dunst and trayer on that display. Either way /tmp is a tmpfs of its own, which holds
# every socket and the runtime folder: none lies below DIR, whose path may be long.
#
# Inside, COMMAND finds: E2E_WORK, E2E_CA, E2E_CERT, E2E_KEY, E2E_WEB_HOST, E2E_PUSH_HOST,
# E2E_OTHER_HOST. Needs root; without it (or without namespaces) it exits 77, which ctest counts as
# skipped.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
skip=77

own_display=0 work="" web="" push="" other=""
while (($#)); do
  case "$1" in
    --own-display) own_display=1; shift ;;
    --work) work="$2"; shift 2 ;;
    --web-host) web="$2"; shift 2 ;;
    --push-host) push="$2"; shift 2 ;;
    --other-host) other="$2"; shift 2 ;;
    --) shift; break ;;
    *) echo "hermetic.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
if [[ -z "$work" || -z "$web" || -z "$push" || -z "$other" || $# -eq 0 ]]; then
  echo "usage: hermetic.sh [--own-display] --work DIR --web-host H --push-host H --other-host H -- COMMAND..." >&2
  exit 2
fi

if [[ -z "${E2E_INSIDE:-}" ]]; then
  if [[ "$(id -u)" != 0 ]]; then
    echo "skipped: the end-to-end harness needs root (network and mount namespaces)"
    exit $skip
  fi
  if ! unshare --net --mount --pid --fork --mount-proc true 2>/dev/null; then
    echo "skipped: this machine refuses new network, mount or process namespaces"
    exit $skip
  fi
  rm -rf "$work"
  mkdir -p "$work"
  work="$(cd "$work" && pwd)"
  args=(--work "$work" --web-host "$web" --push-host "$push" --other-host "$other")
  ((own_display)) && args=(--own-display "${args[@]}")
  # PID 1 of the new process namespace is the inner shell; when it ends, the kernel ends the rest.
  exec env E2E_INSIDE=1 unshare --net --mount --pid --fork --kill-child --mount-proc --propagation private \
    "$0" "${args[@]}" -- "$@"
fi

# Inside the namespaces from here on.
ip link set lo up
# GLib's resolver asks with AI_ADDRCONFIG, which counts no 127.0.0.0/8 address as configured;
# a second address on lo makes IPv4 count.
ip addr add 127.0.0.2/32 dev lo

# A test authority and one leaf certificate for all three host names, made for this run.
pki="$work/pki"
mkdir -p "$pki"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
  -subj "/CN=pelmora end-to-end test authority" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -keyout "$pki/ca.key" -out "$pki/ca.pem" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=$web" \
  -keyout "$pki/site.key" -out "$pki/site.csr" 2>/dev/null
printf 'subjectAltName=DNS:%s,DNS:%s,DNS:%s\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n' \
  "$web" "$push" "$other" >"$pki/site.ext"
# A serial of its own rather than a serial file: openssl refuses that file's name past 250 bytes or so.
openssl x509 -req -in "$pki/site.csr" -CA "$pki/ca.pem" -CAkey "$pki/ca.key" -set_serial "0x$(openssl rand -hex 16)" -days 2 \
  -extfile "$pki/site.ext" -out "$pki/site.pem" 2>/dev/null
cat "$pki/site.pem" "$pki/ca.pem" >"$pki/chain.pem"

cp /etc/hosts "$work/hosts"
printf '127.0.0.1 %s %s %s\n' "$web" "$push" "$other" >>"$work/hosts"
mount --bind "$work/hosts" /etc/hosts
bundle=/etc/ssl/certs/ca-certificates.crt
cat "$bundle" "$pki/ca.pem" >"$work/ca-certificates.crt"
mount --bind "$work/ca-certificates.crt" "$bundle"

export E2E_WORK="$work" E2E_CA="$pki/ca.pem" E2E_CERT="$pki/chain.pem" E2E_KEY="$pki/site.key"
export E2E_WEB_HOST="$web" E2E_PUSH_HOST="$push" E2E_OTHER_HOST="$other"
# A home of its own: the web view's data, dunst's settings, nothing left in the real home.
export HOME="$work/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
mkdir -p "$XDG_CONFIG_HOME/dunst" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
cp "$here/dunstrc" "$XDG_CONFIG_HOME/dunst/dunstrc"

# A private /tmp, a tmpfs that ends with these namespaces however they end: the display's sockets
# and lock files, the runtime folder and the program's temporary folder. The tree under test may
# itself live below /tmp (a CI checkout, say), and so may a display's socket and authority file:
# keep those reachable at the same paths through the new /tmp.
reachable=("$here" "$work" "$@")
((own_display)) && reachable+=(/tmp/.X11-unix "${XAUTHORITY:-}")
kept=()
for path in "${reachable[@]}"; do
  [[ "$path" == /* ]] || continue
  real="$(realpath -m "$path")"
  if [[ "$real" == /tmp/?* ]]; then
    top="${real#/tmp/}"
    kept+=("${top%%/*}")
  fi
done
if ((${#kept[@]})); then
  outer="$(mktemp -d /run/pelmora-e2e.XXXXXX)"
  mount --bind /tmp "$outer"
fi
mount -t tmpfs -o mode=1777 tmpfs /tmp
if ((${#kept[@]})); then
  for top in $(printf '%s\n' "${kept[@]}" | sort -u); do
    [[ -e "$outer/$top" ]] || continue
    if [[ -d "$outer/$top" ]]; then mkdir -p "/tmp/$top"; else touch "/tmp/$top"; fi
    mount --bind "$outer/$top" "/tmp/$top"
  done
  # The binds stay; the way in to the real /tmp is needed no more.
  umount -l "$outer"
  rmdir "$outer"
fi
export TMPDIR=/tmp

status=0
if ((own_display)); then
  # Sockets go in the runtime folder, and a socket's path holds at most 107 bytes: a short one in
  # the private /tmp, never below $work.
  XDG_RUNTIME_DIR="$(mktemp -d /tmp/pelmora-XXXXXX)"
  export XDG_RUNTIME_DIR NO_AT_BRIDGE=1 GDK_BACKEND=x11
  dbus-run-session -- bash -c '
    dunst >/dev/null 2>&1 &
    gdbus wait --session --timeout 20 org.freedesktop.Notifications >/dev/null 2>&1 || true
    trayer --edge top --align right --widthtype pixel --width 120 --heighttype pixel --height 32 >/dev/null 2>&1 &
    "$@"' bash "$@" || status=$?
else
  # with-display.sh makes its own runtime folder in the private /tmp.
  WITH_TRAY=1 WITH_DUNST=1 "$here/../support/with-display.sh" "$@" || status=$?
fi
exit $status
