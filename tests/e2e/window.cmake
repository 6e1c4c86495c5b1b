# Tests of ds203-sim's window: its key and pacing classes (label sim) and the real program under
# Xvfb, driven with xdotool (label e2e; it fails, naming the package, when Xvfb or xdotool is missing).
if(NOT TARGET ds203_window)
  add_subdirectory(${CMAKE_SOURCE_DIR}/sim/window ${CMAKE_BINARY_DIR}/sim/window)
endif()

if(NOT TARGET ds203_scenario)
  add_subdirectory(${CMAKE_SOURCE_DIR}/sim/scenario ${CMAKE_BINARY_DIR}/sim/scenario)
endif()

add_executable(window_units_test ${CMAKE_CURRENT_LIST_DIR}/window_units_test.cpp)
target_include_directories(window_units_test PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/DS203
                           ${CMAKE_SOURCE_DIR}/tests/sim_device)
target_link_libraries(window_units_test PRIVATE ds203_window ds203_scenario GTest::gtest_main strict_warnings)
gtest_discover_tests(window_units_test DISCOVERY_TIMEOUT 60 PROPERTIES LABELS sim)

if(TARGET ds203_machine)
  add_executable(window_options_test ${CMAKE_CURRENT_LIST_DIR}/window_options_test.cpp)
  target_link_libraries(window_options_test PRIVATE ds203_machine GTest::gtest_main strict_warnings)
  gtest_discover_tests(window_options_test DISCOVERY_TIMEOUT 60 PROPERTIES LABELS sim)
endif()

find_package(X11)
if(NOT X11_FOUND)
  message(FATAL_ERROR "Xlib not found (the window's end-to-end test reads the window's pixels with it): "
                      "install the Debian package libx11-dev (scripts/setup does)")
endif()
if(NOT TARGET e2e_support)
  include(${CMAKE_SOURCE_DIR}/tests/e2e/support/support.cmake)
endif()
add_executable(e2e_window_test
  ${CMAKE_CURRENT_LIST_DIR}/window_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/window_x11.cpp
  ${CMAKE_CURRENT_LIST_DIR}/window_png.cpp)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/window_png.cpp PROPERTIES COMPILE_OPTIONS "-w")
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/window_test.cpp ${CMAKE_CURRENT_LIST_DIR}/window_x11.cpp
  PROPERTIES COMPILE_OPTIONS "${STRICT_WARNING_FLAGS}")
target_link_libraries(e2e_window_test PRIVATE e2e_support X11::X11 GTest::gtest_main)
target_compile_definitions(e2e_window_test PRIVATE DS203_SDL2_SONAME="${DS203_SDL2_SONAME}")
gtest_discover_tests(e2e_window_test DISCOVERY_TIMEOUT 60 PROPERTIES LABELS e2e TIMEOUT 600)
