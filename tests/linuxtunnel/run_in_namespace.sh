#!/usr/bin/env bash
# Runs a test program as PID 1's child in fresh mount, network and PID
# namespaces with a tmpfs over /run and loopback up, so what it brings up
# (interfaces, routes, wireguard-go, files under /run) is gone when it ends,
# whether it passed or not. Not root: runs it as it is (it skips itself).
#   run_in_namespace.sh PROGRAM [ARGS...]
set -uo pipefail
if [ "$(id -u)" -ne 0 ]; then
    exec "$@"
fi
exec timeout -s KILL 900 unshare --mount --net --pid --fork --kill-child --mount-proc \
    bash -c 'mount -t tmpfs -o mode=755 tmpfs /run && ip link set lo up && exec "$@"' run_in_namespace "$@"
