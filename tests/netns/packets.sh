#!/usr/bin/env bash
# Packets through real WireGuard tunnels between network namespaces: the
# development backend with its own endpoint in the server namespace, plain
# wg-quick on the configurations it hands out in the client namespaces.
#
#   packets.sh DEVSERVER CASE [measure]
#
# CASE is one of: tunnel, restart, two-customers, full-tunnel. "measure"
# adds the round-trip times and a 3-second iperf3 run through the tunnel and
# over the bare veth (not part of the suite). Needs root; exits 77 (skipped)
# otherwise.
DEVSERVER=$(realpath "$1")
CASE=$2
MEASURE=${3:-}

if [ "$(id -u)" != 0 ]; then
    echo "SKIP: the packet tests create network namespaces and WireGuard interfaces, which needs root"
    exit 77
fi
for tool in wg wg-quick wireguard-go socat curl ping nsenter unshare python3 nft; do
    if ! command -v "$tool" >/dev/null; then
        echo "FAIL: $tool is missing (scripts/install-deps.sh installs it)" >&2
        exit 1
    fi
done

. "$(dirname "$0")/netns_lib.sh"

DEMO_PASSWORD=netns-demo-password
SERVER=server
SERVER_IF=tvdev
ENDPOINT=192.168.250.1:51820
CLIENT_IF=tavrovpn

# The server and one client, with the backend's HTTP port on the client's
# loopback address.
setup_pair() {
    new_namespace "$SERVER"
    new_namespace client
    link_namespaces "$SERVER" 192.168.250.1/24 client 192.168.250.2/24
    BACKEND_LOG=$NETNS_WORK/backend.log
    DATABASE=$NETNS_WORK/backend.sqlite3
    start_backend "$SERVER" "$BACKEND_LOG" --host 192.168.250.1 --db "$DATABASE" \
        --wg-interface "$SERVER_IF" --endpoint "$ENDPOINT" "$@"
    forward_backend client 192.168.250.1
}

tunnel_up() { in_ns "$1" wg-quick up "$2" >"$NETNS_WORK/wg-quick.log" 2>&1 || {
    cat "$NETNS_WORK/wg-quick.log" >&2
    fail "wg-quick up failed in $1"
}; }
tunnel_down() { in_ns "$1" wg-quick down "$2" >"$NETNS_WORK/wg-quick.log" 2>&1 || {
    cat "$NETNS_WORK/wg-quick.log" >&2
    fail "wg-quick down failed in $1"
}; }

server_has_peer() { in_ns "$SERVER" wg show "$SERVER_IF" allowed-ips | grep -q "^$1[[:space:]]$2/32\$"; }
server_peer_count() { in_ns "$SERVER" wg show "$SERVER_IF" peers | grep -c . || true; }
config_key() { # public key of a configuration's private key
    sed -n 's/^PrivateKey = //p' "$1" | wg pubkey
}
config_address() { sed -n 's/^Address = \(.*\)\/32$/\1/p' "$1"; }
interface_exists() { in_ns "$1" ip link show dev "$2" >/dev/null 2>&1; }

rtt_avg() { # NS ADDRESS: average round-trip time in ms over 20 pings
    in_ns "$1" ping -n -q -c 20 -i 0.05 -W 2 "$2" | sed -n 's|.* = [0-9.]*/\([0-9.]*\)/.*|\1|p'
}
throughput() { # NS ADDRESS: Mbit/s received in a 3-second iperf3 run
    in_ns "$SERVER" iperf3 -s -1 -B "$2" >/dev/null 2>&1 &
    local server_job=$!
    wait_for "iperf3 on $2" 20 bash -c "nsenter --target ${NS_PID[$SERVER]} --net ss -Hltn | grep -q '$2:5201 '"
    in_ns "$1" iperf3 -c "$2" -t 3 -J | python3 -c \
        'import json,sys; print("%.0f" % (json.load(sys.stdin)["end"]["sum_received"]["bits_per_second"]/1e6))'
    wait "$server_job" 2>/dev/null || true
}

