# SPDX-License-Identifier: MIT
# What every folder's tests use: GoogleTest, the emulator that runs target programs when
# cross-compiling, the tests' shared floor (tests/support/), and one way to declare a
# test program. Included by the top level
# before any folder, so that each folder registers its own tests beside its code.
find_package(GTest REQUIRED)
include(GoogleTest)

# Target programs started by the tests go through the emulator when cross-compiling.
string(JOIN "|" test_emulator ${CMAKE_CROSSCOMPILING_EMULATOR})

# strace, for the tests that stop a program at a chosen system call. It follows native
# processes only, so a cross-compiled build has no such tests; where the build is native
# and strace is missing, those tests fail and say so.
if(NOT CMAKE_CROSSCOMPILING)
    find_program(STRACE strace)
endif()

# What every test program may include: cmake/testing/row_name.h, the names of a
# parameterised test's rows.
add_library(uhf-test-rows INTERFACE)
target_include_directories(uhf-test-rows INTERFACE ${CMAKE_CURRENT_LIST_DIR}/testing)

# What every test program links, whatever layer it checks: scratch folders, whole files
# and child processes (uhf-test-support). Made here, before any folder's tests.
add_subdirectory(${PROJECT_SOURCE_DIR}/tests/support ${PROJECT_BINARY_DIR}/tests/support)

# A GoogleTest program whose tests CTest runs one by one:
#   uhf_add_test_program(NAME SOURCES... [LIBRARIES...] [DEPENDS targets the tests run]
#                        [DEFINITIONS...])
function(uhf_add_test_program name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;LIBRARIES;DEPENDS;DEFINITIONS")
    add_executable(${name} ${arg_SOURCES})
    target_link_libraries(${name} PRIVATE ${arg_LIBRARIES} GTest::gtest_main uhf-test-rows uhf-test-support
                          uhf-build-settings)
    if(arg_DEFINITIONS)
        target_compile_definitions(${name} PRIVATE ${arg_DEFINITIONS})
    endif()
    if(arg_DEPENDS)
        add_dependencies(${name} ${arg_DEPENDS})
    endif()
    # A row is named by its test name alone: GoogleTest's printout of the row's value,
    # which for a row without a printer holds its bytes and addresses, stays out of it.
    # Listing the tests runs the program at build time, under qemu-user when
    # cross-compiling: 60 s rather than 5 lets it finish on a busy machine.
    gtest_discover_tests(${name} NO_PRETTY_VALUES DISCOVERY_TIMEOUT 60)
endfunction()
