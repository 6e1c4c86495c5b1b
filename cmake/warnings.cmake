# Strict warnings as errors, one interface target shared by the firmware and the host build.
add_library(strict_warnings INTERFACE)
target_compile_options(strict_warnings INTERFACE
  $<$<COMPILE_LANGUAGE:CXX,C>:-Wall -Wextra -Werror -Wshadow>)
