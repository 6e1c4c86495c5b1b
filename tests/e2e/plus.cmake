# End-to-end tests of the extended image analyzer-plus (label e2e), which run it beside the
# standard image analyzer (rerun_on_plus.cmake runs the application's own tests on it as well).
if(NOT TARGET ds203_machine OR NOT TARGET ds203_device)
  return()
endif()
if(NOT TARGET e2e_support)
  include(${CMAKE_SOURCE_DIR}/tests/e2e/support/support.cmake)
endif()
file(GLOB PLUS_E2E_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/plus_*.cpp)
add_executable(plus_e2e_tests ${PLUS_E2E_SOURCES} ${CMAKE_CURRENT_LIST_DIR}/signal_bench.cpp)
target_include_directories(plus_e2e_tests PRIVATE ${CMAKE_SOURCE_DIR}/DS203 ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(plus_e2e_tests PRIVATE ds203_machine ds203_device e2e_support reliability_machine
                      GTest::gtest_main strict_warnings)
# The files' tests run bode-plot on them.
target_compile_definitions(plus_e2e_tests PRIVATE BODE_PLOT="${CMAKE_BINARY_DIR}/bode-plot")
if(TARGET ds203-sim)
  add_dependencies(plus_e2e_tests ds203-sim)
endif()
gtest_discover_tests(plus_e2e_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS e2e TIMEOUT 600)
