#!/usr/bin/env bash
# Speed, memory and scale of phonarium-cli against sox and flac on the same generated files, in
# one run: wall-time ratios and peak memory (/usr/bin/time -v) of the common conversions, then
# time and peak memory per minute of audio for growing lengths through a plain copy and two rows.
#
#   bench/scale_report.sh [BUILD_DIR]          (default: <repo>/build)
#
# Environment:
#   BENCH_MINUTES   length of the files of the ratio table (default 10)
#   BENCH_SIX_MINUTES  length of the six-channel row of the table (default 20)
#   BENCH_LENGTHS   lengths in minutes of the per-minute table (default "1 5 20 60")
#   BENCH_ROWS      rows of the per-minute table (default "plain SV51 PA1": a plain copy, a
#                   six-channel row that streams, the phonograph chain that holds the whole signal)
#   BENCH_HOUR      1: add the 60-minute 96 kHz plain row to the ratio table (default 0)
#   BENCH_LIMIT     a memory limit such as 2G: the longest file of the per-minute table also
#                   goes through the rows of BENCH_LIMIT_ROWS (default "SQ PA1") inside a memory
#                   control group of that size (needs systemd-run, or root with the cgroup v1
#                   memory controller; default 2G, empty to skip)
#   BENCH_BATCH     files of one minute in the batch row (default 20)
#   BENCH_RUNS      runs per command, best wall time kept (default 1)
#   BENCH_DIR       scratch folder (default: a new one in $TMPDIR, removed at the end)
# Run it niced on a shared machine: nice -n 10 bench/scale_report.sh
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${1:-${PHONARIUM_BUILD_DIR:-$ROOT/build}}
CLI="$BUILD/phonarium-cli"
MINUTES=${BENCH_MINUTES:-10}
SIX_MINUTES=${BENCH_SIX_MINUTES:-20}
LENGTHS=${BENCH_LENGTHS:-"1 5 20 60"}
ROWS=${BENCH_ROWS:-"plain SV51 PA1"}
LIMIT_ROWS=${BENCH_LIMIT_ROWS:-"SQ PA1"}
LIMIT=${BENCH_LIMIT-2G}
HOUR=${BENCH_HOUR:-0}
BATCH=${BENCH_BATCH:-20}
RUNS=${BENCH_RUNS:-1}
for tool in sox soxi flac /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
[ -x "$CLI" ] || { echo "build phonarium-cli first (expected $CLI)" >&2; exit 1; }

if [ -n "${BENCH_DIR:-}" ]; then
    WORK=$BENCH_DIR
    mkdir -p "$WORK"
else
    WORK=$(mktemp -d "${TMPDIR:-/tmp}/phonarium-scale-XXXXXX")
    trap 'rm -rf "$WORK"' EXIT
fi
# Default settings whatever the user has stored; the log goes to the scratch folder.
export XDG_CONFIG_HOME="$WORK/config" XDG_STATE_HOME="$WORK/state"
OUT="$WORK/out"

# measure NAME COMMAND...: best wall time of RUNS runs in SECS, largest peak resident KiB in KB.
measure() {
    local name=$1 run secs kb
    shift
    SECS=""
    KB=0
    for ((run = 1; run <= RUNS; run++)); do
        rm -rf "$OUT" && mkdir -p "$OUT"
        /usr/bin/time -v -o "$WORK/$name.time" "$@" >"$WORK/$name.out" 2>"$WORK/$name.err" || {
            echo "$name failed:" >&2
            tail -n 5 "$WORK/$name.out" "$WORK/$name.err" >&2
            exit 1
        }
        secs=$(awk -F': ' '/Elapsed \(wall clock\)/ {
            n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s }' "$WORK/$name.time")
        kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$WORK/$name.time")
        if [ -z "$SECS" ] || awk -v a="$secs" -v b="$SECS" 'BEGIN { exit !(a < b) }'; then SECS=$secs; fi
        if [ "$kb" -gt "$KB" ]; then KB=$kb; fi
    done
}

mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

# Music-like material: pink noise under a slow tremolo with a tone on top.
generate() {  # generate OUT RATE BITS MINUTES
    [ -f "$1" ] && return
    sox -n -r "$2" -b "$3" -c 2 "$1" synth "$(($4 * 60))" pinknoise synth "$(($4 * 60))" sine mix 440 \
        tremolo 0.5 40 gain -6
}

printf "%-46s %9s %9s %7s %11s %11s\n" "Work" "ours (s)" "peer (s)" "ratio" "ours (MiB)" "peer (MiB)"
row() {  # row LABEL OURS_SECS PEER_SECS OURS_KB PEER_KB [NOTE]
    printf "%-46s %9.2f %9.2f %7s %11s %11s %s\n" "$1" "$2" "$3" "$(ratio "$2" "$3")" "$(mib "$4")" "$(mib "$5")" "${6:-}"
}
ours() { measure "$1" "$CLI" convert -d "$OUT" -s -bench "${@:2}"; }

