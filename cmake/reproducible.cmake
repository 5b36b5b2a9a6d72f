# The same source gives the same program, byte for byte, wherever and whenever
# it is built (tests/release/release-checks compares two builds): no folder of
# the build in the code (__FILE__ in an assertion or a header would bring one),
# and no time in the PE header (the linker's flag is in the toolchain files;
# windres writes none into the resources).
if(WIN32)
  add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=;-ffile-prefix-map=${CMAKE_BINARY_DIR}/=>")
endif()
