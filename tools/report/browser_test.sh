#!/usr/bin/env bash
# The report of the demo, opened in a real headless browser: every figure is
# in the page as the browser built it, the page parses as XHTML, and the
# browser logs no error from it. Skipped (status 77) without /usr/bin/chromium.
#   browser_test.sh PWSURV PWSURV_ADAPTIVE PWSURV_REPORT EXAMPLES_DIR
set -euo pipefail
chromium=/usr/bin/chromium
if [ ! -x "$chromium" ]; then
  echo "skipped: $chromium is not installed (apt-get install chromium)"
  exit 77
fi
pwsurv=$(realpath "$1") adaptive=$(realpath "$2") report=$(realpath "$3") examples=$(realpath "$4")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The DOM of a page after load, and the browser's log, each browser with a
# fresh profile.
browse() {  # page dom log
  local profile
  profile=$(mktemp -d "$work/profile.XXXXXX")
  timeout 120 "$chromium" --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync \
    --user-data-dir="$profile" --enable-logging=stderr --v=0 \
    --dump-dom "file://$1" >"$2" 2>"$3" || fail "chromium failed on $1: $(tail -3 "$3")"
}

count() {  # file pattern
  grep -o "$2" "$1" | wc -l
}

check_run() {  # name program chains
  local name=$1 program=$2 chains=$3 dir="$work/$1"
  cp -r "$examples" "$dir"
  (cd "$dir" && "$program" <stdin >run.out 2>run.err) || fail "$name: the run failed"
  (cd "$dir" && "$report" --out report.html >report.out 2>report.err) ||
    fail "$name: pwsurv-report failed: $(cat "$dir/report.err")"
  [ ! -s "$dir/report.err" ] || fail "$name: pwsurv-report warned: $(cat "$dir/report.err")"

  local scalars random
  scalars=$(grep -c . "$dir/coda_index.txt")
  random=$(awk '$1 == "random" { print $2 }' "$dir/solutions" | sort -u | wc -l)
  browse "$dir/report.html" "$dir/dom.html" "$dir/browser.log"
  local dom="$dir/dom.html"
  expect() {  # what got want
    [ "$2" -eq "$3" ] || fail "$name: $1: found $2, expected $3"
  }
  expect "trace plots" "$(count "$dom" '<svg[^>]*class="trace"')" "$scalars"
  expect "densities and histograms" \
    "$(count "$dom" '<svg[^>]*class="\(density\|histogram\)"')" "$scalars"
  expect "change-point histograms" "$(count "$dom" '<svg[^>]*class="histogram"')" \
    "$(grep -c '^tau\[' "$dir/coda_index.txt")"
  expect "autocorrelation plots" "$(count "$dom" '<svg[^>]*class="acf"')" "$scalars"
  expect "chains drawn in the traces" "$(count "$dom" '<polyline class="series" data-chain=')" \
    $((scalars * chains))
  expect "chains drawn in the autocorrelations" "$(count "$dom" '<polyline class="acf"')" \
    $((scalars * chains))
  expect "caterpillar plots" "$(count "$dom" '<svg[^>]*class="caterpillar"')" "$random"
  expect "breeding-value histograms" "$(count "$dom" '<svg[^>]*class="values"')" 1
  expect "plots not drawn" "$(count "$dom" 'not drawn')" 0
  expect "best and worst tables" "$(count "$dom" 'id="\(best\|worst\)"')" 2
  # A density drawn over its prior (a scalar whose group's prior is proper,
  # as pwsurv-adaptive's posterior names it) has a legend of its own.
  local with_prior=0 scalar group
  while read -r scalar _; do
    case $scalar in
      rho | lambda | vara) group=$scalar ;;
      rhop\[*) group=multiplier ;;
      varr\[*) group=varr ;;
      tdvarr\[*) group=tdvarr ;;
      tdfixed\[* | tdcov\[*) group=timedep ;;
      *) continue ;;
    esac
    if grep -q "^# prior $group " "$dir/posterior" && ! grep -q "^# prior $group flat" "$dir/posterior"; then
      with_prior=$((with_prior + 1))
    fi
  done < "$dir/coda_index.txt"
  expect "legends" "$(count "$dom" '<g class="legend"')" \
    $(((chains > 1 ? 2 * scalars : 0) + with_prior))
  if grep -E 'Uncaught|CONSOLE.*(ERROR|rror)|Refused to|net::ERR' "$dir/browser.log"; then
    fail "$name: the browser logged errors from the page"
  fi

  # Read as XHTML, a page that is not well formed shows the parser's error.
  cp "$dir/report.html" "$dir/report.xhtml"
  browse "$dir/report.xhtml" "$dir/dom.xhtml" "$dir/browser-xhtml.log"
  if grep -q 'parsererror\|This page contains the following errors' "$dir/dom.xhtml"; then
    fail "$name: the page is not well-formed XHTML: $(grep -o 'error on line[^<]*' "$dir/dom.xhtml")"
  fi
  expect "trace plots read as XHTML" "$(count "$dir/dom.xhtml" '<svg[^>]*class="trace"')" "$scalars"
  echo "$name: $scalars scalars, $chains chain(s), $random random effect(s): every figure drawn"
}

check_run pwsurv "$pwsurv" 1
check_run pwsurv-adaptive "$adaptive" 2
