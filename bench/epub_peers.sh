#!/usr/bin/env bash
# Lexivore's EPUB opening against its peers, in one run, on a generated book of a few MB of text:
# 1. in one process (Google Benchmark): a cold open (nothing cached), a warm open (from the
#    cache) and MuPDF laying out the whole book for its text (what "mutool draw -F txt" runs);
# 2. whole processes timed by hyperfine, cold: Lexivore against "mutool draw -F txt" and
#    "pandoc -t plain" (these include each program's start-up; Lexivore's is shown first), and
#    Lexivore warm against cold.
# Usage: bench/epub_peers.sh [build folder] [megabytes of text]   (defaults: build, 4)
set -euo pipefail
build=${1:-build}
megabytes=${2:-4}
bench="$build/bench/epub_bench"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
book="$work/book.epub"
"$bench" --make-fixture "$book" "$megabytes"
echo "== book: $(du -h "$book" | cut -f1) compressed, about $megabytes MB of text"

echo "== in one process"
"$bench" --benchmark_format=json --benchmark_min_time=1 >"$work/inprocess.json" 2>/dev/null
python3 - "$work/inprocess.json" <<'PY'
import json, sys
t = {b["name"]: b["real_time"] for b in json.load(open(sys.argv[1]))["benchmarks"]}
cold, warm, mupdf = t["BM_ColdOpen"], t["BM_WarmOpen"], t["BM_Peer_MupdfAllText"]
print(f"cold open {cold:.1f} ms; MuPDF whole-book text {mupdf:.1f} ms -> cold/MuPDF {cold / mupdf:.2f}x")
print(f"warm open {warm:.1f} ms -> warm/cold {warm / cold:.3f}")
PY

run() {
  hyperfine -N --style basic --export-json "$work/$1.json" "${@:2}" 2>&1 | grep -v 'ICC support'
}
echo "== whole processes, cold"
run cold --warmup 1 --runs "${RUNS:-5}" \
  "$bench --run startup" \
  "$bench --run cold $book" \
  "mutool draw -q -F txt -o /dev/null $book"
# pandoc takes far longer on a book this size: fewer runs.
run pandoc --runs "${PANDOC_RUNS:-2}" "pandoc -t plain -o /dev/null $book"
echo "== whole processes, warm against cold"
run warm --warmup 1 --runs "${RUNS:-5}" \
  --prepare "$bench --run warm $book" "$bench --run warm $book" \
  "$bench --run cold $book"
python3 - "$work/cold.json" "$work/pandoc.json" "$work/warm.json" <<'PY'
import json, sys
def means(path):
    return [r["mean"] for r in json.load(open(path))["results"]]
startup, cold, mutool = means(sys.argv[1])
pandoc, = means(sys.argv[2])
warm, cold_again = means(sys.argv[3])
print(f"cold: Lexivore {cold:.3f} s (start-up {startup:.3f} s), mutool {mutool:.3f} s, pandoc {pandoc:.3f} s")
print(f"cold/mutool {cold / mutool:.2f}x, cold/pandoc {cold / pandoc:.2f}x")
print(f"warm {warm:.3f} s against cold {cold_again:.3f} s: {warm / cold_again:.3f}; "
      f"without start-up {(warm - startup) / (cold_again - startup):.3f}")
PY
