# brindle_installer(SHELL target LOADER path): the target `brindlecrew-installer`,
# which lays out the payload as the shell expects it and makes
# brindlecrew-<version>-windows-x64.exe in the build folder with makensis:
#   brindlecrew.exe            the shell's program file (SHELL)
#   WebView2Loader.dll         the WebView2 SDK's x64 loader (LOADER)
#   runtime\README.txt         where the product's runtime goes
# The version is the project's, the publisher packaging/Identity.cmake's.
# The payload's brindlecrew.exe is the shipped one (stripped, signed when a
# certificate is given: cmake/WindowsRelease.cmake), and the same certificate
# signs the uninstaller and the installer.
# BRINDLE_SIGN_OPTIONS and BRINDLE_SIGN_SCRIPT come from
# cmake/WindowsRelease.cmake, which the top level includes for the whole build.
include(${PROJECT_SOURCE_DIR}/packaging/Identity.cmake)
if(NOT DEFINED BRINDLE_SIGN_SCRIPT)
  message(FATAL_ERROR "Installer.cmake needs cmake/WindowsRelease.cmake included at the top level")
endif()
find_program(BRINDLE_MAKENSIS makensis REQUIRED)
find_program(BRINDLE_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)

function(brindle_installer)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "SHELL;LOADER" "")
  if(NOT TARGET "${arg_SHELL}" OR NOT EXISTS "${arg_LOADER}")
    message(FATAL_ERROR "brindle_installer: SHELL must be a target and LOADER an existing file")
  endif()
  # Called from any folder: paths from this file's own.
  set(make_installer ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/make_installer.py)
  set(payload ${CMAKE_BINARY_DIR}/installer/payload)
  set(installer ${CMAKE_BINARY_DIR}/brindlecrew-${PROJECT_VERSION}-windows-x64.exe)
  set(sign)
  if(BRINDLE_SIGN_OPTIONS)
    list(TRANSFORM BRINDLE_SIGN_OPTIONS REPLACE "^--" "--sign-" OUTPUT_VARIABLE sign)
  endif()
  add_custom_command(OUTPUT ${installer}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${payload}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${payload}/runtime
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${arg_SHELL}> ${payload}/brindlecrew.exe
    COMMAND ${CMAKE_COMMAND} -E copy ${arg_LOADER} ${payload}/WebView2Loader.dll
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/packaging/runtime-README ${payload}/runtime/README.txt
    COMMAND ${BRINDLE_SYSTEM_PYTHON} ${make_installer} --payload ${payload} --version ${PROJECT_VERSION}
            --publisher ${BRINDLE_PUBLISHER} --output ${installer} --makensis ${BRINDLE_MAKENSIS} ${sign}
    DEPENDS ${arg_SHELL} ${arg_LOADER} ${PROJECT_SOURCE_DIR}/packaging/runtime-README
            ${make_installer} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/brindlecrew.nsi
            ${PROJECT_SOURCE_DIR}/icons/icon.ico ${BRINDLE_SIGN_SCRIPT}
    COMMENT "Making the installer brindlecrew-${PROJECT_VERSION}-windows-x64.exe"
    VERBATIM)
  add_custom_target(brindlecrew-installer ALL DEPENDS ${installer})
endfunction()
