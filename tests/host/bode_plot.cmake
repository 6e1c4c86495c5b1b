# The tests of the bode-plot tool (build/host/bode-plot, built by cmake/host.cmake).
add_subdirectory(${CMAKE_SOURCE_DIR}/tests/tools ${CMAKE_BINARY_DIR}/tests/tools)
