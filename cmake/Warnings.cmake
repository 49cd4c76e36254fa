# brindle_warnings(target): the project's warning set on one target.
function(brindle_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 $<$<BOOL:${BRINDLE_WERROR}>:/WX>)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic
      $<$<BOOL:${BRINDLE_WERROR}>:-Werror>)
  endif()
endfunction()
