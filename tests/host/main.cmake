# Host tests of the sweep application: graph geometry and background, the CSV export, the sweep
# driver, its status line, abort and menu actions, against the fake BIOS and stand-in units.
add_host_test(main_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/main_geometry_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/main_csv_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/main_sweep_test.cpp
  UNITS main.cpp compact_printf.cpp
  FAKES fake_bios.cpp fake_sweep_io.cpp fake_sweep_signal.cpp)
