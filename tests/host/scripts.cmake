# The set-up script (scripts/setup) against stand-ins of the package tools: nothing is installed.
find_program(SCRIPTS_TEST_BASH bash REQUIRED)
add_executable(scripts_setup_test ${CMAKE_SOURCE_DIR}/tests/scripts/setup_test.cpp)
target_link_libraries(scripts_setup_test PRIVATE GTest::gtest_main strict_warnings)
target_compile_definitions(scripts_setup_test PRIVATE SCRIPTS_DIR="${CMAKE_SOURCE_DIR}/scripts"
                                                      BASH="${SCRIPTS_TEST_BASH}")
gtest_discover_tests(scripts_setup_test DISCOVERY_TIMEOUT 60 PROPERTIES LABELS host)

# The build of scripts/run (and scripts/build sim), which has no tests: the programs build from a
# fresh configuration of their own (label e2e: it compiles the simulator once more, a minute).
add_test(NAME run_build_without_tests
         COMMAND ${SCRIPTS_TEST_BASH} -c "cmake -S '${CMAKE_SOURCE_DIR}' -B '${CMAKE_BINARY_DIR}/run-build-check' \
-DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null && cmake --build '${CMAKE_BINARY_DIR}/run-build-check' \
-j 4 --target ds203-sim bode-plot >/dev/null")
set_tests_properties(run_build_without_tests PROPERTIES LABELS e2e TIMEOUT 900)
