# Read by CPack for each package it makes, with CPACK_GENERATOR naming that package's kind.

# The packages' one time: SOURCE_DATE_EPOCH where the packaging run is given one, else the source
# date the build tree was configured with. CPack dates every file in the packages by it, and the
# strip of envlist.exe as it is installed takes its header's time stamp from it.
if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
    set(ENV{SOURCE_DATE_EPOCH} ${CPACK_ENVLIST_SOURCE_DATE_EPOCH})
elseif(NOT "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
    message(FATAL_ERROR "SOURCE_DATE_EPOCH is '$ENV{SOURCE_DATE_EPOCH}', not a number of seconds")
endif()

if(CPACK_GENERATOR STREQUAL "DEB")
    # One package of the Debian package's own set of components.
    set(CPACK_COMPONENTS_ALL ${CPACK_ENVLIST_DEBIAN_COMPONENTS})
    set(CPACK_DEB_COMPONENT_INSTALL ON)
    set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
endif()