case_tunnel() {
    setup_pair
    local token config key address
    token=$(sign_in client demo@example.com "$DEMO_PASSWORD")
    config=$NETNS_WORK/client/$CLIENT_IF.conf
    mkdir -m 700 "$NETNS_WORK/client"
    write_config client "$token" 1 "$config"
    key=$(config_key "$config")
    address=$(config_address "$config")
    [ "$address" = 10.77.1.2 ] || fail "the first peer got $address"
    grep -q "^Endpoint = $ENDPOINT\$" "$config" || fail "the configuration names another endpoint"
    grep -q '^AllowedIPs = 10.77.1.0/24$' "$config" || fail "the configuration's AllowedIPs are not the server's /24"
    server_has_peer "$key" "$address" || fail "the server does not know the peer it handed out"
    ping_ok client 10.77.1.1 && fail "the server's tunnel address answers before the tunnel is up"

    local started=$EPOCHREALTIME
    tunnel_up client "$config"
    wait_for "the first ping through the tunnel" 30 ping_ok client 10.77.1.1
    local first_ping_ms
    first_ping_ms=$(python3 -c "print(round(($EPOCHREALTIME - $started) * 1000))")
    say "MEASURE: wg-quick up to the first answered ping: ${first_ping_ms} ms"

    in_ns client ip route get 10.77.1.1 | grep -q "dev $CLIENT_IF" || fail "10.77.1.1 is not routed through $CLIENT_IF"
    ping_ok client 10.77.1.1 3 || fail "pings through the tunnel are lost"
    [ "$(latest_handshake client "$CLIENT_IF")" -gt 0 ] || fail "no handshake on the client side"
    [ "$(latest_handshake "$SERVER" "$SERVER_IF")" -gt 0 ] || fail "no handshake on the server side"
    in_ns "$SERVER" wg show "$SERVER_IF" endpoints | grep -q "^${key}[[:space:]]192.168.250.2:" ||
        fail "the server does not see the client's veth address as the peer's endpoint"

    if [ "$MEASURE" = measure ]; then
        say "MEASURE: ping round trip through the tunnel: $(rtt_avg client 10.77.1.1) ms," \
            "over the bare veth: $(rtt_avg client 192.168.250.1) ms"
        say "MEASURE: iperf3 3 s through the tunnel: $(throughput client 10.77.1.1) Mbit/s," \
            "over the bare veth: $(throughput client 192.168.250.1) Mbit/s"
    fi

    # Down, then revoked: the interface is gone and nothing answers; the
    # server forgets the peer, and the same configuration cannot shake hands.
    tunnel_down client "$config"
    interface_exists client "$CLIENT_IF" && fail "$CLIENT_IF is still there after wg-quick down"
    ping_ok client 10.77.1.1 && fail "the server's tunnel address answers with the tunnel down"
    api client DELETE /servers/1/peer '' "$token" >/dev/null
    server_has_peer "$key" "$address" && fail "the revoked peer is still on the server"
    [ "$(server_peer_count)" = 0 ] || fail "peers are left on the server after the revoke"

    tunnel_up client "$config"
    ping_ok client 10.77.1.1 3 && fail "a revoked configuration still carries packets"
    [ "$(latest_handshake client "$CLIENT_IF")" = 0 ] || fail "a revoked configuration still shakes hands"
    tunnel_down client "$config"

    # Signing out removes the device's peer too, and so does a password
    # reset (it signs every device out).
    write_config client "$token" 1 "$config"
    key=$(config_key "$config")
    server_has_peer "$key" 10.77.1.2 || fail "the new peer is not on the server"
    api client POST /logout '' "$token" >/dev/null
    server_has_peer "$key" 10.77.1.2 && fail "signing out left the device's peer on the server"

    token=$(sign_in client demo@example.com "$DEMO_PASSWORD")
    write_config client "$token" 1 "$config"
    key=$(config_key "$config")
    server_has_peer "$key" 10.77.1.2 || fail "the new peer is not on the server"
    api client POST /password/forgot '{"email":"demo@example.com"}' >/dev/null
    local code
    code=$(sed -n 's/^Password reset code for demo@example.com: \([0-9]*\)$/\1/p' "$BACKEND_LOG" | tail -n 1)
    [ -n "$code" ] || fail "no reset code was printed"
    api client POST /password/reset "{\"email\":\"demo@example.com\",\"code\":\"$code\",\
\"password\":\"another-password\",\"password_confirmation\":\"another-password\"}" >/dev/null
    server_has_peer "$key" 10.77.1.2 && fail "a password reset left the device's peer on the server"

    stop_backend
    interface_exists "$SERVER" "$SERVER_IF" && fail "the server's interface outlived the backend"
    grep -q '^Stopped\.$' "$BACKEND_LOG" || fail "the backend did not stop cleanly"
    say "PASS: tunnel"
}

