# The Debian release behind simdjson-config.cmake.
set(PACKAGE_VERSION 3.0.1)
include(${CMAKE_CURRENT_LIST_DIR}/debian-release-version.cmake)
