# End-to-end tests of the sweep application: the real firmware image in the simulated instrument
# (flows of the menu, the CSV and BMP files, the screen, accuracy against circuit theory, file faults).
if(NOT TARGET e2e_support)
  include(${CMAKE_SOURCE_DIR}/tests/e2e/support/support.cmake)
endif()
file(GLOB APP_E2E_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/app_*.cpp)
foreach(source ${APP_E2E_SOURCES})
  get_filename_component(name ${source} NAME_WE)
  add_executable(e2e_${name} ${source})
  target_link_libraries(e2e_${name} PRIVATE e2e_support GTest::gtest_main strict_warnings)
  # Each test runs one or a few sweeps of the simulator (seconds each): one ctest entry per test,
  # so that ctest -j runs them side by side.
  gtest_discover_tests(e2e_${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS e2e TIMEOUT 600)
endforeach()
# The bitmap's status row is compared with a message drawn in the simulated screen's font.
target_link_libraries(e2e_app_files_test PRIVATE ds203_device)
