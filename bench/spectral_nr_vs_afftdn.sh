#!/usr/bin/env bash
# Spectral noise reduction (row SNR) against ffmpeg's afftdn on real music: three orchestral
# excerpts of the wesnoth-1.16-music package (40 s each, after 2 s of silence standing for a
# lead-in groove), at 44.1 and 96 kHz, with white and pink hiss at -50 and -60 dBFS and a
# vinyl-like surface noise (pink, low-passed, partly common to both channels) at -50 dBFS.
# For every condition, the mean over the three excerpts of:
#   SER        signal-to-error ratio of the result against the clean music (dB)
#   quiet      how far the noise is lowered in the quiet passages (the lead-in) (dB)
#   flat       spectral flatness (dB) of the residual (result - clean) in those blocks, against
#              that of the input noise: a residual with tonal remnants is less flat
# ours at its default reduction (12 dB) and at 20 dB, afftdn at its best of a sweep of settings
# (nr 12, 20, 30 with nf at the noise's level, with and without tracking the noise; the best by
# mean SER), and the
# ideal mask that knows the clean signal and the noise (the ceiling of any reducer that scales
# short-time spectra). Then clean music through ours at the default reduction, and the speed of a
# whole conversion at 96 kHz (one job, one core) as a multiple of real time.
#
#   bench/spectral_nr_vs_afftdn.sh [BUILD_DIR]     (default: <repo>/build)
#
# Environment: BENCH_RATES ("44100 96000"), BENCH_NOISES ("white -50,pink -60,..."), BENCH_QUICK=1
# (one excerpt, 44.1 kHz, white hiss at -50 dBFS only), BENCH_DIR (scratch folder, default a new
# one in $TMPDIR, removed at the end).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${1:-${PHONARIUM_BUILD_DIR:-$ROOT/build}}
MUSIC=/usr/share/games/wesnoth/1.16/data/core/music
for tool in ffmpeg sox /usr/bin/time bc; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
[ -d "$MUSIC" ] || { echo "missing: $MUSIC (apt-get install wesnoth-1.16-music)" >&2; exit 1; }
cmake --build "$BUILD" --target spectral_nr_score phonarium-cli >/dev/null
SCORE="$BUILD/bench/spectral_nr_score"
CLI="$BUILD/phonarium-cli"

if [ -n "${BENCH_DIR:-}" ]; then
    WORK=$BENCH_DIR
    mkdir -p "$WORK"
else
    WORK=$(mktemp -d "${TMPDIR:-/tmp}/phonarium-bench-XXXXXX")
    trap 'rm -rf "$WORK"' EXIT
fi
# A settings store of its own, so the user's is neither read nor changed.
export XDG_CONFIG_HOME="$WORK/config"

TRACKS=(the_king_is_dead.ogg legends_of_the_north.ogg revelation.ogg)
RATES=(44100 96000)
NOISES=("white -50" "white -60" "pink -50" "pink -60" "vinyl -50")
[ -n "${BENCH_RATES:-}" ] && read -r -a RATES <<<"$BENCH_RATES"
[ -n "${BENCH_NOISES:-}" ] && IFS=, read -r -a NOISES <<<"$BENCH_NOISES"
if [ "${BENCH_QUICK:-0}" = 1 ]; then
    TRACKS=(the_king_is_dead.ogg)
    RATES=(44100)
    NOISES=("white -50")
fi

# ours NAME IN.wav OUT.wav REDUCTION: the SNR row alone, at the file's own rate, 24-bit WAV.
ours() {
    rm -rf "$WORK/ours" && mkdir -p "$WORK/ours"
    "$CLI" convert -1 SNR -2 NO -f wav -s -snr -d "$WORK/ours" --set HiResType=2 --set DitherType=2 \
        --set "SpectralReduction=$3" "$1" >/dev/null
    mv "$WORK/ours/$(basename "${1%.wav}")-snr.wav" "$2"
}
# mean over the score lines on stdin: ser_out quiet_down flat_out (and flat_in).
mean() { awk '{s+=$6; q+=$8; fi+=$10; fo+=$12; n++} END {printf "%6.2f %6.2f %6.2f %6.2f", s/n, q/n, fo/n, fi/n}'; }

printf '%-13s %6s | %-22s | %-22s | %-32s | %-13s\n' "" "input" "ours 12 dB (default)" "ours 20 dB" "afftdn best" "ideal mask"
printf '%-13s %6s | %6s %6s %8s | %6s %6s %8s | %6s %6s %8s %-10s | %6s %6s\n' condition SER SER quiet flat SER \
    quiet flat SER quiet flat setting SER quiet
