# The native build: the simulated instrument and bode-plot, and with BUILD_TESTING (scripts/run
# configures a new build without it) the host tests of the firmware's units against fakes and the
# end-to-end tests. Test binaries are linked without PIE so that static addresses fit the BIOS's
# 32-bit words.
option(BUILD_TESTING "Build the host and end-to-end tests" ON)

option(SANITIZE "Build host tests with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(SANITIZE)
  # GCC's flow analysis reports uninitialised reads inside the standard library's std::function and
  # std::regex only under the sanitizers' instrumentation; the plain build keeps the warning.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer
                      -Wno-maybe-uninitialized)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()

# Files that appear only when complete, for the simulator and bode-plot: also in the build of
# scripts/run, which has no tests.
add_subdirectory(${CMAKE_SOURCE_DIR}/tools/common ${CMAKE_BINARY_DIR}/tools/common)
if(EXISTS ${CMAKE_SOURCE_DIR}/sim/CMakeLists.txt)
  add_subdirectory(sim)
endif()
add_subdirectory(tools/bode-plot)
if(NOT BUILD_TESTING)
  return()
endif()

find_package(GTest)
if(NOT GTest_FOUND)
  message(FATAL_ERROR "GoogleTest not found: install the Debian packages googletest and libgtest-dev "
                      "(scripts/setup does)")
endif()
include(GoogleTest)
enable_testing()

set(FAKES_DIR ${CMAKE_SOURCE_DIR}/tests/fakes)

# add_host_test(NAME SOURCES a.cpp ... [UNITS main.cpp ...] [PLUS_SHARED main.cpp ...]
#               [FAKES fake_bios.cpp ...] [LABELS ...])
# Builds one GoogleTest binary from the test sources, the firmware units under test (compiled
# with FIRMWARE_HOST_BUILD) and exactly the fakes it names; its tests carry the label host unless
# others are given. PLUS_SHARED units are compiled as the extended image compiles them, with
# plus/replaced.h first.
function(add_host_test name)
  cmake_parse_arguments(T "" "" "SOURCES;UNITS;PLUS_SHARED;FAKES;LIBS;LABELS" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS host)
  endif()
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
  if(T_PLUS_SHARED)
    set(shared)
    foreach(u ${T_PLUS_SHARED})
      list(APPEND shared ${CMAKE_SOURCE_DIR}/${u})
    endforeach()
    add_library(${name}_plus_shared OBJECT ${shared})
    target_compile_definitions(${name}_plus_shared PRIVATE FIRMWARE_HOST_BUILD=1)
    target_include_directories(${name}_plus_shared PRIVATE ${FIRMWARE_INCLUDES} ${FAKES_DIR})
    target_compile_options(${name}_plus_shared PRIVATE -fno-pie -include ${CMAKE_SOURCE_DIR}/plus/replaced.h)
    target_link_libraries(${name}_plus_shared PRIVATE strict_warnings)
    set_target_properties(${name}_plus_shared PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_sources(${name} PRIVATE $<TARGET_OBJECTS:${name}_plus_shared>)
  endif()
  target_link_libraries(${name} PRIVATE GTest::gtest_main strict_warnings ${T_LIBS})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(${name} PRIVATE -fno-pie)
  target_link_options(${name} PRIVATE -no-pie)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${T_LABELS}")
endfunction()

# host_float_as_image(TARGET): the test binary wraps the trigonometric functions
# (tests/host/signal_trig_wrap.cpp) to count the units' calls and answer them with newlib's code
# (sim/libm), and compiles without contraction into fused multiply-adds: the single-precision
# arithmetic of the image, bit for bit.
function(host_float_as_image target)
  target_link_options(${target} PRIVATE -Wl,--wrap=sinf -Wl,--wrap=cosf -Wl,--wrap=sincosf -Wl,--wrap=atan2f)
  target_link_libraries(${target} PRIVATE newlib_host_math)
  target_compile_options(${target} PRIVATE -ffp-contract=off)
endfunction()

# Each area keeps its tests in a fragment of its own.
file(GLOB HOST_TEST_FRAGMENTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/host/*.cmake)
foreach(fragment ${HOST_TEST_FRAGMENTS})
  include(${fragment})
endforeach()

file(GLOB E2E_TEST_FRAGMENTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/e2e/*.cmake)
foreach(fragment ${E2E_TEST_FRAGMENTS})
  include(${fragment})
endforeach()
