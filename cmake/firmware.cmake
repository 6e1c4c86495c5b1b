# The firmware image: analyzer.elf/.hex/.bin/.map in build/firmware, with main.o, ds203_io.o and
# rms_measurement.o copied out of the very objects that are linked.
set(FW_OUT ${CMAKE_BINARY_DIR})

# The compiler alone is not enough: the C and math libraries and the C++ headers come in packages
# of their own.
foreach(lib_pkg "libc.a;libnewlib-arm-none-eabi" "libstdc++.a;libstdc++-arm-none-eabi-newlib")
  list(GET lib_pkg 0 lib)
  list(GET lib_pkg 1 pkg)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -mcpu=cortex-m3 -mthumb -mfloat-abi=soft -print-file-name=${lib}
                  OUTPUT_VARIABLE lib_path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${lib_path}")
    message(FATAL_ERROR "${lib} for Cortex-M3 not found: install the Debian package ${pkg} (scripts/setup does)")
  endif()
endforeach()
set(FW_CXX_FLAGS -std=c++20 -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit
                 -ffunction-sections -fdata-sections -ffreestanding -fno-common)
set(FW_OPT -O2 CACHE STRING "Optimisation flags of the firmware")

function(firmware_unit name source)
  add_library(${name} OBJECT ${source})
  target_include_directories(${name} PRIVATE ${FIRMWARE_INCLUDES})
  target_compile_options(${name} PRIVATE ${FW_OPT} -g ${FW_CXX_FLAGS} -fstack-usage -fcallgraph-info=su)
  target_link_libraries(${name} PRIVATE strict_warnings)
endfunction()

firmware_unit(fw_main main.cpp)
firmware_unit(fw_signal_generator signal_generator.cpp)
firmware_unit(fw_rms_measurement rms_measurement.cpp)
firmware_unit(fw_ds203_io ds203_io.cpp)
firmware_unit(fw_compact_printf compact_printf.cpp)
firmware_unit(fw_interrupt DS203/Interrupt.cpp)
firmware_unit(fw_startup DS203/startup.cpp)
add_library(fw_bios OBJECT DS203/BIOS_entries.S)

set(LINKER_SCRIPT ${CMAKE_SOURCE_DIR}/DS203/analyzer.ld)
add_executable(analyzer
  $<TARGET_OBJECTS:fw_main> $<TARGET_OBJECTS:fw_signal_generator> $<TARGET_OBJECTS:fw_rms_measurement>
  $<TARGET_OBJECTS:fw_ds203_io> $<TARGET_OBJECTS:fw_compact_printf> $<TARGET_OBJECTS:fw_interrupt>
  $<TARGET_OBJECTS:fw_startup> $<TARGET_OBJECTS:fw_bios>)
set_target_properties(analyzer PROPERTIES SUFFIX ".elf" LINKER_LANGUAGE CXX LINK_DEPENDS ${LINKER_SCRIPT}
                                          RUNTIME_OUTPUT_DIRECTORY ${FW_OUT})
# No start files and no C++ runtime: the image brings its own start-up; of the libraries only the
# math library and the few C library and compiler helpers it needs are pulled in.
target_link_options(analyzer PRIVATE
  -nostartfiles -nostdlib -T${LINKER_SCRIPT} -Wl,--gc-sections -Wl,--print-memory-usage
  -Wl,-Map=${FW_OUT}/analyzer.map -Wl,--cref -Wl,--no-warn-rwx-segments)
target_link_libraries(analyzer PRIVATE -Wl,--start-group m c gcc -Wl,--end-group)

add_custom_command(TARGET analyzer POST_BUILD
  COMMAND ${CMAKE_OBJCOPY} -O ihex ${FW_OUT}/analyzer.elf ${FW_OUT}/analyzer.hex
  COMMAND ${CMAKE_OBJCOPY} -O binary ${FW_OUT}/analyzer.elf ${FW_OUT}/analyzer.bin
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_OBJECTS:fw_main> ${FW_OUT}/main.o
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_OBJECTS:fw_ds203_io> ${FW_OUT}/ds203_io.o
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_OBJECTS:fw_rms_measurement> ${FW_OUT}/rms_measurement.o
  VERBATIM)

# The worst-case stack (the deepest call path plus the interrupts stacked on it, from the .su and
# .ci files and the image's disassembly) must leave at least FW_STACK_MARGIN bytes of the RAM above
# the static data; otherwise the link step fails and make deletes the image.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(FW_STACK_MARGIN 1024 CACHE STRING "Least free stack, in bytes, above the worst-case bound")
add_custom_command(TARGET analyzer POST_BUILD
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/scripts/stack-bound ${FW_OUT} --quiet
          --min-margin ${FW_STACK_MARGIN}
  VERBATIM)

# Every build prints the image's size, whether it relinked or not: text is flash for code and
# constants, data is RAM whose initial values take as much flash again, bss is RAM.
add_custom_target(memory_use ALL COMMAND ${CMAKE_SIZE} ${FW_OUT}/analyzer.elf VERBATIM)
add_dependencies(memory_use analyzer)
