#!/usr/bin/env bash
# The real app's pages in a client namespace, the development backend with
# its real WireGuard endpoint in a server namespace (see netns_lib.sh):
#
#   app_in_namespaces.sh DEVSERVER TEST_PROGRAM split|full [TEST ARGUMENTS...]
#
# "full" makes the backend hand out full-tunnel configurations, puts an
# address beyond the server (192.168.251.1) and gives the client a default
# route over the veth. The test program runs inside the client namespace with
#   TAVRO_PACKETS_API     the backend, through a forwarder on the client's
#                         own loopback address (the app takes plain HTTP only
#                         there)
#   TAVRO_PACKETS_PROBE   host:port of a small answering service in the
#                         server namespace: send "peers" for the lines of
#                         `wg show tvdev dump` after the interface's own,
#                         "beyond" (full only) for the pings to 192.168.251.1
#                         that arrived on the server's WireGuard interface
#   TAVRO_PACKETS_DEMO_PASSWORD   the demo account's password
# Needs root; exits 77 (skipped) otherwise.
if [ "$(id -u)" != 0 ]; then
    echo "SKIP: the packet tests create network namespaces and WireGuard interfaces, which needs root"
    exit 77
fi
DEVSERVER=$(realpath "$1")
PROGRAM=$(realpath "$2")
MODE=$3
shift 3

. "$(dirname "$0")/netns_lib.sh"

DEMO_PASSWORD=netns-app-password
SERVER=server
new_namespace "$SERVER"
new_namespace client
link_namespaces "$SERVER" 192.168.250.1/24 client 192.168.250.2/24
backend_args=(--host 192.168.250.1 --db "$NETNS_WORK/backend.sqlite3" --wg-interface tvdev
    --endpoint 192.168.250.1:51820)
if [ "$MODE" = full ]; then
    backend_args+=(--full-tunnel)
    in_ns "$SERVER" ip link add beyond type veth peer name beyond-peer
    in_ns "$SERVER" ip address add 192.168.251.1/24 dev beyond
    in_ns "$SERVER" ip link set beyond up
    in_ns "$SERVER" ip link set beyond-peer up
    in_ns client ip route add default via 192.168.250.1
    # Counts the pings to the address beyond that arrive through the tunnel.
    in_ns "$SERVER" nft -f - <<'EOF'
table inet probe {
    chain input {
        type filter hook input priority 0; policy accept;
        iifname "tvdev" ip daddr 192.168.251.1 icmp type echo-request counter
    }
}
EOF
fi
# Printing every request shows what the app asked for in a failure's log.
in_ns "$SERVER" "$DEVSERVER" --port 8787 --demo-password "$DEMO_PASSWORD" "${backend_args[@]}" \
    >"$NETNS_WORK/backend.log" 2>&1 &
BACKEND_JOB=$!
deadline=$((SECONDS + 60))
until grep -q '^Listening on ' "$NETNS_WORK/backend.log"; do
    if ! kill -0 "$BACKEND_JOB" 2>/dev/null || [ "$SECONDS" -ge "$deadline" ]; then
        cat "$NETNS_WORK/backend.log" >&2
        fail "the development backend did not start"
    fi
    sleep 0.1
done
forward_backend client 192.168.250.1

cat >"$NETNS_WORK/probe.sh" <<'EOF'
read -r question
case $question in
peers) wg show tvdev dump | tail -n +2 ;;
beyond) nft -j list chain inet probe input | python3 -c 'import json,sys
print([r["rule"]["expr"][-1]["counter"]["packets"] for r in json.load(sys.stdin)["nftables"] if "rule" in r][0])' ;;
esac
EOF
in_ns "$SERVER" socat TCP-LISTEN:9100,bind=192.168.250.1,reuseaddr,fork "EXEC:bash $NETNS_WORK/probe.sh" &
disown # ends with the namespace
wait_for "the probe" 20 in_ns client bash -c 'exec 3<>/dev/tcp/192.168.250.1/9100'

status=0
in_ns client env TAVRO_PACKETS_API=http://127.0.0.1:8787/api TAVRO_PACKETS_PROBE=192.168.250.1:9100 \
    TAVRO_PACKETS_DEMO_PASSWORD="$DEMO_PASSWORD" "$PROGRAM" "$@" || status=$?
if [ "$status" != 0 ]; then
    echo "--- the development backend's output:" >&2
    cat "$NETNS_WORK/backend.log" >&2
fi
exit "$status"
