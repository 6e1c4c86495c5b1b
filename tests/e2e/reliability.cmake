# Reliability on the simulated instrument (label e2e): disk faults, hostile inputs and keys, the
# stack's high-water mark, and the soak (scripts/soak): a short form under e2e, the long one under
# the label soak, registered disabled unless the build is configured with -DSOAK=ON.
if(TARGET ds203_machine AND TARGET ds203_device)
  if(NOT TARGET e2e_support)
    include(${CMAKE_SOURCE_DIR}/tests/e2e/support/support.cmake)
  endif()
  add_library(reliability_machine STATIC ${CMAKE_CURRENT_LIST_DIR}/reliability_machine.cpp)
  target_include_directories(reliability_machine PUBLIC ${CMAKE_CURRENT_LIST_DIR}
                             PRIVATE ${CMAKE_SOURCE_DIR}/DS203)
  target_link_libraries(reliability_machine PUBLIC ds203_machine ds203_device ds203_scenario e2e_support
                        PRIVATE strict_warnings)

  file(GLOB RELIABILITY_E2E_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/reliability_*_test.cpp)
  foreach(source ${RELIABILITY_E2E_SOURCES})
    get_filename_component(name ${source} NAME_WE)
    add_executable(e2e_${name} ${source})
    target_include_directories(e2e_${name} PRIVATE ${CMAKE_SOURCE_DIR}/DS203)
    target_compile_definitions(e2e_${name} PRIVATE
      RELIABILITY_STACK_BOUND="${CMAKE_SOURCE_DIR}/scripts/stack-bound"
      BODE_PLOT="${CMAKE_BINARY_DIR}/bode-plot")
    target_link_libraries(e2e_${name} PRIVATE reliability_machine GTest::gtest_main strict_warnings)
    if(TARGET ds203-sim)
      add_dependencies(e2e_${name} ds203-sim)
    endif()
    # Every test runs the image for one or a few sweeps (seconds each): one ctest entry per test.
    gtest_discover_tests(e2e_${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS e2e TIMEOUT 900)
  endforeach()

  find_package(Python3 COMPONENTS Interpreter)
  if(Python3_Interpreter_FOUND AND FIRMWARE_ELF)
    set(soak_paths --sim ${CMAKE_BINARY_DIR}/ds203-sim --image ${FIRMWARE_ELF}
                   --bode-plot ${CMAKE_BINARY_DIR}/bode-plot)
    add_test(NAME reliability_soak_short
             COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/scripts/soak --choices 50 --seed 1 ${soak_paths})
    set_tests_properties(reliability_soak_short PROPERTIES LABELS e2e TIMEOUT 1800)

    option(SOAK "Run the long soak (label soak) with ctest" OFF)
    set(SOAK_CHOICES 2000 CACHE STRING "Menu choices and aborts of the long soak")
    set(SOAK_CHAINS 4 CACHE STRING "Disk folders that the long soak runs side by side")
    add_test(NAME reliability_soak
             COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/scripts/soak --choices ${SOAK_CHOICES}
                     --chains ${SOAK_CHAINS} --seed 2 ${soak_paths})
    set_tests_properties(reliability_soak PROPERTIES LABELS soak TIMEOUT 86400)
    if(NOT SOAK)
      set_tests_properties(reliability_soak PROPERTIES DISABLED TRUE)
    endif()
  endif()
endif()
