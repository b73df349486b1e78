#!/usr/bin/env bash
# make bench-scale: pwsurv-adaptive on simulated sets of 20,000, 200,000 and
# 1,000,000 records and animals (one fixed effect of 3 levels, a covariate, a
# random effect of 1,000 levels, 2 change points), one chain on 1 and on 2
# threads. Per set and thread count: the seconds to load (and summarise), the
# seconds per iteration (from two runs of different lengths, so that the
# loading cancels), nanoseconds per record and iteration, the peak memory per
# record plus animal, the seconds 1,000 iterations take, the hours of a whole
# analysis of 1,000 + 5,000 iterations, and the speed-up over one thread.
#
# The machine's speed drifts from minute to minute, so each set is measured
# REPEATS times (default 3), the thread counts taking turns within a repeat,
# and each figure is the median over the repeats; the last column gives the
# smallest and largest speed-up of a single repeat. Sets below 200,000 records
# run 200,000 / records times as many iterations (at most 10 times), so that
# every run lasts seconds rather than fractions of one. The load average
# before and after says how busy the machine was.
#   bench/scale/run.sh [build-dir]
#   SIZES="20000 200000" ITERATIONS=40 THREADS="1 2" REPEATS=1 bench/scale/run.sh
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/../.." && pwd)
bin=$root/$build
sim=$bin/tools/simulate/pwsurv-simulate
adaptive=$bin/tools/adaptive/pwsurv-adaptive
sizes=${SIZES:-"20000 200000 1000000"}
iterations=${ITERATIONS:-100}
threads=${THREADS:-"1 2"}
repeats=${REPEATS:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

run() {  # run DIR ITERATIONS THREADS -> "seconds peak_kb"
  ( cd "$1" && /usr/bin/time -f '%e %M' -o "$work/time" "$adaptive" param.txt --chains 1 \
      --threads "$3" --burn-in 0 --iterations "$2" --quiet > /dev/null 2> "$work/err" ) ||
    { cat "$work/err"; exit 1; }
  cat "$work/time"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) cores; $repeats repeats"
printf '%9s %7s %6s %8s %10s %14s %14s %14s %13s %8s %11s\n' records threads iters load_s \
  s_per_iter ns_per_rec_iter bytes_per_unit s_per_1000_iter h_1000+5000 speedup range
for n in $sizes; do
  dir=$work/set$n
  "$sim" --animals "$n" --records "$n" --fixed 3 --covariates 1 --random 1000 --change-points 2 \
    --seed 7 --out "$dir" > /dev/null 2>&1
  factor=$(( n >= 200000 ? 1 : (200000 / n > 10 ? 10 : 200000 / n) ))
  long=$((iterations * factor))
  short=$((long / 4))
  : > "$work/rows"
  for rep in $(seq "$repeats"); do
    for t in $threads; do
      read -r s1 kb1 < <(run "$dir" "$short" "$t")
      read -r s2 kb2 < <(run "$dir" "$long" "$t")
      echo "$rep $t $s1 $s2 $kb2" >> "$work/rows"
    done
  done
  first=${threads%% *}
  for t in $threads; do
    per=$(awk -v t="$t" -v a="$short" -v b="$long" '$2 == t { print ($4 - $3) / (b - a) }' \
      "$work/rows" | median)
    load=$(awk -v t="$t" -v a="$short" -v b="$long" \
      '$2 == t { p = ($4 - $3) / (b - a); l = $3 - p * a; print l < 0 ? 0 : l }' "$work/rows" | median)
    kb=$(awk -v t="$t" '$2 == t { print $5 }' "$work/rows" | median)
    one=$(awk -v t="$first" -v a="$short" -v b="$long" '$2 == t { print ($4 - $3) / (b - a) }' \
      "$work/rows" | median)
    range=""
    if [ "$t" != "$first" ]; then
      # Each repeat's speed-up, its two thread counts measured minutes apart at most.
      range=$(awk -v t="$t" -v f="$first" -v a="$short" -v b="$long" '
        { p = ($4 - $3) / (b - a); if ($2 == f) one[$1] = p; if ($2 == t) many[$1] = p }
        END { lo = 1e9; hi = 0; for (r in many) { s = one[r] / many[r]; if (s < lo) lo = s;
              if (s > hi) hi = s } printf "%.2f-%.2f", lo, hi }' "$work/rows")
    fi
    awk -v n="$n" -v t="$t" -v it="$long" -v load="$load" -v per="$per" -v kb="$kb" \
      -v one="$one" -v first="$first" -v range="$range" 'BEGIN {
      speedup = t == first ? "" : sprintf("%.2f", one / per);
      printf "%9d %7d %6d %8.2f %10.4f %14.1f %14.0f %14.0f %13.2f %8s %11s\n", n, t, it, load, per,
             per * 1e9 / n, kb * 1024 / (2 * n), per * 1000, (load + 6000 * per) / 3600, speedup,
             range }'
  done
  rm -rf "$dir"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
