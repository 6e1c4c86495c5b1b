# Host tests of the signal path: the sine generator's settings, table and register/BIOS sequence,
# the tone measurement on synthetic captures, the input range search and the conversion to volts.
# The binaries wrap the trigonometric functions (signal_trig_wrap.cpp) to count the units' calls
# and answer them with newlib's code (sim/libm), and compile the units without contraction into
# fused multiply-adds: the single-precision arithmetic of the image, bit for bit.
set(SIGNAL_PATH_TESTS ${CMAKE_CURRENT_LIST_DIR})

add_host_test(signal_generator_tests
  SOURCES ${SIGNAL_PATH_TESTS}/signal_generator_test.cpp ${SIGNAL_PATH_TESTS}/signal_trig_wrap.cpp
  UNITS signal_generator.cpp
  FAKES fake_bios.cpp fake_registers.cpp)
host_float_as_image(signal_generator_tests)

# The fill against the one with a sinf per entry: every float angle and every request from 1 Hz
# to 268,435 Hz (in shards, about a second each; label exhaustive, not run under the sanitizers).
add_host_test(signal_fill_exhaustive_tests
  SOURCES ${SIGNAL_PATH_TESTS}/signal_fill_exhaustive_test.cpp ${SIGNAL_PATH_TESTS}/signal_trig_wrap.cpp
  UNITS signal_generator.cpp
  FAKES fake_bios.cpp fake_registers.cpp
  LABELS exhaustive)
host_float_as_image(signal_fill_exhaustive_tests)

add_host_test(rms_measurement_tests
  SOURCES ${SIGNAL_PATH_TESTS}/rms_measurement_test.cpp ${SIGNAL_PATH_TESTS}/rms_recorded_test.cpp
          ${SIGNAL_PATH_TESTS}/rms_test_device.cpp ${SIGNAL_PATH_TESTS}/signal_trig_wrap.cpp
  UNITS rms_measurement.cpp
  FAKES fake_bios.cpp fake_registers.cpp)
host_float_as_image(rms_measurement_tests)
# Captures that the image read on the simulated instrument (tests/host/captures/record.py).
target_compile_definitions(rms_measurement_tests PRIVATE
  RECORDED_CAPTURES="${SIGNAL_PATH_TESTS}/captures/recorded.txt")

add_host_test(rms_range_tests
  SOURCES ${SIGNAL_PATH_TESTS}/rms_range_test.cpp ${SIGNAL_PATH_TESTS}/rms_test_device.cpp
          ${SIGNAL_PATH_TESTS}/signal_trig_wrap.cpp
  UNITS rms_measurement.cpp
  FAKES fake_bios.cpp fake_registers.cpp)
host_float_as_image(rms_range_tests)

# measure_vrms's range is a static that survives calls: its first-call test has a process of its own.
add_host_test(rms_first_call_test
  SOURCES ${SIGNAL_PATH_TESTS}/rms_first_call_test.cpp ${SIGNAL_PATH_TESTS}/rms_test_device.cpp
  UNITS rms_measurement.cpp
  FAKES fake_bios.cpp fake_registers.cpp)
