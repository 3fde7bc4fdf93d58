#!/usr/bin/env bash
# Builds the Debian package of Glintwatch with CPack and checks it:
#   - lintian reports no error (its warnings are shown);
#   - the desktop entry and the AppStream data validate;
#   - the package holds exactly the files it should, and its dependencies
#     were worked out from the shared libraries;
#   - the manual pages format cleanly, and glintwatch-cli(1) has every option
#     of glintwatch-cli --help;
#   - its contents, unpacked into a temporary root (nothing is installed on
#     this machine), run: glintwatch-cli --list finds the private virtual
#     board when GLINTWATCH_VIRTUAL_BOARD=1 asks for it, and gives the
#     missing-library line when not.
# The package is left in the build folder (build-package/, or
# $GLINTWATCH_PACKAGE_BUILD_DIR). Exits non-zero when a check fails.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
glintwatch_install_deps
glintwatch_install_package_deps

build=${GLINTWATCH_PACKAGE_BUILD_DIR:-build-package}
jobs=$(nproc)
# The same sources give the same dates in the package (manual pages, AppStream
# release, changelog): the last commit's.
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}

# Debian's own compiler and linker flags, with all of its hardening (stack
# protector, fortified functions, read-only relocations, immediate binding).
export DEB_BUILD_MAINT_OPTIONS=${DEB_BUILD_MAINT_OPTIONS:-hardening=+all}
cflags=$(dpkg-buildflags --get CXXFLAGS)
cppflags=$(dpkg-buildflags --get CPPFLAGS)
ldflags=$(dpkg-buildflags --get LDFLAGS)

echo "== Building the package in $build"
mkdir -p "$build"
cmake -S . -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DCMAKE_CXX_FLAGS="$cflags $cppflags" -DCMAKE_C_FLAGS="$(dpkg-buildflags --get CFLAGS) $cppflags" \
    -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" \
    -DGLINTWATCH_PACKAGING=ON -DGLINTWATCH_TESTS=OFF -DGLINTWATCH_BENCH=OFF >"$build/configure.log" 2>&1 || {
    cat "$build/configure.log" >&2
    exit 1
}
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
)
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
fi

echo "== Manual pages"
for page in "$root"/usr/share/man/man1/*.1.gz; do
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null || true)
    if [ -z "$warnings" ]; then pass "$(basename "$page") formats cleanly"; else fail "$(basename "$page"): $warnings"; fi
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
