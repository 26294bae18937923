# The desktop smoke test: the real program under Xvfb, with a hard time limit.
find_program(VELLORA_XVFB_RUN xvfb-run)
find_program(VELLORA_XWININFO xwininfo)
if(TARGET vellora AND VELLORA_XVFB_RUN AND VELLORA_XWININFO)
  # A small laptop screen: the main window must still fit.
  add_test(NAME desktop_smoke
    COMMAND timeout -k 5 60 ${VELLORA_XVFB_RUN} -a -s "-screen 0 1366x768x24"
            ${CMAKE_CURRENT_SOURCE_DIR}/shell/desktop_smoke.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(desktop_smoke PROPERTIES TIMEOUT 90 ENVIRONMENT_MODIFICATION "${VELLORA_TEST_ENV}")
  # The same with a session bus, where the single-instance guard goes over D-Bus.
  find_program(VELLORA_DBUS_RUN_SESSION dbus-run-session)
  if(VELLORA_DBUS_RUN_SESSION)
    add_test(NAME desktop_smoke_session_bus
      COMMAND timeout -k 5 60 ${VELLORA_XVFB_RUN} -a -s "-screen 0 1440x900x24"
              ${VELLORA_DBUS_RUN_SESSION} -- ${CMAKE_CURRENT_SOURCE_DIR}/shell/desktop_smoke.sh ${CMAKE_BINARY_DIR} bus)
    set_tests_properties(desktop_smoke_session_bus PROPERTIES TIMEOUT 90
      ENVIRONMENT_MODIFICATION "${VELLORA_TEST_ENV}")
  endif()
endif()

# The version is answered without a display and without starting anything.
if(TARGET vellora)
  add_test(NAME version_without_display
    COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY $<TARGET_FILE:vellora> --version)
  set_tests_properties(version_without_display PROPERTIES TIMEOUT 30
    ENVIRONMENT_MODIFICATION "${VELLORA_TEST_ENV}" PASS_REGULAR_EXPRESSION "^vellora [0-9]")
endif()

# The launcher, which runs serve mode and answers --version, loads no GUI library, not even
# through another library; only vellora-desktop does.
if(TARGET vellora)
  add_test(NAME launcher_without_toolkit
    COMMAND sh -c "ldd \"$1\" | grep -E 'lib(gtk|gdk|webkit|javascriptcoregtk|keybinder)' && exit 1; exit 0"
            launcher $<TARGET_FILE:vellora>)
  set_tests_properties(launcher_without_toolkit PROPERTIES TIMEOUT 30)
endif()
