# What `cmake --install` puts where, and the packages `cmake --build --preset release|windows
# --target package` makes from it: the zip on both platforms, and on Linux the Debian package.
#
# Install components:
#   program  envlist (envlist.exe on Windows)
#   readme   README.md (on Windows README.txt, written for whoever unzips envlist.exe)
#   license  LICENSE (on Windows LICENSE.txt)
#   manual   the manual page, envlist(1) (Linux)
#   debian   only in the Debian package, never installed otherwise: the manual page compressed as
#            Debian does, the licence as a Debian copyright file, and the changelog
#
# The packages are reproducible: the same source gives the same bytes, wherever, whenever and by
# whomever it is built. Their one time is the source date (cmake/source-date.cmake), or
# SOURCE_DATE_EPOCH where the packaging run is given one (cpack-generator.cmake); the staged
# directories' modes do not follow the umask (staging.cmake); and what CPack takes from the
# machine is made the same once each package is made (reproducible.cmake). Beside each package
# CPack writes its SHA-256 sum, as `sha256sum` prints it (PACKAGE.sha256), from the package as
# made the same.
set(CPACK_ENVLIST_SOURCE_DATE_EPOCH ${ENVLIST_SOURCE_DATE_EPOCH})
set(CPACK_ENVLIST_CMAKE ${CMAKE_COMMAND})
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/cpack-generator.cmake)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/staging.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/reproducible.cmake)
set(CPACK_PACKAGE_NAME envlist)
set(CPACK_PACKAGE_VENDOR "the envlist authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "list the environment of its own process")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CHECKSUM SHA256)

if(WIN32)
    # Windows: everything at the top of the install tree, which is what the zip holds. Its README
    # is for someone on Windows (README.md is about building and testing envlist); it and the
    # licence are plain ASCII text with CR LF line ends and the .txt extension, so that Notepad,
    # `type` and a double-click in Explorer all show them as they are.
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                 ${PROJECT_SOURCE_DIR}/LICENSE ${CMAKE_CURRENT_LIST_DIR}/windows/README.txt.in)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/windows/README.txt.in ${PROJECT_BINARY_DIR}/README.txt
                   @ONLY NEWLINE_STYLE CRLF)
    configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_BINARY_DIR}/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
    install(TARGETS envlist RUNTIME DESTINATION . COMPONENT program)
    install(FILES ${PROJECT_BINARY_DIR}/README.txt DESTINATION . COMPONENT readme)
    install(FILES ${PROJECT_BINARY_DIR}/LICENSE.txt DESTINATION . COMPONENT license)
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
        set(CPACK_SYSTEM_NAME win64)
    else()
        set(CPACK_SYSTEM_NAME win32)
    endif()
    set(CPACK_GENERATOR ZIP)
