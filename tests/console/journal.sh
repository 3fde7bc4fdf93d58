#!/usr/bin/env bash
# glintwatch-cli --journal against a journal of the test's own: a private
# mount namespace with its own /run/systemd and /run/log, a systemd-journald
# started in it, the virtual board's lines read back with journalctl.
# Exits 77 (skipped) where that cannot be made: not root, no unshare, no
# journald.
#   journal.sh GLINTWATCH_CLI VANTORIX_SIM
set -u
cli=$1 sim=$2
journald=/lib/systemd/systemd-journald
if [ "$(id -u)" -ne 0 ] || ! command -v unshare >/dev/null || [ ! -x "$journald" ] || ! command -v journalctl >/dev/null; then
    echo "skipped: needs root, unshare, systemd-journald and journalctl"
    exit 77
fi
if [ "${1:-}" != "--inside" ] && [ -z "${GLINTWATCH_JOURNAL_INSIDE:-}" ]; then
    GLINTWATCH_JOURNAL_INSIDE=1 exec unshare --mount --propagation private "$0" "$@" || exit 77
fi

work=$(mktemp -d)
trap 'kill "$jpid" 2>/dev/null; wait "$jpid" 2>/dev/null; umount /run/log /run/systemd 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p /run/systemd /run/log
mount -t tmpfs none /run/systemd || exit 77
mount -t tmpfs none /run/log || exit 77
mkdir -p /run/systemd/journal /run/log/journal
"$journald" >"$work/journald.log" 2>&1 &
jpid=$!
for _ in $(seq 100); do [ -S /run/systemd/journal/socket ] && break; sleep 0.05; done
[ -S /run/systemd/journal/socket ] || { echo "skipped: journald did not start"; cat "$work/journald.log"; exit 77; }

export VANTORIX_SIM_STATE=$work/board.state
"$sim" reset >/dev/null || exit 1
"$sim" rate 0 >/dev/null
( sleep 0.5; "$sim" inject "I2C nak" >/dev/null ) &
ipid=$!
"$cli" --journal -q -n 2 >"$work/out" 2>"$work/err"
status=$?
wait "$ipid"
[ "$status" -eq 0 ] || { echo "FAIL: glintwatch-cli exited $status"; cat "$work/err"; exit 1; }
sleep 0.5
journalctl -D /run/log/journal --no-pager -o json SYSLOG_IDENTIFIER=glintwatch-cli >"$work/journal.json"

