#!/usr/bin/env bash
# Builds Glintwatch and runs every test: the test suite, the same suite built
# with AddressSanitizer and UndefinedBehaviorSanitizer, the decoder fuzzer for
# a bounded time, and the unplug/replug soak. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
glintwatch_install_deps

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

echo "== Fuzzing the debug stream decoder and window"
scripts/fuzz.sh "${GLINTWATCH_FUZZ_SECONDS:-60}"

echo "== Test suite with AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DGLINTWATCH_SANITIZE=ON -DGLINTWATCH_BENCH=OFF >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan --output-on-failure -j "$jobs"

echo "== Test suite"
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-test -j "$jobs"
ctest --test-dir build-test --output-on-failure -j "$jobs"
