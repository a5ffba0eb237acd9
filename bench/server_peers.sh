#!/usr/bin/env bash
# The local server against peers, in one run:
#  - serving: wrk on a 50 KB chapter and a 2 MB image of an unpacked book, against nginx
#    (nginx-light) serving the same folder;
#  - unpacking: POST /web_viewer/open_epub of archives of 1 MB in 100 entries, 200 MB in 5,000
#    and 10,000 tiny entries, against `unzip -q` of the same archive (hyperfine);
#  - discovery: a cold start (no server until one answers) and a warm one (a second
#    `local_server` that finds the first and leaves).
# wrk and nginx-light are installed by hand for this measurement only. Servers run on ports the
# system assigns, in a runtime folder of their own, and are ended by their pid.
# Usage: bench/server_peers.sh [build folder]
set -euo pipefail
build=$(realpath "${1:-build}")
lexivore="$build/lexivore"
work=$(mktemp -d)
server_pid=""
nginx_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export LEXIVORE_TEST_RUNTIME_DIR="$work/runtime" LEXIVORE_TEST_DATA_DIR="$work/data" TMPDIR="$work/tmp"
mkdir -p "$work/tmp"
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
port_file() { ls "$LEXIVORE_TEST_RUNTIME_DIR"/local_server.port.* 2>/dev/null | head -1; }

# Archives made with Python's zipfile (deflated), like the books readers open.
python3 - "$work" <<'PY'
import os, sys, zipfile
work = sys.argv[1]
def book(name, entries, size, random=False):
    with zipfile.ZipFile(os.path.join(work, name), "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr(zipfile.ZipInfo("mimetype"), "application/epub+zip")
        for i in range(entries):
            data = os.urandom(size) if random else (b"<p>Some text of a chapter.</p>\n" * (size // 31 + 1))[:size]
            z.writestr("OEBPS/f%05d.xhtml" % i, data)
book("small.epub", 100, 10_000)
book("large.epub", 5_000, 40_000, random=True)
book("tiny.epub", 10_000, 10)
with zipfile.ZipFile(os.path.join(work, "serve.epub"), "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr(zipfile.ZipInfo("mimetype"), "application/epub+zip")
    z.writestr("OEBPS/chapter.xhtml", (b"<p>Some text of a chapter.</p>\n" * 1700)[:50_000])
    z.writestr("OEBPS/image.png", os.urandom(2_000_000))
PY

LEXIVORE_TEST_LOCAL_SERVER_PORT=0 "$lexivore" local_server > /dev/null 2>&1 &
server_pid=$!
until [ -n "$(port_file)" ] && [ "$(wc -l < "$(port_file)")" -ge 2 ]; do sleep 0.05; done
sleep 0.2
port=$(sed -n 1p "$(port_file)")
token=$(sed -n 2p "$(port_file)")
base="http://127.0.0.1:$port/web_viewer"
open_book() {
  curl -sf -X POST -H "Content-Type: application/json" -H "X-Lexivore-Token: $token" \
    -d "{\"filename\": \"$1\"}" "$base/open_epub" | python3 -c 'import json,sys; print(json.load(sys.stdin)["book_uid"])'
}
close_book() {
  curl -sf -X DELETE -H "Content-Type: application/json" -d "{\"book_uid\": \"$1\"}" "$base/close_epub" > /dev/null
}

echo "== serving (wrk, 4 threads, 32 connections, 10 s)"
uid=$(open_book "$work/serve.epub")
folder=$(ls -d "$TMPDIR"/lexivore-web-viewer-*/book-* | head -1)
nginx_port=$(free_port)
mkdir -p "$work/nginx"
cat > "$work/nginx/nginx.conf" <<CONF
daemon off; worker_processes 1; pid $work/nginx/nginx.pid; error_log $work/nginx/error.log;
events { worker_connections 1024; }
http { access_log off; sendfile on; include /etc/nginx/mime.types;
  client_body_temp_path $work/nginx; proxy_temp_path $work/nginx; fastcgi_temp_path $work/nginx;
  uwsgi_temp_path $work/nginx; scgi_temp_path $work/nginx;
  server { listen 127.0.0.1:$nginx_port; root $folder; } }
CONF
nginx -c "$work/nginx/nginx.conf" &
nginx_pid=$!
sleep 0.5
for file in OEBPS/chapter.xhtml OEBPS/image.png; do
  ours=$(wrk -t4 -c32 -d10s "$base/epubs/$uid/$file" | awk '/Requests\/sec/ {print $2}')
  theirs=$(wrk -t4 -c32 -d10s "http://127.0.0.1:$nginx_port/$file" | awk '/Requests\/sec/ {print $2}')
  echo "$file: lexivore $ours req/s, nginx $theirs req/s, ratio nginx/lexivore $(python3 -c "print(round($theirs/$ours, 2))")"
done
kill "$nginx_pid"; nginx_pid=""
close_book "$uid"

echo "== unpacking (hyperfine)"
for name in small large tiny; do
  archive="$work/$name.epub"
  uid=$(open_book "$archive"); close_book "$uid"
  hyperfine --style basic --warmup 1 --runs "${RUNS:-5}" \
    --prepare "curl -s -X DELETE -H 'Content-Type: application/json' -d '{\"book_uid\": \"$uid\"}' $base/close_epub > /dev/null; rm -rf $work/unzipped" \
    --command-name "lexivore $name" \
    "curl -sf -X POST -H 'Content-Type: application/json' -H 'X-Lexivore-Token: $token' -d '{\"filename\": \"$archive\"}' $base/open_epub" \
    --command-name "unzip $name" "unzip -q -d $work/unzipped $archive" | grep -E "Time|Benchmark|faster"
done

echo "== discovery (hyperfine)"
hyperfine --style basic --runs "${RUNS:-5}" --command-name "warm: a second local_server" \
  "$lexivore local_server" | grep -E "Time|Benchmark"
kill "$server_pid"; wait "$server_pid" 2>/dev/null || true; server_pid=""
cold_port=$(free_port)
total=0
runs=${RUNS:-5}
for _ in $(seq "$runs"); do
  begin=$(date +%s%N)
  LEXIVORE_TEST_LOCAL_SERVER_PORT=$cold_port "$lexivore" local_server > /dev/null 2>&1 &
  server_pid=$!
  until curl -s -o /dev/null "http://127.0.0.1:$cold_port/"; do sleep 0.005; done
  total=$((total + $(date +%s%N) - begin))
  kill "$server_pid"; wait "$server_pid" 2>/dev/null || true; server_pid=""
done
echo "cold: start until it answers: mean $((total / runs / 1000000)) ms over $runs runs"
