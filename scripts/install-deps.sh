#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, only when one is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libssl-dev libcurl4-openssl-dev nlohmann-json3-dev libstb-dev
  libsdl2-dev libjpeg62-turbo-dev libimgui-dev libcpp-httplib-dev libsqlite3-dev libpq-dev postgresql nginx-light
  libgtest-dev libgmock-dev libbenchmark-dev
  fonts-dejavu-core openssl curl ca-certificates ccache lld clang-14 libclang-rt-14-dev
  xvfb xauth libx11-dev desktop-file-utils lldb python3 time pci.ids
  libdbus-1-dev dbus-daemon dbus-bin python3-dbus python3-gi xdotool
  chromium chromium-driver
  g++-mingw-w64-x86-64-posix wine64
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installation des paquets manquants : ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
