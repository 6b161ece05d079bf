#!/usr/bin/env bash
# Click repair on real music, ours against ffmpeg's adeclick on the same files, in one table.
#
#   bench/declick_vs_adeclick.sh [BUILD_DIR]        (default: <repo>/build)
#
# Each track (wesnoth-1.16-music, decoded with ffmpeg) is cut to BENCH_SECONDS and decoded at
# 44.1 and 96 kHz; clicks of realistic shapes and sizes are added at 20 and at 200 a minute, and
# separately dense crackle (BENCH_CRACKLE a minute). Every contender reads and writes the same
# raw doubles. Columns: signal-to-error ratio against the clean music (dB), the share of clicks
# whose error in the click and 2 ms either side is cut by 20 dB or more, the median cut, and the
# CPU time (user + system) of the whole run of each program.
#
# Environment: BENCH_TRACKS (names under the music folder, default the_dangerous_symphony and
# elvish-theme), BENCH_SECONDS (default 60), BENCH_CRACKLE (default 3000), BENCH_RATES (default
# "44100 96000"), BENCH_DIR (scratch folder, default a new one in $TMPDIR, removed at the end).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${1:-${PHONARIUM_BUILD_DIR:-$ROOT/build}}
BIN="$BUILD/bench/declick_score"
for tool in ffmpeg /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done
MUSIC=""
for d in /usr/share/games/wesnoth/1.16/data/core/music /usr/share/games/wesnoth/*/data/core/music; do
    [ -d "$d" ] && { MUSIC=$d; break; }
done
[ -n "$MUSIC" ] || { echo "missing: wesnoth-1.16-music (apt-get install wesnoth-1.16-music)" >&2; exit 1; }
cmake --build "$BUILD" --target declick_score >/dev/null

if [ -n "${BENCH_DIR:-}" ]; then
    WORK=$BENCH_DIR
    mkdir -p "$WORK"
else
    WORK=$(mktemp -d "${TMPDIR:-/tmp}/phonarium-declick-XXXXXX")
    trap 'rm -rf "$WORK"' EXIT
fi

TRACKS=${BENCH_TRACKS:-"the_dangerous_symphony elvish-theme"}
SECONDS_LONG=${BENCH_SECONDS:-60}
CRACKLE=${BENCH_CRACKLE:-3000}
RATES=${BENCH_RATES:-"44100 96000"}
# adeclick's defaults first, then the other settings tried; the best of all is reported too.
ADECLICK_SETTINGS=("adeclick" "adeclick=t=1.5" "adeclick=t=3" "adeclick=w=20:o=75:a=2:t=2")

# cpu FILE COMMAND...: runs COMMAND and leaves its user + system seconds in FILE.
cpu() {
    local out=$1
    shift
    /usr/bin/time -f "%U %S" -o "$WORK/time" "$@"
    awk '{printf "%.2f", $1 + $2}' "$WORK/time" >"$out"
}

row() {  # row NAME SCORE CPU
    read -r ser share median <<<"$2"
    printf '  %-34s %7.2f dB %6.1f %% %7.1f dB %8s s\n' "$1" "$ser" "$share" "$median" "$3"
}

for track in $TRACKS; do
    src="$MUSIC/$track.ogg"
    [ -f "$src" ] || { echo "missing: $src" >&2; continue; }
    for rate in $RATES; do
        clean="$WORK/$track-$rate.f64"
        ffmpeg -nostdin -v error -y -i "$src" -t "$SECONDS_LONG" -ar "$rate" -ac 2 -f f64le "$clean"
        for kind in 20 200 crackle; do
            if [ "$kind" = crackle ]; then
                "$BIN" add "$clean" "$rate" "$CRACKLE" 7 crackle "$WORK/in.f64" "$WORK/list.txt"
                title="dense crackle, $(wc -l <"$WORK/list.txt") in ${SECONDS_LONG} s"
                ours=(4 5)
            else
                "$BIN" add "$clean" "$rate" "$kind" 1 clicks "$WORK/in.f64" "$WORK/list.txt"
                title="$kind clicks a minute, $(wc -l <"$WORK/list.txt") in ${SECONDS_LONG} s"
                ours=(4)
            fi
            echo "$track at $rate Hz, $title"
            printf '  %-34s %10s %8s %10s %10s\n' "" "SER" "≥20 dB" "median" "cpu"
            row "unrepaired" "$("$BIN" score "$clean" "$WORK/in.f64" "$WORK/list.txt" "$rate" "$WORK/in.f64")" "-"
            for mode in 2 "${ours[@]}"; do
                cpu "$WORK/cpu" "$BIN" repair "$WORK/in.f64" "$rate" "$mode" "$WORK/out.f64"
                case $mode in
                    2) name="phonarium mode 2 (pop-click)" ;;
                    4) name="phonarium mode 4 (repair)" ;;
                    5) name="phonarium mode 5 (crackle repair)" ;;
                esac
                row "$name" "$("$BIN" score "$clean" "$WORK/in.f64" "$WORK/list.txt" "$rate" "$WORK/out.f64")" "$(cat "$WORK/cpu")"
            done
            best=""
            bestSer=-1000
            for setting in "${ADECLICK_SETTINGS[@]}"; do
                cpu "$WORK/cpu" ffmpeg -nostdin -v error -y -f f64le -ar "$rate" -ac 2 -i "$WORK/in.f64" -af "$setting" \
                    -f f64le "$WORK/out.f64"
                score=$("$BIN" score "$clean" "$WORK/in.f64" "$WORK/list.txt" "$rate" "$WORK/out.f64")
                if [ "$setting" = adeclick ]; then
                    row "ffmpeg adeclick (defaults)" "$score" "$(cat "$WORK/cpu")"
                fi
                ser=${score%% *}
                if awk -v a="$ser" -v b="$bestSer" 'BEGIN { exit !(a > b) }'; then
                    bestSer=$ser
                    best="$setting|$score|$(cat "$WORK/cpu")"
                fi
            done
            IFS='|' read -r setting score time <<<"$best"
            row "ffmpeg $setting (best)" "$score" "$time"
            echo
        done
        # Clean music through the repair modes: samples changed and the SER of the change.
        for mode in 4 5; do
            "$BIN" repair "$clean" "$rate" "$mode" "$WORK/out.f64"
            read -r changed ser <<<"$("$BIN" changed "$clean" "$WORK/out.f64")"
            printf '  clean %s at %s Hz through mode %s: %s samples changed (SER %s dB)\n' "$track" "$rate" "$mode" \
                "$changed" "$ser"
        done
        echo
    done
done
