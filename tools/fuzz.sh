#!/usr/bin/env bash
# Fuzzes the three source readers in memory (libFuzzer with AddressSanitizer and
# UndefinedBehaviorSanitizer; needs clang), each for a bounded time, starting from the
# committed seed corpus in fuzz/corpus/<reader>. Every file in fuzz/regressions/<reader> (the
# crash inputs found so far) is replayed first. New corpus entries and crash artifacts go to a
# scratch folder that is removed at the end, unless a crash was found: then the folder is kept
# and named, and the script fails. Copy a crash input into fuzz/regressions/<reader>/ once it
# is mended; the tests replay that folder too.
#
# usage: tools/fuzz.sh [seconds per reader]   (default: PHONARIUM_FUZZ_SECONDS or 60)
# Environment: PHONARIUM_FUZZ_BUILD_DIR (default: <repo>/build-fuzz),
#              PHONARIUM_FUZZ_READERS (default: "wav aiff flac"),
#              PHONARIUM_JOBS (parallel build jobs).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
SECONDS_PER_READER=${1:-${PHONARIUM_FUZZ_SECONDS:-60}}
BUILD=${PHONARIUM_FUZZ_BUILD_DIR:-$ROOT/build-fuzz}
READERS=${PHONARIUM_FUZZ_READERS:-wav aiff flac}
JOBS=${PHONARIUM_JOBS:-$(nproc 2>/dev/null || echo 2)}

if ! command -v clang++ >/dev/null 2>&1; then
    echo "fuzz: clang++ not found; the fuzz step needs clang (libFuzzer)" >&2
    exit 1
fi

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
      -DPHONARIUM_BUILD_FUZZERS=ON -DPHONARIUM_BUILD_GUI=OFF -DPHONARIUM_BUILD_TESTS=OFF >/dev/null
targets=()
for reader in $READERS; do targets+=("fuzz_${reader}_reader"); done
cmake --build "$BUILD" -j "$JOBS" --target "${targets[@]}"

SCRATCH=$(mktemp -d "${TMPDIR:-/tmp}/phonarium-fuzz-run.XXXXXX")
failed=0
for reader in $READERS; do
    fuzzer="$BUILD/fuzz/fuzz_${reader}_reader"
    work="$SCRATCH/$reader"
    mkdir -p "$work/corpus" "$work/artifacts"
    # Known crash inputs first: each must now pass.
    shopt -s nullglob
    regressions=("$ROOT/fuzz/regressions/$reader"/*)
    shopt -u nullglob
    if [ ${#regressions[@]} -gt 0 ]; then
        if ! "$fuzzer" -rss_limit_mb=2048 -malloc_limit_mb=2048 "${regressions[@]}" >"$work/regressions.log" 2>&1; then
            echo "fuzz: $reader: a kept crash input fails again (see $work/regressions.log)" >&2
            failed=1
            continue
        fi
    fi
    echo "fuzz: $reader reader for ${SECONDS_PER_READER}s"
    # -close_fd_mask=2 silences libFLAC's per-error lines on the target's standard error;
    # libFuzzer's and the sanitizers' reports still reach the log.
    if ! "$fuzzer" -max_total_time="$SECONDS_PER_READER" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
            -malloc_limit_mb=2048 -print_final_stats=1 -close_fd_mask=2 -artifact_prefix="$work/artifacts/" \
            "$work/corpus" "$ROOT/fuzz/corpus/$reader" >"$work/fuzz.log" 2>&1; then
        echo "fuzz: $reader: crash, leak, timeout or memory limit; inputs in $work/artifacts, log $work/fuzz.log" >&2
        failed=1
        continue
    fi
    grep -E "stat::number_of_executed_units|cov: " "$work/fuzz.log" | tail -n 2 | sed "s/^/fuzz: $reader: /"
done

if [ "$failed" -ne 0 ]; then
    echo "fuzz: kept $SCRATCH for the failing inputs" >&2
    exit 1
fi
rm -rf "$SCRATCH"
