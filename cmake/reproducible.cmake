# The same source gives the same program, byte for byte, wherever and whenever
# it is built (tests/release/release-checks compares two builds): no time in
# the PE header (and so no changing checksum; windres writes no time into the
# resources), and no folder of the build in the code (__FILE__ in an assertion
# or a header would bring one). Here rather than in the toolchain files, whose
# flags a build tree keeps in its cache from its first configure.
if(WIN32)
  add_link_options(-Wl,--no-insert-timestamp)
  add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=;-ffile-prefix-map=${CMAKE_BINARY_DIR}/=>")
endif()