# Restart: the peers of the database come back with the same key and port,
# so a configuration handed out before the restart works after it.
case_restart() {
    setup_pair
    local token config key
    token=$(sign_in client demo@example.com "$DEMO_PASSWORD")
    mkdir -m 700 "$NETNS_WORK/client"
    config=$NETNS_WORK/client/$CLIENT_IF.conf
    write_config client "$token" 1 "$config"
    key=$(config_key "$config")
    local server_key
    server_key=$(in_ns "$SERVER" wg show "$SERVER_IF" public-key)

    # A second backend never takes over an interface that exists, and one
    # that is not root is told it needs root.
    local refused
    refused=$(in_ns "$SERVER" "$DEVSERVER" --in-memory --port 0 --wg-interface "$SERVER_IF" 2>&1) &&
        fail "a second backend started on the same interface"
    grep -q "a network interface named $SERVER_IF exists already" <<<"$refused" || fail "refused with: $refused"
    server_has_peer "$key" 10.77.1.2 || fail "the refused backend changed the running one's interface"
    refused=$(in_ns "$SERVER" setpriv --reuid=65534 --regid=65534 --clear-groups \
        "$DEVSERVER" --in-memory --port 0 --wg-interface other 2>&1) && fail "a backend started without root"
    grep -q -- "--wg-interface needs root" <<<"$refused" || fail "refused with: $refused"
    interface_exists "$SERVER" other && fail "a backend without root made an interface"

    stop_backend
    interface_exists "$SERVER" "$SERVER_IF" && fail "the server's interface outlived the backend"
    start_backend "$SERVER" "$BACKEND_LOG" --host 192.168.250.1 --db "$DATABASE" \
        --wg-interface "$SERVER_IF" --endpoint "$ENDPOINT"
    server_has_peer "$key" 10.77.1.2 || fail "the restarted backend did not restore the peer"
    [ "$(in_ns "$SERVER" wg show "$SERVER_IF" public-key)" = "$server_key" ] || fail "the server's key changed"
    tunnel_up client "$config"
    wait_for "a ping after the restart" 30 ping_ok client 10.77.1.1
    tunnel_down client "$config"

    # Only the database's peers come back: a device signed out before the
    # restart has none.
    api client POST /logout '' "$token" >/dev/null
    stop_backend
    start_backend "$SERVER" "$BACKEND_LOG" --host 192.168.250.1 --db "$DATABASE" \
        --wg-interface "$SERVER_IF" --endpoint "$ENDPOINT"
    [ "$(server_peer_count)" = 0 ] || fail "a signed-out device's peer came back after the restart"

    # A stop by SIGINT (Ctrl+C) takes the interface down as well.
    in_ns "$SERVER" pkill -INT -x tavrovpn-devser
    wait_for "the backend to stop on SIGINT" 30 bash -c "! kill -0 $BACKEND_JOB"
    wait "$BACKEND_JOB" || fail "the backend ended with status $? on SIGINT"
    interface_exists "$SERVER" "$SERVER_IF" && fail "the interface outlived a SIGINT"
    say "PASS: restart"
}

