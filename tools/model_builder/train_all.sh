#!/bin/sh
# Trains all 24 shipped models (at most JOBS at a time, one core each) and writes the report.
#   tools/model_builder/train_all.sh <model_builder binary> <repo>/resources/models [JOBS] [SCALE]
# SCALE multiplies every model's training time (1 = the budgets below: small 180 s,
# small_v10 120 s, big 300 s, lstm 300 s of wall time per model).
set -e
BIN="$1"; DIR="$2"; JOBS="${3:-4}"; SCALE="${4:-1}"
[ -x "$BIN" ] && [ -n "$DIR" ] || { echo "usage: $0 <model_builder> <models dir> [jobs] [scale]"; exit 2; }
mkdir -p "$DIR/training"
"$BIN" check
seed=1
list=""
for kind in big lstm small small_v10; do
  case $kind in big|lstm) secs=300;; small) secs=180;; small_v10) secs=120;; esac
  for path in mic_lo mic_hi line; do
    for ch in l r; do
      list="$list$kind $path $ch $(awk "BEGIN{print $secs*$SCALE}") $seed
"
      seed=$((seed+1))
    done
  done
done
printf '%s' "$list" | xargs -P "$JOBS" -L 1 sh -c '"$0" train "$1" "$2" "$3" "'"$DIR"'" --seconds "$4" --seed "$5" > "'"$DIR"'/training/$1_$2_$3.log" 2>&1' "$BIN"
"$BIN" report "$DIR"