echo "Generating ${MINUTES}-minute inputs in $WORK ..." >&2
generate "$WORK/hi.wav" 96000 24 "$MINUTES"
generate "$WORK/cd.wav" 44100 16 "$MINUTES"
flac -s -5 -f -o "$WORK/hi.flac" "$WORK/hi.wav"

# 1. 96k/24 WAV -> WAV, Hi-Res off.
ours plain96 --set HiResType=2 -1 None -2 None -f wav "$WORK/hi.wav"
o_s=$SECS o_k=$KB
measure sox96 sox "$WORK/hi.wav" "$OUT/sox.wav"
row "96k/24 WAV -> WAV, Hi-Res off ($MINUTES min)" "$o_s" "$SECS" "$o_k" "$KB" "vs sox in out"
measure sox96sync sh -c 'sox "$1" "$2" && sync' sh "$WORK/hi.wav" "$OUT/sox.wav"
row "  the same" "$o_s" "$SECS" "$o_k" "$KB" "vs sox in out && sync"

# 2. 44.1/16 WAV -> WAV.
ours plain44 --set HiResType=2 -1 None -2 None -f wav "$WORK/cd.wav"
o_s=$SECS o_k=$KB
measure sox44 sox "$WORK/cd.wav" "$OUT/sox.wav"
row "44.1/16 WAV -> WAV ($MINUTES min)" "$o_s" "$SECS" "$o_k" "$KB" "vs sox in out"

# 3. 44.1/16 -> FLAC, verified as it is written (the default) against flac -5 -V, and without
#    the encoder's verification against flac -5.
ours flac44 --set HiResType=2 -1 None -2 None -f flac "$WORK/cd.wav"
o_s=$SECS o_k=$KB
measure flac5v flac -s -5 -V -f -o "$OUT/peer.flac" "$WORK/cd.wav"
row "44.1/16 WAV -> FLAC ($MINUTES min)" "$o_s" "$SECS" "$o_k" "$KB" "vs flac -5 -V"
ours flac44quick --set HiResType=2 --set VerifyFLAC=NO -1 None -2 None -f flac "$WORK/cd.wav"
o_s=$SECS o_k=$KB
measure flac5 flac -s -5 -f -o "$OUT/peer.flac" "$WORK/cd.wav"
row "  the same, VerifyFLAC=NO" "$o_s" "$SECS" "$o_k" "$KB" "vs flac -5"
# The conversion flushes its output to the disk before publishing it; flac does not.
measure flac5sync sh -c 'flac -s -5 -f -o "$1" "$2" && sync' sh "$OUT/peer.flac" "$WORK/cd.wav"
row "  the same" "$o_s" "$SECS" "$o_k" "$KB" "vs flac -5 && sync"

# 4. FLAC -> WAV, 96k/24.
ours unflac96 --set HiResType=2 -1 None -2 None -f wav "$WORK/hi.flac"
o_s=$SECS o_k=$KB
measure flacd flac -s -d -f -o "$OUT/peer.wav" "$WORK/hi.flac"
row "FLAC -> WAV, 96k/24 ($MINUTES min)" "$o_s" "$SECS" "$o_k" "$KB" "vs flac -d"
measure flacdsync sh -c 'flac -s -d -f -o "$1" "$2" && sync' sh "$OUT/peer.wav" "$WORK/hi.flac"
row "  the same" "$o_s" "$SECS" "$o_k" "$KB" "vs flac -d && sync"

# 5. 44.1/16 -> 88.2/24, Hi-Res.
ours hires -1 None -2 None -f wav "$WORK/cd.wav"
o_s=$SECS o_k=$KB
measure soxrate sox "$WORK/cd.wav" -b 24 "$OUT/sox.wav" rate -v 88200
row "44.1/16 -> 88.2/24 Hi-Res ($MINUTES min)" "$o_s" "$SECS" "$o_k" "$KB" "vs sox rate -v 88200"
p_s=$SECS p_k=$KB
ours hiresfull --set HiResFilterType=2 -1 None -2 None -f wav "$WORK/cd.wav"
row "  the same, Full band filter" "$SECS" "$p_s" "$KB" "$p_k" "vs sox rate -v 88200"

# 6. Six channels: SQ decoding of 96k/24 against a six-channel sox remix.
generate "$WORK/six.wav" 96000 24 "$SIX_MINUTES"
ours sq --set HiResType=2 -1 SQ -2 None -f wav "$WORK/six.wav"
o_s=$SECS o_k=$KB
measure soxsix sox "$WORK/six.wav" "$OUT/sox.wav" remix 1 2 1,2 1,2 1 2
row "96k/24 through SQ, six channels ($SIX_MINUTES min)" "$o_s" "$SECS" "$o_k" "$KB" "vs sox remix to six"
measure soxsixsync sh -c 'sox "$1" "$2" remix 1 2 1,2 1,2 1 2 && sync' sh "$WORK/six.wav" "$OUT/sox.wav"
row "  the same" "$o_s" "$SECS" "$o_k" "$KB" "vs sox remix to six && sync"
rm -f "$WORK/hi.flac"

