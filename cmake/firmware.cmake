# The firmware images in build/firmware: analyzer.elf/.hex/.bin/.map, with main.o, ds203_io.o and
# rms_measurement.o copied out of the very objects that are linked, and the extended image
# analyzer-plus.elf/.hex/.bin/.map (plus/).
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
set(FW_CXX_FLAGS -std=c++20 -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit -Wold-style-cast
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
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(FW_STACK_MARGIN 1024 CACHE STRING "Least free stack, in bytes, above the worst-case bound")

# firmware_image(NAME OBJECT_LIBRARY...): NAME.elf, .hex, .bin and .map in build/firmware, linked
# from those objects for the application slot, with the layout's checks (the linker script) and
# the stack bound's.
function(firmware_image name)
  set(objects)
  foreach(lib ${ARGN})
    list(APPEND objects $<TARGET_OBJECTS:${lib}>)
  endforeach()
  add_executable(${name} ${objects})
  set_target_properties(${name} PROPERTIES SUFFIX ".elf" LINKER_LANGUAGE CXX LINK_DEPENDS ${LINKER_SCRIPT}
                                           RUNTIME_OUTPUT_DIRECTORY ${FW_OUT})
  # No start files and no C++ runtime: the image brings its own start-up; of the libraries only the
  # math library and the few C library and compiler helpers it needs are pulled in.
  target_link_options(${name} PRIVATE
    -nostartfiles -nostdlib -T${LINKER_SCRIPT} -Wl,--gc-sections -Wl,--print-memory-usage
    -Wl,-Map=${FW_OUT}/${name}.map -Wl,--cref -Wl,--no-warn-rwx-segments)
  target_link_libraries(${name} PRIVATE -Wl,--start-group m c gcc -Wl,--end-group)
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} -O ihex ${FW_OUT}/${name}.elf ${FW_OUT}/${name}.hex
    COMMAND ${CMAKE_OBJCOPY} -O binary ${FW_OUT}/${name}.elf ${FW_OUT}/${name}.bin
    VERBATIM)
  # The worst-case stack (the deepest call path plus the interrupts stacked on it, from the .su and
  # .ci files of the objects linked and the image's disassembly) must leave at least
  # FW_STACK_MARGIN bytes of the RAM above the static data; otherwise the link step fails and make
  # deletes the image.
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/scripts/stack-bound ${FW_OUT} --image ${name} --quiet
            --min-margin ${FW_STACK_MARGIN}
    VERBATIM)
endfunction()

# analyzer: the standard firmware, and its units' objects main.o, ds203_io.o, rms_measurement.o
# as linked.
firmware_image(analyzer fw_main fw_signal_generator fw_rms_measurement fw_ds203_io fw_compact_printf
               fw_interrupt fw_startup fw_bios)
add_custom_command(TARGET analyzer POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_OBJECTS:fw_main> ${FW_OUT}/main.o
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_OBJECTS:fw_ds203_io> ${FW_OUT}/ds203_io.o
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_OBJECTS:fw_rms_measurement> ${FW_OUT}/rms_measurement.o
  VERBATIM)

# analyzer-plus: the same instrument with the integer signal path of plus/. It links analyzer's
# own objects of the units it shares whole; main.cpp, signal_generator.cpp and rms_measurement.cpp
# are compiled for it again with plus/replaced.h first, which leaves there weak the functions that
# plus/ defines instead (the table fill and the application's main). The tone and point measurement
# of both inputs are plus/'s own.
foreach(unit main signal_generator rms_measurement)
  firmware_unit(fw_plus_shared_${unit} ${unit}.cpp)
  target_compile_options(fw_plus_shared_${unit} PRIVATE -include ${CMAKE_SOURCE_DIR}/plus/replaced.h)
endforeach()
firmware_unit(fw_plus_sine_fill plus/sine_fill.cpp)
firmware_unit(fw_plus_tone_measurement plus/tone_measurement.cpp)
firmware_unit(fw_plus_point_measurement plus/point_measurement.cpp)
foreach(unit sweep settings readouts pages app text_format)
  firmware_unit(fw_plus_${unit} plus/${unit}.cpp)
endforeach()
firmware_image(analyzer-plus
  fw_plus_shared_main fw_plus_shared_signal_generator fw_plus_shared_rms_measurement
  fw_plus_sine_fill fw_plus_tone_measurement fw_plus_point_measurement fw_plus_sweep fw_plus_settings
  fw_plus_readouts fw_plus_pages fw_plus_app fw_plus_text_format
  fw_ds203_io fw_compact_printf fw_interrupt fw_startup fw_bios)

# Every build prints the image's size, whether it relinked or not: text is flash for code and
# constants, data is RAM whose initial values take as much flash again, bss is RAM.
add_custom_target(memory_use ALL COMMAND ${CMAKE_SIZE} ${FW_OUT}/analyzer.elf ${FW_OUT}/analyzer-plus.elf VERBATIM)
add_dependencies(memory_use analyzer analyzer-plus)
