#!/usr/bin/env bash
# Real-time factor of every catalogue row as Enhancement 1, on one core: a music-like 96 kHz
# 24-bit stereo file of BENCH_MINUTES minutes (default 1) through `convert -j 1`, whole jobs
# (reading, the row, metrics, clip management, writing), best of BENCH_RUNS runs (default 1).
# A factor of 100 means a minute of audio in 0.6 s.
#
#   bench/catalogue_speed.sh [BUILD_DIR]      (default: <repo>/build)
#
# Hi-Res is off so every row runs at 96 kHz; the phonograph rows run their whole restoration
# chain with its default steps, the CD-4 rows demodulate a carrier. Run it niced on a shared
# machine.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${1:-${PHONARIUM_BUILD_DIR:-$ROOT/build}}
CLI="$BUILD/phonarium-cli"
MINUTES=${BENCH_MINUTES:-1}
RUNS=${BENCH_RUNS:-1}
for tool in sox /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
[ -x "$CLI" ] || { echo "build phonarium-cli first (expected $CLI)" >&2; exit 1; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/phonarium-catalogue-XXXXXX")
trap 'rm -rf "$WORK"' EXIT
export XDG_CONFIG_HOME="$WORK/config" XDG_STATE_HOME="$WORK/state"
SRC="$WORK/music.wav"
# Pink noise under a slow tremolo with a tone on top, a few clicks' worth of peaks included.
sox -n -r 96000 -b 24 -c 2 "$SRC" synth "$((MINUTES * 60))" pinknoise synth "$((MINUTES * 60))" sine mix 440 \
    tremolo 0.5 40 gain -6
# The CD-4 rows demodulate only a record with a carrier: the same music with a 30 kHz tone on
# both walls, well above the -30 dBFS the decoder looks for.
CD4_SRC="$WORK/carrier.wav"
sox -n -r 96000 -b 24 -c 2 "$CD4_SRC" synth "$((MINUTES * 60))" pinknoise synth "$((MINUTES * 60))" sine mix 30000 \
    tremolo 0.5 40 gain -8
SECONDS_OF_AUDIO=$((MINUTES * 60))

printf "%-6s %-44s %9s %10s %s\n" "Code" "Row" "wall (s)" "x real" "result"
slow=0
while IFS=$'\t' read -r code _ name; do
    src=$SRC
    case $code in CD4*) src=$CD4_SRC ;; esac
    best=""
    for ((run = 1; run <= RUNS; run++)); do
        rm -rf "$WORK/out" && mkdir -p "$WORK/out"
        /usr/bin/time -f %e -o "$WORK/time" "$CLI" convert -j 1 -d "$WORK/out" -s -x --set HiResType=2 -1 "$code" \
            -2 None -f wav "$src" >"$WORK/result" 2>"$WORK/err" || true
        secs=$(tail -1 "$WORK/time")
        if [ -z "$best" ] || awk -v a="$secs" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$secs; fi
    done
    result=$(cut -f3 "$WORK/result" | head -1)
    factor=$(awk -v s="$best" -v a="$SECONDS_OF_AUDIO" 'BEGIN { printf "%.0f", (s > 0 ? a / s : 0) }')
    mark=""
    if [ "$factor" -lt 100 ]; then mark=" (below 100x)"; slow=$((slow + 1)); fi
    printf "%-6s %-44s %9.2f %10s %s%s\n" "$code" "$name" "$best" "$factor" "${result:-$(tail -1 "$WORK/err")}" "$mark"
done < <("$CLI" catalogue)
echo "rows below 100x real time: $slow"
