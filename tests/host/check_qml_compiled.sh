#!/usr/bin/env bash
# Checks that every QML file of the app library was compiled ahead of time:
# the library holds qmlcachegen's compilation unit for each file under the
# QML folder (QmlCacheGeneratedCode::<mangled resource path>::unit), so no
# page is parsed and compiled from source at start.
#   check_qml_compiled.sh APP_SOURCE_DIR APP_LIBRARY
set -euo pipefail
source_dir=$1
library=$2
symbols=$(nm -C "$library" 2>&1 | grep -o 'QmlCacheGeneratedCode::[A-Za-z0-9_]*::unit$' || true)
[ -n "$symbols" ] || { echo "FAIL: no compiled QML units in $library (stripped, or QML not compiled)" >&2; exit 1; }
missing=0 count=0
while IFS= read -r -d '' file; do
    relative=${file#"$source_dir"/}
    mangled=$(sed 's/[^A-Za-z0-9]/_/g' <<<"$relative")
    count=$((count + 1))
    if ! grep -q "_TavroVPN_${mangled}::unit\$" <<<"$symbols"; then
        echo "FAIL: $relative is not compiled ahead of time" >&2
        missing=1
    fi
done < <(find "$source_dir/qml" -name '*.qml' -print0)
[ $count -gt 0 ] || { echo "FAIL: no QML files under $source_dir/qml" >&2; exit 1; }
[ $missing -eq 0 ] && echo "all $count QML files compiled ahead of time"
