#!/usr/bin/env bash
# make bench: simulates the typical and the large data set and times whole
# runs of pwsurv on them (median wall time of 5 runs, peak resident memory,
# microseconds per iteration, nanoseconds per record and iteration).
#   bench/run.sh [build-dir]          pwsurv only
#   REFERENCE=1 bench/run.sh          also the straightforward updates
#   RUNS=3 CASES=typical bench/run.sh fewer runs, one case
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
bin=$root/$build
sim=$bin/tools/simulate/pwsurv-simulate
runs=${RUNS:-5}
cases=${CASES:-"typical large"}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

declare -A shape
shape[typical]="--animals 1500 --records 1200 --fixed 3,4 --covariates 1 --random 20 --change-points 2 --burn-in 1000 --iterations 5000"
shape[large]="--animals 20000 --records 20000 --fixed 5,10 --covariates 2 --random 50,30 --change-points 4 --burn-in 200 --iterations 800"
declare -A iterations=([typical]=6000 [large]=1000)
declare -A records=([typical]=1200 [large]=20000)

programs="pwsurv"
[ "${REFERENCE:-0}" = 1 ] && programs="pwsurv pwsurv-reference"

printf '%-8s %-18s %10s %10s %12s %14s\n' case program median_s peak_MB us_per_iter ns_per_rec_iter
for c in $cases; do
  dir=$work/$c
  "$sim" ${shape[$c]} --seed 7 --out "$dir" >/dev/null
  for p in $programs; do
    case $p in
      pwsurv) exe=$bin/src/pwsurv ;;
      pwsurv-reference) exe=$bin/bench/pwsurv-reference ;;
    esac
    times=()
    peak=0
    for ((r = 0; r < runs; r++)); do
      ( cd "$dir" && /usr/bin/time -f '%e %M' -o "$work/time" "$exe" < stdin > /dev/null )
      read -r secs kb < "$work/time"
      times+=("$secs")
      (( kb > peak )) && peak=$kb
    done
    median=$(printf '%s\n' "${times[@]}" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
    awk -v c="$c" -v p="$p" -v m="$median" -v kb="$peak" -v it="${iterations[$c]}" -v n="${records[$c]}" \
      'BEGIN { printf "%-8s %-18s %10.3f %10.1f %12.1f %14.1f\n", c, p, m, kb / 1024, m * 1e6 / it, m * 1e9 / (it * n) }'
  done
done
