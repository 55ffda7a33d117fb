# shellcheck shell=bash
# Shared by the packet tests: small network namespaces joined by veth pairs,
# the development backend with its real WireGuard endpoint in one of them.
#
# Each namespace is held by one `unshare --net --mount --pid` process whose
# child (the namespace's first process) only sleeps; everything the tests
# start in a namespace runs through nsenter into all three, so killing the
# holder ends every process inside (a backgrounded wireguard-go included),
# and the network namespace with its interfaces goes with them. Each
# namespace has its own tmpfs over /run, so the WireGuard control sockets
# (/run/wireguard/NAME.sock) of two namespaces never meet, nor those of a
# tunnel of the machine itself.
#
# The holders carry "tavro-netns-test <pid of the test>" in their command
# line, and the test's scratch folder is /tmp/tavro-netns.<pid>.*; a test
# starting removes those of tests that are gone.
#
# Addresses: 192.168.250.0/24 between the server and the first client,
# 192.168.249.0/24 to a second client, 192.168.251.1 on a veth "beyond" the
# server; they exist only inside the namespaces.

set -euo pipefail

NETNS_HOLDER_SECONDS=${NETNS_HOLDER_SECONDS:-900}
declare -A NS_PID=()   # name -> pid of the namespace's first process
declare -A NS_HOLDER=() # name -> pid of the unshare holding it
NETNS_WORK=$(mktemp -d "/tmp/tavro-netns.$$.XXXXXX")
chmod 700 "$NETNS_WORK"

say() { printf '%s\n' "$*"; }
fail() {
    printf 'FAIL: %s\n' "$*" >&2
    exit 1
}

# Removes the holders of earlier runs whose test process is gone.
remove_stale_namespaces() {
    local pid args owner
    for pid in $(pgrep -f '^unshare .*tavro-netns-test [0-9]+' || true); do
        args=$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null) || continue
        owner=$(sed -n 's/.*tavro-netns-test \([0-9]*\).*/\1/p' <<<"$args")
        if [ -n "$owner" ] && ! kill -0 "$owner" 2>/dev/null; then
            say "Removing a namespace left by an earlier run (holder $pid)"
            kill -KILL "$pid" 2>/dev/null || true
        fi
    done
    local folder
    for folder in /tmp/tavro-netns.*.*; do
        owner=${folder#/tmp/tavro-netns.}
        owner=${owner%%.*}
        if [ -d "$folder" ] && [[ $owner =~ ^[0-9]+$ ]] && ! kill -0 "$owner" 2>/dev/null; then
            rm -rf "$folder"
        fi
    done
}

netns_cleanup() {
    local status=$? name pid
    # The shell would report every job killed here; the result is known.
    disown -a 2>/dev/null || true
    for name in "${!NS_HOLDER[@]}"; do
        kill -KILL "${NS_HOLDER[$name]}" 2>/dev/null || true
    done
    # The holders' --kill-child ends each namespace's first process, and
    # with it every process inside.
    for name in "${!NS_PID[@]}"; do
        pid=${NS_PID[$name]}
        for _ in $(seq 100); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.05
        done
    done
    rm -rf "$NETNS_WORK"
    exit "$status"
}
trap netns_cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# new_namespace NAME: a fresh network, mount and PID namespace with lo up.
new_namespace() {
    local name=$1 child
    unshare --net --mount --pid --fork --kill-child --propagation private -- \
        bash -c 'mount -t proc proc /proc && mount -t tmpfs -o mode=755 tmpfs /run && exec sleep "$1"' \
        "tavro-netns-test $$" "$NETNS_HOLDER_SECONDS" &
    NS_HOLDER[$name]=$!
    # The namespace is ready when its first process is the sleep.
    for _ in $(seq 200); do
        child=$(pgrep -P "${NS_HOLDER[$name]}" -x sleep || true)
        [ -n "$child" ] && break
        sleep 0.05
    done
    [ -n "$child" ] || fail "namespace $name did not start"
    NS_PID[$name]=$child
    in_ns "$name" ip link set lo up
}

# in_ns NAME COMMAND...: runs a command inside the namespace.
in_ns() {
    local name=$1
    shift
    nsenter --target "${NS_PID[$name]}" --net --mount --pid -- "$@"
}

# link_namespaces A ADDRESS_A B ADDRESS_B: a veth pair between them; the
# addresses with their prefix length (e.g. 192.168.250.1/24).
link_namespaces() {
    local a=$1 address_a=$2 b=$3 address_b=$4
    # Only the network namespace is entered, so the PID names B's process
    # as this test sees it.
    nsenter --target "${NS_PID[$a]}" --net -- \
        ip link add "veth-$b" type veth peer name "veth-$a" netns "${NS_PID[$b]}"
    in_ns "$a" ip address add "$address_a" dev "veth-$b"
    in_ns "$a" ip link set "veth-$b" up
    in_ns "$b" ip address add "$address_b" dev "veth-$a"
    in_ns "$b" ip link set "veth-$a" up
    # The kernel gives each end its IPv6 link-local address (and its local
    # route) once both ends are up and duplicate detection is over; a test
    # that compares routes before and after a tunnel must start after that.
    wait_for "the link-local address of veth-$b" 20 link_local_settled "$a" "veth-$b"
    wait_for "the link-local address of veth-$a" 20 link_local_settled "$b" "veth-$a"
}

