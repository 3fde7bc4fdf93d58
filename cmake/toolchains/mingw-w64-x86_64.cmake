# Cross-building for 64-bit Windows with Debian's MinGW-w64 (package
# mingw-w64). The -posix compilers give std::thread and <mutex>. Everything
# is linked statically, libgcc, libstdc++ and winpthread included, so an .exe
# or .dll needs nothing beside it but Windows (or Wine).
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake
set(MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
