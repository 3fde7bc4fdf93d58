# The configuration the Debian package is built with, sourced by
# scripts/package.sh and by scripts/test.sh, whose test stage builds in it so
# that the package stage compiles nothing again.
#
#   glintwatch_configure_package DIR [CMAKE_OPTION ...]

# The same sources give the same dates in the package (manual pages, AppStream
# release, changelog): the last commit's.
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}

# Debian's own compiler and linker flags, with all of its hardening (stack
# protector, fortified functions, read-only relocations, immediate binding).
export DEB_BUILD_MAINT_OPTIONS=${DEB_BUILD_MAINT_OPTIONS:-hardening=+all}

glintwatch_configure_package() {
    local build=$1
    shift
    local cflags cppflags ldflags
    cflags=$(dpkg-buildflags --get CXXFLAGS)
    cppflags=$(dpkg-buildflags --get CPPFLAGS)
    ldflags=$(dpkg-buildflags --get LDFLAGS)
    mkdir -p "$build"
    cmake -S . -B "$build" -G Ninja \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
        -DCMAKE_CXX_FLAGS="$cflags $cppflags" -DCMAKE_C_FLAGS="$(dpkg-buildflags --get CFLAGS) $cppflags" \
        -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" \
        -DGLINTWATCH_PACKAGING=ON "$@" >"$build/configure.log" 2>&1 || {
        cat "$build/configure.log" >&2
        return 1
    }
}