else()
    configure_file(${PROJECT_SOURCE_DIR}/doc/envlist.1.in ${PROJECT_BINARY_DIR}/envlist.1 @ONLY)
    install(TARGETS envlist RUNTIME DESTINATION bin COMPONENT program)
    # A stripped envlist (install --strip, and every package) loses the compilers' notes as well.
    install(CODE "set(envlist_objcopy \"${CMAKE_OBJCOPY}\")" COMPONENT program)
    install(CODE [[
        if(CMAKE_INSTALL_DO_STRIP)
            execute_process(COMMAND "${envlist_objcopy}" --remove-section=.comment
                                    "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/bin/envlist"
                            COMMAND_ERROR_IS_FATAL ANY)
        endif()
    ]] COMPONENT program)
    install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION share/doc/envlist COMPONENT readme)
    install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION share/doc/envlist COMPONENT license)
    install(FILES ${PROJECT_BINARY_DIR}/envlist.1 DESTINATION share/man/man1 COMPONENT manual)
    # The machine the program is built for, not the one building it: a 32-bit build on x86-64
    # (-m32) is for i686, and its Debian package for i386.
    string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" processor)
    if(processor MATCHES "^(x86_64|amd64)$" AND CMAKE_SIZEOF_VOID_P EQUAL 4)
        set(processor i686)
    elseif(processor MATCHES "^(aarch64|arm64)$" AND CMAKE_SIZEOF_VOID_P EQUAL 4)
        set(processor armv7l)
    endif()
    set(debian_architectures x86_64 amd64 amd64 amd64 i686 i386 i586 i386 i386 i386 aarch64 arm64
                             armv7l armhf riscv64 riscv64 ppc64le ppc64el s390x s390x)
    list(FIND debian_architectures ${processor} at)
    if(at GREATER_EQUAL 0 AND at LESS 20)
        math(EXPR at "${at} + 1")
        list(GET debian_architectures ${at} CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
    else()
        message(WARNING "no Debian architecture known for ${processor}: the package takes the building machine's")
    endif()
    set(CPACK_SYSTEM_NAME linux-${processor})
    set(CPACK_GENERATOR ZIP DEB)

    # The Debian package's own files, in the build tree under debian/.
    set(debian ${PROJECT_BINARY_DIR}/debian)
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                 ${PROJECT_SOURCE_DIR}/LICENSE)
    # The copyright file, in Debian's machine-readable format, from LICENSE: its copyright line and
    # its terms, indented, with "." for the empty lines between paragraphs.
    file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
    if(NOT license MATCHES "Copyright \\(c\\) ([^\n]+)\n+(Permission[^\n]*\n.*)$")
        message(FATAL_ERROR "LICENSE: no copyright line followed by the terms")
    endif()
    set(ENVLIST_COPYRIGHT "${CMAKE_MATCH_1}")
    string(STRIP "${CMAKE_MATCH_2}" terms)
    string(REPLACE "\n\n" "\n.\n" terms "${terms}")
    string(REPLACE "\n" "\n " terms "${terms}")
    set(ENVLIST_LICENSE_TERMS " ${terms}")
    configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/copyright.in ${debian}/copyright @ONLY)
    # The manual page and the changelog compressed as Debian does: gzip -9, no name, no time stamp.
    foreach(file IN ITEMS ${PROJECT_BINARY_DIR}/envlist.1 ${CMAKE_CURRENT_LIST_DIR}/debian/changelog)
        get_filename_component(name ${file} NAME)
        add_custom_command(OUTPUT ${debian}/${name}.gz
                           COMMAND ${CMAKE_COMMAND} -E copy ${file} ${debian}/${name}
                           COMMAND gzip -9nf ${debian}/${name}
                           DEPENDS ${file} VERBATIM)
    endforeach()
    add_custom_target(envlist_debian_files ALL DEPENDS ${debian}/envlist.1.gz ${debian}/changelog.gz)
    install(FILES ${debian}/envlist.1.gz DESTINATION share/man/man1 COMPONENT debian EXCLUDE_FROM_ALL)
    install(FILES ${debian}/copyright ${debian}/changelog.gz DESTINATION share/doc/envlist
            COMPONENT debian EXCLUDE_FROM_ALL)
    install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/lintian-overrides DESTINATION share/lintian/overrides
            RENAME envlist COMPONENT debian EXCLUDE_FROM_ALL)

    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # envlist_<version>_<architecture>.deb
    set(CPACK_DEBIAN_PACKAGE_SECTION utils)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    set(CPACK_DEBIAN_PACKAGE_MAINTAINER "envlist authors <envlist@example.org>")
    set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
    set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
    # No dependency: the Linux build is linked statically.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
    set(CPACK_PACKAGE_DESCRIPTION [=[envlist asks the system for the environment block of its own process and writes
every entry on a line of its own, in the block's order and exactly as stored:
no sorting, no filtering. It then gives the block back and says whether that
worked. Bytes that are not UTF-8 come out as they went in.

It is a small console program for Windows, built here for Linux over its own
stand-in for the Windows API.]=])
    # The Debian package holds its own set of components (CPack reads this file per generator).
    set(CPACK_ENVLIST_DEBIAN_COMPONENTS program readme debian)
endif()
set(CPACK_PACKAGE_FILE_NAME envlist-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME})
include(CPack)
