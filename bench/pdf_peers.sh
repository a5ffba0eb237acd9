#!/usr/bin/env bash
# Lexivore's PDF path against mutool and pdftotext, whole processes timed by hyperfine in one
# run; hyperfine prints each peer's ratio to the fastest. Then the peak RSS of paging through
# 2000 pages.
# Usage: bench/pdf_peers.sh [build folder]   (default: build)
set -euo pipefail
build=${1:-build}
bench="$build/bench/pdf_bench"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$bench" --make-fixture "$work/m1000.pdf" 1000
"$bench" --make-fixture "$work/m2000.pdf" 2000
pdf="$work/m1000.pdf"

compare() {
  echo "== $1"
  shift
  hyperfine -N --style basic --warmup 2 --runs "${RUNS:-10}" "$@" 2>&1 | grep -v 'ICC support'
}

compare "start-up and opening (what the figures below include)" \
  "$bench --run startup $pdf" "$bench --run open $pdf"
compare "first page's text of 1000 pages" \
  "$bench --run first-text $pdf" \
  "mutool draw -q -F txt -o /dev/null $pdf 1" \
  "pdftotext -f 1 -l 1 $pdf /dev/null"
compare "every page's text of 1000 pages" \
  "$bench --run all-text $pdf" \
  "mutool draw -q -F txt -o /dev/null $pdf" \
  "pdftotext $pdf /dev/null"
for zoom in 1 2; do
  compare "page 500 rendered at zoom $zoom" \
    "$bench --run render $pdf $zoom 500" \
    "mutool draw -q -r $((72 * zoom)) -F pnm -o /dev/null $pdf 500"
done
echo "== paging through 2000 pages"
"$bench" --run rss "$work/m2000.pdf"
