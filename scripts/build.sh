#!/usr/bin/env bash
# Configures and builds into build/ (programs in build/bin/).
#   scripts/build.sh              everything: programs, libraries, tests, benchmarks
#   scripts/build.sh TARGET...    only these targets ("programs": what a run needs)
# NEWSRIG_BUILD_JOBS: number of build jobs at once (default: every core).
# ccache is used when it is installed.
set -euo pipefail
cd "$(dirname "$0")/.."
launcher=""
command -v ccache >/dev/null 2>&1 && launcher=ccache
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER_LAUNCHER="$launcher" >/dev/null
jobs=${NEWSRIG_BUILD_JOBS:-$(nproc)}
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build build -j "$jobs" "${targets[@]}"
