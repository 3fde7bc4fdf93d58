#!/usr/bin/env bash
# Fuzzes with libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer:
#   fuzz_debugstream  the debug stream decoder and the debug window, against
#                     the reference model in tests/fuzz, for SECONDS (60);
#   fuzz_tokentable   the token table reader: every table it accepts must
#                     print and read back the same, for TABLE_SECONDS (a
#                     third of SECONDS);
#   fuzz_rules        highlight rules files, their matching and terminal
#                     rendering, for 15 s;
#   fuzz_recording    the recording reader: any file, and written recordings
#                     damaged and cut, for half of SECONDS.
# Exits non-zero on any finding; the input that caused it is left in
# build-fuzz/findings/. Ends each target with its rate: inputs and checked
# operations a second.
#
#   scripts/fuzz.sh [SECONDS [TABLE_SECONDS]]
#   scripts/fuzz.sh --run [TARGET] FILE...   re-runs saved inputs once each
#                                            (TARGET: fuzz_debugstream, the
#                                            default, or another above)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
glintwatch_install_deps

build=build-fuzz
targets=(fuzz_debugstream fuzz_tokentable fuzz_rules fuzz_recording)
jobs=$(nproc)

# The fuzz targets need the core alone: no GUI, no Qt, no test tree.
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DGLINTWATCH_FUZZ=ON -DGLINTWATCH_GUI=OFF -DGLINTWATCH_TESTS=OFF -DGLINTWATCH_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:symbolize=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

if [ "${1:-}" = "--run" ]; then
    shift
    target=fuzz_debugstream
    case "${1:-}" in
        fuzz_*) target=$1; shift ;;
    esac
    exec "$build/bin/$target" "$@"
fi

usage() { echo "usage: $0 [SECONDS [TABLE_SECONDS]] | --run [TARGET] FILE..." >&2; exit 2; }
seconds=${1:-60}
case "$seconds" in ''|*[!0-9]*) usage ;; esac
table_seconds=${2:-$(( (seconds + 2) / 3 ))}
case "$table_seconds" in ''|*[!0-9]*) usage ;; esac

findings="$build/findings"
mkdir -p "$findings"

# fuzz TARGET SECONDS SEED_DIR [libFuzzer options...]
fuzz() {
    local target=$1 seconds=$2 seed=$3
    shift 3
    local fuzzer="$build/bin/$target" corpus="$build/corpus/$target" log="$build/$target.log"
    local seeds=() status
    mkdir -p "$corpus"
    [ -d "$seed" ] && seeds+=("$seed")

    echo "Fuzzing $target for $seconds s"
    set +e
    "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$findings/" "$@" "$corpus" "${seeds[@]}" 2>&1 | tee "$log"
    status=${PIPESTATUS[0]}
    set -e

    # libFuzzer's own count of inputs and its rate, and what the target
    # checked (it prints "TARGET: N inputs, M WHAT checked" at exit).
    local runs rate rss checked what line
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
    rss=$(sed -n 's/^stat::peak_rss_mb: *//p' "$log" | tail -n 1)
    checked=$(sed -n "s/^$target: [0-9]* inputs, \([0-9]*\) .* checked\$/\1/p" "$log" | tail -n 1)
    what=$(sed -n "s/^$target: [0-9]* inputs, [0-9]* \(.*\) checked\$/\1/p" "$log" | tail -n 1)
    if [ -n "$rate" ]; then
        line="Rate: $rate execs/s ($runs inputs in $seconds s, peak RSS ${rss:-?} MB)"
        if [ -n "$checked" ] && [ "${runs:-0}" -gt 0 ]; then
            line+="; $checked $what checked, $((checked * rate / runs)) a second"
        fi
        echo "$line"
    fi

    if [ "$status" -ne 0 ]; then
        echo "FUZZ FAILURE: $target exited with $status; inputs in $findings/:" >&2
        ls -l "$findings" >&2 || true
        exit 1
    fi
    echo "Fuzzing $target found nothing in $seconds s"
}

fuzz fuzz_debugstream "$seconds" tests/fuzz/corpus
if [ "$table_seconds" -gt 0 ]; then
    fuzz fuzz_tokentable "$table_seconds" tests/fuzz/corpus-tokentable -dict=tests/fuzz/tokentable.dict
fi

# Highlight rules files, their matching and terminal rendering: 15 s more;
# the recording reader for half the decoder's time.
fuzz fuzz_rules 15 tests/fuzz/corpus_rules
fuzz fuzz_recording "$(( seconds / 2 > 0 ? seconds / 2 : 1 ))" ""
