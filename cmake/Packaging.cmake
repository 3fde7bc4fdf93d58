# The Debian package (cpack -G DEB, scripts/package.sh): what cmake --install
# puts under the prefix (cmake/Install.cmake), plus the Debian changelog.
# Configure with CMAKE_INSTALL_PREFIX=/usr for a package.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
    return()
endif()

set(GLINTWATCH_PACKAGE_MAINTAINER "Glintwatch developers <glintwatch@users.noreply.github.com>"
    CACHE STRING "Maintainer of the Debian package: name <address>")
set(GLINTWATCH_PACKAGE_RELEASE 1 CACHE STRING "Debian revision of the package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME glintwatch)
set(CPACK_PACKAGE_VENDOR "The Glintwatch developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${GLINTWATCH_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "live debug output viewer for Vantorix USB boards")

set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${GLINTWATCH_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${GLINTWATCH_PACKAGE_RELEASE})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${GLINTWATCH_HOMEPAGE})
# Dependencies from the shared libraries the programs link (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# CPack puts the summary above this as the synopsis and indents the lines as
# Debian wants.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Glintwatch attaches to a Vantorix USB interface board through the maker's
device-access library (libVantorix.so, not part of this package) and shows,
live, the debug output that the board's firmware leaves in its debug buffer.
It follows the board through unplug, replug, suspend and resume.
.
The package holds the desktop program glintwatch, the terminal viewer
glintwatch-cli where built, and a virtual board to try them without
hardware, used only when GLINTWATCH_VIRTUAL_BOARD=1 is set.")

# The changelog Debian wants in /usr/share/doc/glintwatch, in the package only.
set(GLINTWATCH_DEB_VERSION ${PROJECT_VERSION}-${GLINTWATCH_PACKAGE_RELEASE})
string(TIMESTAMP GLINTWATCH_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(_deb_gen ${CMAKE_BINARY_DIR}/install-files/debian)
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.Debian.in ${_deb_gen}/changelog.Debian @ONLY)
set(_deb_changelog ${_deb_gen}/changelog.Debian.gz)
if(GLINTWATCH_GZIP)
    add_custom_command(OUTPUT ${_deb_changelog}
        COMMAND ${GLINTWATCH_GZIP} -9n -c ${_deb_gen}/changelog.Debian > ${_deb_changelog}
        DEPENDS ${_deb_gen}/changelog.Debian
        VERBATIM)
    add_custom_target(glintwatch_deb_changelog ALL DEPENDS ${_deb_changelog})
    configure_file(${CMAKE_SOURCE_DIR}/packaging/DebianDocs.cmake.in ${_deb_gen}/DebianDocs.cmake @ONLY)
    set(CPACK_INSTALL_SCRIPTS ${_deb_gen}/DebianDocs.cmake)
endif()

include(CPack)
