#!/usr/bin/env bash
# Runs the root helper for real: each case in fresh mount, network and PID
# namespaces with a tmpfs over /run, so interfaces, routes, rules, files under
# /run and wireguard-go processes vanish with the case, whatever it leaves.
# Real wg-quick, real wireguard-go (this kernel has no WireGuard module).
#   helper_in_namespace.sh HELPER [CASE...]
set -uo pipefail
helper=$1
shift
here=$(cd "$(dirname "$0")" && pwd)

if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: the helper runs as root in namespaces; run this test as root"
    exit 77
fi
for tool in unshare timeout wg wg-quick wireguard-go ip nft setpriv; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed (scripts/install-deps.sh)"; exit 1; }
done

cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=(tun refusals not_root foreign_run_folder up_down up_twice failed_up full_tunnel missing_dns_tool missing_firewall_tool)

failed=0
for name in "${cases[@]}"; do
    started=$(date +%s%N)
    status=0
    timeout -s KILL 120 unshare --mount --net --pid --fork --kill-child --mount-proc \
        bash "$here/namespace_cases.sh" "$name" "$helper" || status=$?
    elapsed_ms=$((($(date +%s%N) - started) / 1000000))
    elapsed=$((elapsed_ms / 1000)).$((elapsed_ms % 1000 / 100))
    if [ $status -eq 0 ]; then
        echo "PASS: $name (${elapsed} s)"
    else
        echo "FAIL: $name (exit $status)"
        failed=1
    fi
done
exit $failed
