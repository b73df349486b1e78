#!/usr/bin/env bash
# make bench-scale: pwsurv-adaptive on simulated sets of 20,000, 200,000 and
# 1,000,000 records and animals (one fixed effect, a covariate, a random effect
# of 1,000 levels, 2 change points), one chain. Per set: the seconds to load,
# the seconds per iteration (from two runs of different lengths, so that the
# loading cancels), nanoseconds per record and iteration, the peak memory per
# record plus animal, and the seconds 1,000 iterations take.
#   bench/scale/run.sh [build-dir]
#   SIZES="20000 200000" ITERATIONS=40 bench/scale/run.sh
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/../.." && pwd)
bin=$root/$build
sim=$bin/tools/simulate/pwsurv-simulate
adaptive=$bin/tools/adaptive/pwsurv-adaptive
sizes=${SIZES:-"20000 200000 1000000"}
long=${ITERATIONS:-40}
short=$((long / 4))
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

run() {  # run DIR ITERATIONS -> "seconds peak_kb"
  ( cd "$1" && /usr/bin/time -f '%e %M' -o "$work/time" "$adaptive" param.txt --chains 1 \
      --burn-in 0 --iterations "$2" --quiet > /dev/null 2> "$work/err" ) || { cat "$work/err"; exit 1; }
  cat "$work/time"
}

printf '%9s %10s %12s %16s %14s %14s\n' records load_s s_per_iter ns_per_rec_iter bytes_per_unit s_per_1000_iter
for n in $sizes; do
  dir=$work/set$n
  "$sim" --animals "$n" --records "$n" --fixed 3 --covariates 1 --random 1000 --change-points 2 \
    --seed 7 --out "$dir" > /dev/null 2>&1
  read -r s1 kb1 < <(run "$dir" "$short")
  read -r s2 kb2 < <(run "$dir" "$long")
  awk -v n="$n" -v s1="$s1" -v s2="$s2" -v i1="$short" -v i2="$long" -v kb="$kb2" 'BEGIN {
    per = (s2 - s1) / (i2 - i1); load = s1 - per * i1; if (load < 0) load = 0;
    printf "%9d %10.2f %12.4f %16.1f %14.0f %14.0f\n", n, load, per, per * 1e9 / n,
           kb * 1024 / (2 * n), per * 1000 }'
done
