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
for needed in libqt6quick6 libqt6keychain1 qml6-module-qtquick-controls; do
    grep -q "$needed" <<<"$depends" || fail "Depends lacks $needed: $depends"
done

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
