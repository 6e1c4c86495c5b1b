# Host tests of the extended image's own units (plus/): the sine table and the integer fill through
# the shared generator, the streamed transform of both inputs, the measurement of a point, the
# sweep at the settings, and the settings, sweep requests and readouts, against the fakes. The shared units are
# compiled as the extended image compiles them (PLUS_SHARED), so the link replaces the same
# functions as there; the trigonometric functions are wrapped to count the calls (newlib's code
# answers them).
set(PLUS_TESTS ${CMAKE_CURRENT_LIST_DIR})

add_host_test(plus_sine_fill_tests
  SOURCES ${PLUS_TESTS}/plus_sine_fill_test.cpp ${PLUS_TESTS}/signal_trig_wrap.cpp
  UNITS plus/sine_fill.cpp
  PLUS_SHARED signal_generator.cpp
  FAKES fake_bios.cpp fake_registers.cpp)
host_float_as_image(plus_sine_fill_tests)

add_host_test(plus_tone_tests
  SOURCES ${PLUS_TESTS}/plus_tone_test.cpp ${PLUS_TESTS}/rms_test_device.cpp ${PLUS_TESTS}/signal_trig_wrap.cpp
  UNITS plus/tone_measurement.cpp
  FAKES fake_bios.cpp fake_registers.cpp fake_tick.cpp)
host_float_as_image(plus_tone_tests)

add_host_test(plus_point_tests
  SOURCES ${PLUS_TESTS}/plus_point_test.cpp ${PLUS_TESTS}/rms_test_device.cpp ${PLUS_TESTS}/signal_trig_wrap.cpp
  UNITS plus/point_measurement.cpp plus/tone_measurement.cpp
  FAKES fake_bios.cpp fake_registers.cpp fake_tick.cpp)
host_float_as_image(plus_point_tests)

add_host_test(plus_app_tests
  SOURCES ${PLUS_TESTS}/plus_settings_test.cpp ${PLUS_TESTS}/plus_readouts_test.cpp ${PLUS_TESTS}/plus_sweep_test.cpp
  UNITS plus/settings.cpp plus/readouts.cpp plus/sweep.cpp plus/text_format.cpp plus/sine_fill.cpp compact_printf.cpp
  PLUS_SHARED main.cpp
  FAKES fake_bios.cpp fake_sweep_io.cpp fake_sweep_signal.cpp fake_point_measurement.cpp)
