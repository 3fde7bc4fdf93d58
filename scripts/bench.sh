#!/usr/bin/env bash
# Builds Glintwatch optimised, with debug information, in build-bench and runs
# every benchmark under bench/, printing their figures. Benchmarks assert
# nothing; read the figures against the goals that each one prints.
#   scripts/bench.sh              all benchmarks
#   scripts/bench.sh NAME ...     only these (e.g. bench_pollcycle)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
glintwatch_install_deps

build=build-bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGLINTWATCH_BENCH=ON >/dev/null

# Every executable that a bench/*/CMakeLists.txt adds is a benchmark.
mapfile -t all < <(sed -n 's/^[[:space:]]*add_executable([[:space:]]*\([A-Za-z0-9_.+-]*\).*/\1/p' bench/*/CMakeLists.txt | sort -u)
if [ "$#" -gt 0 ]; then
    benches=("$@")
else
    benches=("${all[@]}")
fi
if [ "${#benches[@]}" -eq 0 ]; then
    echo "no benchmarks under bench/" >&2
    exit 1
fi
# A benchmark of the GUI is not configured when the GUI is left out.
mapfile -t configured < <(cmake --build "$build" --target help | sed -n 's/^\([A-Za-z0-9_.+-]*\): .*/\1/p')
present=()
for bench in "${benches[@]}"; do
    if printf '%s\n' "${configured[@]}" | grep -qx -- "$bench"; then
        present+=("$bench")
    else
        echo "$bench is not built in this configuration (the GUI or the virtual board is left out)" >&2
    fi
done
if [ "${#present[@]}" -eq 0 ]; then
    echo "no benchmark to run" >&2
    exit 1
fi
benches=("${present[@]}")
cmake --build "$build" -j "$(nproc)" --target "${benches[@]}"

export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
status=0
for bench in "${benches[@]}"; do
    echo "== $bench"
    "$build/bin/$bench" || { echo "$bench exited with status $?" >&2; status=1; }
    echo
done
exit "$status"
