#!/usr/bin/env bash
# One case of helper_in_namespace.sh, run as PID 1 of its own namespaces.
#   namespace_cases.sh CASE HELPER
set -uo pipefail
case_name=$1
helper=$2

mount -t tmpfs -o mode=755 tmpfs /run
mount -t tmpfs -o mode=1777 tmpfs /tmp
ip link set lo up
work=/tmp/case
mkdir -p "$work"

fail() {
    echo "  $case_name: $*" >&2
    exit 1
}

# A WireGuard configuration with fresh keys; extra lines are appended.
#   make_config ADDRESS ALLOWED [EXTRA...]
make_config() {
    local key peer
    key=$(wg genkey)
    peer=$(wg genkey | wg pubkey)
    printf '[Interface]\nPrivateKey = %s\nAddress = %s\n' "$key" "$1"
    shift
    local allowed=$1
    shift
    for line in "$@"; do printf '%s\n' "$line"; done
    printf '\n[Peer]\nPublicKey = %s\nAllowedIPs = %s\nEndpoint = 127.0.0.1:51820\n' "$peer" "$allowed"
}

# Runs the helper with the file on standard input; sets out and code.
run_helper() {
    local input=$1
    shift
    code=0
    out=$(timeout -s KILL 60 "$helper" "$@" <"$input" 2>&1) || code=$?
}

interface_exists() { ip link show dev tavrovpn >/dev/null 2>&1; }
wireguard_go_count() { pgrep -c -x wireguard-go || true; }

# Nothing of a tunnel: no interface, no file, no wireguard-go.
expect_nothing_left() {
    ! interface_exists || fail "interface tavrovpn left behind: $(ip -br addr)"
    [ ! -e /run/tavrovpn/tavrovpn.conf ] || fail "configuration file left behind"
    [ "$(wireguard_go_count)" -eq 0 ] || fail "wireguard-go left running"
}

private_key_of() { sed -n 's/^PrivateKey = //p' "$1"; }

# The private key on no command line of any process in the namespace.
expect_key_on_no_command_line() {
    local key=$1 found=
    for f in /proc/[0-9]*/cmdline; do
        if tr '\0' ' ' <"$f" 2>/dev/null | grep -qF -- "$key"; then found="$found $f"; fi
    done
    [ -z "$found" ] || fail "private key on a command line:$found"
}

case $case_name in
tun)
    # The user-space tunnel needs a working /dev/net/tun in the namespace.
    ip tuntap add dev probe0 mode tun || fail "/dev/net/tun does not work here"
    ip link del probe0
    ;;

refusals)
    # A recording wg-quick in place of the real one: it must never run.
    cat >"$work/fake-wg-quick" <<'FAKE'
#!/bin/sh
touch /tmp/case/wg-quick-ran
FAKE
    chmod 755 "$work/fake-wg-quick"
    mount --bind "$work/fake-wg-quick" "$(command -v wg-quick)"
    valid=$work/valid.conf
    make_config 10.77.1.2/32 10.77.1.0/24 >"$valid"
    check_refused() { # description, input file, expected text, args...
        local what=$1 input=$2 text=$3
        shift 3
        run_helper "$input" "$@"
        [ "$code" -ne 0 ] || fail "$what: accepted"
        [ "$code" -ne 126 ] && [ "$code" -ne 127 ] || fail "$what: exit code $code is pkexec's"
        grep -qF -- "$text" <<<"$out" || fail "$what: said '$out', expected '$text'"
        [ ! -e /run/tavrovpn ] || fail "$what: /run/tavrovpn was created"
        [ ! -e "$work/wg-quick-ran" ] || fail "$what: wg-quick ran"
        ! interface_exists || fail "$what: an interface appeared"
    }
    hook=PreUp
    for line in 'PostUp = touch /tmp/owned' '  preup=touch /tmp/owned' $'\tPreDown\t =\ttouch /tmp/owned' \
        'POSTDOWN = x # comment' $'PostUp = x\r'; do
        { cat "$valid"; printf '%s\n' "$line"; } >"$work/hook.conf"
        check_refused "hook line '$line'" "$work/hook.conf" "$hook" up
    done
    # CR line ends, and a NUL inside the key (bash drops it when reading).
    { printf '[Interface]\r\nPrivateKey = x\r\nPost'; printf '\0'; printf 'Up = touch /tmp/owned\r\n'; } >"$work/nul.conf"
    check_refused "NUL inside a hook key, CR line ends" "$work/nul.conf" "$hook" up
    { cat "$valid"; head -c 70000 /dev/zero | tr '\0' '#'; } >"$work/big.conf"
    check_refused "over 64 KiB" "$work/big.conf" "larger than 64 KiB" up
    : >"$work/empty.conf"
    check_refused "empty" "$work/empty.conf" "is empty" up
    printf ' \n\t\r\n' >"$work/blank.conf"
    check_refused "only blanks" "$work/blank.conf" "is empty" up
    check_refused "no argument" "$valid" "Usage: tavrovpn-tunnel up|down"
    check_refused "a path after up" "$valid" "Usage:" up "$valid"
    check_refused "a path instead of up" "$valid" "Usage:" "$valid"
    check_refused "an extra argument after down" "$valid" "Usage:" down now
    check_refused "an unknown operation" "$valid" "Usage:" status
    check_refused "an option" "$valid" "Usage:" --help
    [ ! -e /tmp/owned ] || fail "a hook ran"
    ;;

