# Warnings for the project's own targets; third-party code is not built with these.
add_library(quv_warnings INTERFACE)
target_compile_options(quv_warnings INTERFACE -Wall -Wextra -Werror -Wshadow -Wconversion
                                              -Wno-sign-conversion)
