#!/bin/sh
# R128 measurement speed: our kernel and job method, libebur128 and FFmpeg's ebur128 filter
# with true peak, on the same 10-minute 96 kHz 24-bit stereo file.
#
#   bench/loudness_vs_ebur128.sh [build-dir] [file.wav]
#
# The build directory must hold a built phonarium_engine (ninja -C <dir> phonarium_engine).
# Without a file, a programme-like one (pink noise with a moving level) is made with sox.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
work=${TMPDIR:-/tmp}/phonarium-loudness-bench
mkdir -p "$work"
file=${2:-$work/programme-600s-96k.wav}

if [ ! -f "$file" ]; then
    sox -n -r 96000 -b 24 -c 2 "$file" synth 600 pinknoise synth 600 sine amod 0.05 60 \
        gain -n -12
fi

c++ -std=c++20 -O2 -I"$root" "$root/bench/loudness_vs_ebur128.cpp" "$build/libphonarium_engine.a" \
    $(pkg-config --cflags --libs libebur128 sndfile flac) -lpthread -o "$work/loudness_vs_ebur128"

"$work/loudness_vs_ebur128" "$file" | tee "$work/bench.log"

start=$(date +%s.%N)
ffmpeg -hide_banner -nostats -i "$file" -af ebur128=peak=true -f null - 2>"$work/ffmpeg.log"
end=$(date +%s.%N)
summary=$(sed -n '/Summary:/,$p' "$work/ffmpeg.log" | grep -E 'I:|LRA:|Peak:' | tr -s ' ' | tr '\n' ' ')
ffmpeg_time=$(echo "$end - $start" | bc)
echo "ffmpeg ebur128   : $summary $ffmpeg_time s (wall, decoding included)"
job_time=$(awk '/^phonarium job/ { print $(NF-1) }' "$work/bench.log")
echo "ratio job / ffmpeg = $(echo "scale=2; $job_time / $ffmpeg_time" | bc)"
