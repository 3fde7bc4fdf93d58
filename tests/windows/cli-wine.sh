#!/usr/bin/env bash
# glintwatch-cli.exe end to end under Wine: the Windows build, its binding
# and the virtual board's Vantorix.dll, changed with vantorix-sim.exe as a
# user would. Every case has a board of its own (a private state file).
#   tests/windows/cli-wine.sh [BUILD]     (default: build-windows)
# BUILD/bin holds the programs and the DLL, BUILD/tests/wintest.exe the
# helper (scripts/windows.sh --test builds both); Wine runs in
# $WINEPREFIX, else BUILD/wineprefix. Prints PASS or FAIL for each case and
# "N passed, N failed"; exits non-zero on any failure.
set -uo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
build=$(realpath "${1:-build-windows}")
bin=$build/bin
export WINEPREFIX=${WINEPREFIX:-$build/wineprefix}
export WINEDEBUG=-all
# Wine reads the command line and file names in the locale's character set.
export LC_ALL=C.UTF-8

for file in "$bin/glintwatch-cli.exe" "$bin/vantorix-sim.exe" "$bin/Vantorix.dll" "$build/tests/wintest.exe"; do
    if [ ! -f "$file" ]; then
        echo "missing $file: build with scripts/windows.sh --test" >&2
        exit 2
    fi
done

