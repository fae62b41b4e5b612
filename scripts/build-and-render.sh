#!/usr/bin/env bash
# Sets up the machine, builds the VST3, installs it in ~/.vst3 and renders a test signal
# through the installed plug-in with our console host.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${RINDLE_BUILD_DIR:-$here/build}"
jobs="${RINDLE_JOBS:-$(nproc)}"

bash "$here/scripts/setup.sh"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" --target RindleTamsel_VST3 -j "$jobs"

bundle="$build/RindleTamsel_artefacts/Release/VST3/Rindle Tamsel.vst3"
mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/Rindle Tamsel.vst3"
cp -R "$bundle" "$HOME/.vst3/"
echo "installed: $HOME/.vst3/Rindle Tamsel.vst3"

# Our console host loads the installed bundle like a DAW would and renders a test signal.
cmake --build "$build" --target rindle_host -j "$jobs"
"$build/tools/host/rindle_host_artefacts/Release/rindle_host" render --out "$build/rindle_render.wav"
