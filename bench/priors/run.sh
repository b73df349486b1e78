#!/usr/bin/env bash
# What pwsurv-adaptive's default priors do to well-informed analyses: the
# 4,000-record set of bench-ess and a 40,000-record set of the same shape,
# each fitted under the default priors and under --priors flat (pwsurv's),
# and the posterior means compared in units of the flat run's posterior sd
# (see README.md).
#   bench/priors/run.sh [build-dir]
# Environment: PRIORS_OUT [BUILD/priors], PRIORS_THREADS [2].
set -u
build=${1:-build}
root=$(cd "$(dirname "$0")/../.." && pwd)
case $build in /*) bin=$build ;; *) bin=$root/$build ;; esac
sim=$bin/tools/simulate/pwsurv-simulate
adaptive=$bin/tools/adaptive/pwsurv-adaptive
for exe in "$sim" "$adaptive"; do
  [ -x "$exe" ] || { echo "bench-priors: $exe is missing: build it first" >&2; exit 2; }
done
out=${PRIORS_OUT:-$bin/priors}
threads=${PRIORS_THREADS:-2}
rm -rf "$out"
mkdir -p "$out"
cd "$out" || exit 2
shape="--fixed 3 --covariates 1 --random 30 --change-points 1 --multipliers 1.6 --seed 4"
# shellcheck disable=SC2086
"$sim" --animals 5000 --records 4000 $shape --out s4 >/dev/null 2>&1
# shellcheck disable=SC2086
"$sim" --animals 50000 --records 40000 $shape --out s40 >/dev/null 2>&1
for set in s4 s40; do
  if [ $set = s4 ]; then its="--burn-in 4000 --iterations 40000"; else its="--burn-in 2000 --iterations 10000"; fi
  for priors in default flat; do
    flag=""
    [ $priors = flat ] && flag="--priors flat"
    # shellcheck disable=SC2086
    "$adaptive" $set/param.txt $its --seed 9 --threads "$threads" --quiet $flag \
      --out $set-$priors >/dev/null 2>$set-$priors.err || echo "$set-$priors: status $?" >&2
  done
done
python3 "$root/bench/priors/compare.py" s4 s40
