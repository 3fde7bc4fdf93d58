#!/usr/bin/env bash
# Builds the Debian package of Glintwatch with CPack and checks it:
#   - lintian reports no error (its warnings are shown);
#   - the desktop entry, the AppStream data and the MIME type's XML validate;
#   - the package holds exactly the files it should, and its dependencies
#     were worked out from the shared libraries;
#   - glintwatch-cli@.service verifies, and systemd-analyze security rates
#     its sandbox at most 3.0;
#   - the manual pages format without a warning, have the sections a manual
#     page should, show their examples line for line as written (no
#     hyphenation, no filling), glintwatch-cli(1) has every option of
#     glintwatch-cli --help, and the documents they and --help name are in
#     the package;
#   - a recording made by the packaged glintwatch-cli is of the type
#     application/x-glintwatch-recording, by its name and by its contents,
#     in a MIME database built from the package's XML;
#   - its contents, unpacked into a temporary root (nothing is installed on
#     this machine), run: glintwatch-cli --list finds the private virtual
#     board when GLINTWATCH_VIRTUAL_BOARD=1 asks for it, and gives the
#     missing-library line when not.
# The package is left in the build folder (build-package/, or
# $GLINTWATCH_PACKAGE_BUILD_DIR). Exits non-zero when a check fails.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
source scripts/package-config.sh
glintwatch_install_deps
glintwatch_install_package_deps

build=${GLINTWATCH_PACKAGE_BUILD_DIR:-build-package}
jobs=$(nproc)

echo "== Building the package in $build"
# The package's configuration (scripts/package-config.sh); a folder that the
# test stage built with it is only configured again, without its tests, and
# nothing is compiled twice.
glintwatch_configure_package "$build" -DGLINTWATCH_TESTS=OFF -DGLINTWATCH_BENCH=OFF
cmake --build "$build" -j "$jobs"
rm -f "$build"/glintwatch_*.deb
(cd "$build" && cpack -G DEB >cpack.log 2>&1) || {
    cat "$build/cpack.log" >&2
    exit 1
}
deb=$(ls "$build"/glintwatch_*.deb)
echo "Package: $deb"

passed=0
failed=0
pass() {
    echo "ok: $*"
    passed=$((passed + 1))
}
fail() {
    echo "FAILED: $*" >&2
    failed=$((failed + 1))
}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
root=$tmp/root
dpkg-deb -x "$deb" "$root"

echo "== lintian"
if lintian --fail-on error --display-info "$deb" >"$tmp/lintian.txt" 2>&1; then
    pass "lintian reports no error"
else
    fail "lintian reports errors"
fi
sed 's/^/    /' "$tmp/lintian.txt"

echo "== Desktop entry and AppStream data"
desktop=$root/usr/share/applications/glintwatch.desktop
metainfo=$root/usr/share/metainfo/io.github.glintwatch.Glintwatch.metainfo.xml
if desktop-file-validate "$desktop"; then pass "desktop-file-validate"; else fail "desktop-file-validate"; fi
if appstreamcli validate --no-net "$metainfo"; then pass "appstreamcli validate"; else fail "appstreamcli validate"; fi
# The component together with its desktop entry and icon, as a software
# centre reads them from the installed tree.
if appstreamcli validate-tree --no-net "$root"; then pass "appstreamcli validate-tree"; else fail "appstreamcli validate-tree"; fi
mimexml=$root/usr/share/mime/packages/glintwatch.xml
if xmllint --noout "$mimexml"; then pass "xmllint of the MIME type's XML"; else fail "xmllint of $mimexml"; fi
# A file manager offers the program for recordings: it takes the files (%F,
# nothing at all when started without one).
if grep -qx 'MimeType=application/x-glintwatch-recording;' "$desktop" && grep -qx 'Exec=glintwatch %F' "$desktop"; then
    pass "the desktop entry opens application/x-glintwatch-recording with %F"
else
    fail "the desktop entry lacks MimeType=application/x-glintwatch-recording; or Exec=glintwatch %F"
fi

