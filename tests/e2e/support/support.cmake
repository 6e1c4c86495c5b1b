# The end-to-end harness library e2e_support (tests/e2e/support/sim_run.h). A fragment that uses it
# includes this file first, guarded:
#   if(NOT TARGET e2e_support)
#     include(${CMAKE_SOURCE_DIR}/tests/e2e/support/support.cmake)
#   endif()
# and links e2e_support: its users get DS203_SIM, FIRMWARE_ELF and PLUS_FIRMWARE_ELF as compile
# definitions.
set(FIRMWARE_ELF "" CACHE FILEPATH "Firmware image that the end-to-end tests run (analyzer.elf)")
set(PLUS_FIRMWARE_ELF "" CACHE FILEPATH "The extended image (default analyzer-plus.elf beside FIRMWARE_ELF)")
if(NOT PLUS_FIRMWARE_ELF AND FIRMWARE_ELF)
  get_filename_component(firmware_dir "${FIRMWARE_ELF}" DIRECTORY)
  set(PLUS_FIRMWARE_ELF "${firmware_dir}/analyzer-plus.elf")
endif()
add_library(e2e_support STATIC
  ${CMAKE_CURRENT_LIST_DIR}/sim_run.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stb_image.cpp)
# The firmware's screen texts (screen_texts.h, in the project root) are what the tests read the
# screen by.
target_include_directories(e2e_support PUBLIC ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_SOURCE_DIR})
# Its readers of the screen's texts use the scenario's (sim/scenario/text_match.h).
target_link_libraries(e2e_support PUBLIC GTest::gtest ds203_scenario)
# stb_image is third-party code: only our own file gets the strict warnings.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/sim_run.cpp PROPERTIES
  COMPILE_OPTIONS "${STRICT_WARNING_FLAGS}")
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/stb_image.cpp PROPERTIES COMPILE_OPTIONS "-w")
target_compile_definitions(e2e_support PUBLIC
  DS203_SIM="${CMAKE_BINARY_DIR}/ds203-sim"
  FIRMWARE_ELF="${FIRMWARE_ELF}"
  PLUS_FIRMWARE_ELF="${PLUS_FIRMWARE_ELF}")
if(TARGET ds203-sim)
  add_dependencies(e2e_support ds203-sim)
endif()
