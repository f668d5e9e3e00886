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
exec "$top/build/bin/nrServer" /P "$sample/nrServer.INI"
