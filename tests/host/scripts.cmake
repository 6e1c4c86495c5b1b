# The set-up script (scripts/setup) against stand-ins of the package tools: nothing is installed.
find_program(SCRIPTS_TEST_BASH bash REQUIRED)
add_executable(scripts_setup_test ${CMAKE_SOURCE_DIR}/tests/scripts/setup_test.cpp)
target_link_libraries(scripts_setup_test PRIVATE GTest::gtest_main strict_warnings)
target_compile_definitions(scripts_setup_test PRIVATE SCRIPTS_DIR="${CMAKE_SOURCE_DIR}/scripts"
                                                      BASH="${SCRIPTS_TEST_BASH}")
gtest_discover_tests(scripts_setup_test DISCOVERY_TIMEOUT 60 PROPERTIES LABELS host)
