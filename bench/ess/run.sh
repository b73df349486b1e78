#!/usr/bin/env bash
# make bench-ess: effective samples per second of pwsurv and pwsurv-adaptive on
# the simulated 4,000-record set (see bench/ess/README.md).
#   bench/ess/run.sh [build-dir]
#   PW_ITER=100000 AD_ITER=40000 bench/ess/run.sh      lengths after burn-in
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/../.." && pwd)
case $build in
  /*) bin=$build ;;
  *) bin=$root/$build ;;
esac
pw_burn=${PW_BURN:-5000}
pw_iter=${PW_ITER:-100000}
ad_burn=${AD_BURN:-4000}
ad_iter=${AD_ITER:-40000}
shape="--animals 5000 --records 4000 --fixed 3 --covariates 1 --random 30 --change-points 1
       --multipliers 1.6 --seed 4"

for exe in src/pwsurv tools/adaptive/pwsurv-adaptive tools/simulate/pwsurv-simulate; do
  [ -x "$bin/$exe" ] || { echo "bench-ess: $bin/$exe is missing: run make build first" >&2; exit 2; }
done
harness=$bin/bench/ess/pwsurv-ess

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck disable=SC2086
"$bin/tools/simulate/pwsurv-simulate" $shape --out "$work/data" >/dev/null

# run NAME PROGRAM BURN ITER HARNESS-OPTIONS: times the real program, then
# records the same chains with the harness (which checks them against the
# program's CODA files) and keeps its table in $work/NAME.table.
run() {
  local name=$1 exe=$2 burn=$3 iter=$4
  shift 4
  local dir=$work/$name
  cp -r "$work/data" "$dir"
  sed -i "$(($(wc -l < "$dir/param.txt") - 1))s/.*/$burn/;\$s/.*/$iter/" "$dir/param.txt"
  (cd "$dir" && /usr/bin/time -f '%e %U' -o "$work/$name.time" "$exe" < stdin > /dev/null)
  (cd "$dir" && "$harness" --check-coda "$@" > "$work/$name.table")
  read -r wall cpu < "$work/$name.time"
  # Seconds of the sampling phase: an iteration costs the same before and after burn-in.
  awk -v w="$wall" -v b="$burn" -v n="$iter" 'BEGIN { print w * n / (b + n) }' > "$work/$name.sampling"
  printf '%-16s burn-in %6d, iterations %6d: wall %7.1f s, cpu %7.1f s\n' \
    "$name" "$burn" "$iter" "$wall" "$cpu"
}

echo "host: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
run pwsurv "$bin/src/pwsurv" "$pw_burn" "$pw_iter"
run pwsurv-adaptive "$bin/tools/adaptive/pwsurv-adaptive" "$ad_burn" "$ad_iter" --adaptive --chains 2
echo "host after: load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo

awk -v s1="$(cat "$work/pwsurv.sampling")" -v s2="$(cat "$work/pwsurv-adaptive.sampling")" '
  FNR == 1 { file++ }
  /^#/ || $1 == "name" { next }
  { mean[file, $1] = $2; ess[file, $1] = $4; mcse[file, $1] = $5; rhat[file, $1] = $6 }
  END {
    n = split("vara rho lambda rhop[2] tau[2] fixed[1][2] fixed[1][3] cov[1]", names, " ")
    printf "effective samples per second of sampling (ESS summed over the chains)\n"
    printf "%-12s %9s %9s %9s %9s %7s %7s\n", "parameter", "ess_pw", "ess/s_pw", "ess_ad",
           "ess/s_ad", "ratio", "goal"
    for (i = 1; i <= n; i++) {
      p = names[i]
      a = ess[1, p] / s1; b = ess[2, p] / s2
      goal = (p ~ /^(fixed|cov)/) ? 10 : 3
      printf "%-12s %9.1f %9.2f %9.1f %9.2f %7.2f %6dx %s\n", p, ess[1, p], a, ess[2, p], b,
             b / a, goal, (b / a >= goal) ? "met" : "not met"
    }
    printf "\nposterior means (Monte Carlo standard error = sd / sqrt(ESS))\n"
    printf "%-12s %14s %11s %14s %11s %7s %7s\n", "parameter", "mean_pw", "mcse_pw", "mean_ad",
           "mcse_ad", "z", "rhat_ad"
    for (i = 1; i <= n; i++) {
      p = names[i]
      z = (mean[2, p] - mean[1, p]) / sqrt(mcse[1, p] ^ 2 + mcse[2, p] ^ 2)
      printf "%-12s %14.7g %11.3g %14.7g %11.3g %7.2f %7.4f\n", p, mean[1, p], mcse[1, p],
             mean[2, p], mcse[2, p], z, rhat[2, p]
    }
  }' "$work/pwsurv.table" "$work/pwsurv-adaptive.table"
