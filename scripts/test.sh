#!/usr/bin/env bash
# Installs what is needed, builds everything and runs the checks, in parts:
#   normal    the whole test suite, built into build/ (or $TAVRO_BUILD_DIR)
#   then the steps of scripts/ci-extra.sh named in TAVRO_EXTRA (default:
#   "sanitize fuzz"):
#   sanitize  the same suite built with AddressSanitizer + UBSan
#   fuzz      each libFuzzer target for a bounded time from its seed corpus
# Every part runs even when an earlier one failed; the exit status is 0 only
# when all of them passed. A summary with each part's time comes last.
#
# Usage: scripts/test.sh [--quick]
#   --quick (or TAVRO_QUICK=1): only the normal suite, for a fast local run.
# Other settings: see scripts/ci-extra.sh (build folders, fuzz seconds).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

quick=${TAVRO_QUICK:-0}
for arg in "$@"; do
    case $arg in
    --quick) quick=1 ;;
    *)
        echo "usage: $0 [--quick]" >&2
        exit 2
        ;;
    esac
done

summary=()
overall=0
part() {
    local name=$1 started status=0
    shift
    started=$(date +%s)
    echo "==== $name"
    "$@" || status=$?
    local result=passed
    [ "$status" -eq 0 ] || {
        result="FAILED ($status)"
        overall=1
    }
    summary+=("$(printf '%-9s %-12s %5d s' "$name" "$result" $(($(date +%s) - started)))")
}

# shellcheck disable=SC2317 # called through part()
normal() {
    # part() calls this behind ||, where set -e does not apply: chain by hand.
    local build=${TAVRO_BUILD_DIR:-$root/build}
    "$root/scripts/build.sh" &&
        (cd "$build" && ctest --output-on-failure --parallel "$(nproc)" --timeout 600)
}

started=$(date +%s)
part deps "$root/scripts/install-deps.sh"
part normal normal
if [ "$quick" != 1 ]; then
    for step in ${TAVRO_EXTRA-sanitize fuzz}; do
        part "$step" "$root/scripts/ci-extra.sh" "$step"
    done
fi

echo "==== summary (load: $(cut -d' ' -f1-3 /proc/loadavg))"
printf '%s\n' "${summary[@]}"
echo "total $(($(date +%s) - started)) s"
exit $overall
