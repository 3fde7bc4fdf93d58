#!/usr/bin/env bash
# Builds Glintwatch and runs every test, in stages:
#   1. the fuzzers for a bounded time: the decoder for GLINTWATCH_FUZZ_SECONDS
#      (60), the token table reader for a third of that, the highlight rules
#      for 15 s, the recording reader for half of it;
#   2. the whole suite built with AddressSanitizer and UndefinedBehaviorSanitizer;
#   3. the whole suite built as the package is (Release, Debian's hardened
#      flags), the unplug/replug soak included;
#   4. Windows: the core, glintwatch-cli and the virtual board cross-built with
#      MinGW-w64, and the headless viewer's end-to-end cases under Wine;
#   5. the Debian package: made with CPack from the programs stage 3 built,
#      and checked (lintian, desktop entry, AppStream data, contents, the
#      systemd unit, and its programs run from an unpacked root).
# Exits non-zero on any failure; the last line sums up the stages.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
source scripts/package-config.sh
glintwatch_install_deps

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
start=$SECONDS
stage() { echo; echo "== $* ($((SECONDS - start)) s)"; }

stage "Fuzzing the debug stream decoder and window and the readers of our own files"
scripts/fuzz.sh "${GLINTWATCH_FUZZ_SECONDS:-60}"

stage "Test suite with AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DGLINTWATCH_SANITIZE=ON -DGLINTWATCH_BENCH=OFF >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan --output-on-failure -j "$jobs"

stage "Test suite"
# Built as the package is, so that the package stage compiles nothing again.
glintwatch_install_package_deps
glintwatch_configure_package build-test -DGLINTWATCH_TESTS=ON -DGLINTWATCH_BENCH=ON
cmake --build build-test -j "$jobs"
ctest --test-dir build-test --output-on-failure -j "$jobs"

stage "Windows: cross-build and the headless viewer under Wine"
scripts/windows.sh --test

stage "Debian package"
GLINTWATCH_PACKAGE_BUILD_DIR=build-test scripts/package.sh

stage "All stages passed"
