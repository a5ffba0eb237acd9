#!/usr/bin/env bash
# Sets everything up, builds the reader and starts it on the given document (or the user guide).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/scripts/install-deps.sh"
cmake -S "$here" -B "$here/build-release" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DLEXIVORE_TESTING=OFF -DLEXIVORE_BENCHMARKS=OFF >/dev/null
cmake --build "$here/build-release" -j "$(nproc)" --target lexivore lexivore_stage_resources
exec "$here/build-release/lexivore" "$@"
