#!/bin/sh
# Trains all 24 shipped models (at most JOBS at a time, one core each) and writes the report.
#   tools/model_builder/train_all.sh <model_builder binary> <repo>/resources/models [JOBS] [SCALE]
# SCALE multiplies every training time (1 = the budgets below, wall time per model and pass).
#   pass 1: every model from scratch: big 300 s, lstm 300 s, small 180 s, small_v10 120 s.
#   pass 2: big continues from pass 1 for 330 s at 0.7 x the learning rate; lstm trains a
#           second candidate from another seed for 330 s; each is kept only if its held-out
#           error beats the pass-1 model.
#   pass 3: every model continues at 0.3 x the learning rate with --levels (half the segments
#           at a random level, errors weighted by loudness) so that quiet passages and the
#           small-signal gain are as exact as loud ones: small and small_v10 60 s, big and
#           lstm 90 s.
set -e
BIN="$1"; DIR="$2"; JOBS="${3:-4}"; SCALE="${4:-1}"
[ -x "$BIN" ] && [ -n "$DIR" ] || { echo "usage: $0 <model_builder> <models dir> [jobs] [scale]"; exit 2; }
mkdir -p "$DIR/training"
"$BIN" check

run() {  # lines: kind path ch seconds seed extra...
  xargs -P "$JOBS" -L 1 sh -c 'k=$1; p=$2; c=$3; s=$4; seed=$5; shift 5; "$0" train "$k" "$p" "$c" "'"$DIR"'" --seconds "$s" --seed "$seed" "$@" >> "'"$DIR"'/training/${k}_${p}_${c}.log" 2>&1' "$BIN"
}
secs() { awk "BEGIN{print $1*$SCALE}"; }

seed=1
for kind in big lstm small small_v10; do
  case $kind in big|lstm) s=300;; small) s=180;; small_v10) s=120;; esac
  for path in mic_lo mic_hi line; do
    for ch in l r; do
      echo "$kind $path $ch $(secs $s) $seed"
      seed=$((seed+1))
    done
  done
done | run

for path in mic_lo mic_hi line; do
  for ch in l r; do
    echo "big $path $ch $(secs 330) $seed --init $DIR/wavenet_${path}_big_${ch}.json --lr-scale 0.7 --keep-better"
    echo "lstm $path $ch $(secs 330) $((seed+100)) --keep-better"
    seed=$((seed+1))
  done
done | run

seed=200
for kind in big lstm small small_v10; do
  case $kind in big|lstm) s=90;; *) s=60;; esac
  for path in mic_lo mic_hi line; do
    for ch in l r; do
      if [ $kind = lstm ]; then f="$DIR/lstm_${path}_h48_${ch}.json"; else f="$DIR/wavenet_${path}_${kind}_${ch}.json"; fi
      echo "$kind $path $ch $(secs $s) $seed --init $f --lr-scale 0.3 --levels"
      seed=$((seed+1))
    done
  done
done | run

"$BIN" report "$DIR"
