#!/usr/bin/env bash
# make bench-coverage: how often pwsurv-adaptive's posterior intervals hold the
# truth, over simulated sets whose truth is drawn at random (see
# bench/coverage/README.md).
#   bench/coverage/run.sh [build-dir]
#   COVERAGE_SETS=10 bench/coverage/run.sh build          a quick try
# Environment (defaults in brackets):
#   COVERAGE_SETS [100]    data sets
#   COVERAGE_SEED [20240]  seed of the draws of the truths: the same seed, the same sets
#   COVERAGE_BURN [2000]   burn-in of each chain
#   COVERAGE_ITER [8000]   iterations after burn-in of each chain
#   COVERAGE_THIN [1]      keep every K-th draw
#   COVERAGE_CHAINS [2]    chains per set
#   COVERAGE_TOGETHER [0]  1: the chains of a set side by side in one process
#                          (one thread each); 0: one after the other, as
#                          separate processes (--chain-id), for a busy machine
#   COVERAGE_OUT [BUILD/coverage]  where the sets, fits and tables go (emptied first)
#   COVERAGE_RESUME [0]    1: keep the sets already fitted in COVERAGE_OUT
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/../.." && pwd)
case $build in
  /*) bin=$build ;;
  *) bin=$root/$build ;;
esac
sim=$bin/tools/simulate/pwsurv-simulate
adaptive=$bin/tools/adaptive/pwsurv-adaptive
for exe in "$sim" "$adaptive"; do
  [ -x "$exe" ] || { echo "bench-coverage: $exe is missing: build it first" >&2; exit 2; }
done
sets=${COVERAGE_SETS:-100}
seed=${COVERAGE_SEED:-20240}
burn=${COVERAGE_BURN:-2000}
iter=${COVERAGE_ITER:-8000}
thin=${COVERAGE_THIN:-1}
chains=${COVERAGE_CHAINS:-2}
together=${COVERAGE_TOGETHER:-0}
out=${COVERAGE_OUT:-$bin/coverage}
resume=${COVERAGE_RESUME:-0}
analysis=$root/bench/coverage/coverage.py
python=python3

if [ "$resume" != 1 ]; then rm -rf "$out"; fi
mkdir -p "$out/sets"
"$python" "$analysis" draw "$sets" "$seed" "$out/sets.txt"

commit=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)
if [ -n "$(git -C "$root" status --porcelain --untracked-files=no 2>/dev/null)" ]; then
  commit="$commit (with uncommitted changes)"
fi
{
  echo "date: $(date -u '+%Y-%m-%d %H:%M UTC')"
  echo "commit: $commit"
  echo "host: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "sets: $sets (seed $seed); chains: $chains ($([ "$together" = 1 ] && echo 'side by side' || echo 'one after the other')); burn-in $burn, iterations $iter, thin $thin"
} | tee "$out/summary.txt"

# fit DIR SEED: the chains of one set, into DIR/fit.
fit() {
  local dir=$1 fit_seed=$2 k status
  local common=(--seed "$fit_seed" --burn-in "$burn" --iterations "$iter" --thin "$thin" --quiet)
  rm -rf "$dir/fit"
  mkdir -p "$dir/fit"
  if [ "$together" = 1 ]; then
    status=0
    "$adaptive" "$dir/data/param.txt" --chains "$chains" "${common[@]}" --out "$dir/fit/all" \
      > /dev/null 2> "$dir/fit/all.err" || status=$?
    [ "$status" = 0 ] || echo "pwsurv-adaptive: exit status $status" >> "$dir/status"
  else
    for ((k = 1; k <= chains; k++)); do
      status=0
      "$adaptive" "$dir/data/param.txt" --chain-id "$k" "${common[@]}" --out "$dir/fit/chain$k" \
        > /dev/null 2> "$dir/fit/chain$k.err" || status=$?
      [ "$status" = 0 ] || echo "pwsurv-adaptive chain $k: exit status $status" >> "$dir/status"
    done
  fi
  # The draws are in the CODA files; these two are large and not read.
  find "$dir/fit" \( -name 'samples*' -o -name sortida \) -delete
  touch "$dir/fit/done"
}

start=$(date +%s)
while read -r id sim_seed fit_seed options; do
  dir=$out/sets/$id
  if [ "$resume" = 1 ] && [ -e "$dir/fit/done" ]; then continue; fi
  rm -rf "$dir"
  mkdir -p "$dir"
  t0=$(date +%s.%N)
  # A set the simulator refuses (too little room for the change point, a time
  # out of range) is drawn again from the next seed, the rest unchanged.
  for ((try = 0; try < 5; try++)); do
    s=$((sim_seed + try))
    status=0
    # shellcheck disable=SC2086
    "$sim" $options --seed "$s" --out "$dir/data" > "$dir/simulate.out" 2> "$dir/simulate.err" ||
      status=$?
    [ "$status" = 2 ] || break
    echo "pwsurv-simulate refused seed $s: $(head -1 "$dir/simulate.err")" >> "$dir/status"
    rm -rf "$dir/data"
  done
  [ "$status" = 0 ] || { echo "set $id: pwsurv-simulate failed (status $status)" >&2; continue; }
  echo "pwsurv-simulate $options --seed $s" > "$dir/options.txt"
  fit "$dir" "$fit_seed"
  t1=$(date +%s.%N)
  printf 'set %s: %s; %.1f s\n' "$id" "$(sed "s/^[^:]*: //" "$dir/simulate.out")" "$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')"
done < "$out/sets.txt"
seconds=$(($(date +%s) - start))
{
  echo "wall time: $((seconds / 60)) min $((seconds % 60)) s"
  echo "host after: load average $(cut -d' ' -f1-3 /proc/loadavg)"
} | tee -a "$out/summary.txt"
echo
"$python" "$analysis" analyse "$out"
echo
echo "per set and parameter: $out/intervals.tsv; the 90 % misses: $out/misses.tsv"
