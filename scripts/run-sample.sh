#!/usr/bin/env bash
# Installs what is needed, builds, lays out the bundled sample configuration
# in a scratch folder and starts nrServer on it.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
bash scripts/install-deps.sh

sample=${NEWSRIG_SAMPLE_DIR:-/tmp/newsrig-sample}
mkdir -p "$sample"
# The build registers the control libraries in this registry.
export NEWSRIG_REGISTRY="$sample/controls.reg"
bash scripts/build.sh

if [ ! -f "$sample/nrServer.INI" ]; then
  mkdir -p "$sample/news1" "$sample/carts"
  for n in 1 2 3 4 5 6 7 8 9 10; do mkdir -p "$sample/carts/part$n"; done
  sed "s#@SAMPLE@#$sample#g" sample/nrServer.INI > "$sample/nrServer.INI"
  cp sample/newsrig.ini "$sample/news1/newsrig.ini"
  cp sample/HiLight.wrd "$sample/news1/HiLight.wrd"
fi

export NEWSRIG_INI_DIR="$sample"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: starting with Qt's offscreen platform."
  export QT_QPA_PLATFORM=offscreen
fi
echo "Sample configuration in $sample"

# Without a real port for feed 1, a pseudo-terminal pair stands in: whatever
# is written to $sample/wire-in arrives on feed 1's capture port.
socat_pid=""
if [ -z "${NEWSRIG_COM1:-}" ]; then
  socat pty,raw,echo=0,link="$sample/wire-in" pty,raw,echo=0,link="$sample/com1" &
  socat_pid=$!
  for _ in $(seq 50); do [ -e "$sample/com1" ] && break; sleep 0.1; done
  export NEWSRIG_COM1="$sample/com1"
  echo "Feed 1 reads $sample/com1; send it a story with, for example:"
  echo "  cat sample/wire-story.txt > $sample/wire-in"
fi

status=0
"$top/build/bin/nrServer" /P "$sample/nrServer.INI" || status=$?
[ -n "$socat_pid" ] && kill "$socat_pid" 2>/dev/null || true
exit $status
