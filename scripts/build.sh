#!/usr/bin/env bash
# Configures and builds into build/ (programs in build/bin/).
#   scripts/build.sh              everything: programs, libraries, tests, benchmarks
#   scripts/build.sh TARGET...    only these targets ("programs": what a run needs)
# NEWSRIG_BUILD_JOBS: number of build jobs at once (default: every core).
# NEWSRIG_SANITIZE=1: the same with AddressSanitizer and UndefinedBehavior-
# Sanitizer into build-san/ (ctest --test-dir build-san).
# ccache is used when it is installed.
set -euo pipefail
cd "$(dirname "$0")/.."
launcher=""
command -v ccache >/dev/null 2>&1 && launcher=ccache
dir=build
sanitize=OFF
if [ "${NEWSRIG_SANITIZE:-0}" = 1 ]; then
  dir=build-san
  sanitize=ON
fi
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNEWSRIG_SANITIZE=$sanitize \
  -DCMAKE_CXX_COMPILER_LAUNCHER="$launcher" >/dev/null
jobs=${NEWSRIG_BUILD_JOBS:-$(nproc)}
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build "$dir" -j "$jobs" "${targets[@]}"
