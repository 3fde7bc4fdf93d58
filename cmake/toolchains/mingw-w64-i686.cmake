# Cross-building for 32-bit Windows with Debian's MinGW-w64; see
# mingw-w64-x86_64.cmake. 32-bit programs need Wine's 32-bit part (wine32)
# to run under Wine.
set(MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
