#!/usr/bin/env bash
# Sets everything up on a fresh Debian 12 machine and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
./scripts/generate-test-locales.sh

jobs=$(nproc)
# Every build here has the test hooks and fails on a warning in our own code.
checks=(-DLEXIVORE_TESTING=ON -DLEXIVORE_WERROR=ON)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${checks[@]}" >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build -L unit --output-on-failure -j "$jobs"
# Tests that need a display run one at a time under Xvfb inside a D-Bus session (AT-SPI).
if [ -n "$(ctest --test-dir build -LE unit -N | grep 'Test *#')" ]; then
  xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- \
    ctest --test-dir build -LE unit --output-on-failure
fi

# The unit tests again under AddressSanitizer and UBSan.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=asan -DLEXIVORE_BENCHMARKS=OFF "${checks[@]}" >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=0 ctest --test-dir build-asan -L unit --output-on-failure -j "$jobs"

# And under ThreadSanitizer. The suppressions cover reports inside third-party libraries only;
# without address randomisation, since its runtime cannot place its shadow memory around some
# kernels' layouts.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=tsan -DLEXIVORE_BENCHMARKS=OFF "${checks[@]}" >/dev/null
cmake --build build-tsan -j "$jobs"
TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp second_deadlock_stack=1" \
  setarch "$(uname -m)" -R ctest --test-dir build-tsan -L unit --output-on-failure -j "$jobs"

# The fuzz programs (libFuzzer, built with clang under AddressSanitizer and UBSan): every
# committed regression input, then a few seconds of fuzzing each.
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DLEXIVORE_FUZZ=ON -DLEXIVORE_BENCHMARKS=OFF >/dev/null
cmake --build build-fuzz -j "$jobs" --target fuzz_all
./fuzz/run-fuzzers.sh build-fuzz 5
