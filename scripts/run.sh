#!/usr/bin/env bash
# Installs what is needed, builds TavroVPN and starts it.
#
# With TAVROVPN_API_BASE_URL set, the app talks to that backend. Without it,
# the local development backend (tavrovpn-devserver) is started on a free
# loopback port first, its demo sign-in details are shown, and the app is
# pointed at it; the backend stops when the app exits. Its data is kept in
# ${XDG_DATA_HOME:-~/.local/share}/tavrovpn-devserver/.
#
# Started as root on Linux with the WireGuard tools there, the backend also
# brings up a WireGuard endpoint of its own (interface tavrovpn-dev, UDP port
# 51820 on loopback), so the demo's Connect makes a tunnel with a real
# handshake; otherwise one line says why the demo's tunnel carries nothing.
# TAVRO_DEMO_TUNNEL=0 leaves the endpoint out.
#
# TAVRO_BUILD_DIR chooses the build folder (default build/); TAVRO_SKIP_BUILD=1
# starts what is already built without installing or building first.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TAVRO_BUILD_DIR:-$root/build}

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    cat >&2 <<EOF
TavroVPN needs a graphical display, and there is none here (neither DISPLAY
nor WAYLAND_DISPLAY is set). Run it from a desktop session, or under a
virtual X server:

    xvfb-run -a $0
EOF
    exit 1
fi

if [ "${TAVRO_SKIP_BUILD:-}" != 1 ]; then
    "$root/scripts/install-deps.sh"
    "$root/scripts/build.sh"
fi

app=$build/host/TavroVPN
if [ ! -x "$app" ]; then
    echo "The app was not built: $app is missing." >&2
    exit 1
fi

if [ -n "${TAVROVPN_API_BASE_URL:-}" ]; then
    echo "Starting TavroVPN with the backend at $TAVROVPN_API_BASE_URL"
    exec "$app"
fi

backend=$build/devserver/tavrovpn-devserver
if [ ! -x "$backend" ]; then
    echo "The development backend was not built: $backend is missing." >&2
    echo "Build with -DTAVROVPN_BUILD_DEVSERVER=ON, or set TAVROVPN_API_BASE_URL." >&2
    exit 1
fi

data=${XDG_DATA_HOME:-$HOME/.local/share}/tavrovpn-devserver
mkdir -p "$data"
chmod 700 "$data"
# The backend's output (demo password, vouchers, reset codes) goes through a
# private file while the script waits for its port.
work=$(mktemp -d)
log=$work/devserver.log
backend_pid=
tail_pid=

stop_backend() {
    if [ -n "$tail_pid" ]; then
        kill "$tail_pid" 2>/dev/null || true
        wait "$tail_pid" 2>/dev/null || true
    fi
    if [ -n "$backend_pid" ] && kill -0 "$backend_pid" 2>/dev/null; then
        kill "$backend_pid" 2>/dev/null || true
        wait "$backend_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap stop_backend EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Why the demo's tunnel cannot carry traffic here (empty: it can).
no_tunnel_reason() {
    if [ "${TAVRO_DEMO_TUNNEL:-1}" = 0 ]; then
        echo "TAVRO_DEMO_TUNNEL=0 is set"
    elif [ "$(uname -s)" != Linux ]; then
        echo "the development backend's WireGuard endpoint is made for Linux"
    elif [ "$(id -u)" != 0 ]; then
        echo "the development backend needs root for a WireGuard endpoint of its own (sudo $0)"
    elif ! command -v wg >/dev/null || ! command -v ip >/dev/null; then
        echo "the WireGuard tools are missing (apt install wireguard-tools)"
    elif ! command -v wireguard-go >/dev/null && ! ip link add tavrovpn-probe type wireguard 2>/dev/null; then
        echo "this kernel has no WireGuard and wireguard-go is missing (apt install wireguard-go)"
    else
        ip link del tavrovpn-probe 2>/dev/null || true
    fi
}
tunnel_args=()
reason=$(no_tunnel_reason)
if [ -z "$reason" ]; then
    tunnel_args=(--wg-interface tavrovpn-dev --wg-port 51820)
else
    echo "The demo's VPN tunnel will not carry traffic: $reason."
fi

start_backend() {
    "$backend" --port 0 --db "$data/devserver.sqlite3" "$@" >"$log" 2>&1 &
    backend_pid=$!
}
start_backend "${tunnel_args[@]}"

port=
for _ in $(seq 600); do
    line=$(grep -m1 -E '^Listening on http://127\.0\.0\.1:[0-9]+/api$' "$log" || true)
    if [ -n "$line" ]; then
        port=${line##*:}
        port=${port%/api}
        break
    fi
    if ! kill -0 "$backend_pid" 2>/dev/null; then
        cat "$log" >&2
        if [ "${#tunnel_args[@]}" -gt 0 ]; then
            # Most likely the interface or the port is taken: the demo
            # still runs, without a tunnel that carries traffic.
            echo "The demo's VPN tunnel will not carry traffic: the backend's WireGuard endpoint did not start (above)."
            tunnel_args=()
            start_backend
            continue
        fi
        echo "The development backend did not start." >&2
        exit 1
    fi
    sleep 0.1
done
if [ -z "$port" ]; then
    cat "$log" >&2
    echo "The development backend did not report its port within 60 seconds." >&2
    exit 1
fi

# Show what it printed so far (the demo sign-in details), then keep showing
# what it prints while the app runs (requests, password reset codes).
shown=$(wc -l <"$log")
head -n "$shown" "$log"
tail -n +"$((shown + 1))" -f "$log" &
tail_pid=$!

api="http://127.0.0.1:$port/api"
echo "Starting TavroVPN with the development backend at $api"
echo "Sign in with the demo account above; the backend stops when the app exits."
status=0
TAVROVPN_API_BASE_URL=$api "$app" || status=$?
exit "$status"
