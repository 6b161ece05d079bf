#!/usr/bin/env bash
# The equalisation treatments against ffmpeg's RIAA filter on the same file, side by side in
# one run, each pinned to one core:
#   1. the treatments alone (bench program eq_speed, 10 minutes of 96 kHz stereo in memory);
#   2. whole conversions of a 10-minute 96 kHz 24-bit stereo WAV with phonarium-cli, Hi-Res
#      off, the restoration chain's other steps off: A1 (RIAA) with the rumble filter,
#      anti-EQ A1, tape A;
#   3. ffmpeg -af aemphasis=type=riaa on the same file, written as 24-bit WAV.
# Figures are multiples of real time (audio duration / wall time; higher is faster).
#
#   bench/eq_speed.sh [BUILD_DIR]        (default: <repo>/build; builds eq_speed there)
# Environment: BENCH_SECONDS (default 600), BENCH_DIR (scratch folder, default a new one in
# $TMPDIR, removed at the end), BENCH_CPU (core to pin to, default 0).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${1:-${PHONARIUM_BUILD_DIR:-$ROOT/build}}
CLI="$BUILD/phonarium-cli"
SECONDS_LONG=${BENCH_SECONDS:-600}
CPU=${BENCH_CPU:-0}
for tool in sox ffmpeg taskset; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
[ -x "$CLI" ] || { echo "build phonarium-cli first (expected $CLI)" >&2; exit 1; }
cmake --build "$BUILD" --target eq_speed >/dev/null

if [ -n "${BENCH_DIR:-}" ]; then
    WORK=$BENCH_DIR
    mkdir -p "$WORK"
else
    WORK=$(mktemp -d "${TMPDIR:-/tmp}/phonarium-eq-bench-XXXXXX")
    trap 'rm -rf "$WORK"' EXIT
fi
export XDG_CONFIG_HOME="$WORK/config" XDG_STATE_HOME="$WORK/state"
PIN=(taskset -c "$CPU")

# wall SECONDS of one command (output discarded unless it fails)
wall() {
    local start end
    start=$(date +%s.%N)
    "$@" >"$WORK/last.out" 2>"$WORK/last.err" || { cat "$WORK/last.out" "$WORK/last.err" >&2; exit 1; }
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}
report() {  # report LABEL SECONDS
    awk -v l="$1" -v s="$2" -v d="$SECONDS_LONG" 'BEGIN { printf "  %-52s %8.1fx real time  (%.2f s)\n", l, d / s, s }'
}

echo "Generating a $SECONDS_LONG-second 96 kHz 24-bit stereo WAV in $WORK ..."
sox -n -r 96000 -b 24 -c 2 "$WORK/in.wav" synth "$SECONDS_LONG" pinknoise synth "$SECONDS_LONG" sine mix 440 \
    tremolo 0.5 40 gain -12

echo
echo "Treatments alone (in memory):"
"${PIN[@]}" "$BUILD/bench/eq_speed" "$(awk -v s="$SECONDS_LONG" 'BEGIN { print s / 60 }')" | sed 1d | sed 's/^/  /'

QUIET=(--set UseGainRanging=NO --set UseCartridgeBalance=NO --set UseDiscEchoRemoval=NO --set PhonographPopClick=1
       --set UseLpDistortionCancel=NO --set UseVorlanOne=NO --set UseRumbleFilter=YES --set HiResType=2)
echo
echo "Whole conversions, file to file:"
for code in PA1 PZ1 TA; do
    rm -rf "$WORK/out" && mkdir -p "$WORK/out"
    secs=$(wall "${PIN[@]}" "$CLI" convert "${QUIET[@]}" -1 "$code" -f wav -d "$WORK/out" "$WORK/in.wav")
    report "phonarium-cli convert -1 $code" "$secs"
done
rm -rf "$WORK/out" && mkdir -p "$WORK/out"
secs=$(wall "${PIN[@]}" ffmpeg -nostdin -hide_banner -loglevel error -threads 1 -i "$WORK/in.wav" \
    -af aemphasis=type=riaa -c:a pcm_s24le "$WORK/out/ffmpeg.wav")
report "ffmpeg -af aemphasis=type=riaa" "$secs"
