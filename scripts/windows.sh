#!/usr/bin/env bash
# Cross-builds the parts of Glintwatch that need no Qt for Windows with
# MinGW-w64, and checks that they start under Wine.
#   scripts/windows.sh [--i686] [--test] [--bench] [TARGET...]
# 64-bit into build-windows/, 32-bit (--i686) into build-windows-i686/; the
# programs and Vantorix.dll land in its bin/. With no TARGET everything is
# built. Wine runs in the build folder's own prefix (<build>/wineprefix),
# made at the first run; run a program there with
#   WINEPREFIX=$PWD/build-windows/wineprefix WINEDEBUG=-all wine build-windows/bin/vantorix-sim.exe status
# --test then runs glintwatch-cli.exe's end-to-end cases under Wine
# (tests/windows/cli-wine.sh); --bench runs it at the full rate for
# GLINTWATCH_BENCH_SECONDS (30) and prints the figures (bench/windows).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
glintwatch_install_windows_deps

arch=x86_64
run_tests=false
run_bench=false
while [ $# -gt 0 ]; do
    case "$1" in
    --i686) arch=i686 ;;
    --test) run_tests=true ;;
    --bench) run_bench=true ;;
    *) break ;;
    esac
    shift
done
build=build-windows
[ "$arch" = i686 ] && build=build-windows-i686
root=$PWD
toolchain=$root/cmake/toolchains/mingw-w64-$arch.cmake
jobs=$(nproc)
mkdir -p "$build"

options=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=RelWithDebInfo)
echo "== Configuring for Windows ($arch) in $build"
cmake -S . -B "$build" "${options[@]}" -DGLINTWATCH_TESTS=OFF -DGLINTWATCH_BENCH=OFF >"$build/configure.log" 2>&1 || {
    cat "$build/configure.log" >&2
    exit 1
}
project=$build

echo "== Building"
targets=()
[ $# -gt 0 ] && targets=(--target "$@")
cmake --build "$project" -j "$jobs" "${targets[@]}"

# The Windows-only helpers of the tests and the benchmark: one source each,
# compiled as the project's own code is (its compiler and warnings), on the
# libraries just built. They are no targets of the project, whose Linux
# build would take them up.
windows_program() { # OUTPUT SOURCE [LIBRARY...]
    local output=$1 source=$2 newest
    shift 2
    newest=$(ls -t "$source" "$@" 2>/dev/null | head -n 1)
    if [ -f "$output" ] && [ "$output" -nt "$newest" ]; then
        return
    fi
    mkdir -p "$(dirname "$output")"
    echo "Compiling $output"
    # The compiler that CMake took from the toolchain file.
    "$(sed -n 's/^set(CMAKE_CXX_COMPILER "\(.*\)")$/\1/p' "$build"/CMakeFiles/*/CMakeCXXCompiler.cmake | head -n 1)" \
        -std=c++20 -O2 -g -Wall -Wextra -Wpedantic \
        -I"$root" "$source" "$@" -static -ladvapi32 -lpsapi -o "$output"
}
if $run_tests; then
    windows_program "$build/tests/wintest.exe" tests/windows/wintest.cpp
fi
if $run_bench; then
    windows_program "$build/bench/bench_cli_windows.exe" bench/windows/bench_cli_windows.cpp \
        "$build/archive/libvantorix_simcore.a" "$build/archive/libglintwatch_core.a"
fi

if [ "$arch" = i686 ] && [ ! -x /usr/lib/wine/wine ]; then
    # Debian's wine64 alone cannot start them (no syswow64 ntdll.dll).
    echo "Built, not run: 32-bit Windows programs need Wine's 32-bit part (wine32:i386)."
    if $run_tests || $run_bench; then
        exit 1
    fi
    exit 0
fi

# Wine makes its prefix at the first start (several seconds); do it once
# here, not in the middle of a test. Mono and Gecko are not wanted.
export WINEPREFIX=$root/$build/wineprefix
export WINEDEBUG=-all
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "== Creating the Wine prefix $WINEPREFIX"
    WINEDLLOVERRIDES="mscoree,mshtml=" wineboot --init >"$build/wineboot.log" 2>&1 || {
        cat "$build/wineboot.log" >&2
        exit 1
    }
    wineserver -w # the prefix's registry is written when the server ends
fi
# One Wine server for what follows: a program then starts in well under a
# second, not in several. Neither it nor the services that the first program
# of a server starts (wineboot here) hold a descriptor of this script's: a
# pipe from it would stay open after the end.
wine_session() {
    wineserver -p </dev/null >/dev/null 2>&1 || true
    wineboot </dev/null >/dev/null 2>&1
}
wine_session
trap 'wineserver -k 2>/dev/null || true' EXIT

tool=$build/bin/vantorix-sim.exe
if [ -f "$tool" ]; then
    echo "== Checking the virtual board under Wine"
    state=$(winepath -w "$root/$build/check.state")
    rm -f "$build/check.state"
    status=$(wine "$tool" --state "$state" status | tr -d '\r')
    grep -qx 'devices=1' <<<"$status" || {
        echo "vantorix-sim.exe did not show the new board:" >&2
        echo "$status" >&2
        exit 1
    }
    echo "vantorix-sim.exe runs under Wine."
fi

if $run_tests; then
    tests/windows/cli-wine.sh "$build"
fi
if $run_bench; then
    echo "== Benchmark under Wine"
    wine_session # the tests end theirs
    wine "$build/bench/bench_cli_windows.exe" "$(winepath -w "$root/$build/bin/glintwatch-cli.exe")" \
        "${GLINTWATCH_BENCH_SECONDS:-30}" </dev/null
fi
