# Real clients against the demo site, run by the real binary: goaccess reads its access
# log, wget mirrors it, and headless Chromium (puppeteer-core from npm) walks it. A test
# whose client is not installed reports itself skipped, except in CI (CI=true), where
# scripts/setup.sh installs them all and a missing one fails.
add_test(NAME clients.GoaccessReadsEveryLogLine
  COMMAND sh ${CMAKE_SOURCE_DIR}/tests/clients/goaccess_test.sh $<TARGET_FILE:tarnwick> ${CMAKE_SOURCE_DIR})
add_test(NAME clients.WgetMirrorFindsNoBrokenLink
  COMMAND sh ${CMAKE_SOURCE_DIR}/tests/clients/wget_mirror_test.sh $<TARGET_FILE:tarnwick> ${CMAKE_SOURCE_DIR})
add_test(NAME clients.ChromiumWalksTheDemo
  COMMAND sh ${CMAKE_SOURCE_DIR}/tests/browser/browser_test.sh $<TARGET_FILE:tarnwick> ${CMAKE_SOURCE_DIR}
    ${CMAKE_BINARY_DIR})
set_tests_properties(clients.GoaccessReadsEveryLogLine clients.WgetMirrorFindsNoBrokenLink
  PROPERTIES TIMEOUT 180 SKIP_RETURN_CODE 77)
# npm ci (the first time in a build folder) has 300 s of its own.
set_tests_properties(clients.ChromiumWalksTheDemo PROPERTIES TIMEOUT 600 SKIP_RETURN_CODE 77)
