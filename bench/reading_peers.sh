#!/usr/bin/env bash
# One command for the reading peers' table: first text readable over AT-SPI and memory 10 s
# later, Lexivore against Evince (PDF) and Foliate (EPUB) on generated books of three sizes,
# first and second open, and the longest wait for one AT-SPI answer in a first open; start-up
# against the minimal wx frame; search against pdftotext | grep.
# The peers are installed when missing. Usage:
#   bench/reading_peers.sh [build folder]      (env: PAGES=328,659,1314 RUNS=3 SETTLE=10 KINDS=PDF,EPUB)
set -euo pipefail
build=$(realpath "${1:-build}")
missing=()
for peer in evince foliate; do command -v "$peer" >/dev/null || missing+=("$peer"); done
if ((${#missing[@]})); then
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
    "${missing[@]}"
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
here=$(dirname "$(realpath "$0")")
run=("$here/reading_peers.py" "$build" "$work")
if [[ -z ${DISPLAY:-} ]]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- /usr/bin/python3 "${run[@]}"
fi
exec /usr/bin/python3 "${run[@]}"
