#!/bin/sh
# ownnetwork.sh LOCKFILE PROGRAM [ARGS...]
# Runs a test program in a network namespace of its own with its own
# loopback, so tests that open fixed TCP ports run side by side. Where no
# namespace can be made, the program runs holding LOCKFILE instead.
lock=$1
shift
if unshare -n true 2>/dev/null; then
  exec unshare -n sh -c 'ip link set lo up && exec "$@"' sh "$@"
fi
mkdir -p "$(dirname "$lock")"
exec flock "$lock" "$@"
