#!/usr/bin/env bash
# Pop-click, hum removal and Vorlan ONE: each step as a multiple of real time on ten minutes of
# 96 kHz stereo at 24-bit levels, and click repair on generated music-like material with a known
# clean reference, ours against ffmpeg's adeclick filter on the same file: signal-to-error ratio
# against the clean reference before and after repair, and the time of each (one run).
#
#   bench/restoration_speed.sh [BUILD_DIR]        (default: <repo>/build)
#
# Environment: BENCH_MINUTES (speed material, default 10), BENCH_CLICK_SECONDS (click material,
# default 60), BENCH_DIR (scratch folder, default a new one in $TMPDIR, removed at the end).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${1:-${PHONARIUM_BUILD_DIR:-$ROOT/build}}
BIN="$BUILD/bench/restoration_speed"
for tool in ffmpeg /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
cmake --build "$BUILD" --target restoration_speed >/dev/null

if [ -n "${BENCH_DIR:-}" ]; then
    WORK=$BENCH_DIR
    mkdir -p "$WORK"
else
    WORK=$(mktemp -d "${TMPDIR:-/tmp}/phonarium-bench-XXXXXX")
    trap 'rm -rf "$WORK"' EXIT
fi

"$BIN" speed "${BENCH_MINUTES:-10}"
echo
"$BIN" clicks "$WORK" "${BENCH_CLICK_SECONDS:-60}"

# timed NAME COMMAND...: wall and cpu (user + system) seconds of one run.
timed() {
    local name=$1
    shift
    /usr/bin/time -f "%e %U %S" -o "$WORK/time" "$@"
    read -r wall user sys <"$WORK/time"
    printf "%s wall %.2f s, cpu %.2f s\n" "$name" "$wall" "$(echo "$user + $sys" | bc -l)"
}
BASE=$(timed "ffmpeg decode/encode only:" ffmpeg -nostdin -v error -y -i "$WORK/clicked.wav" -af anull -f f64le "$WORK/anull.f64")
ADECLICK=$(timed "ffmpeg -af adeclick:" ffmpeg -nostdin -v error -y -i "$WORK/clicked.wav" -af adeclick -f f64le "$WORK/adeclick.f64")
printf '  ffmpeg -af adeclick (defaults):    %6.2f dB   %s\n' "$("$BIN" ser "$WORK/clean.f64" "$WORK/adeclick.f64")" "$ADECLICK"
printf '  (%s)\n' "$BASE"
