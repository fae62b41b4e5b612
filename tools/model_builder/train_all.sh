#!/bin/sh
# Trains all 24 shipped models, JOBS at a time (one core each), and writes the report.
#   tools/model_builder/train_all.sh <model_builder binary> <repo>/resources/models [JOBS]
#   tools/model_builder/train_all.sh --check <model_builder binary> <repo>/resources/models [JOBS]
# Each model is one deterministic run of its recipe (model_builder's recipeFor), so a second
# run writes the same files; --check trains everything into a scratch folder and compares the
# model files byte for byte with the committed ones. The longest runs (big) start first.
set -e
CHECK=0
[ "$1" = "--check" ] && { CHECK=1; shift; }
BIN="$1"; DIR="$2"; JOBS="${3:-8}"
[ -x "$BIN" ] && [ -n "$DIR" ] || { echo "usage: $0 [--check] <model_builder> <models dir> [jobs]"; exit 2; }
OUT="$DIR"
[ $CHECK = 1 ] && OUT="$(mktemp -d)"
mkdir -p "$OUT/training"
"$BIN" check

for kind in big lstm small small_v10; do
  for path in mic_lo mic_hi line; do
    for ch in l r; do
      echo "$kind $path $ch"
    done
  done
done | xargs -P "$JOBS" -L 1 sh -c '"$0" train "$1" "$2" "$3" "'"$OUT"'" > "'"$OUT"'/training/$1_$2_$3.log" 2>&1' "$BIN"

if [ $CHECK = 1 ]; then
  status=0
  for f in "$DIR"/*.json; do
    if cmp -s "$f" "$OUT/$(basename "$f")"; then echo "same: $(basename "$f")"; else echo "DIFFERS: $(basename "$f")"; status=1; fi
  done
  rm -rf "$OUT"
  exit $status
fi
"$BIN" report "$DIR"
"$BIN" verify "$DIR"
