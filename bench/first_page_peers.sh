#!/usr/bin/env bash
# Whole processes, start to the first page shown: "lexivore benchmark FILE" on a large PDF and a
# large EPUB, against the minimal wx frame program (start to its shown window and exit), so the
# toolkit's own start-up is seen apart from opening the document. Each Lexivore run starts with
# an empty data folder (no cache, no stored position).
# Usage, on a display with a session bus:
#   xvfb-run -a dbus-run-session -- bench/first_page_peers.sh [build folder] [PDF pages] [EPUB MB]
set -euo pipefail
build=${1:-build}
pages=${2:-2000}
megabytes=${3:-8}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/pdf_bench" --make-fixture "$work/large.pdf" "$pages"
"$build/bench/epub_bench" --make-fixture "$work/large.epub" "$megabytes"
echo "== PDF: $pages pages, $(du -h "$work/large.pdf" | cut -f1); EPUB: about $megabytes MB of text, $(du -h "$work/large.epub" | cut -f1)"

export LEXIVORE_TEST_DATA_DIR="$work/data"
lexivore="$build/lexivore"
hyperfine -N --style basic --warmup 1 --runs "${RUNS:-5}" --export-json "$work/runs.json" \
  --prepare "rm -rf $work/data" \
  "$build/bench/minimal_wx_frame" \
  "$lexivore benchmark $work/large.pdf" \
  "$lexivore benchmark $work/large.epub" 2>&1 | grep -v 'ICC support'
python3 - "$work/runs.json" <<'PY'
import json, sys
frame, pdf, epub = [r["mean"] for r in json.load(open(sys.argv[1]))["results"]]
print(f"minimal wx frame {frame:.3f} s; PDF first page {pdf:.3f} s ({pdf / frame:.2f}x), "
      f"EPUB first page {epub:.3f} s ({epub / frame:.2f}x)")
PY
