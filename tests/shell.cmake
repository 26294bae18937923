# The desktop smoke test: the real program under Xvfb, with a hard time limit.
find_program(VELLORA_XVFB_RUN xvfb-run)
find_program(VELLORA_XWININFO xwininfo)
if(TARGET vellora AND VELLORA_XVFB_RUN AND VELLORA_XWININFO)
  add_test(NAME desktop_smoke
    COMMAND timeout -k 5 60 ${VELLORA_XVFB_RUN} -a -s "-screen 0 1440x900x24"
            ${CMAKE_CURRENT_SOURCE_DIR}/shell/desktop_smoke.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(desktop_smoke PROPERTIES TIMEOUT 90 ENVIRONMENT_MODIFICATION "${VELLORA_TEST_ENV}")
endif()
