# The front end's tests: Vitest for the pure parts, Playwright (Debian's Chromium) against serve mode.
find_program(VELLORA_NPM npm)
find_program(VELLORA_NODE node)
if(NOT VELLORA_NPM OR NOT VELLORA_NODE)
  message(STATUS "npm or node not found: the front end's tests are not registered")
  return()
endif()

set(VELLORA_FRONTEND_DIR ${CMAKE_SOURCE_DIR}/frontend)

add_test(NAME frontend_unit
  COMMAND ${VELLORA_NPM} run --silent test -- --reporter=dot
  WORKING_DIRECTORY ${VELLORA_FRONTEND_DIR})
set_tests_properties(frontend_unit PROPERTIES
  TIMEOUT 300
  ENVIRONMENT_MODIFICATION "${VELLORA_TEST_ENV}")

# Browser tests need the program with serve mode and Debian's Chromium.
if(TARGET vellora AND EXISTS /usr/bin/chromium)
  add_test(NAME frontend_browser
    COMMAND ${VELLORA_NODE} --test --test-concurrency=1 ${CMAKE_CURRENT_SOURCE_DIR}/e2e/library.test.mjs
            ${CMAKE_CURRENT_SOURCE_DIR}/e2e/views.test.mjs)
  set_tests_properties(frontend_browser PROPERTIES
    TIMEOUT 300
    ENVIRONMENT "VELLORA_BUILD_DIR=${CMAKE_BINARY_DIR}"
    ENVIRONMENT_MODIFICATION "${VELLORA_TEST_ENV}")
endif()

# One screenshot of the library in the desktop window, under build/screenshots (not compared).
find_program(VELLORA_XVFB_RUN xvfb-run)
if(TARGET vellora AND VELLORA_XVFB_RUN)
  add_test(NAME frontend_desktop_screenshot
    COMMAND ${VELLORA_XVFB_RUN} -a -s "-screen 0 1440x900x24"
            ${VELLORA_NODE} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/desktop_screenshot.mjs)
  set_tests_properties(frontend_desktop_screenshot PROPERTIES
    TIMEOUT 120
    SKIP_RETURN_CODE 77
    ENVIRONMENT "VELLORA_BUILD_DIR=${CMAKE_BINARY_DIR}"
    ENVIRONMENT_MODIFICATION "${VELLORA_TEST_ENV}")
endif()
