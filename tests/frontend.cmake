# The front end's tests: Vitest for the pure parts, Playwright (Debian's Chromium) against serve mode.
find_program(VELLORA_NPM npm)
find_program(VELLORA_NODE node)
if(NOT VELLORA_NPM OR NOT VELLORA_NODE)
  vellora_missing_tool(frontend_unit "Node.js 20 with npm")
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
# One test per screen, so each has its own time limit; they share one lock because each
# starts its own Chromium and server.
if(TARGET vellora AND EXISTS /usr/bin/chromium)
  file(GLOB VELLORA_E2E_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/e2e/*.test.mjs)
  foreach(test_file ${VELLORA_E2E_TESTS})
    get_filename_component(screen ${test_file} NAME_WE)
    string(REPLACE ".test" "" screen ${screen})
    add_test(NAME frontend_browser_${screen}
      COMMAND ${VELLORA_NODE} --test --test-concurrency=1 ${test_file})
    set_tests_properties(frontend_browser_${screen} PROPERTIES
      TIMEOUT 300
      RESOURCE_LOCK chromium
      ENVIRONMENT "VELLORA_BUILD_DIR=${CMAKE_BINARY_DIR}"
      ENVIRONMENT_MODIFICATION "${VELLORA_TEST_ENV}")
  endforeach()
  # It starts a process named like REAPER, which other tests would see in the process list.
  set_tests_properties(frontend_browser_assistant PROPERTIES RUN_SERIAL TRUE)
elseif(TARGET vellora)
  vellora_missing_tool(frontend_browser "chromium")
endif()

# The library and a project in the desktop window, each checked to be drawn in a window mapped
# at its size; the screenshots go under build/screenshots (not compared).
find_program(VELLORA_XVFB_RUN xvfb-run)
if(TARGET vellora AND VELLORA_XVFB_RUN)
  add_test(NAME frontend_desktop_screenshot
    COMMAND ${VELLORA_XVFB_RUN} -a -s "-screen 0 1440x900x24"
            ${VELLORA_NODE} ${CMAKE_CURRENT_SOURCE_DIR}/e2e/desktop_screenshot.mjs)
  set_tests_properties(frontend_desktop_screenshot PROPERTIES
    TIMEOUT 120
    ENVIRONMENT "VELLORA_BUILD_DIR=${CMAKE_BINARY_DIR}"
    ENVIRONMENT_MODIFICATION "${VELLORA_TEST_ENV}")
elseif(TARGET vellora)
  vellora_missing_tool(frontend_desktop_screenshot "xvfb-run (xvfb)")
endif()