not_root)
    valid=$work/valid.conf
    make_config 10.77.1.2/32 10.77.1.0/24 >"$valid"
    chmod 644 "$valid"
    for operation in up down; do
        code=0
        out=$(setpriv --reuid=65534 --regid=65534 --clear-groups "$helper" "$operation" <"$valid" 2>&1) || code=$?
        [ "$code" -ne 0 ] || fail "$operation as a user: accepted"
        grep -qF "must run as root" <<<"$out" || fail "$operation as a user said: $out"
    done
    expect_nothing_left
    [ ! -e /run/tavrovpn ] || fail "/run/tavrovpn was created"
    ;;

foreign_run_folder)
    # Something else at /run/tavrovpn, or at the file's place: never followed.
    valid=$work/valid.conf
    make_config 10.77.1.2/32 10.77.1.0/24 >"$valid"
    mkdir "$work/elsewhere"
    ln -s "$work/elsewhere" /run/tavrovpn
    run_helper "$valid" up
    [ "$code" -ne 0 ] || fail "a linked /run/tavrovpn was used"
    [ -z "$(ls -A "$work/elsewhere")" ] || fail "written through the link"
    rm /run/tavrovpn
    mkdir -m 700 /run/tavrovpn
    ln -s "$work/elsewhere/target" /run/tavrovpn/tavrovpn.conf
    run_helper "$valid" up
    [ "$code" -ne 0 ] || fail "a linked configuration file was used"
    [ ! -e "$work/elsewhere/target" ] || fail "written through the file link"
    ! interface_exists || fail "an interface appeared"
    ;;

up_down)
    conf=$work/a.conf
    make_config 10.77.1.2/32 10.77.1.0/24 >"$conf"
    run_helper "$conf" up
    [ "$code" -eq 0 ] || fail "up failed ($code): $out"
    [ -z "$out" ] || fail "up said something: $out"
    ip -br addr show dev tavrovpn | grep -qF 10.77.1.2/32 || fail "no served address: $(ip -br addr)"
    [ "$(stat -c '%a %u' /run/tavrovpn)" = "700 0" ] || fail "folder is $(stat -c '%a %u' /run/tavrovpn)"
    [ "$(stat -c '%a %u' /run/tavrovpn/tavrovpn.conf)" = "600 0" ] || fail "file is $(stat -c '%a %u' /run/tavrovpn/tavrovpn.conf)"
    cmp -s "$conf" /run/tavrovpn/tavrovpn.conf || fail "file differs from what was sent"
    [ "$(wireguard_go_count)" -eq 1 ] || fail "$(wireguard_go_count) wireguard-go processes"
    expect_key_on_no_command_line "$(private_key_of "$conf")"
    run_helper /dev/null down
    [ "$code" -eq 0 ] || fail "down failed ($code): $out"
    expect_nothing_left
    # Down with nothing up is fine too.
    run_helper /dev/null down
    [ "$code" -eq 0 ] || fail "second down failed ($code): $out"
    ;;

up_twice)
    make_config 10.77.1.2/32 10.77.1.0/24 >"$work/a.conf"
    make_config 10.77.2.3/32 10.77.2.0/24 >"$work/b.conf"
    run_helper "$work/a.conf" up
    [ "$code" -eq 0 ] || fail "first up failed ($code): $out"
    run_helper "$work/b.conf" up
    [ "$code" -eq 0 ] || fail "second up failed ($code): $out"
    addresses=$(ip -br addr show dev tavrovpn)
    grep -qF 10.77.2.3/32 <<<"$addresses" || fail "second address missing: $addresses"
    ! grep -qF 10.77.1.2/32 <<<"$addresses" || fail "first address still there: $addresses"
    ! ip route show | grep -qF 10.77.1.0/24 || fail "first route still there"
    [ "$(wireguard_go_count)" -eq 1 ] || fail "$(wireguard_go_count) wireguard-go processes"
    cmp -s "$work/b.conf" /run/tavrovpn/tavrovpn.conf || fail "file is not the second configuration"
    [ "$(wg show tavrovpn private-key)" = "$(private_key_of "$work/b.conf")" ] || fail "the first key is in use"
    run_helper /dev/null down
    [ "$code" -eq 0 ] || fail "down failed ($code): $out"
    expect_nothing_left
    ;;