work=$(mktemp -d /tmp/cli-wine.XXXXXX)
# Ends what this script started: its programs by their ids, and the Wine
# server of the build's own prefix with what runs there.
started=()
cleanup() {
    local pid
    for pid in "${started[@]}"; do
        kill -KILL "$pid" 2>/dev/null
    done
    wineserver -k 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

readonly banner="Vantorix Standard Firmware, version 1.4.2"
# Long enough for a loaded machine; a case that works never waits this long.
readonly patience=30

# The Windows name of a host path: Wine's Z: drive is the host's /.
winpath() {
    local path
    path=$(realpath -m "$1")
    echo "Z:${path//\//\\}"
}

cli() { wine "$bin/glintwatch-cli.exe" "$@" </dev/null; }
sim() { wine "$bin/vantorix-sim.exe" "$@" </dev/null; }

# The board's status value of KEY.
board() {
    sim status | tr -d '\r' | sed -n "s/^$1=//p"
}

# A fresh, silent board for the case: a test decides every byte, apart from
# the banner that each capture start brings.
new_board() {
    export VANTORIX_SIM_STATE
    VANTORIX_SIM_STATE=$(winpath "$work/$1.state")
    sim reset >/dev/null && sim rate 0 >/dev/null
}

# Polls the command until it succeeds, or fails after the patience.
wait_for() {
    local deadline=$((SECONDS + patience))
    until "$@"; do
        if [ "$SECONDS" -ge "$deadline" ]; then
            note "gave up waiting for: $*"
            return 1
        fi
        sleep 0.05
    done
}
has() { grep -qF -- "$2" "$1" 2>/dev/null; }
# Counted anew at every try (a $(...) in wait_for's arguments is counted once).
count_is() { [ "$(grep -cF -- "$2" "$1" 2>/dev/null)" = "$3" ]; }
count_at_least() { [ "$(grep -cF -- "$2" "$1" 2>/dev/null)" -ge "$3" ]; }
pending_is() { [ "$(board injected_pending)" = "$1" ]; }
board_is() { [ "$(board "$1")" = "$2" ]; }
lines_in() { [ "$(wc -l <"$1")" -ge "$2" ]; }
capture_on() { board device.0 | grep -q 'debug=on'; }

# Starts glintwatch-cli.exe in the background: stdout to NAME.out, stderr to
# NAME.err; its id in $pid.
start() {
    local name=$1
    shift
    # Wine itself, not a shell around it: $! is the program, which takes SIGINT as Ctrl+C.
    wine "$bin/glintwatch-cli.exe" "$@" </dev/null >"$work/$name.out" 2>"$work/$name.err" &
    pid=$!
    started+=("$pid")
}

# Waits for the program's end; its exit status, or 124 when it did not end in time.
finish() {
    local deadline=$((SECONDS + patience))
    while kill -0 "$1" 2>/dev/null; do
        if [ "$SECONDS" -ge "$deadline" ]; then
            kill -KILL "$1" 2>/dev/null
            wait "$1" 2>/dev/null
            return 124
        fi
        sleep 0.05
    done
    wait "$1"
}

failures=()
note() { failures+=("$*"); }
expect_eq() { # WHAT GOT EXPECTED
    [ "$2" == "$3" ] || note "$1: got $(printf %q "$2"), expected $(printf %q "$3")"
}
expect_has() { # FILE TEXT
    has "$1" "$2" || note "$(basename "$1") lacks \"$2\": $(printf %q "$(cat "$1")")"
}
expect_lacks() { # FILE TEXT
    ! has "$1" "$2" || note "$(basename "$1") has \"$2\": $(printf %q "$(cat "$1")")"
}
expect_count() { # FILE TEXT N
    expect_eq "times \"$2\" is in $(basename "$1")" "$(grep -cF -- "$2" "$1")" "$3"
}
expect_file() { # FILE EXPECTED-TEXT, byte for byte
    local content
    content=$(cat "$1" && printf x)
    expect_eq "$(basename "$1")" "${content%x}" "$2"
}
# What a clean end leaves: capture switched off through the still open
# handle (property 10 set to 0 last), every handle closed.
expect_clean_end() {
    local status
    status=$(sim status | tr -d '\r')
    grep -q '^device.0=.* debug=off' <<<"$status" || note "capture was left on"
    grep -qx 'open_now=0' <<<"$status" || note "a handle was left open"
    [[ "$(grep '^property_write\.' <<<"$status" | tail -n 1)" == *"property 10 value 0x00" ]] ||
        note "capture was not switched off before the close"
}

passed=0
failed=0
run() {
    local name=$1
    failures=()
    "$name"
    if [ "${#failures[@]}" -eq 0 ]; then
        echo "PASS $name"
        passed=$((passed + 1))
    else
        echo "FAIL $name"
        printf '    %s\n' "${failures[@]}"
        failed=$((failed + 1))
    fi
}

# Lines in the board's order, control characters as UTF-8 control
# pictures, every line ending in a bare "\n"; Ctrl+C (Wine turns SIGINT
# into CTRL_C_EVENT) ends the run cleanly with the unfinished line last.
lines_in_order_then_ctrl_c() {
    new_board lines
    start lines
    wait_for has "$work/lines.out" "$banner" || return
    sim inject "one" >/dev/null
    sim inject "two" >/dev/null
    sim inject-hex "1B 20 74 61 62 09 68 65 72 65 0A 74 68 72 65 65 0A" >/dev/null
    sim inject-hex "75 6E 66 69 6E 69 73 68 65 64" >/dev/null
    wait_for has "$work/lines.out" "three" || return
    wait_for pending_is 0 || return
    kill -INT "$pid"
    finish "$pid"
    expect_eq "exit status" "$?" 0
    expect_file "$work/lines.out" "$banner"$'\none\ntwo\n\u241B tab\u2409here\nthree\nunfinished\n'
    expect_has "$work/lines.err" "glintwatch-cli: stopped by Ctrl+C"
    expect_has "$work/lines.err" "glintwatch-cli: closed Vantorix0"
    expect_eq "carriage returns on stderr" "$(tr -cd '\r' <"$work/lines.err" | wc -c)" 0
    expect_clean_end
}

# Capture comes back by itself after a replug; every line once, in order.
unplug_and_replug() {
    new_board replug
    start replug
    wait_for has "$work/replug.out" "$banner" || return
    sim inject-hex "62 65 66 6F 72 65 20 31 0A 62 65 66 6F 72 65 20 32 0A" >/dev/null
    wait_for has "$work/replug.out" "before 2" || return
    sim unplug >/dev/null
    wait_for has "$work/replug.err" "Vantorix0 unplugged; waiting for it to come back" || return
    sim plug >/dev/null
    wait_for has "$work/replug.err" "Vantorix0 is back, capturing again" || return
    wait_for count_is "$work/replug.out" "$banner" 2 || return
    sim inject "after 1" >/dev/null
    sim inject "after 2" >/dev/null
    wait_for has "$work/replug.out" "after 2" || return
    kill -INT "$pid"
    finish "$pid"
    expect_eq "exit status" "$?" 0
    expect_file "$work/replug.out" "$banner"$'\nbefore 1\nbefore 2\n'"$banner"$'\nafter 1\nafter 2\n'
    expect_count "$work/replug.err" "opened Vantorix0 - VT012345" 1
    expect_count "$work/replug.err" "unplugged" 1
    expect_count "$work/replug.err" "is back" 1
    expect_clean_end
}

# --until ends at the first matching line (status 0), or at --timeout with 3.
until_and_timeout() {
    local args injected status expected
    while IFS='|' read -r args injected status expected; do
        new_board until
        # shellcheck disable=SC2086 # the arguments are words
        start until $args
        if [ -n "$injected" ]; then
            wait_for has "$work/until.out" "$banner" || return
            sim inject-hex "$injected" >/dev/null
        fi
        finish "$pid"
        expect_eq "exit status of $args" "$?" "$status"
        expected=$(printf '%bx' "$expected")
        expect_file "$work/until.out" "$banner"$'\n'"${expected%x}"
        expect_clean_end
    done <<'EOF'
--until ^READY|62 6F 6F 74 0A 52 45 41 44 59 20 6E 6F 77 0A 61 66 74 65 72 0A|0|boot\nREADY now\n
--until NEVER --timeout 0.5||3|
EOF
    expect_has "$work/until.err" "glintwatch-cli: no line matched NEVER in time"
}

# --list as the device dialog shows it, names and all (a name given in
# UTF-16 on the command line reaches the library as UTF-8); nothing opened.
list_devices() {
    new_board list
    sim devices "Vantorix:0:VT012345" "Other:1:X1" "Vantorix:3:VT0999999" "Zähler:2:Z2" >/dev/null
    local args expected err got status
    while IFS='|' read -r args expected err; do
        got=$(cli $args 2>"$work/list.err")
        status=$?
        expect_eq "exit status of $args" "$status" 0
        expect_eq "stdout of $args" "$got" "$(printf '%b' "$expected")"
        expect_eq "stderr of $args" "$(tr -d '\r' <"$work/list.err")" "$err"
    done <<'EOF'
--list|Vantorix0 - VT012345\nVantorix3 - VT099999|
-l Other|Other1 - X1|
-l Zähler|Zähler2 - Z2|
-l Nobody||glintwatch-cli: no "Nobody" device is attached
-q -l Nobody||
EOF
    expect_eq "opens while listing" "$(board opens)" 0
}

# The program alone in a folder: no library beside it, none in the system
# folders, so it says so and ends with 1.
missing_library() {
    mkdir -p "$work/alone"
    cp "$bin/glintwatch-cli.exe" "$work/alone/"
    (cd "$work/alone" && wine ./glintwatch-cli.exe --list) >"$work/alone.out" 2>"$work/alone.err"
    expect_eq "exit status" "$?" 1
    [[ "$(head -n 1 "$work/alone.err")" == "glintwatch-cli: Cannot load the device library Vantorix.dll: "* ]] ||
        note "the first stderr line does not name the library: $(cat "$work/alone.err")"
    expect_eq "stdout" "$(cat "$work/alone.out")" ""
}

# A working Vantorix.dll in the current directory and in a folder on PATH is
# never loaded: the same DLL beside the program is.
library_not_from_current_directory() {
    new_board decoy
    mkdir -p "$work/app" "$work/cwd" "$work/onpath" "$work/beside"
    cp "$bin/glintwatch-cli.exe" "$work/app/"
    cp "$bin/Vantorix.dll" "$work/cwd/"
    cp "$bin/Vantorix.dll" "$work/onpath/"
    cp "$bin/glintwatch-cli.exe" "$bin/Vantorix.dll" "$work/beside/"
    local got
    got=$(cd "$work/cwd" && WINEPATH=$(winpath "$work/onpath") wine "$(winpath "$work/app/glintwatch-cli.exe")" --list 2>"$work/decoy.err")
    expect_eq "exit status with the DLL in the current directory" "$?" 1
    expect_eq "stdout" "$got" ""
    expect_has "$work/decoy.err" "glintwatch-cli: Cannot load the device library Vantorix.dll"
    # The decoy works where it belongs.
    got=$(cd "$work/cwd" && wine "$(winpath "$work/beside/glintwatch-cli.exe")" --list 2>"$work/beside.err")
    expect_eq "exit status with the DLL beside the program" "$?" 0
    expect_eq "listing with the DLL beside the program" "$got" "Vantorix0 - VT012345"
}

# The reader of stdout goes away: a Unix pipe under `head` while lines flow,
# and a Windows pipe while the board is silent (noticed from the pipe's
# state, with nothing written). Both end cleanly with 0, and quietly.
closed_stdout() {
    new_board head
    sim fullrate on >/dev/null
    cli 2>"$work/head.err" | head -n 1 >"$work/head.out"
    expect_eq "exit status under head" "${PIPESTATUS[0]}" 0
    expect_eq "lines under head" "$(wc -l <"$work/head.out")" 1
    expect_lacks "$work/head.err" "stdout"
    expect_clean_end

    new_board quiet
    wine "$build/tests/wintest.exe" pipe-reader 1 "$(winpath "$bin/glintwatch-cli.exe")" >"$work/quiet.out" 2>"$work/quiet.err"
    expect_eq "exit status after the Windows pipe closed" "$?" 0
    expect_file "$work/quiet.out" "$banner"$'\n'
    expect_lacks "$work/quiet.err" "stdout"
    expect_clean_end
}

# -o: created when missing, appended to, never truncated, readable by others
# while it is written; the path (not ASCII) from the UTF-16 command line. A
# file that cannot be opened fails the run before the device is touched.
output_file() {
    new_board file
    local log="$work/Protokoll-ü.log" want="" line missing
    missing=$(winpath "$work/missing/board.log")
    cli -o "$missing" >/dev/null 2>"$work/missing.err"
    expect_eq "exit status with -o in a missing folder" "$?" 1
    [[ "$(tr -d '\r' <"$work/missing.err")" == "glintwatch-cli: cannot open $missing for appending: "?* ]] ||
        note "no reason for the missing folder: $(cat "$work/missing.err")"
    expect_eq "opens with -o in a missing folder" "$(board opens)" 0
    for line in one two; do
        start file -o "$(winpath "$log")" -n 2
        wait_for has "$work/file.out" "$banner" || return
        expect_eq "the log as a Windows reader sees it meanwhile" \
            "$(wine "$build/tests/wintest.exe" read "$(winpath "$log")" </dev/null)" "$want$banner"
        sim inject "$line" >/dev/null
        finish "$pid"
        expect_eq "exit status" "$?" 0
        want+="$banner"$'\n'"$line"$'\n'
        expect_file "$log" "$want"
    done
}

# Local time with the UTC offset of Windows' time zone (Wine takes it from
# TZ), daylight saving included; Unix time from the Windows clock.
timestamps() {
    new_board stamps
    local tz got before after stamp
    for tz in XST-05:30 Australia/Sydney America/St_Johns UTC; do
        got=$(TZ=$tz cli -t iso -n 1 2>/dev/null)
        expect_eq "offset under TZ=$tz" "$(sed -n 's/^[0-9-]*T[0-9:]*\.[0-9]\{3\}\([+-][0-9][0-9]:[0-9][0-9]\) .*/\1/p' <<<"$got")" \
            "$(TZ=$tz date +%:z)"
        # The wall time read back in that zone is now (within the run's start).
        stamp=$(TZ=$tz date -d "$(cut -d ' ' -f 1 <<<"$got" | sed 's/\.[0-9]*//')" +%s 2>/dev/null)
        [ -n "$stamp" ] && [ $(($(date +%s) - stamp)) -le 30 ] && [ $((stamp - $(date +%s))) -le 1 ] ||
            note "local time under TZ=$tz is not now: $got"
    done
    before=$(date +%s)
    got=$(cli -t unix -n 1 2>/dev/null)
    after=$(date +%s)
    stamp=$(cut -d . -f 1 <<<"$got")
    [[ "$got" =~ ^[0-9]+\.[0-9]{3}\ "$banner"$ ]] && [ "$stamp" -ge "$before" ] && [ "$stamp" -le "$after" ] ||
        note "unix stamp $got is not between $before and $after"
}

# The core's libraries in a Windows program: RE2 (built from Debian's
# source) through Pattern, and toml++ (wintest.exe libraries).
core_libraries() {
    local got
    got=$(wine "$build/tests/wintest.exe" libraries </dev/null 2>"$work/libraries.err")
    expect_eq "exit status" "$?" 0
    expect_eq "stdout" "$(tr -d '\r' <<<"$got")" "RE2 and toml++ work"
    expect_eq "stderr" "$(tr -d '\r' <"$work/libraries.err")" ""
}

# The command lines that actions are started with (the table of
# tests/console, each read back by CommandLineToArgvW) and their
# environment block (wintest.exe says what it checks).
action_quoting_and_environment() {
    local got mode pattern
    for mode in quoting environment; do
        got=$(wine "$build/tests/wintest.exe" $mode </dev/null 2>"$work/$mode.err")
        expect_eq "exit status of $mode" "$?" 0
        pattern='^[0-9]+ command lines quoted and read back$'
        [ $mode = environment ] && pattern='^environment block: [0-9]+ variables, sorted$'
        [[ "$(tr -d '\r' <<<"$got")" =~ $pattern ]] || note "stdout of $mode: $got"
        expect_eq "stderr of $mode" "$(tr -d '\r' <"$work/$mode.err")" ""
    done
}

# The bytes of TEXT (printf's escapes) as vantorix-sim inject-hex takes them.
hex_of() { printf '%b' "$1" | od -An -tx1 | tr -s ' \n' '  '; }

# --on-match/--exec: a command started without a shell, by name (cmd, found
# as Windows finds it) or by path; its words reach it as given; its
# environment holds the four variables (in place of the caller's
# glintwatch_line, whatever the case of its name); stdin is
# the null device; its output (CR LF) and failed exit are status lines. A
# command that cannot be started is said once and the run goes on.
actions() {
    new_board actions
    local seen="$work/seen.txt" line=$'env \x01 check'
    glintwatch_line="from the caller" start actions \
        --on-match '^missing' --exec no-such-program-here --flag ';' \
        --on-match '^env' --exec "$(winpath "$build/tests/wintest.exe")" action "$(winpath "$seen")" 3 \
        "two words" 'q"uote' 'C:\my dir\' '' 'Zähler' '%PATH%' ';' \
        --on-match '^cmd' --exec cmd /c echo %GLINTWATCH_DEVICE% ';' \
        --until 'the end'
    wait_for has "$work/actions.out" "$banner" || return
    sim inject "missing one" >/dev/null
    sim inject-hex "$(hex_of "$line\n")" >/dev/null
    wait_for has "$work/actions.err" "exited with status 3" || return
    sim inject "missing two" >/dev/null
    sim inject "cmd check" >/dev/null
    wait_for has "$work/actions.err" "cmd /c echo %GLINTWATCH_DEVICE%: Vantorix0" || return
    sim inject "the end" >/dev/null
    finish "$pid"
    expect_eq "exit status" "$?" 0
    expect_file "$work/actions.out" "$banner"$'\nmissing one\nenv \u2401 check\nmissing two\ncmd check\nthe end\n'
    local err
    err=$(tr -d '\r' <"$work/actions.err")
    expect_eq "warnings" "$(grep -c 'warning' <<<"$err")" 1
    grep -qx 'glintwatch-cli: warning: cannot run no-such-program-here --flag: .\+; the action is left out, the run goes on' \
        <<<"$err" || note "no warning for the missing command: $err"
    local helper="$(winpath "$build/tests/wintest.exe") action $(winpath "$seen") 3 two words q\"uote C:\\my dir\\  Zähler %PATH%"
    expect_count "$work/actions.err" "glintwatch-cli: $helper: said on stdout" 1
    expect_count "$work/actions.err" "glintwatch-cli: $helper: complaint" 1
    expect_count "$work/actions.err" "glintwatch-cli: $helper exited with status 3" 1
    expect_count "$work/actions.err" "glintwatch-cli: cmd /c echo %GLINTWATCH_DEVICE%: Vantorix0" 1
    expect_eq "carriage returns on stderr" "$(tr -cd '\r' <"$work/actions.err" | wc -c)" 0

    local report
    report=$(cat "$seen")
    [[ "$report" =~ GLINTWATCH_TIME=[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}[+-][0-9]{2}:[0-9]{2} ]] ||
        note "GLINTWATCH_TIME is not an iso time: $report"
    expect_eq "what the command saw" "$(sed 's/^GLINTWATCH_TIME=.*/GLINTWATCH_TIME=(iso)/' <<<"$report")" \
        "arg=two words
arg=q\"uote
arg=C:\\my dir\\
arg=
arg=Zähler
arg=%PATH%
GLINTWATCH_LINE=env ␁ check
GLINTWATCH_TIME=(iso)
GLINTWATCH_DEVICE=Vantorix0
GLINTWATCH_SERIAL=VT012345
variables named GLINTWATCH_LINE: 1
stdin: empty"
    expect_clean_end
}

# One instance of an action at a time: the matches meanwhile are counted and
# said; at the end the command still running has its second, is then
# terminated, and the run does not wait for it.
action_alone_then_terminated() {
    new_board alone
    local started="$work/started.txt" command
    command="$(winpath "$build/tests/wintest.exe") linger $(winpath "$started") 120000"
    # shellcheck disable=SC2086 # the command's words
    start alone --on-match '^tick' --exec $command ';' --until 'the end'
    wait_for has "$work/alone.out" "$banner" || return
    sim inject "tick 1" >/dev/null
    wait_for has "$started" "started" || return
    sim inject-hex "$(hex_of 'tick 2\ntick 3\ntick 4\nthe end\n')" >/dev/null
    finish "$pid"
    expect_eq "exit status" "$?" 0
    expect_file "$work/alone.out" "$banner"$'\ntick 1\ntick 2\ntick 3\ntick 4\nthe end\n'
    expect_file "$started" $'started\n'
    expect_count "$work/alone.err" "glintwatch-cli: 3 matches while the action ran" 1
    expect_count "$work/alone.err" "glintwatch-cli: $command was terminated at the end of the run" 1
    expect_clean_end
}

# A board offered to watchers: a --watch watcher (its serial given: Wine
# cannot list the pipes) and a plain run that finds the board in use get
# the owner's lines from when they join, byte for byte, also at the full
# rate; a watcher that never reads holds up neither the owner nor the
# others, and the pipe admits this user alone. The owner ends cleanly; the
# watchers, with --no-wait, then end with 4.
watchers() {
    new_board watch
    start owner
    local owner=$pid watcher plain stalled
    wait_for has "$work/owner.out" "$banner" || return
    wine "$build/tests/wintest.exe" stalled-watcher VT012345 "$(winpath "$work/stalled.txt")" 120000 \
        </dev/null >/dev/null 2>"$work/stalled.err" &
    stalled=$!
    started+=("$stalled")
    disown "$stalled" # ended by its id below, without the shell's notice
    start watch --watch --serial VT012345 --no-wait
    watcher=$pid
    wait_for has "$work/watch.err" "opened Vantorix0 - VT012345" || return
    start plain --no-wait
    plain=$pid
    wait_for has "$work/plain.err" "opened Vantorix0 - VT012345" || return
    wait_for test -s "$work/stalled.txt" || return
    expect_file "$work/stalled.txt" $'connected, the pipe admits this user alone\n'

    sim inject "one" >/dev/null
    sim inject-hex "$(hex_of 'two \x01 with a control\nthree')" >/dev/null
    # Far more than the stalled watcher's pipe holds (64 KiB).
    local before
    before=$(wc -l <"$work/owner.out")
    sim fullrate on >/dev/null
    wait_for lines_in "$work/owner.out" $((before + 5000)) || return
    sim fullrate off >/dev/null
    sim inject "the end" >/dev/null
    wait_for has "$work/owner.out" "the end" || return
    wait_for has "$work/watch.out" "the end" || return
    wait_for has "$work/plain.out" "the end" || return
    kill -INT "$owner"
    finish "$owner"
    expect_eq "owner's exit status" "$?" 0
    finish "$watcher"
    expect_eq "watcher's exit status" "$?" 4
    finish "$plain"
    expect_eq "plain run's exit status" "$?" 4
    kill -KILL "$stalled" 2>/dev/null

    local joined
    joined=$(tail -n +2 "$work/owner.out" && printf x)
    expect_file "$work/watch.out" "${joined%x}"
    expect_file "$work/plain.out" "${joined%x}"
    expect_has "$work/watch.out" $'two \u2401 with a control'
    expect_has "$work/plain.err" "glintwatch-cli: Vantorix0 (VT012345) is in use by another program; watching it"
    expect_has "$work/watch.err" "glintwatch-cli: the owner of VT012345 ended"
    expect_has "$work/plain.err" "glintwatch-cli: the owner of VT012345 ended"
    expect_lacks "$work/watch.err" "dropped"
    expect_lacks "$work/owner.err" "watcher"
    expect_clean_end
}

# --remote through a local command (cmd /c, the far side this very
# glintwatch-cli.exe): the lines a live run shows, the far side's run ended
# cleanly after the viewer's; a command that is not there is said and
# tried again until the run is stopped.
remote() {
    new_board remote
    start remote --remote 'cmd /c' --remote-cli "$(winpath "$bin/glintwatch-cli.exe")"
    wait_for has "$work/remote.out" "$banner" || return
    sim inject "one" >/dev/null
    sim inject-hex "$(hex_of 'two\nunfinished')" >/dev/null
    wait_for has "$work/remote.out" "two" || return
    wait_for pending_is 0 || return
    kill -INT "$pid"
    finish "$pid"
    expect_eq "exit status" "$?" 0
    expect_file "$work/remote.out" "$banner"$'\none\ntwo\nunfinished\n'
    expect_has "$work/remote.err" "glintwatch-cli: running: cmd /c "
    expect_has "$work/remote.err" "glintwatch-cli: opened Vantorix0 - VT012345, capture on"
    expect_has "$work/remote.err" "glintwatch-cli: closed Vantorix0"
    expect_lacks "$work/remote.err" "warning"
    wait_for board_is open_now 0 || return
    expect_clean_end

    start missing --remote no-such-program-here
    wait_for count_at_least "$work/missing.err" "the remote command cannot be run: no-such-program-here: " 2 || return
    kill -INT "$pid"
    finish "$pid"
    expect_eq "exit status with a missing command" "$?" 0
    grep -q '^glintwatch-cli: the remote command cannot be run: no-such-program-here: .\+; running it again in [0-9.]\+ s$' \
        <(tr -d '\r' <"$work/missing.err") || note "not said as expected: $(cat "$work/missing.err")"
    expect_eq "stdout with a missing command" "$(cat "$work/missing.out")" ""
}

# RemoteCommand on its own (wintest.exe says what it checks).
remote_command() {
    local got
    got=$(wine "$build/tests/wintest.exe" remote-command </dev/null 2>"$work/remote-command.err")
    expect_eq "exit status" "$?" 0
    expect_eq "stdout" "$(tr -d '\r' <<<"$got")" "remote command: output, stderr, exit, stop and a missing program as expected"
    expect_eq "stderr" "$(tr -d '\r' <"$work/remote-command.err")" ""
}

echo "== glintwatch-cli.exe under Wine ($build)"
# One Wine server for the whole run: a program then starts in well under a
# second. Neither it nor the services that the first program of a server
# starts (wineboot here) hold a descriptor of this script's: a pipe from it
# would stay open after the end.
wineserver -p </dev/null >/dev/null 2>&1
wineboot </dev/null >/dev/null 2>&1
for case in core_libraries lines_in_order_then_ctrl_c unplug_and_replug until_and_timeout list_devices missing_library \
    library_not_from_current_directory closed_stdout output_file timestamps action_quoting_and_environment actions \
    action_alone_then_terminated watchers remote remote_command; do
    run "$case"
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
