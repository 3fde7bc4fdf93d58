#!/usr/bin/env bash
# Builds Glintwatch and launches it. With no maker's library on the loader's
# path it attaches to the virtual board built beside it.
# Arguments are passed on: they are the device symbolic name.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
glintwatch_install_deps

build=${GLINTWATCH_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)"

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}${QT_QPA_PLATFORM:-}" ]; then
    cat >&2 <<MSG
Glintwatch is built, but there is no display to show its window on
(neither DISPLAY nor WAYLAND_DISPLAY is set).
Run it on a desktop session, or under a virtual X server:
    xvfb-run -a $build/bin/glintwatch
MSG
    exit 1
fi
exec "$build/bin/glintwatch" "$@"
