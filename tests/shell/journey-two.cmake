# The second console journey: sign-in, plugin install into the detected hosts
# with the rows moving from installing to installed, a confirmed removal,
# pairing and the install view, with a screenshot of each stage under
# artifacts/journeys/journey-two of the build folder. Included by this
# folder's CMakeLists.txt, which has made sure the test build exists.
add_test(NAME shell.journey-two
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/journey-two.sh ${CMAKE_BINARY_DIR}/artifacts/journeys/journey-two)
set_tests_properties(shell.journey-two PROPERTIES
  TIMEOUT 180
  LABELS window
  ENVIRONMENT "BRINDLE_SHELL_TEST=$<TARGET_FILE:brindlecrew-test>;BRINDLE_RUNTIME=$<TARGET_FILE:brindle-runtime>;BRINDLE_JOURNEY_TIMEOUT=150")
