# brindle_warnings(target): the project's warning set on one target.
function(brindle_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 $<$<BOOL:${BRINDLE_WERROR}>:/WX>)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic
      $<$<BOOL:${BRINDLE_WERROR}>:-Werror>)
    # A unity build includes each source into a bigger one, so GCC takes a
    # file's own anonymous types for a header's and warns of their use in
    # the file's classes: meaningless there.
    get_target_property(_unity ${target} UNITY_BUILD)
    if(_unity AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
endfunction()
