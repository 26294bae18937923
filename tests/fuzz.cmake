# The fuzz targets are built with clang in a configuration of their own (`make fuzz`), which
# nothing else compiles. This test compiles and links them all with clang, without
# instrumentation or optimisation, so a change that breaks them fails the suite. It runs on one
# core beside the other tests.
find_program(VELLORA_CLANGXX clang++-14)
find_program(VELLORA_CLANG clang-14)
set(fuzz_check_launcher "")
if(CMAKE_CXX_COMPILER_LAUNCHER)
  set(fuzz_check_launcher "-DCMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER}")
endif()
if(VELLORA_CLANGXX AND VELLORA_CLANG)
  add_test(NAME fuzz_targets_build
    COMMAND sh -c "${CMAKE_COMMAND} -S '${CMAKE_SOURCE_DIR}/tests/fuzz' -B '${CMAKE_BINARY_DIR}/fuzz-check' -G Ninja \
-DCMAKE_C_COMPILER='${VELLORA_CLANG}' -DCMAKE_CXX_COMPILER='${VELLORA_CLANGXX}' -DVELLORA_FUZZ_COMPILE_CHECK=ON \
${fuzz_check_launcher} >/dev/null && ${CMAKE_COMMAND} --build '${CMAKE_BINARY_DIR}/fuzz-check' -j 1")
  # Started first: it is the longest test and takes one core, so it runs beside the others
  # instead of holding the end of the run (and the tests that run alone) on its own.
  set_tests_properties(fuzz_targets_build PROPERTIES TIMEOUT 2400 COST 10000)
else()
  add_test(NAME fuzz_targets_build COMMAND sh -c "echo 'clang-14 is missing: run scripts/install-deps' >&2; exit 1")
endif()
