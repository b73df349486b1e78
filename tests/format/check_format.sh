#!/usr/bin/env bash
# The tree's C++ files as .clang-format lays them out: every file that
# clang-format would change is named, with the first lines of its diff, and
# the status is 1. Without clang-format (or with a version other than the one
# the tree is laid out by, whose layout differs) the check is skipped
# (status 77); .ci/run installs it, so CI always checks.
#   tests/format/check_format.sh [SOURCE_DIR]
set -uo pipefail
root=${1:-$(dirname "$0")/../..}
cd "$root" || exit 2
want=14
tool=$(command -v clang-format-$want || command -v clang-format || true)
if [ -z "$tool" ]; then
  echo "check_format: skipped: no clang-format (apt-get install -y clang-format)"
  exit 77
fi
version=$("$tool" --version | sed -n 's/.*version \([0-9]*\).*/\1/p')
if [ "$version" != "$want" ]; then
  echo "check_format: skipped: clang-format $version lays out otherwise than $want, the tree's"
  exit 77
fi
mapfile -t files < <(git ls-files -- '*.cpp' '*.h' 2>/dev/null ||
  find src tools tests bench examples -name '*.cpp' -o -name '*.h')
bad=0
for f in "${files[@]}"; do
  [ -f "$f" ] || continue
  if ! out=$("$tool" --style=file "$f" | diff -u "$f" - 2>&1); then
    echo "$f: not as .clang-format lays it out (clang-format -i $f):"
    printf '%s\n' "$out" | sed -n '3,12p'
    bad=1
  fi
done
[ $bad -eq 0 ] && echo "check_format: ${#files[@]} files as .clang-format lays them out"
exit $bad
