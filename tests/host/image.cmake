# The check of the linked firmware image, run by ctest in the host build (label image). scripts/build
# passes FIRMWARE_ELF; the check reports itself skipped when no image has been built there.
set(FIRMWARE_ELF "${CMAKE_SOURCE_DIR}/build/firmware/analyzer.elf" CACHE FILEPATH
    "The linked firmware image that the image check reads")
find_package(Python3 COMPONENTS Interpreter)
if(NOT Python3_Interpreter_FOUND)
  message(FATAL_ERROR "python3 not found: install the Debian package python3 (scripts/setup does)")
endif()
add_test(NAME image_check
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/image/check_image.py "${FIRMWARE_ELF}")
set_tests_properties(image_check PROPERTIES LABELS image SKIP_RETURN_CODE 77)
# The same check of the extended image beside it.
get_filename_component(FIRMWARE_DIR "${FIRMWARE_ELF}" DIRECTORY)
add_test(NAME image_check_plus
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/image/check_image.py "${FIRMWARE_DIR}/analyzer-plus.elf")
set_tests_properties(image_check_plus PROPERTIES LABELS image SKIP_RETURN_CODE 77)
