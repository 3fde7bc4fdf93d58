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
[ "$failed" -eq 0 ] && echo "journal: all passed"
exit "$failed"
