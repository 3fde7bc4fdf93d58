#!/usr/bin/env bash
# Makes the README's pictures from the real program on a virtual X server:
# the main window at start, the device selection dialog, the main window
# showing live debug lines from the virtual board, the history window, and
# the plot of the values that the rules' [[value]] tables take from the lines.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
DEPS+=(xvfb imagemagick xdotool)
glintwatch_install_deps

build=${GLINTWATCH_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target glintwatch Vantorix vantorix-sim

work=$(mktemp -d)
export VANTORIX_SIM_STATE=$work/board.state
# A configuration of the pictures' own: no rules or settings of the user's,
# and [[value]] tables for the plot.
export XDG_CONFIG_HOME=$work/config
mkdir -p "$XDG_CONFIG_HOME/glintwatch"
cat >"$XDG_CONFIG_HOME/glintwatch/highlight-rules.toml" <<'RULES'
format = 1

[[value]]
name = "read I/O ports"
pattern = 'VR_GetReadIoPorts: (0x[0-9A-F]+)'

[[value]]
name = "nak polling count"
pattern = 'Count = (0x[0-9A-F]+)'
scale = 16
RULES
display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
app=
cleanup() {
    [ -n "$app" ] && kill "$app" 2>/dev/null || true
    kill "$xvfb" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
export DISPLAY=$display
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

window() { # window id by exact title, waiting for it to appear
    local id
    for _ in $(seq 100); do
        id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1) && [ -n "$id" ] && { echo "$id"; return; }
        sleep 0.1
    done
    echo "no window titled '$1'" >&2
    return 1
}
shot() { import -window "$1" "$2"; echo "wrote $2"; }

# A name on the command line: no splash window.
"$build/bin/glintwatch" Vantorix &
app=$!
main=$(window "Glintwatch - no device")
sleep 1
shot "$main" docs/main-window.png

# File, Open Device.
xdotool windowfocus --sync "$main"
xdotool key --window "$main" alt+f
sleep 0.3
xdotool key Return
dialog=$(window "Select device")
sleep 0.5
shot "$dialog" docs/select-device.png

# OK (it has the focus), then the capture button.
xdotool windowfocus --sync "$dialog"
xdotool key Return
main=$(window "Glintwatch - Vantorix0")
sleep 0.5
eval "$(xdotool getwindowgeometry --shell "$main")"
menu_height=$(( HEIGHT - 409 ))
xdotool mousemove --window "$main" 28 $(( menu_height + 24 )) click 1
sleep 6
shot "$main" docs/live-debug.png

# The board goes away and comes back; then View, History, which shows every
# line since start-up with these device events marked.
"$build/bin/vantorix-sim" rate 6 >/dev/null
sleep 2
"$build/bin/vantorix-sim" unplug >/dev/null
sleep 1.5
"$build/bin/vantorix-sim" plug >/dev/null
sleep 1.5
xdotool windowfocus --sync "$main"
xdotool key --window "$main" alt+v
sleep 0.3
xdotool key Return
history=$(window "Glintwatch - History")
xdotool windowsize --sync "$history" 760 460
sleep 1
shot "$history" docs/history.png

# View, Plot: the values of the lines so far, and live from then on; a
# minute of lines at a livelier rate first.
"$build/bin/vantorix-sim" rate 40 >/dev/null
sleep 60
xdotool windowfocus --sync "$main"
xdotool key --window "$main" alt+v
sleep 0.3
xdotool key Down Return
plot=$(window "Glintwatch - Plot")
xdotool windowsize --sync "$plot" 760 420
sleep 3
shot "$plot" docs/plot.png
