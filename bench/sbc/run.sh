#!/usr/bin/env bash
# make bench-sbc: simulation-based calibration of pwsurv-adaptive (see
# bench/sbc/README.md). Each replicate draws a truth from the priors and a data
# set from it (pwsurv-simulate --from-prior), fits the set with the same priors
# (pwsurv-adaptive), and ranks the truth among thinned posterior draws; over
# the replicates every parameter's ranks are uniform when the sampler is right.
#   bench/sbc/run.sh [build-dir]
#   SBC_REPS=5 bench/sbc/run.sh build           a quick try of the pipeline
# Environment (defaults in brackets):
#   SBC_REPS [200]       replicates (each one fitted set)
#   SBC_SEED [31000]     seed of the replicates: the same seed, the same sets and fits
#   SBC_JOBS [4]         replicates fitted at once, each process on one thread,
#                        pinned to a processor of SBC_CPUS
#   SBC_CPUS [2-14]      the processors to pin to (a taskset list)
#   SBC_BURN [2000]      burn-in of the chain
#   SBC_ITER [20000]     iterations after burn-in (one chain)
#   SBC_DRAWS [99]       L: posterior draws, equally spaced, the truth is ranked among
#   SBC_BINS [10]        bins of the rank histograms (must divide L + 1)
#   SBC_ANIMALS [300], SBC_RECORDS [240]   size of each set
#   SBC_PRIORS [bench/sbc/priors.txt]  a prior file: simulate with --from-prior
#                        FILE and fit with --priors FILE; "default": the default
#                        priors of both (whose change-point prior depends on the
#                        data: the change times then fail)
#   SBC_ADAPTIVE, SBC_SIMULATE   other binaries to use (a build with a planted fault)
#   SBC_TIMEOUT [0]      seconds a fit may take, 0 for no limit (a fit stopped is a
#                        failed replicate, and failures select the truths kept)
#   SBC_OUT [BUILD/sbc]  where the replicates and the results go (emptied first)
#   SBC_RESUME [0]       1: keep the replicates already fitted in SBC_OUT
#   SBC_KEEP [0]         1: keep each fit's CODA files (about 4 MB a replicate)
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/../.." && pwd)
case $build in
  /*) bin=$build ;;
  *) bin=$root/$build ;;
esac
sim=${SBC_SIMULATE:-$bin/tools/simulate/pwsurv-simulate}
adaptive=${SBC_ADAPTIVE:-$bin/tools/adaptive/pwsurv-adaptive}
for exe in "$sim" "$adaptive"; do
  [ -x "$exe" ] || { echo "bench-sbc: $exe is missing: build it first" >&2; exit 2; }
done
reps=${SBC_REPS:-200}
seed=${SBC_SEED:-31000}
jobs=${SBC_JOBS:-4}
cpus=${SBC_CPUS:-2-14}
burn=${SBC_BURN:-2000}
iter=${SBC_ITER:-20000}
draws=${SBC_DRAWS:-99}
bins=${SBC_BINS:-10}
animals=${SBC_ANIMALS:-300}
records=${SBC_RECORDS:-240}
priors=${SBC_PRIORS:-$root/bench/sbc/priors.txt}
[ "$priors" = default ] && priors=""
# Whether the change points' prior is the simulator's too (a bound of its
# own): sbc.py marks the change times when it is not.
if [ -n "$priors" ] && grep -q '^ *changepoints *below' "$priors"; then
  export SBC_TAU_BOUNDED=1
else
  export SBC_TAU_BOUNDED=0
fi
out=${SBC_OUT:-$bin/sbc}
resume=${SBC_RESUME:-0}
keep=${SBC_KEEP:-0}
timeout_s=${SBC_TIMEOUT:-0}
limit=()
[ "$timeout_s" = 0 ] || limit=(timeout "$timeout_s")
analysis=$root/bench/sbc/sbc.py
python=python3

if [ $(((draws + 1) % bins)) != 0 ]; then
  echo "bench-sbc: SBC_BINS ($bins) must divide SBC_DRAWS + 1 ($((draws + 1)))" >&2
  exit 2
fi
if [ -n "$priors" ]; then
  priors=$(cd "$(dirname "$priors")" && pwd)/$(basename "$priors")
  [ -r "$priors" ] || { echo "bench-sbc: cannot read the prior file $priors" >&2; exit 2; }
fi
# The processors of SBC_CPUS, one per lane of replicates.
mapfile -t cpu_list < <("$python" "$analysis" cpus "$cpus")
[ "${#cpu_list[@]}" -gt 0 ] || { echo "bench-sbc: SBC_CPUS '$cpus' names no processor" >&2; exit 2; }

if [ "$resume" != 1 ]; then rm -rf "$out"; fi
mkdir -p "$out/reps"

commit=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)
if [ -n "$(git -C "$root" status --porcelain --untracked-files=no 2>/dev/null)" ]; then
  commit="$commit (with uncommitted changes)"
fi
{
  echo "date: $(date -u '+%Y-%m-%d %H:%M UTC')"
  echo "commit: $commit"
  echo "host: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "pwsurv-simulate: $sim"
  echo "pwsurv-adaptive: $adaptive"
  echo "priors: ${priors:-the defaults}"
  echo "replicates: $reps (seed $seed), $jobs at once; sets of $animals animals and $records records, one fixed effect of 3 levels, one covariate, one random effect of 10 levels, 1 change point (odd replicates) or 2 (even)"
  echo "fit: 1 chain, burn-in $burn, iterations $iter, one thread$([ "$timeout_s" = 0 ] || echo ", at most $timeout_s s"); ranks among $draws equally spaced draws, $bins bins"
} | tee "$out/summary.txt"

# replicate ID: one replicate into $out/reps/ID (a set the simulator refuses is
# drawn again from another seed, the refusal kept in refusals.txt).
replicate() {
  local id=$1 cpu=$2 dir=$out/reps/$1 nchg status try s
  local fit_seed=$((seed + 500000 + id))
  nchg=$((id % 2 == 1 ? 1 : 2))
  rm -rf "$dir"
  mkdir -p "$dir"
  local prior_opt=(--from-prior)
  [ -z "$priors" ] || prior_opt=(--from-prior "$priors")
  status=2
  for ((try = 0; try < 10; try++)); do
    s=$((seed + id + 1000003 * try))
    status=0
    taskset -c "$cpu" "$sim" "${prior_opt[@]}" --seed "$s" --animals "$animals" --records "$records" \
      --fixed 3 --covariates 1 --random 10 --change-points "$nchg" --out "$dir/data" \
      > "$dir/simulate.out" 2> "$dir/simulate.err" || status=$?
    [ "$status" = 2 ] || break
    echo "seed $s: $(head -1 "$dir/simulate.err")" >> "$dir/refusals.txt"
    rm -rf "$dir/data"
  done
  if [ "$status" != 0 ]; then
    echo "pwsurv-simulate: status $status" > "$dir/failed"
    return 0
  fi
  echo "$s" > "$dir/sim_seed"
  local fit_opt=(--chains 1 --threads 1 --seed "$fit_seed" --burn-in "$burn" --iterations "$iter" --quiet)
  [ -z "$priors" ] || fit_opt+=(--priors "$priors")
  status=0
  taskset -c "$cpu" ${limit[@]+"${limit[@]}"} "$adaptive" "$dir/data/param.txt" "${fit_opt[@]}" --out "$dir/fit" \
    > /dev/null 2> "$dir/fit.err" || status=$?
  if [ "$status" != 0 ]; then
    # The fault is the last line that is neither a progress line nor a warning.
    echo "pwsurv-adaptive: status $status: $(tr '\r' '\n' < "$dir/fit.err" |
      grep -v -e '^pwsurv-adaptive: warning:' -e '% (' | grep . | tail -1)" > "$dir/failed"
    return 0
  fi
  if ! "$python" "$analysis" rank "$dir" "$draws" "$((seed * 7 + id))" 2> "$dir/rank.err"; then
    echo "ranking: $(tail -1 "$dir/rank.err")" > "$dir/failed"
    return 0
  fi
  # samples and sortida are large and not read; the CODA files are once ranked.
  find "$dir/fit" \( -name 'samples*' -o -name sortida \) -delete
  [ "$keep" = 1 ] || find "$dir/fit" -name 'coda_*' -delete
  touch "$dir/done"
}

# lane J: replicates J+1, J+1+jobs, ... one after the other on one processor.
lane() {
  local j=$1 id cpu=${cpu_list[$(($1 % ${#cpu_list[@]}))]}
  for ((id = j + 1; id <= reps; id += jobs)); do
    local dir=$out/reps/$id
    if [ "$resume" = 1 ] && { [ -e "$dir/done" ] || [ -e "$dir/failed" ]; }; then continue; fi
    local t0 t1
    t0=$(date +%s.%N)
    replicate "$id" "$cpu"
    t1=$(date +%s.%N)
    printf 'replicate %s: %s; %.1f s\n' "$id" \
      "$(if [ -e "$dir/failed" ]; then cat "$dir/failed"; else sed "s/^[^:]*: //" "$dir/simulate.out"; fi)" \
      "$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')"
  done
}

start=$(date +%s)
pids=()
for ((j = 0; j < jobs; j++)); do
  lane "$j" &
  pids+=($!)
done
for p in "${pids[@]}"; do wait "$p"; done
seconds=$(($(date +%s) - start))
{
  echo "wall time: $((seconds / 60)) min $((seconds % 60)) s"
  echo "host after: load average $(cut -d' ' -f1-3 /proc/loadavg)"
} | tee -a "$out/summary.txt"
echo
"$python" "$analysis" analyse "$out" "$draws" "$bins"
