#!/usr/bin/env bash
# Runs one recorded case as a user does: its inputs in an empty directory, the
# typed line on standard input. Standard output, sortida and the exit status
# must match the recorded ones byte for byte; a run that fails must name the
# recorded file on standard error.
set -u
bin=$1
case_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for f in "$case_dir"/*; do
  name=$(basename "$f")
  case $name in expected_*|stderr_names|stdin) ;; *) cp "$f" "$work/" ;; esac
done
chmod -R u+w "$work"

cd "$work"
"$bin" < "$case_dir/stdin" > stdout 2> stderr
status=$?

fail=0
expected_status=$(cat "$case_dir/expected_status")
if [ "$status" != "$expected_status" ]; then
  echo "exit status $status, expected $expected_status"; fail=1
fi
if ! cmp -s stdout "$case_dir/expected_stdout"; then
  echo "standard output differs:"; diff stdout "$case_dir/expected_stdout" | head -20; fail=1
fi
if [ ! -f sortida ]; then
  echo "sortida was not created"; fail=1
elif ! cmp -s sortida "$case_dir/expected_sortida"; then
  echo "sortida differs:"; diff sortida "$case_dir/expected_sortida" | head -20; fail=1
fi
if [ "$expected_status" = 0 ] && grep -qv '^pwsurv: warning: ' stderr; then
  echo "standard error holds more than warnings:"; grep -v '^pwsurv: warning: ' stderr | head -5; fail=1
fi
if [ -f "$case_dir/stderr_names" ]; then
  want=$(cat "$case_dir/stderr_names")
  if [ ! -s stderr ] || ! grep -qF "$want" stderr; then
    echo "standard error does not name $want:"; cat stderr; fail=1
  fi
fi
exit $fail
