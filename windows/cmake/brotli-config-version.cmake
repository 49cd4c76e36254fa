# The Debian release behind brotli-config.cmake.
set(PACKAGE_VERSION 1.0.9)
include(${CMAKE_CURRENT_LIST_DIR}/debian-release-version.cmake)
