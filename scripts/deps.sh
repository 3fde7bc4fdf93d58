#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Glintwatch
# need. Sourced by the other scripts; safe to run again.

DEPS=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev qt6-base-dev-tools qt6-svg-dev libqt6svg6
    libudev-dev
    libre2-dev libtomlplusplus-dev nlohmann-json3-dev libsystemd-dev
    libqcustomplot-dev libqcustomplot2.1-qt6
    umockdev libumockdev-dev
    dbus
    xvfb xauth
    clang libclang-rt-dev
    fonts-dejavu-core
    fonts-freefont-ttf
)

# Cross-building the Qt-free parts for Windows and running them under Wine
# (scripts/windows.sh). wine64 runs 64-bit programs; wine is its launcher.
# RE2 is built for Windows from Debian's source package of the installed
# libre2-dev's version: dpkg-dev unpacks it, perl, python3, python3-six and
# unicode-data make the tables that Debian's source leaves out. toml++ and
# nlohmann-json serve as they are (header-only).
WINDOWS_DEPS=(
    cmake ninja-build
    mingw-w64
    wine64 wine
    libre2-dev libtomlplusplus-dev nlohmann-json3-dev
    dpkg-dev make perl python3 python3-six unicode-data
)

# Building and checking the Debian package (scripts/package.sh): CPack's
# dependency search (dpkg-shlibdeps, file), the PNG icons (rsvg-convert),
# and the checkers; the recordings' MIME type is checked with xmllint
# (libxml2-utils), update-mime-database (shared-mime-info) and gio
# (libglib2.0-bin).
PACKAGE_DEPS=(
    cmake ninja-build
    dpkg-dev file gzip
    librsvg2-bin
    lintian desktop-file-utils appstream
    man-db systemd
    libxml2-utils shared-mime-info libglib2.0-bin
)

# The packages of the list given (default: DEPS) that are not installed.
glintwatch_missing_deps() {
    local pkg missing=()
    [ $# -gt 0 ] || set -- "${DEPS[@]}"
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
    done
    echo "${missing[@]}"
}

glintwatch_install_deps() {
    glintwatch_install_packages "${DEPS[@]}"
}

glintwatch_install_windows_deps() {
    glintwatch_install_packages "${WINDOWS_DEPS[@]}"
}

glintwatch_install_package_deps() {
    glintwatch_install_packages "${PACKAGE_DEPS[@]}"
}

glintwatch_install_packages() {
    local missing
    missing=$(glintwatch_missing_deps "$@")
    [ -z "$missing" ] && return 0
    if [ "$(id -u)" -eq 0 ]; then
        echo "Installing: $missing"
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -qq && apt-get install -y -qq $missing >/dev/null || {
            echo "apt-get could not install: $missing" >&2
            return 1
        }
    else
        echo "These Debian packages are missing. Install them with:" >&2
        echo "  sudo apt-get update && sudo apt-get install -y $missing" >&2
        return 1
    fi
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    glintwatch_install_deps
fi
