# The double-click journey: a real double click on a decision button while
# the list redraws between the two presses; only the pressed gate is decided.
# Screenshots under artifacts/journeys/journey-double-click of the build
# folder. Included by this folder's CMakeLists.txt, which has made sure the
# test build exists. About 10 s.
add_test(NAME shell.journey-double-click
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/journey-double-click.sh ${CMAKE_BINARY_DIR}/artifacts/journeys/journey-double-click)
set_tests_properties(shell.journey-double-click PROPERTIES
  TIMEOUT 180
  LABELS window
  ENVIRONMENT "BRINDLE_SHELL_TEST=$<TARGET_FILE:brindlecrew-test>;BRINDLE_RUNTIME=$<TARGET_FILE:brindle-runtime>;BRINDLE_JOURNEY_TIMEOUT=150")
