#!/usr/bin/env bash
# Cross-builds the parts of Glintwatch that need no Qt for Windows with
# MinGW-w64, and checks that they start under Wine.
#   scripts/windows.sh [--i686] [--test] [--bench] [TARGET...]
# 64-bit into build-windows/, 32-bit (--i686) into build-windows-i686/; the
# programs and Vantorix.dll land in its bin/. With no TARGET everything is
# built. Wine runs in the build folder's own prefix (<build>/wineprefix),
# made at the first run; run a program there with
#   WINEPREFIX=$PWD/build-windows/wineprefix WINEDEBUG=-all wine build-windows/bin/vantorix-sim.exe status
# --test then runs glintwatch-cli.exe's end-to-end cases under Wine
# (tests/windows/cli-wine.sh); --bench runs it at the full rate for
# GLINTWATCH_BENCH_SECONDS (30) and prints the figures (bench/windows).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
glintwatch_install_windows_deps

arch=x86_64
run_tests=false
run_bench=false
while [ $# -gt 0 ]; do
    case "$1" in
    --i686) arch=i686 ;;
    --test) run_tests=true ;;
    --bench) run_bench=true ;;
    *) break ;;
    esac
    shift
done
build=build-windows
[ "$arch" = i686 ] && build=build-windows-i686
root=$PWD
toolchain=$root/cmake/toolchains/mingw-w64-$arch.cmake
jobs=$(nproc)
mkdir -p "$build"

# The core's libraries for Windows, in the build folder's deps/:
# - RE2 is compiled: built here with this toolchain from Debian's source
#   package of the installed libre2-dev's version (Debian's patches applied),
#   so both builds match the same RE2. Once per version and architecture:
#   deps/re2-VERSION is its install prefix, a CMake package (re2::re2).
# - toml++ and nlohmann-json are header-only and serve as Debian installs
#   them: deps/include links to their header folders and holds nothing else
#   (all of /usr/include would hand the Linux headers to the MinGW compiler).
deps=$root/$build/deps
mkdir -p "$deps"

# deb-src entries, in apt's two formats, for the Debian archives that this
# machine installs from: the same URIs, suites of this release and keys
# (Signed-By), component main.
debian_source_entries() { # sources | list
    local codename
    codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
    if [ "$1" = sources ]; then
        cat /etc/apt/sources.list.d/*.sources 2>/dev/null || true
    else
        cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null || true
    fi | awk -v format="$1" -v codename="$codename" '
        function has(list, word,   n, i, w) {
            n = split(list, w, /[ \t]+/)
            for (i = 1; i <= n; i++)
                if (w[i] == word)
                    return 1
            return 0
        }
        function ours(suite) {
            return codename == "" || suite == codename || index(suite, codename "-") == 1
        }
        function stanza(   n, i, s, suites) {
            if (!has(field["types"], "deb") || !has(field["components"], "main") || tolower(field["enabled"]) == "no")
                return
            n = split(field["suites"], s, /[ \t]+/)
            for (i = 1; i <= n; i++)
                if (ours(s[i]))
                    suites = suites " " s[i]
            if (suites == "")
                return
            print "Types: deb-src"
            print "URIs: " field["uris"]
            print "Suites:" suites
            print "Components: main"
            if ("signed-by" in raw)
                print raw["signed-by"]
            print ""
        }
        format == "list" {
            sub(/#.*/, "")
            if ($1 != "deb")
                next
            i = 2
            options = ""
            if ($2 ~ /^\[/) {
                for (; i <= NF; i++) {
                    options = options " " $i
                    if ($i ~ /\]$/)
                        break
                }
                i++
            }
            components = ""
            for (j = i + 2; j <= NF; j++)
                components = components " " $j
            if (ours($(i + 1)) && has(components, "main"))
                print "deb-src" options " " $i " " $(i + 1) " main"
            next
        }
        /^#/ { next }
        /^[ \t]*$/ { stanza(); split("", field); split("", raw); key = ""; next }
        /^[ \t]/ { if (key != "") { field[key] = field[key] " " $0; raw[key] = raw[key] "\n" $0 }; next }
        {
            key = tolower(substr($0, 1, index($0, ":") - 1))
            field[key] = substr($0, index($0, ":") + 1)
            gsub(/^[ \t]+|[ \t]+$/, "", field[key])
            raw[key] = $0
        }
        END { stanza() }'
}

