#!/usr/bin/env bash
# What the build and the tests need from the system (Debian 12 packages),
# checked in this one place for make demo, make test and .ci/run:
#   tools/setup/needs.sh programs   make demo, make install: cmake, g++, make, Random123
#   tools/setup/needs.sh tests      make test: also GoogleTest and Python 3 (the
#                                   manual's test); without Chromium, pandas, R and
#                                   coda a few tests are skipped, which one line says
#   tools/setup/needs.sh all        .ci/run: also those, and Google Benchmark
# What is missing is installed with apt-get when this runs as root or may use
# sudo without a password; otherwise one line on standard error gives the
# apt-get command, and the status is 1. Status 0: everything is there.
# PWSURV_INCLUDE_DIRS (default "/usr/include /usr/local/include") is where the
# headers are looked for.
set -uo pipefail
mode=${1:-}
case $mode in programs | tests | all) ;; *)
  echo "usage: tools/setup/needs.sh programs|tests|all" >&2
  exit 2
  ;;
esac

header() {  # relative path: whether a folder of PWSURV_INCLUDE_DIRS holds it
  local dir
  for dir in ${PWSURV_INCLUDE_DIRS:-/usr/include /usr/local/include}; do
    [ -f "$dir/$1" ] && return 0
  done
  return 1
}

# The packages that the mode needs and that are missing ($need), and those
# without which some tests are skipped ($optional).
need=() optional=() skipped=()
command -v cmake >/dev/null || need+=(cmake)
command -v g++ >/dev/null || need+=(g++)
command -v make >/dev/null || need+=(make)
header Random123/philox.h || need+=(librandom123-dev)
if [ "$mode" != programs ]; then
  header gtest/gtest.h || need+=(libgtest-dev)
  # The manual's examples (test docs) run in Python; its python blocks need
  # pandas (in the system's Python, where apt-get puts it) and its r blocks R
  # with coda, and are skipped without them.
  command -v python3 >/dev/null || need+=(python3)
  if ! python3 -c 'import pandas' >/dev/null 2>&1 &&
    ! /usr/bin/python3 -c 'import pandas' >/dev/null 2>&1; then
    optional+=(python3-pandas) skipped+=("the manual's python examples")
  fi
  if ! Rscript -e 'library(coda)' >/dev/null 2>&1; then
    command -v Rscript >/dev/null || optional+=(r-base-core)
    optional+=(r-cran-coda) skipped+=("the manual's r examples")
  fi
  # The report's pages in a headless browser (test report.browser).
  [ -x /usr/bin/chromium ] || optional+=(chromium) skipped+=("the report in a browser")
  # The layout check (test format) needs clang-format 14, Debian 12's.
  command -v clang-format >/dev/null || optional+=(clang-format) skipped+=("the layout check")
  # Google Benchmark builds bench/microbench.cpp; no test uses it.
  [ "$mode" = tests ] || header benchmark/benchmark.h || optional+=(libbenchmark-dev)
fi
if [ "$mode" = all ]; then
  need+=("${optional[@]}")
  optional=()
fi

# Installed when it can be: as root, or through sudo without a password.
install() {
  local as_root=()
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null && sudo -n true 2>/dev/null || return 1
    as_root=(sudo -n)
  fi
  command -v apt-get >/dev/null || return 1
  echo "needs.sh: installing ${need[*]}" >&2
  "${as_root[@]}" apt-get update >&2 &&
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y "${need[@]}" >&2
}
if [ ${#need[@]} -gt 0 ] && ! install; then
  echo "needs.sh: missing ${need[*]}; install as root with: apt-get install -y ${need[*]}" >&2
  exit 1
fi
if [ ${#optional[@]} -gt 0 ]; then
  list=$(printf '%s, ' "${skipped[@]}")
  echo "needs.sh: the tests skip ${list%, } (without ${optional[*]});" \
    "to run them too, as root: apt-get install -y ${optional[*]}" >&2
fi
exit 0
