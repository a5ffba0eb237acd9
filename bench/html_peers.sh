#!/usr/bin/env bash
# Whole-process comparison of our HTML-to-text rendering with Debian's pandoc, w3m and
# html2text on one generated page of about 15 MB: wall time (hyperfine) and peak resident
# memory (GNU time). w3m and html2text are installed by hand for this measurement only.
# Pandoc takes minutes on such a page, so it runs once.
# Usage: bench/html_peers.sh [build folder]
set -euo pipefail
build=${1:-build}
bench="$build/bench/html_bench"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
page="$work/page.html"
"$bench" --write-corpus="$page"
echo "page: $(stat -c %s "$page") bytes"

declare -A runs=(
  [lexivore]="$bench --render-file=$page"
  [w3m]="w3m -dump -T text/html -O UTF-8 $page"
  [html2text]="html2text -utf8 $page"
  [pandoc]="pandoc --sandbox -f html -t plain --wrap=none $page"
)
for name in lexivore w3m html2text pandoc; do
  command=${runs[$name]}
  if ! command -v "${command%% *}" > /dev/null; then
    echo "$name: not installed"
    continue
  fi
  count=${RUNS:-5}
  warmup=1
  if [ "$name" = pandoc ]; then count=1; warmup=0; fi
  hyperfine --style basic --warmup "$warmup" --runs "$count" --command-name "$name" "$command > /dev/null" |
    grep -E "Time|Benchmark"
  /usr/bin/time -f "  peak RSS: %M KB" sh -c "$command > /dev/null"
done
