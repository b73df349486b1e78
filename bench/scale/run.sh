#!/usr/bin/env bash
# make bench-scale: pwsurv-adaptive on simulated sets of 20,000, 200,000 and
# 1,000,000 records and animals (one fixed effect of 3 levels, a covariate, a
# random effect of 1,000 levels, 2 change points), one chain on 1 and on 2
# threads. Per set and thread count: the seconds to load (and summarise), the
# seconds per iteration (from two runs of different lengths, so that the
# loading cancels), nanoseconds per record and iteration, the peak memory per
# record plus animal, the seconds 1,000 iterations take, the hours of a whole
# analysis of 1,000 + 5,000 iterations, and the speed-up over one thread.
# The load average before and after says how busy the machine was.
#   bench/scale/run.sh [build-dir]
#   SIZES="20000 200000" ITERATIONS=40 THREADS="1 2" bench/scale/run.sh
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/../.." && pwd)
bin=$root/$build
sim=$bin/tools/simulate/pwsurv-simulate
adaptive=$bin/tools/adaptive/pwsurv-adaptive
sizes=${SIZES:-"20000 200000 1000000"}
long=${ITERATIONS:-40}
short=$((long / 4))
threads=${THREADS:-"1 2"}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

run() {  # run DIR ITERATIONS THREADS -> "seconds peak_kb"
  ( cd "$1" && /usr/bin/time -f '%e %M' -o "$work/time" "$adaptive" param.txt --chains 1 \
      --threads "$3" --burn-in 0 --iterations "$2" --quiet > /dev/null 2> "$work/err" ) ||
    { cat "$work/err"; exit 1; }
  cat "$work/time"
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) cores"
printf '%9s %7s %8s %10s %14s %14s %14s %13s %8s\n' records threads load_s s_per_iter \
  ns_per_rec_iter bytes_per_unit s_per_1000_iter h_1000+5000 speedup
for n in $sizes; do
  dir=$work/set$n
  "$sim" --animals "$n" --records "$n" --fixed 3 --covariates 1 --random 1000 --change-points 2 \
    --seed 7 --out "$dir" > /dev/null 2>&1
  one=""
  for t in $threads; do
    read -r s1 kb1 < <(run "$dir" "$short" "$t")
    read -r s2 kb2 < <(run "$dir" "$long" "$t")
    line=$(awk -v n="$n" -v t="$t" -v s1="$s1" -v s2="$s2" -v i1="$short" -v i2="$long" \
      -v kb="$kb2" -v one="$one" 'BEGIN {
      per = (s2 - s1) / (i2 - i1); load = s1 - per * i1; if (load < 0) load = 0;
      speedup = one == "" ? "" : sprintf("%.2f", one / per);
      printf "%9d %7d %8.2f %10.4f %14.1f %14.0f %14.0f %13.2f %8s|%.6f\n", n, t, load, per,
             per * 1e9 / n, kb * 1024 / (2 * n), per * 1000, (load + 6000 * per) / 3600, speedup,
             per }')
    echo "${line%|*}"
    [ -n "$one" ] || one=${line##*|}
  done
  rm -rf "$dir"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
