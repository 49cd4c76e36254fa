# Brotli's decoder for the Windows cross build. Debian's libbrotli-dev ships
# Linux libraries only, so the same release is compiled here from Debian's
# source package (see ../fetch-debian-source.sh). Provides brotli::decoder;
# the program only decompresses its page files (they are compressed when
# the program is built, on the build machine).
if(TARGET brotli::decoder)
  set(brotli_FOUND TRUE)
  return()
endif()

set(_brindle_brotli_dir ${CMAKE_BINARY_DIR}/_deps/brotli)
if(NOT EXISTS ${_brindle_brotli_dir}/src/c/dec/decode.c)
  include(${CMAKE_CURRENT_LIST_DIR}/fetch.cmake)
  brindle_fetch(brotli "the Brotli source from Debian's archive"
                bash ${CMAKE_CURRENT_LIST_DIR}/../fetch-debian-source.sh libbrotli-dev ${_brindle_brotli_dir})
endif()

file(GLOB _brindle_brotli_sources ${_brindle_brotli_dir}/src/c/common/*.c ${_brindle_brotli_dir}/src/c/dec/*.c)
add_library(brindle_brotli_decoder STATIC ${_brindle_brotli_sources})
target_include_directories(brindle_brotli_decoder SYSTEM PUBLIC ${_brindle_brotli_dir}/src/c/include)
target_compile_options(brindle_brotli_decoder PRIVATE -w)
add_library(brotli::decoder ALIAS brindle_brotli_decoder)
set(brotli_FOUND TRUE)
