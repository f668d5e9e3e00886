#!/usr/bin/env bash
# Usage: scripts/run-sample.sh [--help]
# Installs what is needed, builds the programs, lays out the bundled sample
# configuration in a scratch folder and starts nrServer on it.
# NEWSRIG_SAMPLE_DIR: the scratch folder (default /tmp/newsrig-sample).
# NEWSRIG_BUILD_JOBS: number of build jobs at once (default: every core).
set -euo pipefail
case "${1:-}" in
  -h|--help)
    sed -n '2,6s/^# \{0,1\}//p' "$0"
    exit 0 ;;
  "") ;;
  *)
    echo "run-sample.sh: it takes no arguments (--help for its usage)" >&2
    exit 2 ;;
esac
cd "$(dirname "$0")/.."
top=$PWD
bash scripts/install-deps.sh

sample=${NEWSRIG_SAMPLE_DIR:-/tmp/newsrig-sample}
mkdir -p "$sample"
sample=$(cd "$sample" && pwd)
# The build registers the control libraries in build/bin/controls.reg,
# where the server finds them.
bash scripts/build.sh programs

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

# Without a window to answer in, message boxes go to a file. The answers
# create the cart store's list files on the first start (one question per
# part of the cart store).
if [ "${QT_QPA_PLATFORM:-}" = offscreen ]; then
  export NEWSRIG_UNATTENDED=${NEWSRIG_UNATTENDED:-$sample/messages.log}
  if [ -z "${NEWSRIG_UNATTENDED_ANSWERS:-}" ]; then
    printf 'Yes\n%.0s' 1 2 3 4 5 6 7 8 9 10 > "$sample/answers.txt"
    export NEWSRIG_UNATTENDED_ANSWERS="$sample/answers.txt"
  fi
  echo "Messages of the server (answered by themselves) go to $NEWSRIG_UNATTENDED"
fi

# Without a runtime folder the server gets a private one.
runtime_dir=""
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  runtime_dir=$(mktemp -d /tmp/newsrig-runtime-XXXXXX)
  chmod 700 "$runtime_dir"
  export XDG_RUNTIME_DIR="$runtime_dir"
fi

socat_pid=""
server_pid=""
com1_lock=""
cleanup() {
  if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  [ -n "$socat_pid" ] && kill "$socat_pid" 2>/dev/null || true
  # A server that did not end by itself leaves the port's lock file behind.
  if [ -n "$com1_lock" ] && [ -n "$server_pid" ] && [ -f "$com1_lock" ] &&
     [ "$(head -n 1 "$com1_lock" 2>/dev/null)" = "$server_pid" ]; then
    rm -f "$com1_lock"
  fi
  [ -n "$runtime_dir" ] && rm -rf "$runtime_dir"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Without a real port for feed 1, a pseudo-terminal pair stands in: whatever
# is written to $sample/wire-in arrives on feed 1's capture port.
if [ -z "${NEWSRIG_COM1:-}" ]; then
  rm -f "$sample/wire-in" "$sample/com1"
  socat pty,raw,echo=0,link="$sample/wire-in" pty,raw,echo=0,link="$sample/com1" &
  socat_pid=$!
  for _ in $(seq 100); do [ -e "$sample/com1" ] && [ -e "$sample/wire-in" ] && break; sleep 0.1; done
  export NEWSRIG_COM1="$sample/com1"
  echo "Feed 1 reads $sample/com1; send it a story with, for example:"
  echo "  cat $top/sample/wire-story.txt > $sample/wire-in"
  echo "The story is filed in $sample/news1 (.STR, .ORG and STORIES.IDX)."
  # The serial port's lock file, named after the device path.
  com1_lock="/run/lock/LCK..${NEWSRIG_COM1//\//_}"
fi
sound_card=$(sed -n '/^\[WireFeed1\]/,/^\[/s/^SoundCard=\([0-9]*\).*/\1/p' "$sample/nrServer.INI" | head -n 1)
echo "Read feed 1's status and events (TCP port $((6960 + ${sound_card:-0}))) with:"
echo "  socat - TCP:127.0.0.1:$((6960 + ${sound_card:-0}))"

"$top/build/bin/nrServer" /P "$sample/nrServer.INI" &
server_pid=$!

# Report once the server holds every list file of the cart store open (it
# has connected the cart store), or stop looking when it has ended.
(
  for _ in $(seq 1200); do
    kill -0 "$server_pid" 2>/dev/null || exit 0
    open=$(ls -l "/proc/$server_pid/fd" 2>/dev/null || true)
    all=1
    for n in 1 2 3 4 5 6 7 8 9 10; do
      case "$open" in
        *"/carts/part$n/Carts$n.lst"*) ;;
        *) all=0 ;;
      esac
    done
    if [ $all = 1 ]; then
      echo "nrServer is running (process $server_pid); its cart store is connected in $sample/carts."
      [ "${QT_QPA_PLATFORM:-}" = offscreen ] && echo "Stop it with Ctrl-C."
      exit 0
    fi
    sleep 0.5
  done
) &

status=0
wait "$server_pid" || status=$?
exit $status