# Downloads Debian's source package PACKAGE=VERSION, unpacks it and builds
# it into PREFIX. apt-get works on lists of its own in the work folder
# (no deb-src entry on the machine is needed, and its lists stay untouched).
build_re2() { # PACKAGE VERSION PREFIX
    local package=$1 version=$2 prefix=$3 work=$deps/re2-work table missing=()
    rm -rf "$work" "$prefix.new"
    mkdir -p "$work/apt/sources.list.d" "$work/apt/lists/partial" "$work/download"
    debian_source_entries sources >"$work/apt/sources.list.d/debian.sources"
    debian_source_entries list >"$work/apt/sources.list.d/debian.list"
    local apt=(-o Dir::Etc::sourcelist=/dev/null -o Dir::Etc::sourceparts="$work/apt/sources.list.d"
        -o Dir::State::lists="$work/apt/lists" -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache=)
    echo "Fetching Debian's source of $package $version"
    # A failure here (one unreachable archive among several) shows in the
    # next step when it matters.
    apt-get "${apt[@]}" update >"$work/apt.log" 2>&1 || true
    (cd "$work/download" && apt-get "${apt[@]}" source --download-only "$package=$version") >>"$work/apt.log" 2>&1 &&
        dpkg-source -x "$work"/download/*.dsc "$work/source" >>"$work/apt.log" 2>&1 || {
        cat "$work/apt.log" >&2
        echo "Could not fetch the source of $package $version (from: $(cat "$work"/apt/sources.list.d/*))" >&2
        exit 1
    }
    # Debian's source leaves out the generated tables; Debian's build makes
    # them with RE2's own rules (REBUILD_TABLES) from the unicode-data package.
    for table in perl_groups unicode_casefold unicode_groups; do
        [ -f "$work/source/re2/$table.cc" ] || missing+=("re2/$table.cc")
    done
    echo "Building RE2 $version for Windows ($arch)"
    { # (set -e does not reach into a list that || follows)
        { [ ${#missing[@]} -eq 0 ] || make -C "$work/source" REBUILD_TABLES=1 "${missing[@]}"; } &&
            cmake -S "$work/source" -B "$work/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
                -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DRE2_BUILD_TESTING=OFF -DBUILD_TESTING=OFF \
                -DCMAKE_INSTALL_PREFIX="$prefix.new" &&
            cmake --build "$work/build" -j "$jobs" &&
            cmake --install "$work/build"
    } >"$work/build.log" 2>&1 || {
        cat "$work/build.log" >&2
        exit 1
    }
    # Whole or not at all: an interrupted build is not taken for a done one.
    mv "$prefix.new" "$prefix"
    rm -rf "$work"
}

re2_package=$(dpkg-query -W -f='${source:Package}' libre2-dev)
re2_version=$(dpkg-query -W -f='${source:Version}' libre2-dev)
re2_prefix=$deps/re2-${re2_version//:/_}
[ -f "$re2_prefix/lib/libre2.a" ] || build_re2 "$re2_package" "$re2_version" "$re2_prefix"

mkdir -p "$deps/include"
for header in libtomlplusplus-dev:toml++/toml.h nlohmann-json3-dev:nlohmann/json.hpp; do
    folder=${header#*:}
    folder=${folder%%/*}
    [ -f "/usr/include/${header#*:}" ] || {
        echo "/usr/include/${header#*:} is missing: install ${header%%:*}" >&2
        exit 1
    }
    ln -sfn "/usr/include/$folder" "$deps/include/$folder"
done

options=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=RelWithDebInfo
    -Dre2_DIR="$re2_prefix/lib/cmake/re2"
    -DTOMLPP_INCLUDE_DIR="$deps/include" -DNLOHMANN_JSON_INCLUDE_DIR="$deps/include" --no-warn-unused-cli)
echo "== Configuring for Windows ($arch) in $build"
cmake -S . -B "$build" "${options[@]}" -DGLINTWATCH_TESTS=OFF -DGLINTWATCH_BENCH=OFF >"$build/configure.log" 2>&1 || {
    cat "$build/configure.log" >&2
    exit 1
}
project=$build

echo "== Building"
targets=()
[ $# -gt 0 ] && targets=(--target "$@")
cmake --build "$project" -j "$jobs" "${targets[@]}"

# The Windows-only helpers of the tests and the benchmark: one source each,
# compiled as the project's own code is (its compiler and warnings), on the
# libraries just built. They are no targets of the project, whose Linux
# build would take them up.
windows_program() { # OUTPUT SOURCE [LIBRARY...]
    local output=$1 source=$2 newest
    shift 2
    newest=$(ls -t "$source" "$@" 2>/dev/null | head -n 1)
    if [ -f "$output" ] && [ "$output" -nt "$newest" ]; then
        return
    fi
    mkdir -p "$(dirname "$output")"
    echo "Compiling $output"
    # The compiler that CMake took from the toolchain file.
    "$(sed -n 's/^set(CMAKE_CXX_COMPILER "\(.*\)")$/\1/p' "$build"/CMakeFiles/*/CMakeCXXCompiler.cmake | head -n 1)" \
        -std=c++20 -O2 -g -Wall -Wextra -Wpedantic \
        -I"$root" -isystem "$deps/include" -DTOML_HEADER_ONLY=1 -DTOML_ENABLE_FORMATTERS=1 \
        "$source" "$@" -static -ladvapi32 -lpsapi -lwinmm -o "$output"
}
if $run_tests; then
    windows_program "$build/tests/wintest.exe" tests/windows/wintest.cpp \
        "$build/archive/libglintwatch_console.a" "$build/archive/libglintwatch_core.a" "$re2_prefix/lib/libre2.a"
