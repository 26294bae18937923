# The desktop smoke test: the real program under Xvfb, with a hard time limit.
find_program(VELLORA_XVFB_RUN xvfb-run)
find_program(VELLORA_XWININFO xwininfo)
if(TARGET vellora AND VELLORA_XVFB_RUN AND VELLORA_XWININFO)
  # A small laptop screen: the main window must still fit.
  add_test(NAME desktop_smoke
    COMMAND timeout -k 5 120 ${VELLORA_XVFB_RUN} -a -s "-screen 0 1366x768x24"
            ${CMAKE_CURRENT_SOURCE_DIR}/shell/desktop_smoke.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(desktop_smoke PROPERTIES TIMEOUT 150 ENVIRONMENT_MODIFICATION "${VELLORA_TEST_ENV}")
  # The same with a session bus, where the single-instance guard goes over D-Bus.
  find_program(VELLORA_DBUS_RUN_SESSION dbus-run-session)
  if(VELLORA_DBUS_RUN_SESSION)
    add_test(NAME desktop_smoke_session_bus
      COMMAND timeout -k 5 120 ${VELLORA_XVFB_RUN} -a -s "-screen 0 1440x900x24"
              ${VELLORA_DBUS_RUN_SESSION} -- ${CMAKE_CURRENT_SOURCE_DIR}/shell/desktop_smoke.sh ${CMAKE_BINARY_DIR} bus)
    set_tests_properties(desktop_smoke_session_bus PROPERTIES TIMEOUT 150
      ENVIRONMENT_MODIFICATION "${VELLORA_TEST_ENV}")
  else()
    vellora_missing_tool(desktop_smoke_session_bus "dbus-run-session (dbus-daemon)")
  endif()
  # `make run` on a display without a session bus leaves nothing running once the program quits.
  add_test(NAME run_without_session_bus
    COMMAND timeout -k 5 120 ${VELLORA_XVFB_RUN} -a -s "-screen 0 1366x768x24"
            ${CMAKE_CURRENT_SOURCE_DIR}/shell/run_without_bus.sh ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
  set_tests_properties(run_without_session_bus PROPERTIES TIMEOUT 150 ENVIRONMENT_MODIFICATION "${VELLORA_TEST_ENV}")
elseif(TARGET vellora)
  vellora_missing_tool(desktop_smoke "xvfb-run or xwininfo (xvfb, x11-utils)")
endif()

# The version is answered without a display and without starting anything.
if(TARGET vellora)
  add_test(NAME version_without_display
    COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY $<TARGET_FILE:vellora> --version)
  set_tests_properties(version_without_display PROPERTIES TIMEOUT 30
    ENVIRONMENT_MODIFICATION "${VELLORA_TEST_ENV}" PASS_REGULAR_EXPRESSION "^vellora [0-9]")
  # So are the help and unknown options, and a start without one points to serve mode.
  add_test(NAME launcher_usage_without_display
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/shell/launcher_usage.sh $<TARGET_FILE:vellora> ${CMAKE_BINARY_DIR})
  set_tests_properties(launcher_usage_without_display PROPERTIES TIMEOUT 30
    ENVIRONMENT_MODIFICATION "${VELLORA_TEST_ENV}")
endif()

# Serve mode's program loads no GUI library, not even through another library; only
# vellora-desktop does.
if(TARGET vellora-serve)
  add_test(NAME launcher_without_toolkit
    COMMAND sh -c "ldd \"$1\" | grep -E 'lib(gtk|gdk|webkit|javascriptcoregtk|keybinder)' && exit 1; exit 0"
            launcher $<TARGET_FILE:vellora-serve>)
  set_tests_properties(launcher_without_toolkit PROPERTIES TIMEOUT 30)
endif()

# The launcher, which answers --version, needs the C library alone (and the sanitizers' runtimes
# in a sanitizer build), so a version query costs about a bare process start.
if(TARGET vellora)
  add_test(NAME launcher_needs_only_the_c_library
    COMMAND sh -c "readelf -d \"$1\" | sed -n 's/.*(NEEDED).*\\[\\(.*\\)\\]/\\1/p' | grep -vE '^lib(asan|ubsan)[.]' | tr '\\n' ' ' | grep -qx 'libc.so.6 '"
            launcher $<TARGET_FILE:vellora>)
  set_tests_properties(launcher_needs_only_the_c_library PROPERTIES TIMEOUT 30)
endif()

# The floating assistant under Xvfb: its modes, places and window hints, the global shortcut,
# and a file dragged onto it from a second X client.
find_program(VELLORA_XDOTOOL xdotool)
find_program(VELLORA_XPROP xprop)
find_program(VELLORA_OPENBOX openbox)
if(TARGET vellora AND VELLORA_XVFB_RUN AND VELLORA_XWININFO AND VELLORA_XDOTOOL AND VELLORA_XPROP AND VELLORA_OPENBOX)
  pkg_check_modules(TEST_GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
  add_executable(vellora_drag_source shell/drag_source.cpp)
  target_link_libraries(vellora_drag_source PRIVATE PkgConfig::TEST_GTK)
  add_test(NAME assistant_desktop
    COMMAND timeout -k 5 150 ${VELLORA_XVFB_RUN} -a -s "-screen 0 1366x768x24"
            ${CMAKE_CURRENT_SOURCE_DIR}/shell/assistant_desktop.sh ${CMAKE_BINARY_DIR}
            $<TARGET_FILE:vellora_drag_source> ${VELLORA_OPENBOX})
  set_tests_properties(assistant_desktop PROPERTIES TIMEOUT 180 ENVIRONMENT_MODIFICATION "${VELLORA_TEST_ENV}")
elseif(TARGET vellora)
  vellora_missing_tool(assistant_desktop "xvfb-run, xwininfo, xdotool, xprop or openbox (xvfb, x11-utils, xdotool, openbox)")
endif()
