# The journal's crash harness: a worker that runs a journaled workload and the harness that
# kills it at random instants and checks what is left. `make crash` runs 1,000 trials; the
# test suite runs a short series.
add_library(vellora_crash_workload STATIC ${CMAKE_CURRENT_SOURCE_DIR}/crash/workload.cpp)
target_include_directories(vellora_crash_workload PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(vellora_crash_workload PUBLIC vellora_core)

add_executable(vellora_crash_worker ${CMAKE_CURRENT_SOURCE_DIR}/crash/crash_worker.cpp)
target_link_libraries(vellora_crash_worker PRIVATE vellora_crash_workload)
add_executable(vellora_crash_harness ${CMAKE_CURRENT_SOURCE_DIR}/crash/crash_harness.cpp)
target_link_libraries(vellora_crash_harness PRIVATE vellora_crash_workload Threads::Threads)
add_dependencies(vellora_crash_harness vellora_crash_worker)

add_test(NAME journal_crash COMMAND vellora_crash_harness --trials 30 --jobs ${VELLORA_TEST_JOBS})
set_tests_properties(journal_crash PROPERTIES TIMEOUT 600 PROCESSORS ${VELLORA_TEST_JOBS}
  ENVIRONMENT_MODIFICATION "${VELLORA_TEST_ENV};VELLORA_CRASH_DIR=set:${VELLORA_TEST_ROOT}/crash-trials")

# Kill trials of deliveries and conversions through serve mode: `make kill-trials` runs 30 of
# each kind; the test suite runs a few, so an output written in place under its final name
# fails it.
if(TARGET vellora_test_serve)
  add_executable(vellora_write_kill_trials ${CMAKE_CURRENT_SOURCE_DIR}/crash/write_kill_trials.cpp)
  target_link_libraries(vellora_write_kill_trials PRIVATE vellora_test_serve)
  target_compile_options(vellora_write_kill_trials PRIVATE ${VELLORA_TEST_CODE_OPTIONS})
  add_dependencies(vellora_write_kill_trials vellora)
  add_test(NAME write_kill_trials COMMAND vellora_write_kill_trials --trials 3)
  set_tests_properties(write_kill_trials PROPERTIES TIMEOUT 300
    ENVIRONMENT_MODIFICATION "${VELLORA_TEST_ENV};ASAN_OPTIONS=set:detect_leaks=0")
endif()
