#!/usr/bin/env bash
# Renders a fixed table of settings through the plug-in with rindle_host (offline, so every
# render is reproducible) and writes one 32-bit float WAV per setting into OUT_DIR.
# Rendering the table before and after a refactoring and comparing the two folders with
# `cmp` shows that the sound did not change:
#
#   tools/render_table.sh build/tools/host/rindle_host "build/RindleTamsel_artefacts/Release/VST3/Rindle Tamsel.vst3" /tmp/before
#   ... change the code, rebuild ...
#   tools/render_table.sh ... /tmp/after && tools/render_table.sh --compare /tmp/before /tmp/after
set -euo pipefail

if [[ "${1:-}" == "--compare" ]]; then
    before="$2"; after="$3"; failed=0; count=0
    for f in "$before"/*.wav; do
        count=$((count + 1))
        name="$(basename "$f")"
        if ! cmp -s "$f" "$after/$name"; then
            echo "DIFFERS: $name"; failed=1
        fi
    done
    echo "$count renders compared"
    exit $failed
fi

host="$1"; plugin="$2"; out="$3"
mkdir -p "$out"
# The plug-in writes its user default under the application-data folder: a private HOME keeps
# every render independent of the user's own default preset.
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT

render() {
    local name="$1"; shift
    HOME="$home" "$host" process --plugin "$plugin" --offline --signal noise --seed 7 --level -6 \
        --seconds 1 --block 480 --settle-ms 0 --out "$out/$name.wav" "$@" > "$out/$name.log" 2>&1 \
        || { echo "render failed: $name (see $out/$name.log)"; return 1; }
}

# Non-linear stage: each mode and hybrid model, at both rate families and every oversampling.
declare -A modes=(
    [standard]="--set mode=0"
    [hybrid10]="--set mode=1 --set v10Mode=1"
    [hybridMinus]="--set mode=1 --set hybridMode=0"
    [hybridPlus]="--set mode=1 --set hybridMode=0.5"
    [professional]="--set mode=1 --set hybridMode=1"
)
drive="--set driveMic=0.6 --set driveLine=0.6"
for m in standard hybrid10 hybridMinus hybridPlus professional; do
    for rate in 44100 48000; do
        for os in 0 0.5 1; do
            # shellcheck disable=SC2086
            render "mode-$m-$rate-os$os" ${modes[$m]} $drive --set oversample=$os --rate $rate
        done
    done
done
# Line input and the high-impedance mic path.
for m in standard hybridMinus professional; do
    # shellcheck disable=SC2086
    render "line-$m" ${modes[$m]} $drive --set input=1
    # shellcheck disable=SC2086
    render "michi-$m" ${modes[$m]} $drive --set micImpedance=1
done
# A high rate: x4 runs as x2 at 96 kHz.
render "standard-96000-os1" --set mode=0 $drive --set oversample=1 --rate 96000

# Each EQ style with every band active, in M/S and L/R, linked and independent.
bands="--set-text lfGain=6 --set-text lmfGain=-5 --set-text hmfGain=4 --set-text hfGain=-3
       --set-text hpfStep=50 --set-text lpfStep=12000 --set-text lmfQ=1.5"
bandsB="--set-text lfGainB=-4 --set-text lmfGainB=3 --set-text hmfGainB=-6 --set-text hfGainB=5
        --set-text hpfStepB=105 --set-text lpfStepB=8200"
for style in 0 0.3333333 0.6666667 1; do
    for ms in 0 1; do
        # shellcheck disable=SC2086
        render "eq-style$style-ms$ms" --set eqVersion=$style --set msStereoMode=$ms $bands
    done
    # shellcheck disable=SC2086
    render "eq-style$style-unlinked" --set eqVersion=$style --set stereoLink=0 $bands $bandsB
    # shellcheck disable=SC2086
    render "eq-style$style-bells-44100" --set eqVersion=$style --set lfShelfBell=1 --set hfShelfBell=1 \
        --set lmfDiv3=1 --set hmfX3=1 $bands --rate 44100
done
render "eq-digital" --set digitalF=1 --set digitalQ=1 --set digitalG=1 $bands
render "eq-off" --set eqOn=0 $bands

# Clipper modes and clipper drive.
for clip in 0 0.5 1; do
    render "clipper$clip" --set clipper=$clip --set-text clipperDrive=9 $drive
    render "clipper$clip-hybrid" --set clipper=$clip --set-text clipperDrive=6 --set mode=1 $drive
done
# The rest of the chain: trims, unity gain, low-end clean, expansion, polarity, mono.
render "trims-unity" --set-text inputTrim=8 --set-text outputTrim=-4 --set unityGain=1 $drive
render "unity-to-clip" --set-text inputTrim=10 --set unityToClip=1
render "lecf-expansion" --set lecfFreq=0.5 --set analogExpansion=0.7 $drive
render "lecf-hybrid" --set lecfFreq=0.8 --set mode=1 --set hybridMode=0.5 $drive --rate 44100
render "polarity" --set polarity=1 $drive
render "mono" --layout mono $drive $bands
render "mono-hybrid" --layout mono --set mode=1 $drive --rate 44100
render "double-precision" --double $drive $bands --set mode=1 --set hybridMode=1

ls "$out"/*.wav | wc -l
