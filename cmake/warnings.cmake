# Strict warnings as errors, one interface target shared by the firmware and the host build: every
# implicit conversion that can change a value or its sign, every float promoted to double without
# a cast, every cast that drops a qualifier, every undefined macro in an #if, every enum switch
# that leaves out a value. STRICT_WARNING_FLAGS are the same flags for a source file that sits
# in a target with third-party code (set_source_files_properties ... COMPILE_OPTIONS). The
# firmware adds -Wold-style-cast (cmake/firmware.cmake): its casts are static_cast.
set(STRICT_WARNING_FLAGS -Wall -Wextra -Werror -Wshadow -Wconversion -Wsign-conversion -Wdouble-promotion
                         -Wcast-qual -Wundef -Wswitch-enum)
add_library(strict_warnings INTERFACE)
target_compile_options(strict_warnings INTERFACE $<$<COMPILE_LANGUAGE:CXX,C>:${STRICT_WARNING_FLAGS}>)
