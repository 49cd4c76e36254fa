# brindle_build_page(<files-var> SOURCE_DIR <dir> OUTPUT_DIR <dir>)
# The page as the shell serves it, built from SOURCE_DIR into OUTPUT_DIR:
# the files that SOURCE_DIR/page.cmake lists as served copied as they are,
# and its script joined from its parts. <files-var> receives the built
# files, for brindle_embed_page_files; the page tests and the Windows suite
# read the same folder, so every check sees the bytes the shell serves.
# A part or file missing from SOURCE_DIR fails the configuration.
#
# Run as a script (cmake -DOUTPUT=... -DPARTS=a;b;... -P BuildPage.cmake),
# this file is the join itself: each part in turn, marked with its name,
# inside one strict-mode function, so the parts share one scope and the
# page has no global names.
if(CMAKE_SCRIPT_MODE_FILE)
  set(joined "// Built from surface/js (cmake/BuildPage.cmake): edit the parts, not this file.\n(function () {\n  'use strict';\n")
  foreach(part IN LISTS PARTS)
    file(READ ${part} text)
    cmake_path(GET part FILENAME name)
    string(APPEND joined "\n// ---------------------------------------------------------------- js/${name}\n\n" "${text}")
  endforeach()
  string(APPEND joined "}());\n")
  file(WRITE ${OUTPUT}.new "${joined}")
  file(RENAME ${OUTPUT}.new ${OUTPUT})
  return()
endif()

function(brindle_build_page files_var)
  cmake_parse_arguments(ARG "" "SOURCE_DIR;OUTPUT_DIR" "" ${ARGN})
  include(${ARG_SOURCE_DIR}/page.cmake)
  set(parts)
  foreach(part IN LISTS BRINDLE_PAGE_SCRIPT_PARTS)
    list(APPEND parts ${ARG_SOURCE_DIR}/${part})
  endforeach()
  set(sources ${parts})
  foreach(name IN LISTS BRINDLE_PAGE_FILES)
    if(NOT name STREQUAL BRINDLE_PAGE_SCRIPT)
      list(APPEND sources ${ARG_SOURCE_DIR}/${name})
    endif()
  endforeach()
  foreach(file IN LISTS sources)
    if(NOT EXISTS ${file})
      message(FATAL_ERROR "missing part of the program: ${file}")
    endif()
  endforeach()
  set(built)
  foreach(name IN LISTS BRINDLE_PAGE_FILES)
    set(output ${ARG_OUTPUT_DIR}/${name})
    if(name STREQUAL BRINDLE_PAGE_SCRIPT)
      add_custom_command(OUTPUT ${output}
        COMMAND ${CMAKE_COMMAND} -DOUTPUT=${output} "-DPARTS=${parts}" -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
        DEPENDS ${parts} ${CMAKE_CURRENT_FUNCTION_LIST_FILE} ${ARG_SOURCE_DIR}/page.cmake
        COMMENT "Joining the page's script"
        VERBATIM)
    else()
      add_custom_command(OUTPUT ${output}
        COMMAND ${CMAKE_COMMAND} -E copy ${ARG_SOURCE_DIR}/${name} ${output}
        DEPENDS ${ARG_SOURCE_DIR}/${name}
        VERBATIM)
    endif()
    list(APPEND built ${output})
  endforeach()
  set(${files_var} ${built} PARENT_SCOPE)
endfunction()