failed_up | timed_out_up)
    # A malformed address and an endpoint that does not resolve: nothing
    # half brought up stays. Names are looked up in /etc/hosts alone here, so
    # the lookup fails at once; with a resolver that cannot be reached, wg
    # keeps retrying and the helper stops wg-quick at its 30-second limit.
    make_config 10.77.1.300/32 10.77.1.0/24 >"$work/bad-address.conf"
    make_config 10.77.1.2/32 10.77.1.0/24 | sed 's/^Endpoint = .*/Endpoint = no-such-host.invalid:51820/' \
        >"$work/bad-endpoint.conf"
    confs=("$work/bad-address.conf" "$work/bad-endpoint.conf")
    if [ "$case_name" = failed_up ]; then
        echo 'hosts: files' >"$work/nsswitch.conf"
        mount --bind "$work/nsswitch.conf" /etc/nsswitch.conf
    else
        echo 'nameserver 127.0.0.1' >"$work/resolv.conf"
        mount --bind "$work/resolv.conf" /etc/resolv.conf
        confs=("$work/bad-endpoint.conf")
    fi
    for conf in "${confs[@]}"; do
        run_helper "$conf" up
        [ "$code" -ne 0 ] || fail "$(basename "$conf"): up succeeded"
        [ -n "$out" ] || fail "$(basename "$conf"): nothing said"
        ! grep -q '^\[#\]' <<<"$out" || fail "$(basename "$conf"): command trace passed on: $out"
        echo "  $(basename "$conf"): $out" >&2
        if [ "$case_name" = timed_out_up ]; then
            grep -qF "did not finish within 30 seconds" <<<"$out" || fail "not stopped at the limit: $out"
        fi
        expect_nothing_left
    done
    ;;

full_tunnel)
    # A namespace with an uplink and a default route of its own.
    # (a veth pair: this kernel has no dummy interfaces)
    ip link add uplink0 type veth peer name uplink1 || fail "no veth"
    ip link set uplink0 addrgenmode none
    ip link set uplink1 addrgenmode none
    ip addr add 192.0.2.2/24 dev uplink0
    ip -6 addr add 2001:db8:1::2/64 dev uplink0 nodad
    ip link set uplink1 up
    ip link set uplink0 up
    ip route add default via 192.0.2.1
    ip -6 route add default via 2001:db8:1::1
    snapshot() {
        ip -4 route show table all
        ip -6 route show table all
        ip -4 rule
        ip -6 rule
        nft list ruleset
    }
    before=$(snapshot)
    make_config 10.77.1.2/32 '0.0.0.0/0, ::/0' >"$work/full.conf"
    run_helper "$work/full.conf" up
    [ "$code" -eq 0 ] || fail "up failed ($code): $out"
    ip route get 198.51.100.7 | grep -q 'dev tavrovpn' || fail "IPv4 default not through tavrovpn: $(ip route get 198.51.100.7)"
    ip -6 route get 2001:db8:99::7 | grep -q 'dev tavrovpn' || fail "IPv6 default not through tavrovpn"
    expect_key_on_no_command_line "$(private_key_of "$work/full.conf")"
    run_helper /dev/null down
    [ "$code" -eq 0 ] || fail "down failed ($code): $out"
    expect_nothing_left
    after=$(snapshot)
    [ "$before" = "$after" ] || fail "routes or rules differ after down: $(diff <(echo "$before") <(echo "$after"))"
    ip route get 198.51.100.7 | grep -q 'dev uplink0' || fail "IPv4 default not back on the uplink"
    ;;

missing_dns_tool)
    # No resolvconf on the machine (hidden if installed): a DNS line is
    # refused with the package named, before anything is written.
    for tool in /usr/sbin/resolvconf /sbin/resolvconf /usr/bin/resolvconf; do
        [ -e "$tool" ] && mount --bind /dev/null "$tool"
    done
    make_config 10.77.1.2/32 10.77.1.0/24 'DNS = 10.77.1.1' >"$work/dns.conf"
    run_helper "$work/dns.conf" up
    [ "$code" -ne 0 ] || fail "accepted without resolvconf"
    grep -qF "sudo apt install openresolv" <<<"$out" || fail "said: $out"
    [ ! -e /run/tavrovpn/tavrovpn.conf ] || fail "file written"
    expect_nothing_left
    ;;

missing_firewall_tool)
    for tool in /usr/sbin/nft /usr/sbin/iptables-restore /sbin/nft /sbin/iptables-restore; do
        [ -e "$tool" ] && mount --bind /dev/null "$tool"
    done
    make_config 10.77.1.2/32 '0.0.0.0/0, ::/0' >"$work/full.conf"
    run_helper "$work/full.conf" up
    [ "$code" -ne 0 ] || fail "accepted without nft"
    grep -qF "sudo apt install nftables" <<<"$out" || fail "said: $out"
    expect_nothing_left
    ;;

*)
    fail "no such case"
    ;;
esac
exit 0
