# Host tests of the firmware runtime: the formatter, the rounding divisions, start-up's RAM
# preparation, the tick and USB handlers and the fault report (the real DS203/Interrupt.cpp).
set(RUNTIME_TESTS ${CMAKE_CURRENT_LIST_DIR})
add_host_test(runtime_compact_printf_test
  SOURCES ${RUNTIME_TESTS}/compact_printf_test.cpp
  UNITS compact_printf.cpp)
add_host_test(runtime_mathutils_test
  SOURCES ${RUNTIME_TESTS}/mathutils_test.cpp)
add_host_test(runtime_startup_test
  SOURCES ${RUNTIME_TESTS}/startup_test.cpp
  UNITS DS203/startup.cpp)
add_host_test(runtime_interrupt_test
  SOURCES ${RUNTIME_TESTS}/tick_test.cpp ${RUNTIME_TESTS}/fault_report_test.cpp
  UNITS DS203/Interrupt.cpp
  FAKES fake_bios.cpp fake_registers.cpp)