# link_local_settled NAME DEVICE: the device has an IPv6 link-local address
# that is no longer tentative.
link_local_settled() {
    local addresses
    addresses=$(in_ns "$1" ip -6 address show dev "$2" scope link) || return 1
    [[ $addresses == *"inet6 fe80"* && $addresses != *tentative* ]]
}

# wait_for DESCRIPTION SECONDS COMMAND...: runs the command every 0.1 s until
# it succeeds; fails the test after the given time.
wait_for() {
    local what=$1 seconds=$2
    shift 2
    local deadline=$((SECONDS + seconds))
    until "$@" >/dev/null 2>&1; do
        [ "$SECONDS" -lt "$deadline" ] || fail "timed out after ${seconds}s waiting for $what"
        sleep 0.1
    done
}

# start_backend NS LOG ARGS...: the development backend in namespace NS on
# port 8787 of the address given with --host; waits for its port.
start_backend() {
    local name=$1 log=$2
    shift 2
    in_ns "$name" "$DEVSERVER" --port 8787 --quiet --demo-password "$DEMO_PASSWORD" "$@" >"$log" 2>&1 &
    BACKEND_JOB=$!
    local deadline=$((SECONDS + 60))
    until grep -q '^Listening on ' "$log"; do
        if ! kill -0 "$BACKEND_JOB" 2>/dev/null || [ "$SECONDS" -ge "$deadline" ]; then
            cat "$log" >&2
            fail "the development backend did not start"
        fi
        sleep 0.1
    done
}

# stop_backend: SIGTERM, as a service manager would; waits for the end.
stop_backend() {
    in_ns "$SERVER" pkill -TERM -x tavrovpn-devser || true
    local deadline=$((SECONDS + 30))
    while kill -0 "$BACKEND_JOB" 2>/dev/null; do
        [ "$SECONDS" -lt "$deadline" ] || fail "the development backend did not stop"
        sleep 0.1
    done
    wait "$BACKEND_JOB" || fail "the development backend ended with status $?"
}

# forward_backend NS: plain HTTP on the client's own loopback address
# (127.0.0.1:8787), forwarded to the backend on the server's veth address.
forward_backend() {
    local name=$1 target=$2
    in_ns "$name" socat TCP-LISTEN:8787,bind=127.0.0.1,reuseaddr,fork "TCP:$target:8787" &
    disown # ends with the namespace
    wait_for "the forwarder in $name" 20 in_ns "$name" bash -c 'exec 3<>/dev/tcp/127.0.0.1/8787'
}

# api NS METHOD PATH [JSON] [TOKEN]: one request through the namespace's
# loopback forwarder; prints the body, fails on a status other than 2xx.
api() {
    local name=$1 method=$2 path=$3 body=${4:-} token=${5:-}
    local args=(-sS --max-time 20 -X "$method" -H 'Accept: application/json' --fail-with-body)
    [ -n "$body" ] && args+=(-H 'Content-Type: application/json' --data "$body")
    [ -n "$token" ] && args+=(-H "Authorization: Bearer $token")
    in_ns "$name" curl "${args[@]}" "http://127.0.0.1:8787/api$path"
}

json_field() { python3 -c 'import json,sys; d=json.load(sys.stdin)
for k in sys.argv[1].split("."): d=d[k]
print(d)' "$1"; }

sign_in() { api "$1" POST /login "{\"login\":\"$2\",\"password\":\"$3\",\"device_name\":\"netns-test\"}" | json_field token; }

# write_config NS TOKEN SERVER_ID FILE: asks for a peer, writes the handed-out
# configuration (mode 600 from the start).
write_config() {
    local name=$1 token=$2 server=$3 file=$4
    local text
    text=$(api "$name" POST "/servers/$server/peer" '' "$token" | json_field config.text)
    (umask 077 && printf '%s\n' "$text" >"$file")
}

# latest_handshake NS INTERFACE: seconds since the epoch of the newest
# handshake of any peer (0: none).
latest_handshake() {
    in_ns "$1" wg show "$2" latest-handshakes | awk 'BEGIN{m=0} $2>m{m=$2} END{print m}'
}

rx_packets() { # NS INTERFACE: packets received so far
    in_ns "$1" ip -s -j link show dev "$2" | python3 -c 'import json,sys; print(json.load(sys.stdin)[0]["stats64"]["rx"]["packets"])'
}

# ping_ok NS ADDRESS [COUNT]: true when the address answers.
ping_ok() { in_ns "$1" ping -n -q -c "${3:-1}" -W 2 "$2" >/dev/null 2>&1; }

# routing_state NS: the namespace's routes, rules and firewall, to compare.
routing_state() {
    local name=$1
    in_ns "$name" ip -4 route show table all
    in_ns "$name" ip -6 route show table all
    in_ns "$name" ip -4 rule show
    in_ns "$name" ip -6 rule show
    in_ns "$name" nft list ruleset
}

remove_stale_namespaces
