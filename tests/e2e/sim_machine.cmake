# End-to-end tests of the simulator's machine: small test images built here with the cross
# compiler and run against a stub device, and runs of ds203-sim (with the real image when built).
if(NOT TARGET ds203_machine)
  return()
endif()

find_program(SIM_TEST_ARM_GXX arm-none-eabi-g++)
set(SIM_IMAGE_DIR ${CMAKE_BINARY_DIR}/tests/sim/images)
set(SIM_IMAGES)
if(SIM_TEST_ARM_GXX)
  set(src ${CMAKE_SOURCE_DIR})
  set(runtime ${src}/DS203/startup.cpp ${src}/DS203/Interrupt.cpp ${src}/DS203/BIOS_entries.S)
  set(flags -mcpu=cortex-m3 -mthumb -mfloat-abi=soft -O2 -g -std=c++20 -fno-exceptions -fno-rtti
            -fno-threadsafe-statics -fno-use-cxa-atexit -ffreestanding -ffunction-sections -fdata-sections
            -I${src} -I${src}/DS203 -I${src}/stm32_headers -I${src}/tests/sim/images
            -nostartfiles -nostdlib -T${src}/DS203/analyzer.ld  # no --gc-sections: the tests call unused functions
            -Wl,--no-warn-rwx-segments)
  foreach(image wait fault regs)
    if(EXISTS ${src}/tests/sim/images/${image}.cpp)
      set(main ${src}/tests/sim/images/${image}.cpp)
    else()
      set(main ${src}/tests/sim/images/${image}.S)
    endif()
    add_custom_command(
      OUTPUT ${SIM_IMAGE_DIR}/${image}.elf
      COMMAND ${CMAKE_COMMAND} -E make_directory ${SIM_IMAGE_DIR}
      COMMAND ${SIM_TEST_ARM_GXX} ${flags} ${main} ${runtime} -lgcc -o ${SIM_IMAGE_DIR}/${image}.elf
      DEPENDS ${main} ${runtime} ${src}/DS203/analyzer.ld ${src}/tests/sim/images/test_bios.h
              ${src}/DS203/BIOS.h ${src}/DS203/BIOS_list.h ${src}/DS203/Interrupt.h
      COMMENT "Building the simulator test image ${image}.elf"
      VERBATIM)
    list(APPEND SIM_IMAGES ${SIM_IMAGE_DIR}/${image}.elf)
  endforeach()

  # Two images with other math code for the native calls' self-check: other_libm links sinf and
  # cosf of the image's very newlib source compiled here at -O0 (other bytes, other instruction
  # counts, the same results); wrong_sinf a sinf of its own that gives other results.
  find_program(SIM_TEST_ARM_GCC arm-none-eabi-gcc)
  set(libm_user ${src}/tests/sim/images/libm_user.cpp)
  set(libm_link -Wl,--start-group -lm -lc -lgcc -Wl,--end-group)
  if(SIM_TEST_ARM_GCC AND NEWLIB_SOURCE_TOP)
    set(other_objects)
    foreach(s sf_sin sf_cos kf_sin kf_cos ef_rem_pio2 kf_rem_pio2)
      set(o ${SIM_IMAGE_DIR}/other_libm/${s}.o)
      add_custom_command(
        OUTPUT ${o}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${SIM_IMAGE_DIR}/other_libm
        COMMAND ${SIM_TEST_ARM_GCC} -mcpu=cortex-m3 -mthumb -mfloat-abi=soft -O0 -D__OBSOLETE_MATH=1 -fno-builtin
                -I${NEWLIB_SOURCE_TOP}/libm/common -w -c ${NEWLIB_SOURCE_TOP}/libm/math/${s}.c -o ${o}
        DEPENDS ${NEWLIB_SOURCE_TOP}/libm/math/${s}.c
        COMMENT "Compiling newlib's ${s}.c at -O0 for a simulator test image"
        VERBATIM)
      list(APPEND other_objects ${o})
    endforeach()
    add_custom_command(
      OUTPUT ${SIM_IMAGE_DIR}/other_libm.elf
      COMMAND ${SIM_TEST_ARM_GXX} ${flags} ${libm_user} ${runtime} ${other_objects} ${libm_link}
              -o ${SIM_IMAGE_DIR}/other_libm.elf
      DEPENDS ${libm_user} ${runtime} ${other_objects} ${src}/DS203/analyzer.ld ${src}/tests/sim/images/test_bios.h
      COMMENT "Building the simulator test image other_libm.elf"
      VERBATIM)
    list(APPEND SIM_IMAGES ${SIM_IMAGE_DIR}/other_libm.elf)
  endif()
  add_custom_command(
    OUTPUT ${SIM_IMAGE_DIR}/wrong_sinf.elf
    COMMAND ${SIM_TEST_ARM_GXX} ${flags} ${libm_user} ${src}/tests/sim/images/wrong_sinf.cpp ${runtime} ${libm_link}
            -o ${SIM_IMAGE_DIR}/wrong_sinf.elf
    DEPENDS ${libm_user} ${src}/tests/sim/images/wrong_sinf.cpp ${runtime} ${src}/DS203/analyzer.ld
            ${src}/tests/sim/images/test_bios.h
    COMMENT "Building the simulator test image wrong_sinf.elf"
    VERBATIM)
  list(APPEND SIM_IMAGES ${SIM_IMAGE_DIR}/wrong_sinf.elf)
  add_custom_target(sim_test_images ALL DEPENDS ${SIM_IMAGES})
  set(SIM_IMAGE_DIR_DEFINE ${SIM_IMAGE_DIR})
else()
  message(FATAL_ERROR "arm-none-eabi-g++ not found, which builds the simulator's test images: install the "
                      "Debian package gcc-arm-none-eabi (scripts/setup does)")
endif()

file(GLOB SIM_MACHINE_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/sim/*.cpp)
add_executable(sim_machine_tests ${SIM_MACHINE_TEST_SOURCES})
target_include_directories(sim_machine_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/sim)
target_link_libraries(sim_machine_tests PRIVATE ds203_machine newlib_host_math GTest::gtest_main strict_warnings)
target_compile_definitions(sim_machine_tests PRIVATE
  SIM_TEST_IMAGES="${SIM_IMAGE_DIR_DEFINE}"
  SIM_FIRMWARE_ELF="${FIRMWARE_ELF}"
  SIM_PROGRAM="$<$<TARGET_EXISTS:ds203-sim>:$<TARGET_FILE:ds203-sim>>")
if(TARGET sim_test_images)
  add_dependencies(sim_machine_tests sim_test_images)
endif()
if(TARGET ds203-sim)
  add_dependencies(sim_machine_tests ds203-sim)
endif()
gtest_discover_tests(sim_machine_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS e2e TIMEOUT 600)
