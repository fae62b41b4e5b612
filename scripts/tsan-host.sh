#!/usr/bin/env bash
# The plug-in and the console host built with ThreadSanitizer and run through sessions a DAW
# produces: editors opened and closed (some in the middle of a drag) while audio runs and the
# host automates parameters, clicks on the bars that switch processing mode, oversampling and
# A/B slot under audio, and state rounds with the editor open, a busy message loop and audio
# running. Any report fails. The unit suite's ThreadSanitizer stage (scripts/run-tests.sh) cannot
# see these: there the framework's VST3 wrapper, its message-thread hand-over and the host's
# threads are missing. Not part of CI (a second sanitised build of the framework and the
# plug-in); run it after changing what the editor or the processor share between threads.
# Needs what scripts/setup.sh installs.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${RINDLE_BUILD_DIR:-$here/build}-tsan-host"
jobs="${RINDLE_JOBS:-$(nproc)}"

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRINDLE_TSAN=ON \
      -DRINDLE_BUILD_HOST=ON -DRINDLE_BUILD_TESTS=OFF -DRINDLE_BUILD_BENCH=OFF -DRINDLE_BUILD_TOOLS=OFF
cmake --build "$build" --target RindleTamsel_VST3 rindle_host -j "$jobs"

host="$build/tools/host/rindle_host_artefacts/RelWithDebInfo/rindle_host"
plugin="$build/RindleTamsel_artefacts/RelWithDebInfo/VST3/Rindle Tamsel.vst3"
work="$(mktemp -d)"
xvfb=""
cleanup()
{
    [ -n "$xvfb" ] && kill "$xvfb" 2> /dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# A private X server; it writes its display number once it is ready.
Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp 3> "$work/display" 2> "$work/xvfb.log" &
xvfb=$!
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
done
[ -s "$work/display" ] || { cat "$work/xvfb.log"; echo "Xvfb did not start"; exit 1; }
export DISPLAY=":$(head -n 1 "$work/display")"

export TSAN_OPTIONS="halt_on_error=0 report_signal_unsafe=0 second_deadlock_stack=1 detect_deadlocks=1 log_path=$work/tsan"
common=(--plugin "$plugin" --json --seconds 0.1 --audio pink
        --automate lfGain --automate hmfFreq --automate inputTrim)
failed=0
run()
{
    local name="$1"
    shift
    mkdir -p "$work/home-$name"
    if HOME="$work/home-$name" "$host" "$@" > "$work/$name.log" 2>&1; then
        echo "$name: passed"
    else
        echo "$name: FAILED (exit $?)"
        grep -v "ignored X error" "$work/$name.log" | tail -n 20
        failed=1
    fi
}

# Editor coordinates are those of the default editor at 100 %.
run closed-mid-drag editor "${common[@]}" --cycles 4 --do "press 445,603; move 445,570"
run drag-and-expand editor "${common[@]}" --cycles 3 --do "drag 445,603 445,570; click 550,742; wait 300"
run bar-switches editor "${common[@]}" --cycles 2 \
    --do "click 803,19; wait 2000; click 1014,19; wait 300; click 500,20; wait 300; click 723,19; wait 300"
run state-rounds state --plugin "$plugin" --rounds 8 --editor --audio --loop busy

if compgen -G "$work/tsan*" > /dev/null; then
    cat "$work"/tsan*
    echo "ThreadSanitizer reported the above"
    failed=1
fi
[ "$failed" -eq 0 ] || exit 1
echo "no ThreadSanitizer report from the host sessions"