fi
if $run_bench; then
    windows_program "$build/bench/bench_cli_windows.exe" bench/windows/bench_cli_windows.cpp \
        "$build/archive/libvantorix_simcore.a" "$build/archive/libglintwatch_core.a" "$re2_prefix/lib/libre2.a"
fi

if [ "$arch" = i686 ] && [ ! -x /usr/lib/wine/wine ]; then
    # Debian's wine64 alone cannot start them (no syswow64 ntdll.dll).
    echo "Built, not run: 32-bit Windows programs need Wine's 32-bit part (wine32:i386)."
    if $run_tests || $run_bench; then
        exit 1
    fi
    exit 0
fi

# Wine makes its prefix at the first start (several seconds); do it once
# here, not in the middle of a test. Mono and Gecko are not wanted.
export WINEPREFIX=$root/$build/wineprefix
export WINEDEBUG=-all
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "== Creating the Wine prefix $WINEPREFIX"
    WINEDLLOVERRIDES="mscoree,mshtml=" wineboot --init >"$build/wineboot.log" 2>&1 || {
        cat "$build/wineboot.log" >&2
        exit 1
    }
    wineserver -w # the prefix's registry is written when the server ends
fi
# One Wine server for what follows: a program then starts in well under a
# second, not in several. Neither it nor the services that the first program
# of a server starts (wineboot here) hold a descriptor of this script's: a
# pipe from it would stay open after the end.
wine_session() {
    wineserver -p </dev/null >/dev/null 2>&1 || true
    wineboot </dev/null >/dev/null 2>&1
}
wine_session
trap 'wineserver -k 2>/dev/null || true' EXIT

tool=$build/bin/vantorix-sim.exe
if [ -f "$tool" ]; then
    echo "== Checking the virtual board under Wine"
    state=$(winepath -w "$root/$build/check.state")
    rm -f "$build/check.state"
    status=$(wine "$tool" --state "$state" status | tr -d '\r')
    grep -qx 'devices=1' <<<"$status" || {
        echo "vantorix-sim.exe did not show the new board:" >&2
        echo "$status" >&2
        exit 1
    }
    echo "vantorix-sim.exe runs under Wine."
fi

if $run_tests; then
    tests/windows/cli-wine.sh "$build"
fi
if $run_bench; then
    echo "== Benchmark under Wine"
    wine_session # the tests end theirs
    wine "$build/bench/bench_cli_windows.exe" "$(winepath -w "$root/$build/bin/glintwatch-cli.exe")" \
        "${GLINTWATCH_BENCH_SECONDS:-30}" </dev/null
fi
