#!/usr/bin/env bash
# Wow correction from the music's pitch and measured hum removal on real music: the Ogg tracks
# of the wesnoth-1.16-music package (or any Ogg/WAV/FLAC files given), decoded by ffmpeg.
#
#   bench/music_wobble_and_hum.sh [BUILD_DIR] [FILE...]
#
# Runs bench/wow_pitch_quality (wobble at 33⅓, 45 and 78 rpm, 0.1 … 0.3 %, flutter at 4 and
# 8 Hz; the pitch mode beside the balance-swing mode) at 44.1 kHz and, for the speed, on one
# file at 96 kHz; then bench/hum_quality (50, 49.7, 60 and 59.8 Hz hum) at 44.1 and 96 kHz.
#
# Environment: BENCH_FILES (number of tracks, default 4), BENCH_SECONDS (excerpt, default 60),
# BENCH_DIR (scratch folder, default a new one in $TMPDIR, removed at the end).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${1:-${PHONARIUM_BUILD_DIR:-$ROOT/build}}
shift || true
command -v ffmpeg >/dev/null || { echo "missing: ffmpeg" >&2; exit 1; }
cmake --build "$BUILD" --target wow_pitch_quality hum_quality >/dev/null

if [ "$#" -gt 0 ]; then
    SOURCES=("$@")
else
    MUSIC=$(find /usr/share/games/wesnoth -type d -name music 2>/dev/null | head -n 1)
    [ -n "$MUSIC" ] || { echo "no music: install wesnoth-1.16-music or give files" >&2; exit 1; }
    mapfile -t SOURCES < <(find "$MUSIC" -name '*.ogg' | sort | head -n "${BENCH_FILES:-4}")
fi
if [ -n "${BENCH_DIR:-}" ]; then
    WORK=$BENCH_DIR
    mkdir -p "$WORK"
else
    WORK=$(mktemp -d "${TMPDIR:-/tmp}/phonarium-bench-XXXXXX")
    trap 'rm -rf "$WORK"' EXIT
fi
SECONDS_EACH=${BENCH_SECONDS:-60}

decode() {  # decode RATE → prints the raw files
    local rate=$1 f out
    for f in "${SOURCES[@]}"; do
        out="$WORK/$(basename "${f%.*}").$rate.f64"
        [ -f "$out" ] || ffmpeg -v error -y -i "$f" -t $((SECONDS_EACH + 10)) -f f64le -ac 2 -ar "$rate" "$out"
        echo "$out"
    done
}

mapfile -t AT44 < <(decode 44100)
mapfile -t AT96 < <(decode 96000)

echo "== Wow from the music's pitch (44.1 kHz) =="
"$BUILD/bench/wow_pitch_quality" 44100 "$SECONDS_EACH" "${AT44[@]}"
echo
echo "== Wow from the music's pitch (96 kHz, one file) =="
"$BUILD/bench/wow_pitch_quality" 96000 "$SECONDS_EACH" "${AT96[0]}"
echo
echo "== Hum removal (44.1 kHz) =="
"$BUILD/bench/hum_quality" 44100 "$SECONDS_EACH" "${AT44[@]}"
echo
echo "== Hum removal (96 kHz, one file) =="
"$BUILD/bench/hum_quality" 96000 "$SECONDS_EACH" "${AT96[0]}"