case_two_customers() {
    setup_pair
    new_namespace client2
    link_namespaces "$SERVER" 192.168.249.1/24 client2 192.168.249.2/24
    in_ns client2 ip route add 192.168.250.1/32 via 192.168.249.1
    forward_backend client2 192.168.250.1

    # A second customer, registered with one of the printed vouchers.
    local voucher token1 token2 config1 config2
    voucher=$(sed -n 's/^  Voucher \([A-Z0-9-]*\) .*/\1/p' "$BACKEND_LOG" | head -n 1)
    [ -n "$voucher" ] || fail "the backend printed no voucher"
    token2=$(api client2 POST /register "{\"name\":\"Second Customer\",\"phone\":\"+15550199\",\
\"email\":\"second@example.com\",\"password\":\"second-password\",\"voucher_code\":\"$voucher\",\
\"device_name\":\"netns-test\"}" | json_field token)
    token1=$(sign_in client demo@example.com "$DEMO_PASSWORD")
    mkdir -m 700 "$NETNS_WORK/client" "$NETNS_WORK/client2"
    config1=$NETNS_WORK/client/$CLIENT_IF.conf
    config2=$NETNS_WORK/client2/$CLIENT_IF.conf
    write_config client "$token1" 1 "$config1"
    write_config client2 "$token2" 1 "$config2"
    [ "$(config_address "$config1")" != "$(config_address "$config2")" ] ||
        fail "both customers got $(config_address "$config1")"
    [ "$(server_peer_count)" = 2 ] || fail "the server does not have both peers"

    tunnel_up client "$config1"
    tunnel_up client2 "$config2"
    wait_for "the first customer's ping" 30 ping_ok client 10.77.1.1
    wait_for "the second customer's ping" 30 ping_ok client2 10.77.1.1
    ping_ok client 10.77.1.1 3 || fail "the first customer's pings are lost"
    ping_ok client2 10.77.1.1 3 || fail "the second customer's pings are lost"

    # Revoking one leaves the other working.
    api client2 DELETE /servers/1/peer '' "$token2" >/dev/null
    [ "$(server_peer_count)" = 1 ] || fail "revoking one peer did not leave exactly the other"
    ping_ok client 10.77.1.1 3 || fail "the first customer lost the tunnel when the second was revoked"
    tunnel_down client2 "$config2"
    tunnel_down client "$config1"
    say "PASS: two-customers"
}

# Everything through the tunnel (AllowedIPs = 0.0.0.0/0, ::/0). The client
# has a default route over the veth, so an address beyond the server is
# reachable without the tunnel too: which interface it arrives on tells.
case_full_tunnel() {
    setup_pair --full-tunnel
    in_ns "$SERVER" ip link add beyond type veth peer name beyond-peer
    in_ns "$SERVER" ip address add 192.168.251.1/24 dev beyond
    in_ns "$SERVER" ip link set beyond up
    in_ns "$SERVER" ip link set beyond-peer up
    in_ns client ip route add default via 192.168.250.1
    local before after token config
    before=$(routing_state client)

    token=$(sign_in client demo@example.com "$DEMO_PASSWORD")
    mkdir -m 700 "$NETNS_WORK/client"
    config=$NETNS_WORK/client/$CLIENT_IF.conf
    write_config client "$token" 1 "$config"
    grep -q '^AllowedIPs = 0.0.0.0/0, ::/0$' "$config" || fail "the configuration is not a full tunnel"

    tunnel_up client "$config"
    in_ns client ip route get 192.168.251.1 | grep -q "dev $CLIENT_IF" ||
        fail "192.168.251.1 is not routed through $CLIENT_IF"
    wait_for "a ping through the full tunnel" 30 ping_ok client 10.77.1.1
    local wg_before
    wg_before=$(rx_packets "$SERVER" "$SERVER_IF")
    ping_ok client 192.168.251.1 5 || fail "the address beyond the server does not answer through the tunnel"
    [ $(($(rx_packets "$SERVER" "$SERVER_IF") - wg_before)) -ge 5 ] ||
        fail "the pings beyond the server did not arrive on its WireGuard interface"
    # The endpoint stays outside the tunnel: the encrypted packets travel
    # the veth from the client's own address.
    in_ns "$SERVER" wg show "$SERVER_IF" endpoints | grep -q '[[:space:]]192.168.250.2:' ||
        fail "the encrypted packets do not come over the veth"

    tunnel_down client "$config"
    after=$(routing_state client)
    if [ "$before" != "$after" ]; then
        diff <(printf '%s\n' "$before") <(printf '%s\n' "$after") >&2 || true
        fail "the client's routes, rules or firewall differ after the tunnel went down"
    fi
    wg_before=$(rx_packets "$SERVER" "$SERVER_IF")
    ping_ok client 192.168.251.1 3 || fail "the address beyond the server is unreachable after down"
    [ "$(rx_packets "$SERVER" "$SERVER_IF")" = "$wg_before" ] || fail "traffic still arrives through the tunnel"
    say "PASS: full-tunnel"
}

case "$CASE" in
tunnel) case_tunnel ;;
restart) case_restart ;;
two-customers) case_two_customers ;;
full-tunnel) case_full_tunnel ;;
*) fail "unknown case $CASE" ;;
esac
