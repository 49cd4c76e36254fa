# brindle_embed_page_files(<target> SYMBOL <name> ROOT <dir> FILES <file>...
#                          [ICONS <png>...] [CSP_FILE <path>])
# Makes <target>, a static library holding the files Brotli-compressed with
# their script digests, reachable as brindle::embedded::<name> (the page
# files) and <name>_icons (the window icons). CSP_FILE receives the exact
# policy the host sends with the HTML documents among them.
function(brindle_embed_page_files target)
  cmake_parse_arguments(ARG "" "SYMBOL;ROOT;CSP_FILE" "FILES;ICONS" ${ARGN})
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${ARG_SYMBOL}.cpp)
  set(outputs ${source})
  set(options --symbol ${ARG_SYMBOL} --root ${ARG_ROOT} --output ${source})
  if(ARG_CSP_FILE)
    list(APPEND outputs ${ARG_CSP_FILE})
    list(APPEND options --csp ${ARG_CSP_FILE})
  endif()
  foreach(icon IN LISTS ARG_ICONS)
    list(APPEND options --icon ${icon})
  endforeach()
  # The generator as host/CMakeLists.txt made it: a target of this build, or
  # on a cross build the file of a native build beside it.
  get_property(tool GLOBAL PROPERTY BRINDLE_EMBED_TOOL)
  get_property(tool_target GLOBAL PROPERTY BRINDLE_EMBED_TOOL_TARGET)
  add_custom_command(OUTPUT ${outputs}
    COMMAND ${tool} ${options} ${ARG_FILES}
    DEPENDS ${tool_target} ${ARG_FILES} ${ARG_ICONS}
    COMMENT "Embedding page files as ${ARG_SYMBOL}"
    VERBATIM)
  add_library(${target} STATIC ${source})
  target_link_libraries(${target} PUBLIC brindle::host_core)
endfunction()
