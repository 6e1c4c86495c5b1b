# The bode-plot tool (build/host/bode-plot) and its tests.
add_subdirectory(${CMAKE_SOURCE_DIR}/tools/bode-plot ${CMAKE_BINARY_DIR}/tools/bode-plot)
add_subdirectory(${CMAKE_SOURCE_DIR}/tests/tools ${CMAKE_BINARY_DIR}/tests/tools)
