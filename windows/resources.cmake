# envlist.exe's resources: a version resource and an application manifest, compiled by the
# toolchain's windres from envlist.rc.in and envlist.manifest.in, configured with the project's
# version. They form an object library of their own, outside the C++ warning flags.
enable_language(RC)
set(ENVLIST_FILE_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0)
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE ENVLIST_COPYRIGHT REGEX "^Copyright " LIMIT_COUNT 1)
# The company: the copyright holder, as LICENSE's copyright line names it after the year.
string(REGEX REPLACE "^Copyright \\([cC]\\) [0-9, -]+ " "" ENVLIST_COMPANY "${ENVLIST_COPYRIGHT}")
# The machine the manifest names (the version resource gives the file's name, ENVLIST_FILE_NAME).
if(ENVLIST_WINDOWS_MACHINE STREQUAL "x86-64")
    set(ENVLIST_MANIFEST_ARCHITECTURE amd64)
else()
    set(ENVLIST_MANIFEST_ARCHITECTURE x86)
endif()
set(ENVLIST_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/envlist.manifest)
configure_file(${CMAKE_CURRENT_LIST_DIR}/envlist.manifest.in ${ENVLIST_MANIFEST} @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/envlist.rc.in ${CMAKE_CURRENT_BINARY_DIR}/envlist.rc @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/envlist.rc PROPERTIES OBJECT_DEPENDS ${ENVLIST_MANIFEST})
add_library(envlist_resources OBJECT ${CMAKE_CURRENT_BINARY_DIR}/envlist.rc)
target_link_libraries(envlist PRIVATE envlist_resources)
