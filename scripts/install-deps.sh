#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need.
# Idempotent and quiet when everything is already there. Runs apt-get as
# root, through sudo when started as another user.
set -euo pipefail

packages=(
    # build
    g++ cmake ninja-build pkg-config
    qt6-base-dev qt6-declarative-dev qt6-declarative-dev-tools libgl-dev
    qml6-module-qtquick qml6-module-qtqml qml6-module-qtqml-models qml6-module-qtqml-workerscript
    qml6-module-qtquick-controls qml6-module-qtquick-layouts qml6-module-qtquick-templates
    qml6-module-qtquick-window qml6-module-qtquick-shapes libqt6svg6
    qcoro-qt6-dev nlohmann-json3-dev qtkeychain-qt6-dev
    # development backend
    libcpp-httplib-dev libsodium-dev libsqlite3-dev
    # secure store at run time and in tests
    libsecret-1-0 gnome-keyring dbus dbus-x11
    # the servers' flags are emoji (macOS has the font built in)
    fonts-noto-color-emoji
    # tests: the tunnel scripts run in namespaces; windows under Xvfb
    bash util-linux iproute2 procps net-tools xvfb xauth
    # connecting on Linux: the WireGuard tools, the user-space WireGuard (no
    # kernel module here), the authorization prompt, nft for full tunnels
    wireguard-tools wireguard-go pkexec nftables
    # packet tests: loopback forwarders, HTTP requests, ping and (measuring
    # only) iperf3 between network namespaces
    socat curl iputils-ping iperf3
    # tests: the macOS connect script checks root's copy with shasum
    perl
    # tests: switching the platform's accessibility on, as a screen reader does
    qt6-base-private-dev
    # packaging
    dpkg-dev file desktop-file-utils python3 lintian
    # start-up benchmark
    time
    # sanitizer suite and fuzzing (scripts/ci-extra.sh): clang with libFuzzer, symbolized reports
    clang libclang-rt-14-dev llvm
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
