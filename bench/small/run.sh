#!/usr/bin/env bash
# make bench-small: pwsurv-adaptive on small sets under its default priors.
# For each size (SMALL_SIZES records; the animals 1.5 times as many) and
# seed (1..SMALL_SEEDS) a set drawn by pwsurv-simulate with its default
# truth (2 change points, fixed effects of 3 and 4 levels, a covariate, a
# random effect of 20 levels), fitted with 2 chains of 1,000 + 5,000
# iterations. A run passes when it ends with status 0, every summary in
# posterior is finite, and no chain reaches a tail: every draw of rho below
# 10 and of vara below 100 (the flat priors' tail without end lies beyond
# both). The table goes to standard output; the runs to SMALL_OUT.
#   bench/small/run.sh [build-dir]
# Environment: SMALL_SIZES ["50 100 200 300"], SMALL_SEEDS [10],
#   SMALL_PRIORS [""] (e.g. "--priors flat" to see the flat priors fail),
#   SMALL_OUT [BUILD/small].
set -u
build=${1:-build}
root=$(cd "$(dirname "$0")/../.." && pwd)
case $build in /*) bin=$build ;; *) bin=$root/$build ;; esac
sim=$bin/tools/simulate/pwsurv-simulate
adaptive=${SMALL_ADAPTIVE:-$bin/tools/adaptive/pwsurv-adaptive}
for exe in "$sim" "$adaptive"; do
  [ -x "$exe" ] || { echo "bench-small: $exe is missing: build it first" >&2; exit 2; }
done
sizes=${SMALL_SIZES:-50 100 200 300}
seeds=${SMALL_SEEDS:-10}
priors=${SMALL_PRIORS:-}
out=${SMALL_OUT:-$bin/small}
rm -rf "$out"
mkdir -p "$out"

# The largest draw of scalar NAME over every chain's CODA file (its rows
# from coda_index.txt).
largest() {  # dir name
  local range
  range=$(awk -v n="$2" '$1 == n { print $2 "," $3 }' "$1/coda_index.txt")
  [ -n "$range" ] || { echo 0; return; }
  for f in "$1"/coda_chain*.txt; do sed -n "${range}p" "$f"; done |
    awk 'BEGIN { m = -1e300 } { if ($2 > m) m = $2 } END { print m }'
}

printf '%7s %5s %7s %8s %8s %10s %10s  %s\n' records seed status finite tail "max rho" "max vara" note
pass=0 total=0
for n in $sizes; do
  animals=$(((3 * n + 1) / 2))
  for seed in $(seq 1 "$seeds"); do
    d=$out/n$n-s$seed
    total=$((total + 1))
    if ! "$sim" --animals "$animals" --records "$n" --seed "$seed" --out "$d" >/dev/null 2>"$d.sim"; then
      printf '%7s %5s %7s %8s %8s %10s %10s  %s\n' "$n" "$seed" - - - - - "simulator refused: $(head -c 80 "$d.sim")"
      continue
    fi
    # shellcheck disable=SC2086
    (cd "$d" && "$adaptive" param.txt --burn-in 1000 --iterations 5000 --seed "$seed" --threads 2 \
      --quiet $priors --out fit >/dev/null 2>fit.err)
    status=$?
    finite=no
    if [ -f "$d/fit/posterior" ] &&
      awk 'NR > 2 && !/^#/ { for (k = 2; k <= 6; k++) if ($k !~ /^-?[0-9.]+(e[-+]?[0-9]+)?$/) bad = 1 }
           END { exit bad }' "$d/fit/posterior"; then finite=yes; fi
    max_rho=$(largest "$d/fit" rho)
    max_vara=$(largest "$d/fit" vara)
    tail=$(awk -v r="$max_rho" -v v="$max_vara" 'BEGIN { print (r >= 10 || v >= 100) ? "yes" : "no" }')
    ok=no
    [ "$status" = 0 ] && [ $finite = yes ] && [ "$tail" = no ] && ok=yes && pass=$((pass + 1))
    printf '%7s %5s %7s %8s %8s %10.4g %10.4g  %s\n' "$n" "$seed" "$status" $finite "$tail" \
      "$max_rho" "$max_vara" "$([ $ok = yes ] || head -c 100 "$d/fit.err")"
  done
done
echo "$pass of $total runs ended with status 0, finite summaries and no chain in a tail"
