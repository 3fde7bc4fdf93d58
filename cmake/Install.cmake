# How Glintwatch installs on a Linux desktop (cmake --install, and the Debian
# package built from it):
#   bin/                          glintwatch, glintwatch-cli
#   lib/glintwatch/               the virtual board (libVantorix.so, vantorix-sim):
#                                 a folder the system loader never searches, so
#                                 the programs use it only when asked for
#                                 (GLINTWATCH_VIRTUAL_BOARD=1, device/VantorixBinding)
#   share/applications/           glintwatch.desktop (opens recordings: %F)
#   share/mime/packages/          glintwatch.xml: the recordings' MIME type
#   share/icons/hicolor/          the icon: scalable SVG and PNGs rendered at build time
#   share/metainfo/               the AppStream component
#   share/man/man1/               glintwatch(1), glintwatch-cli(1) (options from its --help)
#   share/doc/glintwatch/         copyright, docs/*.md (formats, architecture)
#
# Tools used at build time when found: rsvg-convert (librsvg2-bin) for the
# PNG icons, awk for glintwatch-cli(1), gzip for the manual pages. With
# GLINTWATCH_PACKAGING on, a missing tool stops the configuration instead of
# leaving its files out.
if(NOT UNIX OR APPLE)
    return()
endif()

include(GNUInstallDirs)

option(GLINTWATCH_PACKAGING "Require every tool that the installed files need (for packages)" OFF)
set(GLINTWATCH_HOMEPAGE "https://github.com/glintwatch/glintwatch" CACHE STRING "The project's home page, in the AppStream data and the package")

# Fixed, not CMAKE_INSTALL_LIBDIR: the binding looks in <program>/../lib/glintwatch,
# and GNUInstallDirs would give lib/<multiarch triplet> for a /usr prefix on Debian.
set(GLINTWATCH_INSTALL_PRIVATEDIR lib/glintwatch)
if(NOT CMAKE_INSTALL_BINDIR STREQUAL "bin")
    message(WARNING "CMAKE_INSTALL_BINDIR is ${CMAKE_INSTALL_BINDIR}: installed programs find the "
                    "virtual board only from bin/ (as <program>/../${GLINTWATCH_INSTALL_PRIVATEDIR})")
endif()
# Installed folders are world-readable whatever the umask of whoever installs.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Dates in the manual pages and the AppStream release: SOURCE_DATE_EPOCH when
# set (reproducible packages), else today.
string(TIMESTAMP GLINTWATCH_RELEASE_DATE "%Y-%m-%d" UTC)

function(_glintwatch_need_tool variable name package)
    find_program(${variable} ${name})
    if(NOT ${variable})
        if(GLINTWATCH_PACKAGING)
            message(FATAL_ERROR "${name} is needed to build the installed files: install the Debian package ${package} (scripts/deps.sh)")
        endif()
        message(STATUS "${name} not found (Debian package ${package}): ${ARGN} not built")
    endif()
endfunction()
_glintwatch_need_tool(GLINTWATCH_GZIP gzip gzip "the manual pages are")

# Where the manual pages point for the documents and the unit.
set(GLINTWATCH_DOCDIR ${CMAKE_INSTALL_FULL_DOCDIR})
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(GLINTWATCH_UNITDIR /lib/systemd/system)
else()
    set(GLINTWATCH_UNITDIR ${CMAKE_INSTALL_PREFIX}/lib/systemd/system)
endif()

set(_gen ${CMAKE_BINARY_DIR}/install-files)
set(_packaging ${CMAKE_SOURCE_DIR}/packaging)
set(_generated)

