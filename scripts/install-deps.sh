#!/usr/bin/env bash
# Installs every Debian package the project needs to build, run and test.
# When all of them are installed it does nothing (no root, no network).
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-serialport-dev libasound2-dev alsa-utils
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  socat faketime unrtf sox libsox-fmt-all xvfb
  xdotool xclip x11-utils imagemagick ccache python3
)
missing=()
for p in "${packages[@]}"; do
  [ "$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null)" = "installed" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
$SUDO apt-get update -qq || echo "install-deps: apt-get update failed; trying the package lists at hand" >&2
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
