#!/usr/bin/env bash
# Lexivore's PDF path against its peers, in one run:
# 1. in one process (Google Benchmark): Lexivore's document against MuPDF's text device (what
#    "mutool draw -F txt" runs) and poppler's text output (what pdftotext runs), as ratios;
# 2. whole processes timed by hyperfine against mutool and pdftotext themselves (these include
#    the program's start-up, shown first);
# 3. the peak RSS of paging through 2000 pages.
# Usage: bench/pdf_peers.sh [build folder]   (default: build)
set -euo pipefail
build=${1:-build}
bench="$build/bench/pdf_bench"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$bench" --make-fixture "$work/m1000.pdf" 1000
"$bench" --make-fixture "$work/m2000.pdf" 2000
pdf="$work/m1000.pdf"

echo "== in one process (ratio = Lexivore / peer; 1.0 is parity)"
"$bench" --benchmark_format=json --benchmark_min_time=0.5 >"$work/inprocess.json" 2>/dev/null
python3 - "$work/inprocess.json" <<'PY'
import json, sys
times = {b["name"]: b["real_time"] for b in json.load(open(sys.argv[1]))["benchmarks"]}
rows = [
    ("first page's text of 1000 pages", "BM_OpenAndFirstPageText", ["BM_Peer_MupdfFirstPageText", "BM_Peer_PopplerFirstPageText"]),
    ("every page's text of 1000 pages", "BM_AllPagesText", ["BM_Peer_MupdfAllPagesText", "BM_Peer_PopplerAllPagesText"]),
    ("render at zoom 1", "BM_RenderPage/1", ["BM_Peer_MupdfRenderPage/1"]),
    ("render at zoom 2", "BM_RenderPage/2", ["BM_Peer_MupdfRenderPage/2"]),
]
for title, ours, peers in rows:
    cells = ", ".join(f"{p.split('_')[2]} {times[p]:.2f} ms -> {times[ours] / times[p]:.2f}x" for p in peers)
    print(f"{title}: Lexivore {times[ours]:.2f} ms; {cells}")
PY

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
