#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test headless.
#   scripts/test.sh [CTEST ARGUMENTS...]
# Extra arguments go to ctest, for example `-R Registry` (only tests whose
# names match) or `--rerun-failed`.
# NEWSRIG_BUILD_JOBS: number of build jobs and of tests at once (default:
# every core).
# NEWSRIG_SANITIZE=1: the sanitizer build, in build-san/, and its tests.
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-}" in
  -h|--help)
    sed -n '2,8s/^# \{0,1\}//p' "$0"
    exit 0 ;;
esac
export QT_QPA_PLATFORM=offscreen
bash scripts/install-deps.sh
bash scripts/build.sh
[ $# -gt 0 ] && echo "test.sh: ctest arguments: $*"
# The build folder build.sh made: build-san/ for a sanitizer build.
dir=build
[ "${NEWSRIG_SANITIZE:-0}" = 1 ] && dir=build-san
# A test that fails is run once more: an X test whose key or click the
# display lost under load passes then; a real fault fails both times.
ctest --test-dir "$dir" --output-on-failure -j "${NEWSRIG_BUILD_JOBS:-$(nproc)}" --repeat until-pass:2 "$@"
