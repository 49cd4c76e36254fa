# The Debian release behind nlohmann_json-config.cmake.
set(PACKAGE_VERSION 3.11.2)
include(${CMAKE_CURRENT_LIST_DIR}/debian-release-version.cmake)
