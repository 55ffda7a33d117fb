#!/usr/bin/env bash
# Installs what is needed, builds TavroVPN and starts it.
#
# With TAVROVPN_API_BASE_URL set, the app talks to that backend. Without it,
# the local development backend (tavrovpn-devserver) is started on a free
# loopback port first, its demo sign-in details are shown, and the app is
# pointed at it; the backend stops when the app exits. Its data is kept in
# ${XDG_DATA_HOME:-~/.local/share}/tavrovpn-devserver/.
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

"$backend" --port 0 --db "$data/devserver.sqlite3" >"$log" 2>&1 &
backend_pid=$!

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
