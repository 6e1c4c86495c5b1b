# What a sweep costs, kept from changing by accident: the image's single precision (label image)
# and the CSV bits of fixed sweeps against golden files (label e2e). scripts/bench measures.
find_package(Python3 COMPONENTS Interpreter)
set(PERF_IMAGE "${FIRMWARE_ELF}")
if(NOT PERF_IMAGE)
  set(PERF_IMAGE "${CMAKE_SOURCE_DIR}/build/firmware/analyzer.elf")
endif()
if(Python3_Interpreter_FOUND)
  add_test(NAME image_single_precision
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/image/check_float.py "${PERF_IMAGE}")
  set_tests_properties(image_single_precision PROPERTIES LABELS image SKIP_RETURN_CODE 77)
  get_filename_component(perf_image_dir "${PERF_IMAGE}" DIRECTORY)
  add_test(NAME image_single_precision_plus
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/image/check_float.py "${perf_image_dir}/analyzer-plus.elf"
                   --no-double)
  set_tests_properties(image_single_precision_plus PROPERTIES LABELS image SKIP_RETURN_CODE 77)
  # The check on small images linked here: it passes and fails where it should.
  add_test(NAME image_single_precision_self_test
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/image/check_float.py --self-test)
  set_tests_properties(image_single_precision_self_test PROPERTIES LABELS image SKIP_RETURN_CODE 77)
endif()

if(NOT TARGET e2e_support)
  include(${CMAKE_SOURCE_DIR}/tests/e2e/support/support.cmake)
endif()
add_executable(e2e_perf_golden_test ${CMAKE_CURRENT_LIST_DIR}/perf_golden_test.cpp)
target_link_libraries(e2e_perf_golden_test PRIVATE e2e_support GTest::gtest_main strict_warnings)
target_compile_definitions(e2e_perf_golden_test PRIVATE PERF_GOLDEN_DIR="${CMAKE_CURRENT_LIST_DIR}/golden")
gtest_discover_tests(e2e_perf_golden_test DISCOVERY_TIMEOUT 60 PROPERTIES LABELS e2e TIMEOUT 600)
