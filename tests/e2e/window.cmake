# Tests of ds203-sim's window: its key and pacing classes (label sim) and the real program under
# Xvfb, driven with xdotool (label e2e; skipped with a message when Xvfb or xdotool is missing).
if(NOT TARGET ds203_window)
  add_subdirectory(${CMAKE_SOURCE_DIR}/sim/window ${CMAKE_BINARY_DIR}/sim/window)
endif()

add_executable(window_units_test ${CMAKE_CURRENT_LIST_DIR}/window_units_test.cpp)
target_include_directories(window_units_test PRIVATE ${CMAKE_SOURCE_DIR}/DS203 ${CMAKE_SOURCE_DIR}/tests/sim_device)
target_link_libraries(window_units_test PRIVATE ds203_window GTest::gtest_main strict_warnings)
gtest_discover_tests(window_units_test DISCOVERY_TIMEOUT 60 PROPERTIES LABELS sim)
