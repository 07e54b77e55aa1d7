# Real clients against the demo site, run by the real binary: goaccess reads its access
# log and wget mirrors it. A test whose client is not installed reports itself skipped,
# except in CI (CI=true), where scripts/setup.sh installs them all and a missing one fails.
add_test(NAME clients.GoaccessReadsEveryLogLine
  COMMAND sh ${CMAKE_SOURCE_DIR}/tests/clients/goaccess_test.sh $<TARGET_FILE:tarnwick> ${CMAKE_SOURCE_DIR})
add_test(NAME clients.WgetMirrorFindsNoBrokenLink
  COMMAND sh ${CMAKE_SOURCE_DIR}/tests/clients/wget_mirror_test.sh $<TARGET_FILE:tarnwick> ${CMAKE_SOURCE_DIR})
set_tests_properties(clients.GoaccessReadsEveryLogLine clients.WgetMirrorFindsNoBrokenLink
  PROPERTIES TIMEOUT 180 SKIP_RETURN_CODE 77)
