#!/usr/bin/env bash
# Configures and builds into build/ (programs in build/bin/).
#   scripts/build.sh              everything: programs, libraries, tests, benchmarks
#   scripts/build.sh TARGET...    only these targets ("programs": what a run needs)
# NEWSRIG_BUILD_JOBS: number of build jobs at once (default: every core).
# NEWSRIG_SANITIZE=1: the same with AddressSanitizer and UndefinedBehavior-
# Sanitizer into build-san/ (ctest --test-dir build-san).
# ccache is used when it is installed, with its cache in build/ccache unless
# CCACHE_DIR names another. The build registers its control libraries in
# <build folder>/bin/controls.reg; nothing is written in the home folder.
# One build at a time in a build folder: a second one waits for the first.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build
sanitize=OFF
if [ "${NEWSRIG_SANITIZE:-0}" = 1 ]; then
  dir=build-san
  sanitize=ON
fi
mkdir -p "$dir"
exec 9>"$dir/.build.lock"
if ! flock -n 9; then
  echo "build.sh: another build is running in $dir/; waiting for it" >&2
  flock 9
fi
launcher=""
if command -v ccache >/dev/null 2>&1; then
  launcher=ccache
  export CCACHE_DIR=${CCACHE_DIR:-$PWD/build/ccache}
  # Paths inside the tree are hashed relative to it: copies of the tree
  # share what is cached.
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
fi
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNEWSRIG_SANITIZE=$sanitize \
  -DCMAKE_CXX_COMPILER_LAUNCHER="$launcher" >/dev/null
jobs=${NEWSRIG_BUILD_JOBS:-$(nproc)}
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build "$dir" -j "$jobs" "${targets[@]}"
