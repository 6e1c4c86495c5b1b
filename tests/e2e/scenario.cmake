# Tests of the scenario (sim/scenario) against a stand-in for the firmware's texts and key reads:
# its choices, presses, aborts, deadlines and messages (label sim; no image needed).
if(NOT TARGET ds203_scenario)
  add_subdirectory(${CMAKE_SOURCE_DIR}/sim/scenario ${CMAKE_BINARY_DIR}/sim/scenario)
endif()
file(GLOB SCENARIO_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/scenario/*.cpp)
add_executable(scenario_tests ${SCENARIO_TEST_SOURCES})
target_include_directories(scenario_tests PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/DS203
                           ${CMAKE_SOURCE_DIR}/tests/sim_device)
target_link_libraries(scenario_tests PRIVATE ds203_scenario GTest::gtest_main strict_warnings)
gtest_discover_tests(scenario_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS sim)