failed=0
expect() {
    if grep -q -- "$1" "$work/journal.json"; then
        echo "PASS: $2"
    else
        echo "FAIL: $2 (no $1)"
        failed=1
    fi
}
expect '"MESSAGE":"Vantorix Standard Firmware, version 1.4.2"' "the banner line as MESSAGE"
expect '"MESSAGE":"I2C nak"' "the injected line as MESSAGE"
expect '"GLINTWATCH_KIND":"line"' "lines have GLINTWATCH_KIND=line"
expect '"GLINTWATCH_KIND":"event"' "events have GLINTWATCH_KIND=event"
expect '"MESSAGE":"Vantorix0 opened"' "the opening as an event"
expect '"GLINTWATCH_DEVICE":"Vantorix0"' "the device field"
expect '"GLINTWATCH_SERIAL":"VT012345"' "the serial field"
# stdout has the lines as ever.
if [ "$(cat "$work/out")" = "Vantorix Standard Firmware, version 1.4.2
I2C nak" ]; then echo "PASS: stdout unchanged"; else echo "FAIL: stdout"; cat "$work/out"; failed=1; fi

# Each entry's priority by what it is: a line 6, an event 5, a warning 4 (a
# token table that does not fit the banner), the program's error 3 (a close
# that fails).
cat >"$work/v9.toml" <<'TOML'
format = 1
name = "V9"
version = "1"
[firmware]
banner = 'Firmware, version'
fits = 'version 9\.'
[tokens]
0xEF = "Vantorix Standard Firmware, version "
TOML
"$sim" reset >/dev/null && "$sim" rate 0 >/dev/null && "$sim" fail close always >/dev/null
"$cli" --journal -q -n 1 --tokens "$work/v9.toml" >/dev/null 2>"$work/err2"
status=$?
"$sim" fail close off >/dev/null
[ "$status" -eq 0 ] || { echo "FAIL: glintwatch-cli --tokens exited $status"; cat "$work/err2"; failed=1; }
sleep 0.5
journalctl -D /run/log/journal --no-pager -o json SYSLOG_IDENTIFIER=glintwatch-cli >"$work/journal.json"
priority() { # MESSAGE-PART PRIORITY KIND WHAT
    if grep -F -- "$1" "$work/journal.json" | grep -F -- "\"PRIORITY\":\"$2\"" | grep -q -F -- "\"GLINTWATCH_KIND\":\"$3\""; then
        echo "PASS: $4"
    else
        echo "FAIL: $4 (no entry with $1, PRIORITY $2, kind $3)"
        failed=1
    fi
}
priority '"MESSAGE":"I2C nak"' 6 line "a line has priority 6"
priority '"MESSAGE":"Vantorix0 opened"' 5 event "an event has priority 5"
priority 'does not fit token table V9' 4 warning "a warning has priority 4 and kind warning"
priority '"MESSAGE":"Error closing handle' 3 event "the program's error has priority 3"

# A highlight rule's journal_priority gives the lines it matches their
# priority; the first matching rule that has one decides, other lines keep 6.
cat >"$work/rules.toml" <<'TOML'
format = 1
[[rule]]
pattern = 'HardFault'
notify = true
journal_priority = "crit"
[[rule]]
pattern = 'Fault|noise'
journal_priority = "debug"
TOML
"$sim" reset >/dev/null && "$sim" rate 0 >/dev/null
( sleep 0.5; "$sim" inject "HardFault at 0x08000000" >/dev/null; "$sim" inject "debug noise" >/dev/null ) &
ipid=$!
"$cli" --journal -q -n 3 --rules "$work/rules.toml" >/dev/null 2>"$work/err5"
status=$?
wait "$ipid"
[ "$status" -eq 0 ] || { echo "FAIL: glintwatch-cli --rules exited $status"; cat "$work/err5"; failed=1; }
sleep 0.5
journalctl -D /run/log/journal --no-pager -o json SYSLOG_IDENTIFIER=glintwatch-cli >"$work/journal.json"
priority '"MESSAGE":"HardFault at 0x08000000"' 2 line "journal_priority crit: priority 2"
priority '"MESSAGE":"debug noise"' 7 line "journal_priority debug: priority 7"
if [ "$(grep -F '"MESSAGE":"Vantorix Standard Firmware, version 1.4.2"' "$work/journal.json" | grep -c -F '"PRIORITY":"6"')" -ge 2 ]; then
    echo "PASS: a line no rule gives a priority keeps 6"
else
    echo "FAIL: a line no rule gives a priority keeps 6"; failed=1
fi

# A journal socket that never reads: SIGTERM still ends the run within about
# a second, with the board closed, and stderr says what did not reach the
# journal.
kill "$jpid"; wait "$jpid" 2>/dev/null
rm -f /run/systemd/journal/socket
if command -v python3 >/dev/null; then
    python3 -c 'import socket, time
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind("/run/systemd/journal/socket")
time.sleep(120)' &
    jpid=$!
    for _ in $(seq 100); do [ -S /run/systemd/journal/socket ] && break; sleep 0.05; done
    "$sim" reset >/dev/null && "$sim" fullrate on >/dev/null
    "$cli" --journal >/dev/null 2>"$work/err3" &
    cpid=$!
    sleep 1.5
    kill -TERM "$cpid"
    start=$(date +%s%N)
    for _ in $(seq 60); do kill -0 "$cpid" 2>/dev/null || break; sleep 0.05; done
    took=$(( ($(date +%s%N) - start) / 1000000 ))
    if kill -0 "$cpid" 2>/dev/null; then
        echo "FAIL: a journal that does not read kept the run from ending"; kill -KILL "$cpid"; failed=1
    else
        wait "$cpid"; status=$?
        [ "$status" -eq 0 ] && echo "PASS: a stalled journal: ended ${took} ms after SIGTERM" \
            || { echo "FAIL: a stalled journal: exit $status"; failed=1; }
    fi
    if "$sim" status | grep -q '^open_now=0$' && "$sim" status | grep -q 'debug=off'; then
        echo "PASS: a stalled journal: the board closed"
    else
        echo "FAIL: a stalled journal: the board left open"; "$sim" status; failed=1
    fi
    if grep -q 'entries did not reach the journal' "$work/err3"; then
        echo "PASS: a stalled journal: what did not reach it is said"
    else
        echo "FAIL: a stalled journal: nothing said"; cat "$work/err3"; failed=1
    fi
    kill "$jpid"; wait "$jpid" 2>/dev/null
    rm -f /run/systemd/journal/socket
fi

# No journal at all: said once on stderr, and the run goes on.
"$sim" reset >/dev/null && "$sim" rate 0 >/dev/null
"$cli" --journal -n 1 >"$work/out4" 2>"$work/err4"
status=$?
said=$(grep -c 'warning: cannot send to the systemd journal' "$work/err4")
if [ "$status" -eq 0 ] && [ "$said" -eq 1 ] && [ -s "$work/out4" ]; then
    echo "PASS: no journal: said once"
else
    echo "FAIL: no journal: exit $status, said $said times"; cat "$work/err4"; failed=1
fi
[ "$failed" -eq 0 ] && echo "journal: all passed"
exit "$failed"
