#!/usr/bin/env bash
# Installs every Debian package that the build, the tests, the benchmarks and the tools need.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
PKGS=(
  build-essential cmake ninja-build ccache pkg-config git python3
  juce-modules-source
  nlohmann-json3-dev libopenblas-dev libdeflate-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libasound2-dev libfreetype-dev libfontconfig1-dev libx11-dev libxcomposite-dev libxcursor-dev
  libxext-dev libxtst-dev libxinerama-dev libxrandr-dev libxrender-dev libgl1-mesa-dev libcurl4-openssl-dev
  xvfb xauth x11-utils fonts-dejavu-core
  ardour
  clang-14 libclang-rt-14-dev clang-format-14
  openssl
)
# tools/fetch_fonts.sh (run by a developer, never by the build) packs an npm package: Debian's
# npm client, unless a Node.js build that bundles its own npm is installed already.
if ! command -v npm >/dev/null 2>&1; then PKGS+=(npm); fi
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
echo "setup: all packages present"