echo "== Contents"
cli_built=false
[ -e "$root/usr/bin/glintwatch-cli" ] && cli_built=true
expected=(
    ./usr/bin/glintwatch
    ./usr/lib/glintwatch/libVantorix.so
    ./usr/lib/glintwatch/vantorix-sim
    ./usr/share/applications/glintwatch.desktop
    ./usr/share/metainfo/io.github.glintwatch.Glintwatch.metainfo.xml
    ./usr/share/icons/hicolor/scalable/apps/glintwatch.svg
    ./usr/share/man/man1/glintwatch.1.gz
    ./usr/share/doc/glintwatch/copyright
    ./usr/share/doc/glintwatch/changelog.Debian.gz
    ./usr/share/mime/packages/glintwatch.xml
)
for doc in docs/*.md; do
    expected+=("./usr/share/doc/glintwatch/$(basename "$doc")")
done
for size in 16 22 24 32 48 64 128 256; do
    expected+=("./usr/share/icons/hicolor/${size}x${size}/apps/glintwatch.png")
done
if $cli_built; then
    expected+=(./usr/bin/glintwatch-cli ./usr/share/man/man1/glintwatch-cli.1.gz ./lib/systemd/system/glintwatch-cli@.service)
else
    echo "glintwatch-cli is not built in this tree: its files and checks are left out"
fi
printf '%s\n' "${expected[@]}" | sort >"$tmp/expected.txt"
(cd "$root" && find . ! -type d | sort) >"$tmp/actual.txt"
if diff -u "$tmp/expected.txt" "$tmp/actual.txt" >"$tmp/contents.diff"; then
    pass "the package holds exactly the $(wc -l <"$tmp/expected.txt") files it should"
else
    fail "the package's files differ from the list (- missing, + not expected):"
    sed 's/^/    /' "$tmp/contents.diff" >&2
fi
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
if grep -q 'libc6' <<<"$depends" && grep -q 'libqt6widgets6' <<<"$depends"; then
    pass "dependencies worked out from the shared libraries"
else
    fail "Depends lacks the libraries the programs link: $depends"
fi
for field in Maintainer Section Homepage Description; do
    [ -n "$(dpkg-deb -f "$deb" "$field")" ] || fail "the control field $field is empty"
done

if $cli_built; then
    echo "== The service for test farms"
    # systemd-analyze checks the unit as systemd would load it; the program it
    # starts is the unpacked one.
    unit=$tmp/glintwatch-cli@.service
    sed "s|/usr/bin/glintwatch-cli|$root/usr/bin/glintwatch-cli|" "$root/lib/systemd/system/glintwatch-cli@.service" >"$unit"
    cp "$unit" "$tmp/glintwatch-cli@VT012345.service"
    if out=$(cd "$tmp" && SYSTEMD_LOG_LEVEL=warning systemd-analyze verify --man=no "./glintwatch-cli@VT012345.service" 2>&1) && [ -z "$out" ]; then
        pass "glintwatch-cli@.service verifies"
    else
        fail "systemd-analyze verify: $out"
    fi
    # The sandbox's score: 0 is closed, 10 open; "OK" ends at 3.0 or so.
    security=$(cd "$tmp" && SYSTEMD_LOG_LEVEL=warning systemd-analyze security --offline=true --no-pager "./glintwatch-cli@VT012345.service" 2>&1 || true)
    score=$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\) .*/\1/p' <<<"$security")
    if [ -n "$score" ] && awk -v s="$score" 'BEGIN { exit !(s <= 3.0) }'; then
        pass "glintwatch-cli@.service is sandboxed: $(grep 'Overall exposure' <<<"$security" | sed 's/.*: //')"
    else
        fail "systemd-analyze security rates glintwatch-cli@.service ${score:-(no score)}, above 3.0:"
        grep -F '✗' <<<"$security" | sed 's/^/    /' >&2 || true
    fi
    # A failure a restart cannot mend ends the service; a crash is restarted
    # a few times only.
    if grep -qx 'RestartPreventExitStatus=1 2' "$unit" && grep -q '^StartLimitBurst=' "$unit" && grep -qx 'DynamicUser=yes' "$unit"; then
        pass "glintwatch-cli@.service runs unprivileged and restarts only what a restart can mend"
    else
        fail "glintwatch-cli@.service lacks DynamicUser=yes, RestartPreventExitStatus=1 2 or a start limit"
    fi
fi

