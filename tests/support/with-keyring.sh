#!/bin/sh
# Runs a command inside a fresh D-Bus session bus with an unlocked
# gnome-keyring (Secret Service), a fresh HOME and XDG_RUNTIME_DIR.
# The keyring is unlocked before the command starts so that its "login"
# collection exists before the first keychain job.
set -eu
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tavro-keyring.XXXXXX")
cleanup() { rm -rf "$scratch"; }
trap cleanup EXIT INT TERM
mkdir -p "$scratch/home" "$scratch/run"
chmod 700 "$scratch/run"
export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/run"
export XDG_DATA_HOME="$HOME/.local/share" XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache"
unset DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL
status=0
dbus-run-session -- sh -c '
    printf %s tavro-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
    "$@"
' sh "$@" || status=$?
exit $status
