# Host tests of the screen and file library: text, menu, dotted and antialiased lines, the wait,
# the file writer and the screenshot bitmap, against the fake BIOS (screen, keys, disk) and tick.
# The bitmap is decoded by an independent reader, stb_image from Debian's libstb-dev.
find_path(STB_INCLUDE_DIR stb_image.h PATH_SUFFIXES stb)
find_library(STB_LIBRARY stb)
if(NOT STB_INCLUDE_DIR OR NOT STB_LIBRARY)
  message(FATAL_ERROR "stb_image not found: install the Debian package libstb-dev (scripts/setup does)")
endif()

add_host_test(ds203_io_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ds203_io_screen_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ds203_io_line_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ds203_io_file_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ds203_io_bitmap_test.cpp
  UNITS ds203_io.cpp compact_printf.cpp
  FAKES fake_bios.cpp fake_tick.cpp
  LIBS ${STB_LIBRARY})
target_include_directories(ds203_io_tests SYSTEM PRIVATE ${STB_INCLUDE_DIR})
