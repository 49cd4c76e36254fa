# The keyboard journey: the console worked with real key presses only (skip
# link, checklist, key, a host's choice box and the install, the prompt
# block, the drawer from a stage card, an approval, Escape, the other views),
# with screenshots under artifacts/journeys/journey-keys of the build folder.
# Included by this folder's CMakeLists.txt, which has made sure the test
# build exists. It takes about 25 s; the limits leave room for a machine
# loaded many times over, where it has taken more than 150 s.
add_test(NAME shell.journey-keys
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/journey-keys.sh ${CMAKE_BINARY_DIR}/artifacts/journeys/journey-keys)
set_tests_properties(shell.journey-keys PROPERTIES
  TIMEOUT 300
  LABELS window
  ENVIRONMENT "BRINDLE_SHELL_TEST=$<TARGET_FILE:brindlecrew-test>;BRINDLE_RUNTIME=$<TARGET_FILE:brindle-runtime>;BRINDLE_JOURNEY_TIMEOUT=240")
