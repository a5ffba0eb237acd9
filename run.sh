#!/usr/bin/env bash
# Sets everything up, builds the reader and starts it on the given document (or the user guide).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/scripts/install-deps.sh"
cmake -S "$here" -B "$here/build-release" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DLEXIVORE_TESTING=OFF -DLEXIVORE_BENCHMARKS=OFF >/dev/null
cmake --build "$here/build-release" -j "$(nproc)" --target lexivore lexivore_stage_resources
if [ $# -eq 0 ]; then
  set -- launcher "$here/build-release/stage/resources/userguide/lexivore.md"
elif [ $# -eq 1 ] && [ -f "$1" ]; then
  set -- launcher "$1"
fi
exec "$here/build-release/lexivore" "$@"
