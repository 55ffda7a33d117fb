#!/usr/bin/env bash
# The checks besides the normal suite (scripts/test.sh runs the ones named in
# TAVRO_EXTRA after it):
#   sanitize  the whole test suite built with AddressSanitizer + UBSan (g++)
#             in build-asan/ and run under ctest; fails on any test failure
#             and on any sanitizer report, also from child processes whose
#             exit code a test does not look at.
#   fuzz      the libFuzzer targets of fuzz/ built with clang in build-fuzz/,
#             each run for a bounded time from its seed corpus; fails on any
#             crash, time-out, out-of-memory, leak or failed check.
# Usage: scripts/ci-extra.sh [sanitize] [fuzz]      (both when none is given)
# Settings (environment): TAVRO_ASAN_BUILD_DIR, TAVRO_FUZZ_BUILD_DIR,
#   TAVRO_FUZZ_SECONDS (per target, default 60), TAVRO_FUZZ_SEED (libFuzzer's
#   random seed, default 1; try others locally), TAVRO_CTEST_ARGS (extra
#   arguments for ctest, e.g. "-L api").
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
steps=("$@")
[ ${#steps[@]} -gt 0 ] || steps=(sanitize fuzz)

"$root/scripts/install-deps.sh"

# Qt, fontconfig and the other system libraries are not built with the
# sanitizers; only their own leaks are suppressed (see the file).
suppressions=$root/scripts/lsan-suppressions.txt

elapsed() { echo "$(($(date +%s) - $1)) s"; }

sanitize() {
    local build=${TAVRO_ASAN_BUILD_DIR:-$root/build-asan}
    local started
    started=$(date +%s)
    echo "== sanitizer build in $build"
    # The steps run behind ||, where set -e does not apply: a failed build
    # must not go on to test what an earlier build left behind.
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVROVPN_SANITIZE=ON >/dev/null || return
    cmake --build "$build" --parallel "$jobs" || return
    echo "   built in $(elapsed "$started")"

    # Every report also goes to a file of its own (log_path), so that a report
    # from a child process whose failure a test expects is not lost.
    local logs=$build/sanitizer-reports
    rm -rf "$logs"
    mkdir -p "$logs"
    # fast_unwind_on_malloc=0: Qt is built without frame pointers, so only the
    # slow unwinder gives the whole stack of an allocation, which the
    # suppressions and the reader of a report need.
    export ASAN_OPTIONS="detect_leaks=1:fast_unwind_on_malloc=0:log_path=$logs/asan"
    export LSAN_OPTIONS="suppressions=$suppressions:print_suppressions=0"
    export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$logs/ubsan"

    started=$(date +%s)
    local status=0
    # shellcheck disable=SC2086 # TAVRO_CTEST_ARGS is a list of arguments
    (cd "$build" && ctest --output-on-failure --parallel "$jobs" --timeout 1200 ${TAVRO_CTEST_ARGS:-}) || status=$?
    echo "   tests ran in $(elapsed "$started")"

    local reports
    reports=$(find "$logs" -type f -size +0 | sort)
    if [ -n "$reports" ]; then
        echo "Sanitizer reports:"
        for f in $reports; do
            echo "---- $f"
            cat "$f"
        done
        status=1
    fi
    return $status
}

fuzz() {
    local build=${TAVRO_FUZZ_BUILD_DIR:-$root/build-fuzz}
    local seconds=${TAVRO_FUZZ_SECONDS:-60} seed=${TAVRO_FUZZ_SEED:-1}
    local started
    started=$(date +%s)
    echo "== fuzz build in $build"
    CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DTAVROVPN_FUZZ=ON -DTAVROVPN_BUILD_TESTS=OFF -DTAVROVPN_BUILD_DEVSERVER=OFF >/dev/null || return
    cmake --build "$build" --parallel "$jobs" --target fuzz_decode fuzz_hooks fuzz_statement || return
    echo "   built in $(elapsed "$started")"

    export ASAN_OPTIONS="detect_leaks=1"
    export LSAN_OPTIONS="suppressions=$suppressions:print_suppressions=0"
    export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
    started=$(date +%s)
    local targets=(decode hooks statement) pids=() status=0 t
    for t in "${targets[@]}"; do
        # New inputs go to a scratch folder, emptied first like the artifacts
        # so that every run starts from the seed corpus in the repository
        # (only read) with the same random seed: a run that fails again fails
        # the same way.
        local work=$build/fuzz-work/$t artifacts=$build/fuzz-artifacts/$t/
        rm -rf "$work" "$artifacts"
        mkdir -p "$work" "$artifacts"
        "$build/fuzz/fuzz_$t" -seed="$seed" -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 -max_len=8192 \
            -print_final_stats=1 -dict="$root/fuzz/dict/$t.dict" -artifact_prefix="$artifacts" \
            "$work" "$root/fuzz/corpus/$t" \
            >"$build/fuzz-$t.log" 2>&1 &
        pids+=($!)
        # At most one fuzzer per core.
        if [ ${#pids[@]} -ge "$jobs" ]; then
            wait "${pids[0]}" || status=1
            pids=("${pids[@]:1}")
        fi
    done
    for pid in "${pids[@]}"; do
        wait "$pid" || status=1
    done
    echo "   fuzzed in $(elapsed "$started")"

    for t in "${targets[@]}"; do
        local found
        found=$(find "$build/fuzz-artifacts/$t" -type f | sort)
        echo "-- fuzz_$t: $(grep -E '^stat::number_of_executed_units' "$build/fuzz-$t.log" | awk '{print $2}') runs"
        if [ -n "$found" ] || grep -qE 'ERROR: (libFuzzer|AddressSanitizer|LeakSanitizer)|runtime error|check failed' \
            "$build/fuzz-$t.log"; then
            status=1
            tail -n 60 "$build/fuzz-$t.log"
            echo "Inputs kept: $found"
            echo "Reproduce with: $build/fuzz/fuzz_$t <input>; add it to fuzz/corpus/$t/ once fixed."
        fi
    done
    return $status
}

overall=0
for step in "${steps[@]}"; do
    case $step in
    sanitize) sanitize || overall=1 ;;
    fuzz) fuzz || overall=1 ;;
    *)
        echo "unknown step: $step (sanitize, fuzz)" >&2
        exit 2
        ;;
    esac
done
exit $overall
