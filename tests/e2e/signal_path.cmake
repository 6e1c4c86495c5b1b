# End-to-end tests of the signal path and the screenshot bitmap on the real image (label e2e):
# single calls of the image's functions on the emulated core with the device model behind a probe,
# and runs of the scripted user. They skip when no image is built.
if(TARGET ds203_machine AND TARGET ds203_device)
  if(NOT TARGET e2e_support)
    include(${CMAKE_SOURCE_DIR}/tests/e2e/support/support.cmake)
  endif()
  file(GLOB SIGNAL_PATH_E2E_SOURCES CONFIGURE_DEPENDS
       ${CMAKE_SOURCE_DIR}/tests/e2e/signal_*.cpp ${CMAKE_SOURCE_DIR}/tests/e2e/bitmap_*.cpp)
  add_executable(signal_path_e2e_tests ${SIGNAL_PATH_E2E_SOURCES})
  target_include_directories(signal_path_e2e_tests PRIVATE ${CMAKE_SOURCE_DIR}/DS203)
  target_link_libraries(signal_path_e2e_tests PRIVATE ds203_machine ds203_device ds203_scenario e2e_support
                        GTest::gtest_main strict_warnings)
  if(TARGET ds203-sim)
    add_dependencies(signal_path_e2e_tests ds203-sim)
  endif()
  gtest_discover_tests(signal_path_e2e_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS e2e TIMEOUT 600)
endif()
