#!/usr/bin/env bash
# FLAC encode and decode speed: our writer (CreateDestBufferFLAC: libFLAC level 5, verify on,
# temporary file moved into place) and reader (AnalyseFLAC: stream decoder with MD5 check,
# samples handed on as bytes) against the flac tool at level 5 (with and without its own
# verify), side by side, on the same 10-minute 96 kHz 24-bit stereo file.
#
#   bench/flac_vs_flac_tool.sh [BUILD_DIR] [file.wav]   (default: <repo>/build)
#
# The build directory must hold a built phonarium_engine (ninja -C <dir> phonarium_engine).
# Without a file, a programme-like one is made with sox. Environment: BENCH_SECONDS (default
# 600), BENCH_DIR (scratch folder, default a new one in $TMPDIR, removed at the end).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${1:-${PHONARIUM_BUILD_DIR:-$ROOT/build}}
SECONDS_LONG=${BENCH_SECONDS:-600}
for tool in sox flac c++ pkg-config; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
[ -f "$BUILD/libphonarium_engine.a" ] || { echo "build phonarium_engine first (expected $BUILD/libphonarium_engine.a)" >&2; exit 1; }

if [ -n "${BENCH_DIR:-}" ]; then
    WORK=$BENCH_DIR
    mkdir -p "$WORK"
else
    WORK=$(mktemp -d "${TMPDIR:-/tmp}/phonarium-flac-bench-XXXXXX")
    trap 'rm -rf "$WORK"' EXIT
fi

WAV=${2:-$WORK/programme-${SECONDS_LONG}s-96k24.wav}
if [ ! -f "$WAV" ]; then
    echo "making $SECONDS_LONG s of 96 kHz 24-bit stereo material..."
    sox -V1 -n -r 96000 -b 24 -c 2 "$WAV" synth "$SECONDS_LONG" pinknoise synth "$SECONDS_LONG" sine amod 0.05 60 \
        synth "$SECONDS_LONG" sine mix 997 gain -n -12
fi

# The driver: reads the WAV's samples once (not timed), then times our writer and reader.
cat >"$WORK/flac_bench.cpp" <<'EOF'
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "engine/job/AudioFile.h"

using namespace phonarium;
using Clock = std::chrono::steady_clock;

class QuietHost final : public EngineHost {
public:
    void Log(const std::string& line) override {
        if (line.rfind("<ERROR>", 0) == 0) std::fprintf(stderr, "%s\n", line.c_str());
    }
    std::string StoredSetting(const std::string& key) override { return key == "WarnPreprocess" ? "NO" : "1"; }
};

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const std::string wav = argv[1], flac = argv[2];
    QuietHost host;
    AudioFile src(wav, true, true, &host);
    src.AnalyseWAV(true);
    src.AnalyseWAV(false);
    if (src.error || src.srcSampleBytes != 3) {
        std::fprintf(stderr, "cannot read %s as 24-bit WAV\n", wav.c_str());
        return 1;
    }
    // 4-byte little-endian integers, as the processing stage hands them to the FLAC writer.
    AudioFile job("/bench/in.wav", true, true, &host);
    job.dstFileType = file_type::kFLAC;
    job.dstSampleBits = 24;
    job.dstSampleBytes = 4;
    job.dstChannelsData = src.srcChannels;
    job.dstFrameRate = src.srcFrameRate;
    job.dstFrames = src.srcFrames;
    job.dstEndianessValues = job.dstEndianessData = kLittleEndian;
    const uint64_t n = uint64_t(src.srcFrames) * src.srcChannels;
    job.dstAudioData.resize(n * 4);
    for (uint64_t i = 0; i < n; ++i) {
        const uint8_t* s = &src.srcAudioData[3 * i];
        uint8_t* d = &job.dstAudioData[4 * i];
        d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = (s[2] & 0x80) ? 0xFF : 0;
    }
    std::filesystem::remove(flac);

    const auto t0 = Clock::now();
    job.CreateDestBufferFLAC(flac);
    const auto t1 = Clock::now();
    if (job.error) return 1;

    AudioFile back(flac, true, true, &host);
    const auto t2 = Clock::now();
    back.AnalyseFLAC(true);
    back.AnalyseFLAC(false);
    const auto t3 = Clock::now();
    if (back.error || back.srcAudioData != src.srcAudioData) {
        std::fprintf(stderr, "decoded samples differ\n");
        return 1;
    }
    std::printf("%.3f %.3f\n", std::chrono::duration<double>(t1 - t0).count(),
                std::chrono::duration<double>(t3 - t2).count());
    return 0;
}
EOF
c++ -std=c++20 -O2 -I"$ROOT" "$WORK/flac_bench.cpp" "$BUILD/libphonarium_engine.a" $(pkg-config --cflags --libs flac) \
    -lpthread -o "$WORK/flac_bench"

seconds() {  # seconds COMMAND...: wall time of one run
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}

read -r OUR_ENC OUR_DEC < <("$WORK/flac_bench" "$WAV" "$WORK/ours.flac" 2>/dev/null)
TOOL_ENC=$(seconds flac -5 -s -f -o "$WORK/tool.flac" "$WAV")
TOOL_ENC_V=$(seconds flac -5 -V -s -f -o "$WORK/tool-v.flac" "$WAV")
TOOL_DEC=$(seconds flac -d -s -f -o "$WORK/tool.wav" "$WORK/tool.flac")
flac -t -s "$WORK/ours.flac"

size() { stat -c %s "$1"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
echo
echo "source: $(size "$WAV") bytes, ${SECONDS_LONG} s, 96 kHz 24-bit stereo"
printf '%-40s %10s %14s\n' "" "seconds" "output bytes"
printf '%-40s %10s %14s\n' "ours: encode (level 5, verify)" "$OUR_ENC" "$(size "$WORK/ours.flac")"
printf '%-40s %10s %14s\n' "flac -5 -V (verify)" "$TOOL_ENC_V" "$(size "$WORK/tool-v.flac")"
printf '%-40s %10s %14s\n' "flac -5" "$TOOL_ENC" "$(size "$WORK/tool.flac")"
printf '%-40s %10s\n' "ours: decode (MD5 check, to memory)" "$OUR_DEC"
printf '%-40s %10s\n' "flac -d (MD5 check, to WAV file)" "$TOOL_DEC"
echo
echo "encode ratio ours / flac -5 -V: $(ratio "$OUR_ENC" "$TOOL_ENC_V")"
echo "encode ratio ours / flac -5:    $(ratio "$OUR_ENC" "$TOOL_ENC")"
echo "decode ratio ours / flac -d:    $(ratio "$OUR_DEC" "$TOOL_DEC")"
