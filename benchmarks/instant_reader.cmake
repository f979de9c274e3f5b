# SPDX-License-Identifier: MIT
# A libvt310.so.1 that answers at once (instant_reader.cpp), put in front of the program
# at run time with LD_LIBRARY_PATH, so that a scan measures the program and not the
# reader. The benchmarks and the scan cost test both include this file; the library is
# defined once, in build-dir/benchmarks/instant-reader whichever includes it first.
include_guard(GLOBAL)
find_package(Threads REQUIRED)
add_library(instant-vt310 SHARED ${CMAKE_CURRENT_LIST_DIR}/instant_reader.cpp)
target_link_libraries(instant-vt310 PRIVATE vt310-interface Threads::Threads uhf-build-settings)
set_target_properties(instant-vt310 PROPERTIES OUTPUT_NAME vt310 VERSION ${PROJECT_VERSION} SOVERSION 1
                      LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/benchmarks/instant-reader)
