# Read by CPack for each package it makes, with CPACK_GENERATOR naming that package's kind.
if(CPACK_GENERATOR STREQUAL "DEB")
    # One package of the Debian package's own set of components.
    set(CPACK_COMPONENTS_ALL ${CPACK_ENVLIST_DEBIAN_COMPONENTS})
    set(CPACK_DEB_COMPONENT_INSTALL ON)
    set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
endif()
