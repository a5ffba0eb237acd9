#!/bin/sh
# The floor for the bookshelf's queries: the same SQL in the sqlite3 shell, over the shelves
# bookshelf_bench made (run it first with LEXIVORE_BENCH_DIR set to the same folder).
#   LEXIVORE_BENCH_DIR=/tmp/shelf build/bench/bookshelf_bench
#   LEXIVORE_BENCH_DIR=/tmp/shelf bench/bookshelf_peers.sh
set -eu
dir=${LEXIVORE_BENCH_DIR:?set LEXIVORE_BENCH_DIR to the folder of the benchmark}
command -v sqlite3 >/dev/null || { echo "sqlite3 is not installed" >&2; exit 1; }
runs=${RUNS:-5}
for pages in 10000 100000; do
    file="$dir/shelf-$pages.sqlite"
    [ -f "$file" ] || { echo "missing $file" >&2; continue; }
    printf '%s\n' 'rare|content|xylophone' 'common|content|w1ord' 'prefix|content|w12*' \
        'phrase|content|"w0ord w0ord"' 'title|document_title|w7ord' |
    while IFS='|' read -r name column term; do
        index=3; [ "$column" = document_title ] && index=2
        for snippets in 0 1; do
            if [ $snippets = 1 ]; then
                select="rowid, page_number, document_id, document_title, snippet(document_fts_index, $index, '', '', '', 16)"
            else
                select="rowid, page_number, document_id, document_title"
            fi
            sql="SELECT count(*) FROM (SELECT $select FROM document_fts_index WHERE $column MATCH '$term' ORDER BY bm25(document_fts_index));"
            start=$(date +%s%N)
            i=0
            while [ $i -lt $runs ]; do sqlite3 "$file" "$sql" >/dev/null; i=$((i + 1)); done
            end=$(date +%s%N)
            # One process start per run is included; the empty statement timed next
            # takes it out again.
            start0=$(date +%s%N)
            i=0
            while [ $i -lt $runs ]; do sqlite3 "$file" "SELECT 1;" >/dev/null; i=$((i + 1)); done
            end0=$(date +%s%N)
            echo "$pages $name snippets=$snippets $(( ((end - start) - (end0 - start0)) / runs / 1000 )) us"
        done
    done
done
