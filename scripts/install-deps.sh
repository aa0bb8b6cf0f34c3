#!/usr/bin/env bash
# Installs every Debian package that building, running and testing pelmora needs.
# Idempotent: packages already present are left as they are.
set -euo pipefail

packages=(
  build-essential cmake pkg-config ninja-build git ca-certificates
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  libcurl4-openssl-dev libssl-dev libbrotli-dev brotli libidn2-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libsimdjson-dev
  clang-19 libclang-rt-19-dev clang-format-14
  binutils-mingw-w64-x86-64 icoutils librsvg2-bin desktop-file-utils
  nginx-light
  xvfb xauth weston openbox trayer xfce4-panel xfconf dunst libnotify-bin dbus dbus-x11 xdotool wmctrl x11-utils x11-apps imagemagick
  iproute2 util-linux openssl procps python3 fonts-noto-core
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  if [[ "$(id -u)" != 0 ]]; then
    echo "install-deps.sh: missing packages (${missing[*]}); run it as root to install them" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
