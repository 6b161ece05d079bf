#!/usr/bin/env bash
# Times phonarium-cli convert against sox doing the same work on generated files, side by
# side, and prints wall-time ratios and peak memory (/usr/bin/time -v).
#
#   bench/convert_vs_sox.sh [BUILD_DIR]        (default: <repo>/build)
#
# Cases:
#   a) 10-minute 96 kHz 24-bit stereo WAV, Hi-Res off, no enhancement   vs  sox in.wav out.wav
#   b) 10-minute 44.1 kHz 16-bit stereo WAV, Hi-Res up-conversion        vs  sox in.wav -b 24 out.wav rate -v 88200
# Environment: BENCH_SECONDS (default 600), BENCH_RUNS (runs per command, best time kept;
# default 1), BENCH_DIR (scratch folder, default a new one in $TMPDIR, removed at the end).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${1:-${PHONARIUM_BUILD_DIR:-$ROOT/build}}
CLI="$BUILD/phonarium-cli"
SECONDS_LONG=${BENCH_SECONDS:-600}
for tool in sox /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
[ -x "$CLI" ] || { echo "build phonarium-cli first (expected $CLI)" >&2; exit 1; }

if [ -n "${BENCH_DIR:-}" ]; then
    WORK=$BENCH_DIR
    mkdir -p "$WORK"
else
    WORK=$(mktemp -d "${TMPDIR:-/tmp}/phonarium-bench-XXXXXX")
    trap 'rm -rf "$WORK"' EXIT
fi
# Default settings for every run, whatever the user has stored; the log goes to the scratch folder.
export XDG_CONFIG_HOME="$WORK/config" XDG_STATE_HOME="$WORK/state"

RUNS=${BENCH_RUNS:-1}

# measure NAME COMMAND...: runs the command RUNS times under /usr/bin/time -v (removing the
# output folder's files between runs); sets SECS (best wall time) and PEAK_KB (largest peak).
measure() {
    local name=$1 run secs kb
    shift
    SECS=""
    PEAK_KB=0
    for ((run = 1; run <= RUNS; run++)); do
        rm -f "$WORK/out/"*
        /usr/bin/time -v -o "$WORK/$name.time" "$@" >"$WORK/$name.out" 2>"$WORK/$name.err" || {
            echo "$name failed:" >&2
            cat "$WORK/$name.out" "$WORK/$name.err" >&2
            exit 1
        }
        secs=$(awk -F': ' '/Elapsed \(wall clock\)/ {
            n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s }' "$WORK/$name.time")
        kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$WORK/$name.time")
        if [ -z "$SECS" ] || awk -v a="$secs" -v b="$SECS" 'BEGIN { exit !(a < b) }'; then SECS=$secs; fi
        if [ "$kb" -gt "$PEAK_KB" ]; then PEAK_KB=$kb; fi
    done
}

mib() { awk -v b="$1" 'BEGIN { printf "%.0f", b / 1048576 }'; }

# Music-like test material: pink noise shaped by a slow tremolo, with a tone on top.
generate() {  # generate OUT RATE BITS
    sox -n -r "$2" -b "$3" -c 2 "$1" synth "$SECONDS_LONG" pinknoise synth "$SECONDS_LONG" sine mix 440 \
        tremolo 0.5 40 gain -6
}

run_case() {  # run_case LABEL INPUT RATE_OUT CHANNELS PHONARIUM_ARGS... -- SOX_ARGS...
    local label=$1 input=$2
    shift 2
    local phon=() sox_args=()
    while [ "$1" != "--" ]; do phon+=("$1"); shift; done
    shift
    sox_args=("$@")
    rm -rf "$WORK/out" && mkdir -p "$WORK/out"

    measure "$label-sox" sox "${sox_args[@]}"
    local sox_secs=$SECS sox_kb=$PEAK_KB
    measure "$label-phonarium" "$CLI" convert "${phon[@]}" -d "$WORK/out" "$input"
    local ph_secs=$SECS ph_kb=$PEAK_KB
    local written
    written=$(cut -f2 "$WORK/$label-phonarium.out")
    local in_bytes out_bytes frames_in
    in_bytes=$(stat -c %s "$input")
    out_bytes=$(stat -c %s "$written")
    frames_in=$(soxi -s "$input")
    # The design allows three double buffers of the largest signal plus the file bytes.
    local frames_out
    frames_out=$(soxi -s "$written")
    local budget=$(( 3 * frames_out * 2 * 8 + in_bytes + out_bytes ))
    printf "\n(%s) %s\n" "$label" "$(soxi -r "$input") Hz $(soxi -b "$input")-bit -> $(soxi -r "$written") Hz $(soxi -b "$written")-bit, $frames_in frames"
    printf "  %-12s %9s %11s\n" "" "wall (s)" "peak (MiB)"
    printf "  %-12s %9.2f %11s\n" "sox" "$sox_secs" "$(mib $((sox_kb * 1024)))"
    printf "  %-12s %9.2f %11s\n" "phonarium" "$ph_secs" "$(mib $((ph_kb * 1024)))"
    awk -v p="$ph_secs" -v s="$sox_secs" 'BEGIN { printf "  time ratio phonarium/sox: %.2f\n", (s > 0 ? p / s : 0) }'
    printf "  memory: phonarium %s MiB, budget (3 double buffers + file bytes) %s MiB -> %s\n" \
        "$(mib $((ph_kb * 1024)))" "$(mib "$budget")" "$([ $((ph_kb * 1024)) -le "$budget" ] && echo within || echo OVER)"
    rm -rf "$WORK/out"
}

echo "Generating $SECONDS_LONG-second inputs in $WORK ..."
generate "$WORK/a_96k24.wav" 96000 24
generate "$WORK/b_44k16.wav" 44100 16

run_case a "$WORK/a_96k24.wav" \
    --set HiResType=2 -1 None -2 None -f wav -s -bench -- \
    "$WORK/a_96k24.wav" "$WORK/out/a_sox.wav"
run_case b "$WORK/b_44k16.wav" \
    -1 None -2 None -f wav -s -bench -- \
    "$WORK/b_44k16.wav" -b 24 "$WORK/out/b_sox.wav" rate -v 88200
