#!/usr/bin/env bash
# Instructions (callgrind's count, which the machine's load does not change)
# of whole runs on simulated sets: pwsurv and pwsurv-adaptive on the
# benchmark set of bench/ess (5,000 animals, 4,000 records), pwsurv-adaptive
# on a set of 20,000 records and animals as bench/scale makes them, and on a
# set with time-dependent effects. One chain on one thread; a line per run:
# its name and the instructions, in millions.
#   bench/instructions/run.sh [build-dir]
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/../.." && pwd)
bin=$root/$build
sim=$bin/tools/simulate/pwsurv-simulate
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
command -v valgrind > /dev/null || { echo "bench-instructions: valgrind is missing (apt-get install -y valgrind)" >&2; exit 2; }

"$sim" --out "$work/ess" --animals 5000 --records 4000 --fixed 3 --covariates 1 --random 30 \
  --change-points 1 --multipliers 1.6 --seed 4 --burn-in 50 --iterations 150 > /dev/null
"$sim" --out "$work/scale" --animals 20000 --records 20000 --fixed 3 --covariates 1 --random 1000 \
  --seed 1 --burn-in 0 --iterations 10 > /dev/null 2>&1
"$sim" --out "$work/timedep" --animals 2000 --records 1500 --fixed 3 --td-fixed 3 --td-covariates 1 \
  --td-random 20 --td-changes 1 --seed 2 --burn-in 50 --iterations 100 > /dev/null 2>&1

count() {  # count NAME DIR PROGRAM ARGS...
  local name=$1 dir=$2
  shift 2
  (cd "$dir" && valgrind --tool=callgrind --callgrind-out-file="$work/$name.out" "$@" \
      < stdin > /dev/null 2> "$work/$name.err") || { cat "$work/$name.err"; exit 1; }
  local ir
  ir=$(grep -m1 '^summary:' "$work/$name.out" | awk '{ print $2 }')
  awk -v n="$name" -v ir="$ir" 'BEGIN { printf "%-22s %12.1f M\n", n, ir / 1e6 }'
}

count pwsurv "$work/ess" "$bin/src/pwsurv"
count adaptive "$work/ess" "$bin/tools/adaptive/pwsurv-adaptive" param.txt --chains 1 --threads 1 --quiet --out "$work/ess-a"
count adaptive-scale "$work/scale" "$bin/tools/adaptive/pwsurv-adaptive" param.txt --chains 1 --threads 1 --quiet --out "$work/scale-a"
count adaptive-timedep "$work/timedep" "$bin/tools/adaptive/pwsurv-adaptive" param.txt --chains 1 --threads 1 --quiet --out "$work/td-a"
