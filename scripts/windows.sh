#!/usr/bin/env bash
# Cross-builds the parts of Glintwatch that need no Qt for Windows with
# MinGW-w64, and checks that they start under Wine.
#   scripts/windows.sh [--i686] [TARGET...]
# 64-bit into build-windows/, 32-bit (--i686) into build-windows-i686/; the
# programs and Vantorix.dll land in its bin/. With no TARGET everything is
# built. Wine runs in the build folder's own prefix (<build>/wineprefix),
# made at the first run; run a program there with
#   WINEPREFIX=$PWD/build-windows/wineprefix WINEDEBUG=-all wine build-windows/bin/vantorix-sim.exe status
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
glintwatch_install_windows_deps

arch=x86_64
if [ "${1:-}" = "--i686" ]; then
    arch=i686
    shift
fi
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

if [ "$arch" = i686 ] && [ ! -x /usr/lib/wine/wine ]; then
    # Debian's wine64 alone cannot start them (no syswow64 ntdll.dll).
    echo "Built, not run: 32-bit Windows programs need Wine's 32-bit part (wine32:i386)."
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
