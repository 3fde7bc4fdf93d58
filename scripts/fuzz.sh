#!/usr/bin/env bash
# Fuzzes the debug stream decoder and the debug window for SECONDS (default
# 60) with libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer, against
# the reference model in tests/fuzz. Exits non-zero on any finding; the input
# that caused it is left in build-fuzz/findings/. Ends with the rate: inputs
# and checked operations a second.
#
#   scripts/fuzz.sh [SECONDS]
#   scripts/fuzz.sh --run FILE...   re-runs saved inputs once each
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
glintwatch_install_deps

build=build-fuzz
target=fuzz_debugstream
jobs=$(nproc)

# The fuzz targets need the core alone: no GUI, no Qt, no test tree.
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DGLINTWATCH_FUZZ=ON -DGLINTWATCH_GUI=OFF -DGLINTWATCH_TESTS=OFF -DGLINTWATCH_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target "$target"

export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:symbolize=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

fuzzer="$build/bin/$target"

if [ "${1:-}" = "--run" ]; then
    shift
    exec "$fuzzer" "$@"
fi

seconds=${1:-60}
case "$seconds" in
    ''|*[!0-9]*) echo "usage: $0 [SECONDS] | --run FILE..." >&2; exit 2 ;;
esac

corpus="$build/corpus/$target"
findings="$build/findings"
mkdir -p "$corpus" "$findings"
seeds=()
[ -d tests/fuzz/corpus ] && seeds+=(tests/fuzz/corpus)

echo "Fuzzing $target for $seconds s"
log="$build/$target.log"
set +e
"$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$findings/" "$corpus" "${seeds[@]}" 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
set -e

# libFuzzer's own count of inputs and its rate, and the operations the target
# checked against the model (it prints them at exit).
runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
rss=$(sed -n 's/^stat::peak_rss_mb: *//p' "$log" | tail -n 1)
operations=$(sed -n "s/^$target: [0-9]* inputs, \([0-9]*\) operations checked\$/\1/p" "$log" | tail -n 1)
if [ -n "$rate" ]; then
    line="Rate: $rate execs/s ($runs inputs in $seconds s, peak RSS ${rss:-?} MB)"
    if [ -n "$operations" ] && [ "${runs:-0}" -gt 0 ]; then
        line+="; $operations operations checked against the model, $((operations * rate / runs)) a second"
    fi
    echo "$line"
fi

if [ "$status" -ne 0 ]; then
    echo "FUZZ FAILURE: $target exited with $status; inputs in $findings/:" >&2
    ls -l "$findings" >&2 || true
    exit 1
fi

# Highlight rules files, their matching and terminal rendering: 15 s more.
# Re-run a saved input with: build-fuzz/bin/fuzz_rules FILE
cmake --build "$build" -j "$jobs" --target fuzz_rules
mkdir -p "$build/corpus/fuzz_rules"
echo "Fuzzing fuzz_rules for 15 s"
if ! "$build/bin/fuzz_rules" -max_total_time=15 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$findings/" "$build/corpus/fuzz_rules" tests/fuzz/corpus_rules 2>&1 | tail -n 12; then
    echo "FUZZ FAILURE: fuzz_rules; inputs in $findings/" >&2
    exit 1
fi
echo "Fuzzing found nothing in $seconds s"

# The recording reader (tests/fuzz/fuzz_recording.cpp), for half as long
# again. Its findings go to the same folder; re-run one with
# build-fuzz/bin/fuzz_recording FILE.
rec_target=fuzz_recording
rec_seconds=$(( seconds / 2 > 0 ? seconds / 2 : 1 ))
cmake --build "$build" -j "$jobs" --target "$rec_target"
mkdir -p "$build/corpus/$rec_target"
echo "Fuzzing $rec_target for $rec_seconds s"
set +e
"$build/bin/$rec_target" -max_total_time="$rec_seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$findings/" "$build/corpus/$rec_target" > "$build/$rec_target.log" 2>&1
status=$?
set -e
tail -n 4 "$build/$rec_target.log"
if [ "$status" -ne 0 ]; then
    cat "$build/$rec_target.log" >&2
    echo "FUZZ FAILURE: $rec_target exited with $status; inputs in $findings/:" >&2
    ls -l "$findings" >&2 || true
    exit 1
fi
echo "Fuzzing $rec_target found nothing in $rec_seconds s"
