#!/usr/bin/env bash
# pwsurv-simulate at scale: 1,000,000 animals and records (SIZE), without
# time-dependent effects and with them at a growing number of tdep.txt lines.
# Per run: the lines of tdep.txt, the seconds of user time, and the
# microseconds of user time per tdep.txt line beyond the run without them.
#   bench/scale/simulate.sh [build-dir]
#   SIZE=200000 bench/scale/simulate.sh
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/../.." && pwd)
sim=$root/$build/tools/simulate/pwsurv-simulate
n=${SIZE:-1000000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

user_seconds() {  # user_seconds ARGS... -> seconds of user time of one run
  /usr/bin/time -f '%U' -o "$work/time" "$sim" --out "$work/set" --animals "$n" --records "$n" \
    "$@" > /dev/null 2> "$work/err" || { cat "$work/err"; exit 1; }
  cat "$work/time"
}

plain=$(user_seconds)
printf '%-62s %10s %8s %14s\n' options tdep_lines user_s us_per_line
printf '%-62s %10s %8s %14s\n' "(none)" 0 "$plain" -
for args in "--td-fixed 3" \
            "--td-fixed 3 --td-random 50" \
            "--td-fixed 3 --td-covariates 1 --td-random 4 --td-changes 2" \
            "--td-fixed 3 --td-covariates 1 --td-random 4 --td-changes 6"; do
  # shellcheck disable=SC2086
  s=$(user_seconds $args)
  lines=$(sed -n 12p "$work/set/param.txt")
  per=$(awk -v s="$s" -v p="$plain" -v l="$lines" 'BEGIN { printf "%.2f", (s - p) / l * 1e6 }')
  printf '%-62s %10s %8s %14s\n' "$args" "$lines" "$s" "$per"
done
