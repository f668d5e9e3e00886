#!/usr/bin/env bash
# Installs every Debian package the project needs to build, run and test.
# When all of them are installed it does nothing (no root, no network).
# When some cannot be installed it says which and why, and ends with 1.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-serialport-dev libasound2-dev alsa-utils
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  socat faketime unrtf sox libsox-fmt-all xvfb
  xdotool xclip x11-utils imagemagick ccache python3 iproute2 valgrind
)
not_installed() {
  local p
  for p in "$@"; do
    [ "$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null)" = "installed" ] || echo "$p"
  done
}
mapfile -t missing < <(not_installed "${packages[@]}")
[ ${#missing[@]} -eq 0 ] && exit 0

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# apt-get update ends with 0 also when no list could be fetched: its
# warnings tell. Without new lists the lists at hand are tried.
fetch_failed=""
if ! $SUDO apt-get update -qq >"$log" 2>&1 || grep -qE '^(W|E): (Failed to fetch|Some index files failed)' "$log"; then
  fetch_failed=$(grep -m1 -oE '(Temporary failure resolving|Could not resolve|Network is unreachable|Connection failed|Could not connect)[^]]*' "$log" || true)
  fetch_failed=${fetch_failed:-$(grep -m1 -E '^(W|E):' "$log" | sed 's/^[WE]: //' || true)}
  fetch_failed=${fetch_failed:-apt-get update failed}
fi
if $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >"$log" 2>&1; then
  exit 0
fi
mapfile -t still < <(not_installed "${missing[@]}")
[ ${#still[@]} -eq 0 ] && still=("${missing[@]}")
unknown=()
for p in "${still[@]}"; do
  grep -q "Unable to locate package $p\$" "$log" && unknown+=("$p")
done
if [ ${#unknown[@]} -gt 0 ] && [ -n "$fetch_failed" ]; then
  cause="not in the package lists at hand, and no new lists could be fetched (no network? ${fetch_failed})"
elif [ ${#unknown[@]} -gt 0 ]; then
  cause="the package lists know no ${unknown[*]}"
elif [ -n "$fetch_failed" ]; then
  cause="the packages could not be fetched (no network? ${fetch_failed})"
else
  cause=$(grep -m1 -E '^E:' "$log" | sed 's/^E: //' || true)
  cause=${cause:-apt-get install failed}
fi
echo "install-deps: could not install ${still[*]}: $cause" >&2
exit 1