echo "== Manual pages"
for page in "$root"/usr/share/man/man1/*.1.gz; do
    name=$(basename "$page" .1.gz)
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null || true)
    if [ -z "$warnings" ]; then pass "$name(1) formats without a warning"; else fail "$name(1): $warnings"; fi
    LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>/dev/null >"$tmp/$name.txt" || true
    absent=$(for section in NAME SYNOPSIS DESCRIPTION OPTIONS FILES ENVIRONMENT 'EXIT STATUS' EXAMPLES 'SEE ALSO'; do
        grep -qx "$section" "$tmp/$name.txt" || echo "$section"
    done)
    if [ -z "$absent" ]; then pass "$name(1) has every section"; else fail "$name(1) lacks the sections: $(echo $absent)"; fi
    # No word is broken at a line's end: a hyphenated name or pattern cannot
    # be copied.
    if grep -q '‐' "$tmp/$name.txt"; then
        fail "$name(1) hyphenates:"$'\n'"$(grep -B1 '‐' "$tmp/$name.txt")"
    else
        pass "$name(1) hyphenates no word"
    fi
    # Every line between .EX and .EE shows as written, on a line of its own,
    # so that it can be copied into a shell.
    zcat "$page" | sed -n '/^\.EX/,/^\.EE/{/^\./!p}' |
        sed -e 's/\\-/-/g' -e 's/\\(aq/'"'"'/g' -e 's/\\e/\\/g' >"$tmp/$name.examples"
    sed 's/^ *//' "$tmp/$name.txt" >"$tmp/$name.flat"
    broken=$(while IFS= read -r line; do grep -qxF -- "$line" "$tmp/$name.flat" || echo "    $line"; done <"$tmp/$name.examples")
    if [ -s "$tmp/$name.examples" ] && [ -z "$broken" ]; then
        pass "$name(1) shows its $(wc -l <"$tmp/$name.examples") example lines as written"
    else
        fail "$name(1) breaks or lacks example lines:"$'\n'"$broken"
    fi
    # The documents the page points to are in the package.
    missing=$(grep -oE '/usr/share/doc/glintwatch/[[:alnum:]_.-]*' "$tmp/$name.txt" | sed 's/\.$//' | sort -u |
        while read -r doc; do [ -e "$root$doc" ] || echo "$doc"; done)
    if [ -z "$missing" ]; then pass "$name(1) names only documents the package holds"; else fail "$name(1) names documents not in the package: $missing"; fi
done

# The programs from the unpacked root alone: no library path from outside,
# the virtual board's state in a file of this run.
run() {
    env -u LD_LIBRARY_PATH -u GLINTWATCH_VIRTUAL_BOARD VANTORIX_SIM_STATE="$tmp/sim.state" "$@"
}
sim=$root/usr/lib/glintwatch/vantorix-sim
cli=$root/usr/bin/glintwatch-cli

echo "== Running from the unpacked package"
missing=$(run ldd "$root/usr/bin/glintwatch" "$root/usr/lib/glintwatch/libVantorix.so" "$sim" | grep 'not found' || true)
if [ -z "$missing" ]; then pass "every shared library the programs need is found"; else fail "libraries not found: $missing"; fi

# One plugged device with a serial of this run, so that a listing that shows
# it can only have come through this state file.
# Eight characters: the list shows a serial as the selection dialog does, cut to 8.
serial=PKG$(printf '%05d' $((RANDOM % 100000)))
if run "$sim" devices "Vantorix:3:$serial" >/dev/null && run "$sim" status | grep -q "device.0=Vantorix:3:$serial plugged"; then
    pass "vantorix-sim from the package plugs a device into a private state file"
else
    fail "vantorix-sim from the package could not set up its device"
fi

