#!/usr/bin/env bash
# Runs one recorded case of pwsurv-adaptive: its inputs in an empty folder,
# the arguments in `args` and --threads N, the outputs into out/. Standard
# output, standard error, the exit status and every file of out/ must match
# the recorded ones byte for byte, whatever N is.
set -u
bin=$1
case_dir=$2
threads=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for f in "$case_dir"/*; do
  name=$(basename "$f")
  case $name in expected|args) ;; *) cp "$f" "$work/" ;; esac
done

cd "$work"
# shellcheck disable=SC2046
"$bin" $(cat "$case_dir/args") --threads "$threads" --out out < /dev/null > stdout 2> all-stderr
status=$?
# The warning that --threads is more than the machine's processors depends on
# the machine, not on the run.
grep -v ': warning: --threads [0-9]* is more than the ' all-stderr > stderr

fail=0
expected=$case_dir/expected
if [ "$status" != "$(cat "$expected/status")" ]; then
  echo "exit status $status, expected $(cat "$expected/status")"; fail=1
fi
for f in stdout stderr; do
  if ! cmp -s "$f" "$expected/$f"; then
    echo "$f differs:"; diff "$f" "$expected/$f" | head -10; fail=1
  fi
done
for f in "$expected"/out/*; do
  name=$(basename "$f")
  if ! cmp -s "out/$name" "$f"; then
    echo "out/$name differs:"; diff "out/$name" "$f" | head -10; fail=1
  fi
done
for f in out/*; do
  [ -e "$expected/out/$(basename "$f")" ] || { echo "out/$(basename "$f") was not recorded"; fail=1; }
done
exit $fail
