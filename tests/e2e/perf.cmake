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
endif()
