# The version check of a library compiled from a Debian release's source
# (included by each <name>-config-version.cmake after it sets
# PACKAGE_VERSION): compatible when the major versions agree and the release
# is not older than the one asked for.
string(REGEX MATCH "^[0-9]+" _brindle_release_major "${PACKAGE_VERSION}")
if(PACKAGE_FIND_VERSION_MAJOR AND NOT PACKAGE_FIND_VERSION_MAJOR EQUAL _brindle_release_major)
  set(PACKAGE_VERSION_COMPATIBLE FALSE)
elseif(PACKAGE_FIND_VERSION VERSION_GREATER PACKAGE_VERSION)
  set(PACKAGE_VERSION_COMPATIBLE FALSE)
else()
  set(PACKAGE_VERSION_COMPATIBLE TRUE)
  if(PACKAGE_FIND_VERSION VERSION_EQUAL PACKAGE_VERSION)
    set(PACKAGE_VERSION_EXACT TRUE)
  endif()
endif()