# 7. An hour of 96k/24, plain.
if [ "$HOUR" = 1 ]; then
    generate "$WORK/hour.wav" 96000 24 60
    ours hour --set HiResType=2 -1 None -2 None -f wav "$WORK/hour.wav"
    o_s=$SECS o_k=$KB
    measure soxhour sox "$WORK/hour.wav" "$OUT/sox.wav"
    row "96k/24 plain (60 min)" "$o_s" "$SECS" "$o_k" "$KB" "vs sox in out"
    rm -f "$WORK/hour.wav"
fi

# 8. A batch of one-minute files in one call, against a sox loop.
mkdir -p "$WORK/batch"
generate "$WORK/batch/t0.wav" 44100 16 1
for ((i = 1; i < BATCH; i++)); do cp "$WORK/batch/t0.wav" "$WORK/batch/t$i.wav"; done
BATCH_FILES=("$WORK"/batch/t*.wav)
measure soxloop sh -c 'for f in "$@"; do sox "$f" "'"$OUT"'/$(basename "$f")"; done' sh "${BATCH_FILES[@]}"
p_s=$SECS p_k=$KB
for jobs in 1 "$(nproc)"; do
    ours "batch$jobs" -j "$jobs" --set HiResType=2 -1 None -2 None -f wav "${BATCH_FILES[@]}"
    cpu=$(awk -F': ' '/Percent of CPU/ {print $2}' "$WORK/batch$jobs.time")
    row "$BATCH files x 1 min 44.1/16, -j $jobs" "$SECS" "$p_s" "$KB" "$p_k" "vs a sox loop; CPU $cpu"
done
rm -rf "$WORK/batch"

# Time and peak memory per minute of 96k/24 audio through each row of BENCH_ROWS.
echo
printf "%-34s %8s %10s %10s %12s %12s\n" "Length, row" "minutes" "wall (s)" "s / min" "peak (MiB)" "MiB / min"
for minutes in $LENGTHS; do
    generate "$WORK/len$minutes.wav" 96000 24 "$minutes"
    for rowname in $ROWS; do
        code=$rowname
        [ "$rowname" = plain ] && code=None
        ours "len$minutes-$rowname" --set HiResType=2 -1 "$code" -2 None -f wav "$WORK/len$minutes.wav"
        printf "%-34s %8s %10.2f %10.3f %12s %12s %s\n" "96k/24, $rowname" "$minutes" "$SECS" \
            "$(awk -v s="$SECS" -v m="$minutes" 'BEGIN { print s / m }')" "$(mib "$KB")" \
            "$(awk -v k="$KB" -v m="$minutes" 'BEGIN { printf "%.1f", k / 1024 / m }')" \
            "$(cut -f3 "$WORK/len$minutes-$rowname.out" | head -1)"
    done
    LONGEST=$minutes
    [ "$minutes" = "$(echo $LENGTHS | awk '{print $NF}')" ] || rm -f "$WORK/len$minutes.wav"
done

# The longest file through the limited rows (into FLAC) within a memory limit: SQ (six channels)
# streams; PA1 (the phonograph chain, which needs the whole signal) keeps a quarter of the limit
# in memory and the rest of its buffers in scratch files.
if [ -n "$LIMIT" ]; then
    limited=()
    if command -v systemd-run >/dev/null && systemd-run --scope -q -p MemoryMax="$LIMIT" true 2>/dev/null; then
        limited=(systemd-run --scope -q -p MemoryMax="$LIMIT")
    elif [ -w /sys/fs/cgroup/memory ]; then
        group=/sys/fs/cgroup/memory/phonarium-bench-$$
        mkdir -p "$group"
        numfmt --from=iec "$LIMIT" >"$group/memory.limit_in_bytes"
        limited=(sh -c 'echo $$ >"$0/cgroup.procs" && exec "$@"' "$group")
    fi
    if [ ${#limited[@]} -gt 0 ]; then
        for code in $LIMIT_ROWS; do
            measure limited "${limited[@]}" "$CLI" convert -d "$OUT" -s -bench --set HiResType=2 -1 "$code" -2 None \
                -f flac "$WORK/len$LONGEST.wav"
            printf "%-34s %8s %10.2f %10.3f %12s %12s %s\n" "96k/24, $code to FLAC, limit $LIMIT" "$LONGEST" "$SECS" \
                "$(awk -v s="$SECS" -v m="$LONGEST" 'BEGIN { print s / m }')" "$(mib "$KB")" \
                "$(awk -v k="$KB" -v m="$LONGEST" 'BEGIN { printf "%.1f", k / 1024 / m }')" \
                "$(cut -f3 "$WORK/limited.out" | head -1)"
            rm -f "$OUT"/*
        done
        [ -n "${group:-}" ] && rmdir "$group" 2>/dev/null || true
    else
        echo "(no memory control group available: the limited row is skipped)"
    fi
fi
rm -f "$WORK/len$LONGEST.wav"
