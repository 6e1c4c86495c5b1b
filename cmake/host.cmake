# The native build: host tests of the firmware's units against fakes, and the simulated instrument.
# Test binaries are linked without PIE so that static addresses fit the BIOS's 32-bit words.
find_package(GTest)
if(NOT GTest_FOUND)
  message(FATAL_ERROR "GoogleTest not found: install the Debian packages googletest and libgtest-dev "
                      "(scripts/setup does)")
endif()
include(GoogleTest)
enable_testing()

option(SANITIZE "Build host tests with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(SANITIZE)
  # GCC's flow analysis reports uninitialised reads inside the standard library's std::function and
  # std::regex only under the sanitizers' instrumentation; the plain build keeps the warning.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer
                      -Wno-maybe-uninitialized)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()

set(FAKES_DIR ${CMAKE_SOURCE_DIR}/tests/fakes)

# add_host_test(NAME SOURCES a.cpp ... [UNITS main.cpp ...] [FAKES fake_bios.cpp ...])
# Builds one GoogleTest binary from the test sources, the firmware units under test (compiled
# with FIRMWARE_HOST_BUILD) and exactly the fakes it names.
function(add_host_test name)
  cmake_parse_arguments(T "" "" "SOURCES;UNITS;FAKES;LIBS" ${ARGN})
  set(fakes)
  foreach(f ${T_FAKES})
    list(APPEND fakes ${FAKES_DIR}/${f})
  endforeach()
  set(units)
  foreach(u ${T_UNITS})
    list(APPEND units ${CMAKE_SOURCE_DIR}/${u})
  endforeach()
  add_executable(${name} ${T_SOURCES} ${units} ${fakes})
  target_compile_definitions(${name} PRIVATE FIRMWARE_HOST_BUILD=1)
  target_include_directories(${name} PRIVATE ${FIRMWARE_INCLUDES} ${FAKES_DIR})
  target_link_libraries(${name} PRIVATE GTest::gtest_main strict_warnings ${T_LIBS})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(${name} PRIVATE -fno-pie)
  target_link_options(${name} PRIVATE -no-pie)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS host)
endfunction()

# Files that appear only when complete, for the simulator and bode-plot.
add_subdirectory(${CMAKE_SOURCE_DIR}/tools/common ${CMAKE_BINARY_DIR}/tools/common)

# Each area keeps its tests in a fragment of its own.
file(GLOB HOST_TEST_FRAGMENTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/host/*.cmake)
foreach(fragment ${HOST_TEST_FRAGMENTS})
  include(${fragment})
endforeach()

if(EXISTS ${CMAKE_SOURCE_DIR}/sim/CMakeLists.txt)
  add_subdirectory(sim)
endif()

file(GLOB E2E_TEST_FRAGMENTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/e2e/*.cmake)
foreach(fragment ${E2E_TEST_FRAGMENTS})
  include(${fragment})
endforeach()
