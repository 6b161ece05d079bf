#!/usr/bin/env bash
# Converts one set of generated sources through every catalogue row, output format and a few
# level settings with two builds of phonarium-cli, and compares what each wrote: the decoded
# samples (sox), the file size, the row text and the metrics reports. Used to show that a change
# of the engine's structure leaves every output the same.
#   tools/compare_outputs.sh OLD_CLI NEW_CLI [WORK_DIR]
# Needs sox and flac. Prints one line per difference and a summary; exit 1 when any differ.
set -uo pipefail
OLD=$1 NEW=$2
WORK=${3:-$(mktemp -d)}
mkdir -p "$WORK/src"
cd "$WORK"

# Sources: music-like stereo at the rates and depths the rate plan treats differently.
make_source() {  # name rate bits seconds [sox output options]
    local name=$1 rate=$2 bits=$3 secs=$4
    sox -n -r "$rate" -b "$bits" -c 2 "src/$name" synth "$secs" sine 220 sine 330 \
        remix 1v0.5,2v0.2 2v0.5,1v0.1 gain -3 fade 0.01 "$secs" 0.05 2>/dev/null
}
[ -f src/a44.wav ] || {
    make_source a44.wav 44100 16 2
    make_source b48.wav 48000 24 2
    make_source c96.wav 96000 24 2
    make_source d192.wav 192000 16 1
    make_source e44.aif 44100 24 2
    make_source f48.flac 48000 16 2
    sox -n -r 44100 -b 16 -c 2 src/loud.wav synth 2 sine 60 sine 61 gain -0.1 2>/dev/null
}
# A CD-4 record: music-like noise with a 30 kHz carrier on both walls, so that the CD-4 rows
# demodulate rather than find no carrier.
[ -f src/g96carrier.wav ] || sox -n -r 96000 -b 24 -c 2 src/g96carrier.wav synth 2 pinknoise synth 2 sine mix 30000 \
    tremolo 0.5 40 gain -8 2>/dev/null

codes=$("$OLD" catalogue | cut -f1)
formats="unchanged wav aiff aifc flac"
settings_sets=(
    "--set DitherType=2"
    "--set DitherType=2 --set HiResType=2"
    "--set DitherType=2 --set ClipManagement=2 --set AdjustDstR128=YES --set CalculateDstR128=YES"
)
differ=0 compared=0
run() {  # cli outdir args...
    local cli=$1 out=$2
    shift 2
    rm -rf "$out"
    mkdir -p "$out/cfg"
    XDG_CONFIG_HOME="$out/cfg" "$cli" convert --report -d "$out" "$@" 2>/dev/null | sed "s#$out#OUT#g; s#$WORK##g" | grep -v "^Date = "
}
digest() {  # file -> "size sample-md5"
    local f=$1
    [ -f "$f" ] || { echo missing; return; }
    echo "$(stat -c %s "$f") $(sox "$f" -t raw - 2>/dev/null | md5sum | cut -c1-32)"
}
# Every row, format and setting set on one source; every row on the others.
for src in src/*; do
    if [ "$src" = src/a44.wav ]; then fmts=$formats sets=("${settings_sets[@]}"); else fmts=wav sets=("${settings_sets[0]}"); fi
    for code in $codes; do
        for fmt in $fmts; do
            for s in "${sets[@]}"; do
                # shellcheck disable=SC2086
                a=$(run "$OLD" old -1 "$code" -f "$fmt" $s "$src")
                # shellcheck disable=SC2086
                b=$(run "$NEW" new -1 "$code" -f "$fmt" $s "$src")
                compared=$((compared + 1))
                if [ "$a" != "$b" ]; then
                    echo "DIFF text: $src $code $fmt $s"
                    diff <(echo "$a") <(echo "$b") | head -5
                    differ=$((differ + 1))
                    continue
                fi
                for f in old/*.*; do
                    [ -e "$f" ] || continue
                    g=new/${f#old/}
                    if [ "$(digest "$f")" != "$(digest "$g")" ]; then
                        echo "DIFF samples: $src $code $fmt $s ($f)"
                        differ=$((differ + 1))
                    fi
                done
            done
        done
    done
done
echo "compared $compared conversions; $differ differ"
[ "$differ" -eq 0 ]
