# nlohmann-json for the Windows cross build: the library is header-only, so
# Debian's headers serve as they are. Only /usr/include/nlohmann is exposed,
# through a folder holding one link to it, so that no other Linux header can be
# picked up by the Windows compiler. Provides nlohmann_json::nlohmann_json.
if(TARGET nlohmann_json::nlohmann_json)
  set(nlohmann_json_FOUND TRUE)
  return()
endif()
if(NOT EXISTS /usr/include/nlohmann/json.hpp)
  set(nlohmann_json_FOUND FALSE)
  set(nlohmann_json_NOT_FOUND_MESSAGE "nlohmann-json3-dev is not installed")
  return()
endif()
set(_brindle_nlohmann_dir ${CMAKE_BINARY_DIR}/_deps/nlohmann-include)
file(MAKE_DIRECTORY ${_brindle_nlohmann_dir})
if(NOT EXISTS ${_brindle_nlohmann_dir}/nlohmann)
  file(CREATE_LINK /usr/include/nlohmann ${_brindle_nlohmann_dir}/nlohmann SYMBOLIC)
endif()
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${_brindle_nlohmann_dir})
set(nlohmann_json_FOUND TRUE)
