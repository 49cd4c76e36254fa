# simdjson for the Windows cross build. Debian's libsimdjson-dev ships the
# header and a Linux shared library only, so the same release is compiled here
# from Debian's source package (see ../fetch-debian-source.sh). Provides the target
# the Linux build gets from the package: simdjson::simdjson.
if(TARGET simdjson::simdjson)
  set(simdjson_FOUND TRUE)
  return()
endif()

set(_brindle_simdjson_dir ${CMAKE_BINARY_DIR}/_deps/simdjson)
if(NOT EXISTS ${_brindle_simdjson_dir}/simdjson.cpp)
  include(${CMAKE_CURRENT_LIST_DIR}/fetch.cmake)
  brindle_fetch(simdjson "the simdjson source from Debian's archive"
                bash ${CMAKE_CURRENT_LIST_DIR}/../fetch-debian-source.sh libsimdjson-dev ${_brindle_simdjson_dir})
  # Its amalgamation: one header and one source file.
  file(COPY ${_brindle_simdjson_dir}/src/singleheader/simdjson.h ${_brindle_simdjson_dir}/src/singleheader/simdjson.cpp
       DESTINATION ${_brindle_simdjson_dir})
endif()

add_library(brindle_simdjson STATIC ${_brindle_simdjson_dir}/simdjson.cpp)
target_include_directories(brindle_simdjson SYSTEM PUBLIC ${_brindle_simdjson_dir})
# GCC for Windows cannot align stack variables to 32 bytes, which the AVX2
# kernels need; they are left out and the SSE4.2 kernel is the fastest chosen.
target_compile_definitions(brindle_simdjson PUBLIC SIMDJSON_IMPLEMENTATION_HASWELL=0
                           SIMDJSON_IMPLEMENTATION_ICELAKE=0)
target_compile_options(brindle_simdjson PRIVATE -w)
set_target_properties(brindle_simdjson PROPERTIES CXX_STANDARD 17 POSITION_INDEPENDENT_CODE OFF)
add_library(simdjson::simdjson ALIAS brindle_simdjson)
set(simdjson_FOUND TRUE)
