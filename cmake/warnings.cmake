# Warnings for the project's own targets; errors where the preset asks for them.
# C++ only: resource scripts in the same targets go to windres, which knows none of them.
option(UPDATER_WARNINGS_AS_ERRORS "Treat warnings as errors" OFF)

set(UPDATER_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
    -Wold-style-cast -Wnon-virtual-dtor -Woverloaded-virtual -Wformat=2)
if(UPDATER_WARNINGS_AS_ERRORS)
  list(APPEND UPDATER_WARNINGS -Werror)
endif()

function(updater_warnings target)
  target_compile_options(${target} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:${UPDATER_WARNINGS}>")
endfunction()

# The program's texts are the system's own bytes in code page 1251; sources are UTF-8.
function(updater_cp1251 target)
  target_compile_options(${target} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:-finput-charset=UTF-8;-fexec-charset=CP1251>")
endfunction()
