# How the Windows program files are shipped: stripped, with their symbols in
# a separate debug file, and signed when a code-signing certificate is given.
#
# The certificate comes from the environment at configure time:
#   BRINDLE_SIGN_PFX             a PKCS#12 file with the certificate and its key
#   BRINDLE_SIGN_PASSWORD_FILE   the file holding its password (never the password itself)
#   BRINDLE_SIGN_TIMESTAMP_URL   optional: an RFC 3161 time-stamp server
# Without the first two every file stays unsigned. Included once, by the top
# level, so that its settings reach every folder of the build.
include_guard(GLOBAL)

set(BRINDLE_SIGN_PFX "$ENV{BRINDLE_SIGN_PFX}")
set(BRINDLE_SIGN_PASSWORD_FILE "$ENV{BRINDLE_SIGN_PASSWORD_FILE}")
set(BRINDLE_SIGN_TIMESTAMP_URL "$ENV{BRINDLE_SIGN_TIMESTAMP_URL}")
# The signing options of windows/sign.sh and make_installer.py; empty when
# the build is unsigned.
set(BRINDLE_SIGN_OPTIONS)
set(BRINDLE_SIGN_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/../windows/sign.sh)
if(BRINDLE_SIGN_PFX OR BRINDLE_SIGN_PASSWORD_FILE)
  if(NOT EXISTS "${BRINDLE_SIGN_PFX}" OR NOT EXISTS "${BRINDLE_SIGN_PASSWORD_FILE}")
    message(FATAL_ERROR "signing needs both BRINDLE_SIGN_PFX and BRINDLE_SIGN_PASSWORD_FILE naming existing files")
  endif()
  find_program(BRINDLE_OSSLSIGNCODE osslsigncode REQUIRED)
  list(APPEND BRINDLE_SIGN_OPTIONS --pfx ${BRINDLE_SIGN_PFX} --password-file ${BRINDLE_SIGN_PASSWORD_FILE})
  if(BRINDLE_SIGN_TIMESTAMP_URL)
    list(APPEND BRINDLE_SIGN_OPTIONS --timestamp-url ${BRINDLE_SIGN_TIMESTAMP_URL})
  endif()
endif()

# brindle_ship_program(TARGET): after each link, the target's symbols go to
# ${CMAKE_BINARY_DIR}/symbols/<file>.debug, the program file itself is
# stripped and names that debug file (with its checksum) in .gnu_debuglink,
# so a debugger reading a crash dump finds the symbols beside the build; then
# it is signed when a certificate is given.
function(brindle_ship_program target)
  set(symbols ${CMAKE_BINARY_DIR}/symbols)
  file(MAKE_DIRECTORY ${symbols})
  set(debug_name $<TARGET_FILE_NAME:${target}>.debug)
  set(sign)
  if(BRINDLE_SIGN_OPTIONS)
    set(sign COMMAND ${BRINDLE_SIGN_SCRIPT} ${BRINDLE_SIGN_OPTIONS} $<TARGET_FILE:${target}>)
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> ${symbols}/${debug_name}
    COMMAND ${CMAKE_STRIP} --strip-all $<TARGET_FILE:${target}>
    # Run from the symbols folder: the link holds the file's name, not its path.
    COMMAND ${CMAKE_OBJCOPY} --add-gnu-debuglink=${debug_name} $<TARGET_FILE:${target}>
    ${sign}
    WORKING_DIRECTORY ${symbols}
    VERBATIM)
endfunction()
