# Run by CPack after it makes each package (CPACK_POST_BUILD_SCRIPTS), with CPACK_PACKAGE_FILES
# naming what it made. CPack leaves in each package some things that come from the machine that
# packages rather than from the source; here they are made the same everywhere.
#   zip  The entries in the order in which the file system lists the staged files, the user and
#        group ids of whoever packages, times in the local time zone. strip-nondeterminism, which
#        Debian runs over every package it builds, puts the entries in name order and gives each
#        user and group 0, modes 755 or 644 and the source date as its time, in UTC.
#   deb  The Installed-Size field adds up the staged directories' sizes as their file system
#        reports them (4 KiB each on ext4, less on tmpfs or btrfs), and the package's own three
#        members have modes from the umask. The control member is made again with the size that
#        dpkg-gencontrol would give, and the package again from its members, each with mode 644,
#        user and group 0 and the source date, as dpkg-deb makes them.
# SOURCE_DATE_EPOCH is the packages' time (cpack-generator.cmake sets it when it is not given).
set(epoch "$ENV{SOURCE_DATE_EPOCH}")
set(cmake "${CPACK_ENVLIST_CMAKE}")

# give_up(MESSAGE...): ends the packaging with MESSAGE, leaving no package that is not made the
# same everywhere.
function(give_up)
    file(REMOVE "${package}")
    message(FATAL_ERROR ${ARGN})
endfunction()

# run(COMMAND...): runs COMMAND, giving up with its output if it fails.
function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT status EQUAL 0)
        list(JOIN ARGN " " command)
        give_up("${command}: ${status}\n${output}")
    endif()
endfunction()

# ar_header(OUT NAME SIZE): the header of an ar member as dpkg-deb writes it: the name in 16
# columns, then time, user, group, octal mode and size, in 12, 6, 6, 8 and 10 columns, each
# left-aligned and padded with spaces, then "`" and a newline.
function(ar_header out name size)
    set(header "")
    foreach(field IN ITEMS "${name}:16" "${epoch}:12" "0:6" "0:6" "100644:8" "${size}:10")
        string(REGEX MATCH "^(.*):([0-9]+)$" field "${field}")
        string(LENGTH "${CMAKE_MATCH_1}" length)
        math(EXPR room "${CMAKE_MATCH_2} - ${length}")
        if(room LESS 0)
            give_up("'${CMAKE_MATCH_1}' does not fit in an ar header")
        endif()
        string(REPEAT " " ${room} padding)
        string(APPEND header "${CMAKE_MATCH_1}${padding}")
    endforeach()
    set(${out} "${header}`\n" PARENT_SCOPE)
endfunction()

# The Debian package DEB with its Installed-Size counted as dpkg-gencontrol counts it, and made
# again from its members as dpkg-deb makes it.
function(normalise_deb deb)
    set(parts "${deb}.parts")
    file(REMOVE_RECURSE "${parts}")
    file(MAKE_DIRECTORY "${parts}/control" "${parts}/data")
    run("${cmake}" -E chdir "${parts}" "${cmake}" -E tar xf "${deb}")
    file(GLOB data RELATIVE "${parts}" "${parts}/data.tar.*")
    if(NOT EXISTS "${parts}/debian-binary" OR NOT EXISTS "${parts}/control.tar.gz" OR NOT data MATCHES "^data\\.tar\\.[a-z]+$")
        give_up("${deb}: not debian-binary, control.tar.gz and one data.tar")
    endif()
    run("${cmake}" -E chdir "${parts}/control" "${cmake}" -E tar xf ../control.tar.gz)
    run("${cmake}" -E chdir "${parts}/data" "${cmake}" -E tar xf "../${data}")

    # Every file's size in KiB, rounded up, and 1 KiB for each directory, the root's among them.
    set(kib 1)
    file(GLOB_RECURSE entries LIST_DIRECTORIES true "${parts}/data/*")
    foreach(entry IN LISTS entries)
        if(IS_SYMLINK "${entry}")
            file(READ_SYMLINK "${entry}" target)
            string(LENGTH "${target}" size)
        elseif(IS_DIRECTORY "${entry}")
            math(EXPR kib "${kib} + 1")
            continue()
        else()
            file(SIZE "${entry}" size)
        endif()
        math(EXPR kib "${kib} + (${size} + 1023) / 1024")
    endforeach()
    file(READ "${parts}/control/control" control)
    if(NOT control MATCHES "\nInstalled-Size: [0-9]+\n")
        give_up("${deb}: no Installed-Size field")
    endif()
    string(REGEX REPLACE "\nInstalled-Size: [0-9]+\n" "\nInstalled-Size: ${kib}\n" control "${control}")
    file(WRITE "${parts}/control/control" "${control}")

    # The control member: its files in name order, owned by root, each as readable by all as by
    # its owner, dated the source date; compressed with no name or time.
    file(GLOB names RELATIVE "${parts}/control" "${parts}/control/*")
    list(SORT names)
    list(TRANSFORM names PREPEND "./")
    find_program(tar tar REQUIRED)
    find_program(gzip gzip REQUIRED)
    run("${cmake}" -E chdir "${parts}/control" "${tar}" --format=gnu --owner=root:0 --group=root:0
        "--mode=u+rw,go=u-w" "--mtime=@${epoch}" -cf ../control.tar ${names})
    file(REMOVE "${parts}/control.tar.gz")
    run("${gzip}" -9n "${parts}/control.tar")

    # The package: "!<arch>" and each member after its header, padded to an even length.
    file(WRITE "${parts}/ar.magic" "!<arch>\n")
    file(WRITE "${parts}/ar.pad" "\n")
    set(pieces "${parts}/ar.magic")
    foreach(member IN ITEMS debian-binary control.tar.gz ${data})
        file(SIZE "${parts}/${member}" size)
        ar_header(header ${member} ${size})
        file(WRITE "${parts}/ar.${member}" "${header}")
        list(APPEND pieces "${parts}/ar.${member}" "${parts}/${member}")
        math(EXPR odd "${size} % 2")
        if(odd)
            list(APPEND pieces "${parts}/ar.pad")
        endif()
    endforeach()
    execute_process(COMMAND "${cmake}" -E cat ${pieces} OUTPUT_FILE "${deb}.new" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        give_up("${deb}: could not be made again from its members")
    endif()
    file(RENAME "${deb}.new" "${deb}")
    file(REMOVE_RECURSE "${parts}")
endfunction()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
    if(package MATCHES "\\.zip$")
        find_program(strip_nondeterminism strip-nondeterminism)
        if(NOT strip_nondeterminism)
            give_up("strip-nondeterminism is not installed (bash scripts/setup.sh installs it): without "
                    "it, the zip would hold this machine's file order and user")
        endif()
        run("${cmake}" -E env TZ=UTC0 "${strip_nondeterminism}" --type zip --timestamp "${epoch}" "${package}")
    elseif(package MATCHES "\\.deb$")
        normalise_deb("${package}")
    endif()
endforeach()
