#!/usr/bin/env bash
# Builds the .deb with CPack from the build tree, unpacks it into a scratch
# root and checks what it installs; then starts the unpacked program offscreen
# and lets it close itself after its first frame.
#   check_deb.sh BUILD_DIR VERSION
set -euo pipefail
build=$1
version=$2
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tavro-deb.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1) || { cat "$scratch/cpack.log" >&2; fail "cpack"; }
shopt -s nullglob
debs=("$scratch"/out/*.deb)
[ ${#debs[@]} -eq 1 ] || fail "expected one package, found: ${debs[*]:-none}"
deb=${debs[0]}

[ "$(dpkg-deb -f "$deb" Package)" = tavrovpn ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version $(dpkg-deb -f "$deb" Version), expected $version"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$(dpkg --print-architecture)" ] || fail "architecture"
depends=$(dpkg-deb -f "$deb" Depends)
# Connecting needs the WireGuard tools, the authorization prompt and ip.
for needed in libqt6quick6 libqt6keychain1 qml6-module-qtquick-controls wireguard-tools pkexec iproute2; do
    grep -Eq "(^|, )$needed( |,|$)" <<<"$depends" || fail "Depends lacks $needed: $depends"
done
recommends=$(dpkg-deb -f "$deb" Recommends)
grep -qF "openresolv | systemd-resolved" <<<"$recommends" || fail "Recommends lacks a resolvconf: $recommends"

root=$scratch/root
dpkg-deb -x "$deb" "$root"
exe=$root/usr/bin/TavroVPN
[ -x "$exe" ] || fail "no executable at /usr/bin/TavroVPN; contents: $(dpkg-deb -c "$deb")"

# The executable finds the app library through its own run path, relative to
# where it is installed, never through the build tree.
runpath=$(readelf -d "$exe" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
case $runpath in
'$ORIGIN/../'*) ;;
*) fail "run path is '$runpath'" ;;
esac
libdir=$root/usr/${runpath#'$ORIGIN/../'}
[ -f "$libdir/libtavrovpn-app.so" ] || fail "app library not in $libdir"
resolved=$(env -u LD_LIBRARY_PATH ldd "$exe" | awk '$1 == "libtavrovpn-app.so" { print $3 }')
[ "$(readlink -f "$resolved")" = "$(readlink -f "$libdir/libtavrovpn-app.so")" ] || fail "app library resolves to '$resolved'"

# The app library is private: in its own folder, not among the public ones.
[ "${runpath}" = '$ORIGIN/../lib/tavrovpn' ] || [[ $runpath == '$ORIGIN/../lib/'*/tavrovpn ]] || fail "run path '$runpath' is not a private folder"
if dpkg-deb -c "$deb" | grep -E ' \./usr/lib/(\S+/)?libtavrovpn-app\.so$' | grep -v '/tavrovpn/libtavrovpn-app\.so$'; then
    fail "app library among the public libraries"
fi

# The root helper: root-owned, 755, where the polkit action names it.
helper=/usr/libexec/tavrovpn/tavrovpn-tunnel
entry=$(dpkg-deb -c "$deb" | awk -v p=".$helper" '$6 == p')
[ -n "$entry" ] || fail "no helper at $helper"
read -r perms owner _ <<<"$entry"
[ "$perms" = "-rwxr-xr-x" ] && [ "$owner" = "root/root" ] || fail "helper is $perms $owner"
[ -x "$root$helper" ] || fail "helper not executable"
# Run as another user it refuses and says why.
if id nobody >/dev/null 2>&1 && [ "$(id -u)" -eq 0 ]; then
    status=0
    said=$(setpriv --reuid=nobody --regid=nogroup --clear-groups "$root$helper" up </dev/null 2>&1) || status=$?
    [ $status -ne 0 ] && grep -q 'must run as root' <<<"$said" || fail "helper as a user: $status $said"
fi
policy=$root/usr/share/polkit-1/actions/com.tavrovpn.tunnel.policy
[ -f "$policy" ] || fail "no polkit action"
grep -qF "<annotate key=\"org.freedesktop.policykit.exec.path\">$helper</annotate>" "$policy" || fail "polkit action does not name $helper"
grep -qF '<message>Authentication is required to start or stop the TavroVPN tunnel.</message>' "$policy" || fail "polkit message"
grep -qF '<allow_active>auth_admin_keep</allow_active>' "$policy" || fail "polkit does not keep the authorization"
python3 -c 'import sys, xml.dom.minidom; xml.dom.minidom.parse(sys.argv[1])' "$policy" || fail "polkit action is not well-formed XML"

# No errors from lintian (warnings are reported, not fatal).
if command -v lintian >/dev/null; then
    lintian --fail-on error "$deb" >"$scratch/lintian" 2>&1 || { cat "$scratch/lintian" >&2; fail "lintian found errors"; }
    cat "$scratch/lintian"
else
    fail "lintian is not installed (scripts/install-deps.sh)"
fi

desktop=$root/usr/share/applications/tavrovpn.desktop
[ -f "$desktop" ] || fail "no desktop file"
grep -qx 'Exec=TavroVPN' "$desktop" || fail "desktop file does not start TavroVPN"
grep -qx 'Icon=tavrovpn' "$desktop" || fail "desktop file names another icon"
if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$desktop" || fail "desktop file is not valid"
fi
icon=$root/usr/share/icons/hicolor/scalable/apps/tavrovpn.svg
[ -f "$icon" ] || fail "no icon"
grep -q '<svg' "$icon" || fail "icon is not an SVG"

# Nothing of the build tree or of the QML sources ends up in the package:
# the QML is compiled into the app library.
if dpkg-deb -c "$deb" | grep -E '\.qml$|/include/|\.a$'; then fail "package carries build leftovers"; fi

# The installed program starts and ends by itself after its first frame.
status=0
env -u LD_LIBRARY_PATH QT_QPA_PLATFORM=offscreen TAVROVPN_EXIT_AFTER_FIRST_FRAME=1 \
    timeout 60 "$exe" >"$scratch/stdout" 2>"$scratch/stderr" || status=$?
[ $status -eq 0 ] || { cat "$scratch/stderr" >&2; fail "installed program exited with $status"; }
grep -q '^first-frame-epoch-us ' "$scratch/stderr" || { cat "$scratch/stderr" >&2; fail "no first frame"; }
# The app library's pages loaded: every QML module they import is installed.
if grep -q 'qrc:/TavroVPN/' "$scratch/stderr"; then cat "$scratch/stderr" >&2; fail "QML errors at start"; fi
echo "package $(basename "$deb") ok"
