# Cross toolchain for the instrument: Cortex-M3, Thumb, no FPU, newlib from Debian's packages.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)

find_program(ARM_CXX arm-none-eabi-g++)
if(NOT ARM_CXX)
  message(FATAL_ERROR "arm-none-eabi-g++ not found: run scripts/setup (Debian packages gcc-arm-none-eabi, "
                      "libnewlib-arm-none-eabi, libstdc++-arm-none-eabi-newlib)")
endif()
get_filename_component(ARM_BIN "${ARM_CXX}" DIRECTORY)

set(CMAKE_C_COMPILER ${ARM_BIN}/arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER ${ARM_BIN}/arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER ${ARM_BIN}/arm-none-eabi-gcc)
set(CMAKE_OBJCOPY ${ARM_BIN}/arm-none-eabi-objcopy CACHE FILEPATH "")
set(CMAKE_SIZE ${ARM_BIN}/arm-none-eabi-size CACHE FILEPATH "")
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(CPU_FLAGS "-mcpu=cortex-m3 -mthumb -mfloat-abi=soft")
set(CMAKE_C_FLAGS_INIT "${CPU_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${CPU_FLAGS}")
set(CMAKE_ASM_FLAGS_INIT "${CPU_FLAGS}")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