# A manual page compressed the way Debian wants it: gzip -9n (no name or time
# stamp inside, so the same page gives the same file).
function(_glintwatch_compress_man page)
    if(NOT GLINTWATCH_GZIP)
        return()
    endif()
    add_custom_command(OUTPUT ${_gen}/${page}.gz
        COMMAND ${GLINTWATCH_GZIP} -9n -c ${_gen}/${page} > ${_gen}/${page}.gz
        DEPENDS ${_gen}/${page}
        VERBATIM)
    install(FILES ${_gen}/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    set(_generated ${_generated} ${_gen}/${page}.gz PARENT_SCOPE)
endfunction()

if(TARGET glintwatch)
    install(TARGETS glintwatch RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

    install(FILES ${_packaging}/glintwatch.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    # The shared-mime-info database learns the recordings' type from this
    # file (a dpkg trigger of shared-mime-info runs update-mime-database).
    install(FILES ${_packaging}/glintwatch-mime.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages
        RENAME glintwatch.xml)

    set(GLINTWATCH_METAINFO_CLI "")
    if(TARGET glintwatch-cli)
        set(GLINTWATCH_METAINFO_CLI "\n    <binary>glintwatch-cli</binary>")
    endif()
    configure_file(${_packaging}/io.github.glintwatch.Glintwatch.metainfo.xml.in
        ${_gen}/io.github.glintwatch.Glintwatch.metainfo.xml @ONLY)
    install(FILES ${_gen}/io.github.glintwatch.Glintwatch.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

    # Icons: the SVG as it is for any size, and PNGs for the sizes desktops
    # look up first. rsvg-convert renders them because it is the renderer the
    # desktops themselves use for the scalable icon (full SVG 1.1, where Qt's
    # is SVG Tiny), so every size looks like the SVG does on the desktop.
    set(_icons ${_gen}/icons/hicolor)
    install(FILES ${CMAKE_SOURCE_DIR}/resources/glintwatch.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
    _glintwatch_need_tool(GLINTWATCH_RSVG_CONVERT rsvg-convert librsvg2-bin "the PNG icons are")
    if(GLINTWATCH_RSVG_CONVERT)
        foreach(size 16 22 24 32 48 64 128 256)
            set(_png ${_icons}/${size}x${size}/apps/glintwatch.png)
            add_custom_command(OUTPUT ${_png}
                COMMAND ${CMAKE_COMMAND} -E make_directory ${_icons}/${size}x${size}/apps
                COMMAND ${GLINTWATCH_RSVG_CONVERT} --width ${size} --height ${size} --keep-aspect-ratio
                        --output ${_png} ${CMAKE_SOURCE_DIR}/resources/glintwatch.svg
                DEPENDS ${CMAKE_SOURCE_DIR}/resources/glintwatch.svg
                VERBATIM)
            install(FILES ${_png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
            list(APPEND _generated ${_png})
        endforeach()
    endif()

    # glintwatch(1): the GUI takes no options (its whole argument text is the
    # device name), so its page is written by hand.
    configure_file(${_packaging}/glintwatch.1.in ${_gen}/glintwatch.1 @ONLY)
    _glintwatch_compress_man(glintwatch.1)
endif()

if(TARGET glintwatch-cli)
    install(TARGETS glintwatch-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

    # glintwatch-cli(1): written by hand, with its OPTIONS and EXIT STATUS
    # taken from the program's own --help at build time, so that the page
    # and the program cannot differ in them.
    _glintwatch_need_tool(GLINTWATCH_AWK awk mawk "glintwatch-cli(1) is")
    if(GLINTWATCH_AWK)
        configure_file(${_packaging}/glintwatch-cli.1.in ${_gen}/glintwatch-cli.1.in @ONLY)
        add_custom_command(OUTPUT ${_gen}/glintwatch-cli.1
            COMMAND ${CMAKE_COMMAND} -E env --unset=GLINTWATCH_VIRTUAL_BOARD
                    $<TARGET_FILE:glintwatch-cli> --help > ${_gen}/glintwatch-cli.help
            COMMAND ${GLINTWATCH_AWK} -f ${_packaging}/cli-manpage.awk
                    ${_gen}/glintwatch-cli.help ${_gen}/glintwatch-cli.1.in > ${_gen}/glintwatch-cli.1
            DEPENDS glintwatch-cli ${_gen}/glintwatch-cli.1.in ${_packaging}/cli-manpage.awk
            VERBATIM)
        _glintwatch_compress_man(glintwatch-cli.1)
    endif()
endif()

# A service per board for test farms: glintwatch-cli@SERIAL sends a board's
# lines to the journal. Debian's system units live in /lib/systemd/system.
if(TARGET glintwatch-cli AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
    configure_file(${_packaging}/glintwatch-cli@.service.in ${_gen}/glintwatch-cli@.service @ONLY)
    install(FILES ${_gen}/glintwatch-cli@.service DESTINATION ${GLINTWATCH_UNITDIR})
endif()

if(TARGET Vantorix AND TARGET vantorix-sim)
    install(TARGETS Vantorix LIBRARY DESTINATION ${GLINTWATCH_INSTALL_PRIVATEDIR} NAMELINK_SKIP)
    install(TARGETS vantorix-sim RUNTIME DESTINATION ${GLINTWATCH_INSTALL_PRIVATEDIR})
endif()

install(FILES ${_packaging}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The documents of the formats and of how the program is built, which the
# manual pages and --help point to.
file(GLOB _docs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/*.md)
install(FILES ${_docs} DESTINATION ${CMAKE_INSTALL_DOCDIR})

if(_generated)
    add_custom_target(glintwatch_install_files ALL DEPENDS ${_generated})
endif()
