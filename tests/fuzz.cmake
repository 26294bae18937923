# The fuzz targets are built with clang in a configuration of their own (`make fuzz`), which
# nothing else compiles. The suite builds them all with clang, unoptimised but with the fuzzer's
# coverage hooks and AddressSanitizer, so a change that breaks them fails it; then each target
# runs for a few seconds from its seeds (tests/fuzz/seeds/<target>), so a reader that crashes on
# input near its own format fails it too. The build takes VELLORA_TEST_JOBS cores (JOBS).
find_program(VELLORA_CLANGXX clang++-14)
find_program(VELLORA_CLANG clang-14)
set(fuzz_check_launcher "")
if(CMAKE_CXX_COMPILER_LAUNCHER)
  set(fuzz_check_launcher "-DCMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER}")
endif()
set(fuzz_check_dir ${CMAKE_BINARY_DIR}/fuzz-check)
if(VELLORA_CLANGXX AND VELLORA_CLANG)
  set(fuzz_check_build "${CMAKE_COMMAND} -S '${CMAKE_SOURCE_DIR}/tests/fuzz' -B '${fuzz_check_dir}' -G Ninja \
-DCMAKE_C_COMPILER='${VELLORA_CLANG}' -DCMAKE_CXX_COMPILER='${VELLORA_CLANGXX}' -DVELLORA_FUZZ_COMPILE_CHECK=ON \
${fuzz_check_launcher} >/dev/null && ${CMAKE_COMMAND} --build '${fuzz_check_dir}' -j ${VELLORA_TEST_JOBS}")
  # `make test` builds them as a step of its own before the tests, where the build's progress
  # shows (a test's output shows only once it ends, minutes later); the test then finds them built.
  add_custom_target(fuzz_check
    COMMAND echo "Building the fuzz targets with clang into ${fuzz_check_dir}"
    COMMAND sh -c "${fuzz_check_build}"
    USES_TERMINAL VERBATIM)
  add_test(NAME fuzz_targets_build COMMAND sh -c "${fuzz_check_build}")
  # Started first, on the cores the run was given (PROCESSORS, so CTest starts nothing beside
  # it): on one core it was the longest test by far and held the end of the run on its own.
  set_tests_properties(fuzz_targets_build PROPERTIES TIMEOUT 2400 COST 10000 PROCESSORS ${VELLORA_TEST_JOBS}
    FIXTURES_SETUP fuzz_targets)

  # One test per target, run side by side once the build is done. New inputs go to a corpus
  # folder under the build tree and a crashing input to artifacts/, never into the seeds.
  file(GLOB fuzz_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fuzz/fuzz_*.cpp)
  foreach(source ${fuzz_sources})
    get_filename_component(target ${source} NAME_WE)
    set(seeds ${CMAKE_SOURCE_DIR}/tests/fuzz/seeds/${target})
    add_test(NAME ${target}_run
      COMMAND sh -c "mkdir -p corpus/${target} artifacts && ./${target} -max_total_time=3 -timeout=10 \
-rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix=artifacts/${target}- corpus/${target} '${seeds}'"
      WORKING_DIRECTORY ${fuzz_check_dir})
    set_tests_properties(${target}_run PROPERTIES TIMEOUT 120 FIXTURES_REQUIRED fuzz_targets
      ENVIRONMENT_MODIFICATION "${VELLORA_TEST_ENV};ASAN_OPTIONS=set:detect_leaks=1")
  endforeach()
else()
  vellora_missing_tool(fuzz_targets_build "clang-14 (clang-14, libclang-rt-14-dev)")
  add_custom_target(fuzz_check COMMAND echo "clang-14 is missing: the fuzz targets can't be built" VERBATIM)
endif()
