# brindle_fetch(PACKAGE WHAT COMMAND...): runs COMMAND, a fetch script; when
# it fails, marks PACKAGE not found with "could not fetch WHAT" and returns
# from the package's config file (a macro, so return() is the caller's).
macro(brindle_fetch package what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE _brindle_fetch_status)
  if(NOT _brindle_fetch_status EQUAL 0)
    set(${package}_FOUND FALSE)
    set(${package}_NOT_FOUND_MESSAGE "could not fetch ${what}")
    return()
  endif()
endmacro()