for rate in "${RATES[@]}"; do
    for t in "${TRACKS[@]}"; do
        # 2 s of silence, then 40 s from 10 s into the track.
        ffmpeg -nostdin -v error -y -ss 10 -t 40 -i "$MUSIC/$t" -ar "$rate" -ac 2 -c:a pcm_s24le "$WORK/excerpt.wav"
        sox "$WORK/excerpt.wav" "$WORK/clean-$rate-${t%.ogg}.wav" pad 2 0
    done
    for noise in "${NOISES[@]}"; do
        read -r kind level <<<"$noise"
        : >"$WORK/in" && : >"$WORK/o12" && : >"$WORK/o20" && : >"$WORK/ideal"
        SETTINGS=(nr=12 nr=20 nr=30 nr=12:tn=1 nr=20:tn=1 nr=30:tn=1)
        for s in "${SETTINGS[@]}"; do : >"$WORK/aff$s"; done
        seed=1
        for t in "${TRACKS[@]}"; do
            clean="$WORK/clean-$rate-${t%.ogg}.wav"
            noisy="$WORK/noisy.wav"
            "$SCORE" mix "$clean" "$noisy" "$kind" "$level" $((seed++))
            "$SCORE" score "$clean" "$noisy" "$noisy" | awk '{print $4}' >>"$WORK/in"
            for r in 12 20; do
                ours "$noisy" "$WORK/ours.wav" "$r"
                "$SCORE" score "$clean" "$noisy" "$WORK/ours.wav" >>"$WORK/o$r"
            done
            for s in "${SETTINGS[@]}"; do
                ffmpeg -nostdin -v error -y -i "$noisy" -af "afftdn=$s:nf=$level" -c:a pcm_s24le "$WORK/aff.wav"
                "$SCORE" score "$clean" "$noisy" "$WORK/aff.wav" >>"$WORK/aff$s"
            done
            "$SCORE" ideal "$clean" "$noisy" "$WORK/ideal.wav"
            "$SCORE" score "$clean" "$noisy" "$WORK/ideal.wav" >>"$WORK/ideal"
        done
        best=nr=12
        for s in "${SETTINGS[@]}"; do
            if awk -v a="$(mean <"$WORK/aff$s" | awk '{print $1}')" -v b="$(mean <"$WORK/aff$best" | awk '{print $1}')" \
                'BEGIN {exit !(a > b)}'; then best=$s; fi
        done
        read -r o12s o12q o12f inf <<<"$(mean <"$WORK/o12")"
        read -r o20s o20q o20f _ <<<"$(mean <"$WORK/o20")"
        read -r afs afq aff _ <<<"$(mean <"$WORK/aff$best")"
        read -r ids idq _ _ <<<"$(mean <"$WORK/ideal")"
        printf '%-13s %6.2f | %6s %6s %8s | %6s %6s %8s | %6s %6s %8s %-10s | %6s %6s\n' \
            "$((rate / 1000))k $kind $level" "$(awk '{s+=$1; n++} END {print s/n}' "$WORK/in")" \
            "$o12s" "$o12q" "$o12f/$inf" "$o20s" "$o20q" "$o20f/$inf" "$afs" "$afq" "$aff/$inf" "$best" "$ids" "$idq"
    done
done
echo "(flat: residual/input noise, dB; a residual at least as flat as the input noise holds no tonal remnants)"

# Clean music through the default reduction.
: >"$WORK/clean"
for t in "${TRACKS[@]}"; do
    clean="$WORK/clean-${RATES[0]}-${t%.ogg}.wav"
    ours "$clean" "$WORK/ours.wav" 12
    "$SCORE" score "$clean" "$clean" "$WORK/ours.wav" >>"$WORK/clean"
done
printf 'clean music through ours at 12 dB: SER %s dB\n' "$(mean <"$WORK/clean" | awk '{print $1}')"

# Speed: one 96 kHz excerpt with white hiss, the whole conversion (read, learn, reduce, measure,
# write) on one core.
ffmpeg -nostdin -v error -y -ss 10 -t 40 -i "$MUSIC/${TRACKS[0]}" -ar 96000 -ac 2 -c:a pcm_s24le "$WORK/excerpt.wav"
"$SCORE" mix "$WORK/excerpt.wav" "$WORK/noisy96.wav" white -50 7
rm -rf "$WORK/ours" && mkdir -p "$WORK/ours"
/usr/bin/time -f "%e %U %S" -o "$WORK/time" taskset -c 0 "$CLI" convert -1 SNR -2 NO -f wav -s -snr -d "$WORK/ours" \
    --set HiResType=2 "$WORK/noisy96.wav" >/dev/null
read -r wall user sys <"$WORK/time"
printf 'speed at 96 kHz, 40 s, whole conversion on one core: %.1f x real time (cpu %.2f s, wall %.2f s)\n' \
    "$(echo "40 / ($user + $sys)" | bc -l)" "$(echo "$user + $sys" | bc -l)" "$wall"
