# The first console journey: onboarding, key and sign-in, status view, gates
# drawer and an approval, with a screenshot of each view under
# artifacts/journeys/journey-one of the build folder. Included by this
# folder's CMakeLists.txt, which has made sure the test build exists.
add_test(NAME shell.journey-one
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/journey-one.sh ${CMAKE_BINARY_DIR}/artifacts/journeys/journey-one)
set_tests_properties(shell.journey-one PROPERTIES
  TIMEOUT 180
  LABELS window
  ENVIRONMENT "BRINDLE_SHELL_TEST=$<TARGET_FILE:brindlecrew-test>;BRINDLE_RUNTIME=$<TARGET_FILE:brindle-runtime>;BRINDLE_JOURNEY_TIMEOUT=150")