if $cli_built; then
    # Not asked: the installed virtual board must stay out of sight.
    status=0
    run "$cli" --list >"$tmp/list-plain.txt" 2>&1 || status=$?
    text=$(cat "$tmp/list-plain.txt")
    if [ "$status" -lt 128 ] &&
        grep -qF "Cannot load the device library libVantorix.so: " <<<"$text" &&
        grep -qF "$root/usr/lib/libVantorix.so" <<<"$text" &&
        grep -qF "or set GLINTWATCH_VIRTUAL_BOARD=1 for the virtual board" <<<"$text" &&
        ! grep -qF "$serial" <<<"$text"; then
        pass "glintwatch-cli --list without the virtual board gives the missing-library line"
    else
        fail "glintwatch-cli --list without the virtual board (exit $status): $text"
    fi

    status=0
    run env GLINTWATCH_VIRTUAL_BOARD=1 "$cli" --list >"$tmp/list-virtual.txt" 2>&1 || status=$?
    text=$(cat "$tmp/list-virtual.txt")
    if [ "$status" -eq 0 ] && grep -qF "$serial" <<<"$text" && ! grep -qF "Cannot load" <<<"$text"; then
        pass "glintwatch-cli --list with GLINTWATCH_VIRTUAL_BOARD=1 lists the private virtual board"
    else
        fail "glintwatch-cli --list with GLINTWATCH_VIRTUAL_BOARD=1 (exit $status): $text"
    fi

    # The page is made from --help: every option there must be in the page.
    page=$(zcat "$root/usr/share/man/man1/glintwatch-cli.1.gz" | sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g')
    options=$(run "$cli" --help 2>&1 | grep -oE '(^|[[:space:],[])--?[[:alnum:]][[:alnum:]-]*' | grep -oE -- '--?[[:alnum:]][[:alnum:]-]*' | sort -u)
    absent=$(for option in $options; do grep -qF -- "$option" <<<"$page" || echo "$option"; done)
    if [ -n "$options" ] && [ -z "$absent" ]; then
        pass "glintwatch-cli(1) has every option of --help ($(echo $options))"
    else
        fail "glintwatch-cli(1) lacks options of --help: ${absent:-(--help shows no option)}"
    fi
    help=$(run "$cli" --help 2>&1)
    docs=$(grep -oE '[[:alnum:]_-]+\.md' <<<"$help" | sort -u)
    missing=$(for doc in $docs; do [ -e "$root/usr/share/doc/glintwatch/$doc" ] || echo "$doc"; done)
    if grep -qF '/usr/share/doc/glintwatch/' <<<"$help" && [ -n "$docs" ] && [ -z "$missing" ]; then
        pass "glintwatch-cli --help points to /usr/share/doc/glintwatch/, which holds $(echo $docs)"
    else
        fail "glintwatch-cli --help does not point to /usr/share/doc/glintwatch/, or names documents not there: $missing"
    fi

    echo "== The recordings' MIME type"
    # A recording from the packaged program, and the same bytes under a name
    # that says nothing: both are recordings by a database built from the
    # package's XML beside the system's own; a text without an ending is not.
    mime=$tmp/mime
    mkdir -p "$mime/share/mime/packages"
    cp /usr/share/mime/packages/freedesktop.org.xml "$mimexml" "$mime/share/mime/packages/"
    update-mime-database "$mime/share/mime" >/dev/null 2>&1 || fail "update-mime-database of the package's XML"
    status=0
    run env GLINTWATCH_VIRTUAL_BOARD=1 timeout 20 "$cli" --serial "$serial" -n 2 -q --record "$tmp/sample.gwrec" >/dev/null 2>&1 || status=$?
    cp "$tmp/sample.gwrec" "$tmp/sample-no-ending" 2>/dev/null || true
    printf 'not a recording\n' >"$tmp/text-no-ending"
    typeOf() {
        XDG_DATA_HOME="$mime/none" XDG_DATA_DIRS="$mime/share" gio info -a standard::content-type "$1" 2>/dev/null |
            sed -n 's/^ *standard::content-type: //p'
    }
    types="$(typeOf "$tmp/sample.gwrec") $(typeOf "$tmp/sample-no-ending") $(typeOf "$tmp/text-no-ending")"
    if [ "$status" -eq 0 ] && [ "$types" = "application/x-glintwatch-recording application/x-glintwatch-recording text/plain" ]; then
        pass "a recording is application/x-glintwatch-recording by its name and by its magic"
    else
        fail "MIME types of a recording, the same without .gwrec, a text (recording's exit $status): $types"
    fi
else
    # Until glintwatch-cli is built here: the desktop program starts from the
    # unpacked root and keeps running on the offscreen platform.
    status=0
    run env QT_QPA_PLATFORM=offscreen timeout 5 "$root/usr/bin/glintwatch" >"$tmp/gui.txt" 2>&1 || status=$?
    if [ "$status" -eq 124 ]; then
        pass "glintwatch from the package starts and runs (offscreen)"
    else
        fail "glintwatch from the package ended with status $status: $(cat "$tmp/gui.txt")"
    fi
fi

echo "package.sh: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
