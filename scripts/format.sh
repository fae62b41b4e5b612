#!/usr/bin/env bash
# Formats the hand-written C++ sources with .clang-format (clang-format-14, from scripts/setup.sh).
# Generated sources (the measured EQ band tables written by tools/gen_eq_tables, the JUCE
# binary-data files in the build tree) are left as their generators write them.
#   scripts/format.sh          format in place
#   scripts/format.sh --check  list the files that would change; exit 1 if any
set -euo pipefail
cd "$(dirname "$0")/.."

formatter="$(command -v clang-format-14 || command -v clang-format || true)"
if [ -z "$formatter" ]; then
    echo "format.sh: clang-format-14 not found (run scripts/setup.sh)" >&2
    exit 2
fi

generated=(
    source/dsp/EqBandTables.cpp
)

mapfile -t files < <(git ls-files -- 'source/*.cpp' 'source/*.h' 'source/*.inl' 'tests/*.cpp' 'tests/*.h' \
                                      'bench/*.cpp' 'bench/*.h' 'tools/*.cpp' 'tools/*.h' \
                     | grep -vxF -f <(printf '%s\n' "${generated[@]}"))

if [ "${1:-}" = "--check" ]; then
    changed=0
    for f in "${files[@]}"; do
        if ! "$formatter" --style=file "$f" | cmp -s - "$f"; then
            echo "$f"
            changed=1
        fi
    done
    exit $changed
fi

"$formatter" --style=file -i "${files[@]}"
