# The main job's script (scripts/run) with the simulator and the image built here (label e2e).
if(NOT TARGET e2e_support)
  include(${CMAKE_SOURCE_DIR}/tests/e2e/support/support.cmake)
endif()
find_program(SCRIPTS_TEST_BASH bash REQUIRED)
add_executable(e2e_scripts_run_test ${CMAKE_SOURCE_DIR}/tests/scripts/run_test.cpp)
target_link_libraries(e2e_scripts_run_test PRIVATE e2e_support GTest::gtest_main strict_warnings)
target_compile_definitions(e2e_scripts_run_test PRIVATE SCRIPTS_DIR="${CMAKE_SOURCE_DIR}/scripts"
                                                        BASH="${SCRIPTS_TEST_BASH}")
gtest_discover_tests(e2e_scripts_run_test DISCOVERY_TIMEOUT 60 PROPERTIES LABELS e2e TIMEOUT 600)
