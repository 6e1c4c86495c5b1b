# Strict warnings as errors, one interface target shared by the firmware and the host build: every
# implicit conversion that can change a value or its sign, every float promoted to double without
# a cast, every cast that drops a qualifier, every undefined macro in an #if, every enum switch
# that leaves out a value.
add_library(strict_warnings INTERFACE)
target_compile_options(strict_warnings INTERFACE
  $<$<COMPILE_LANGUAGE:CXX,C>:-Wall -Wextra -Werror -Wshadow -Wconversion -Wsign-conversion -Wdouble-promotion
                              -Wcast-qual -Wundef -Wswitch-enum>)
