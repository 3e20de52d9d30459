# Run by CPack once it has installed a package's files into its staging directory,
# CPACK_TEMPORARY_DIRECTORY (CPACK_PRE_BUILD_SCRIPTS). Installing gives each file its own mode,
# but the directories it makes take theirs from the umask; in a package they are 755 under any.
file(GLOB_RECURSE entries LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(entry IN LISTS entries)
    if(IS_DIRECTORY "${entry}" AND NOT IS_SYMLINK "${entry}")
        file(CHMOD "${entry}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                          WORLD_READ WORLD_EXECUTE)
    endif()
endforeach()
