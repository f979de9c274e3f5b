# SPDX-License-Identifier: MIT
# The capture program's tests. Read at the end of the top-level folder (see
# ../CMakeLists.txt): by then testing is enabled and the demo's test helpers exist.
if(NOT TARGET demo-runner)
    return()
endif()
find_package(GTest REQUIRED)
include(GoogleTest)

add_executable(capture-tests ${CMAKE_CURRENT_LIST_DIR}/capture_test.cpp)
set_target_properties(capture-tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/reader/capture/tests)
target_link_libraries(capture-tests PRIVATE demo-runner vt310-sim-field Qt5::Core GTest::gtest_main
                                            uhf-build-settings)
target_compile_definitions(capture-tests PRIVATE UHF_CAPTURE_PROGRAM="$<TARGET_FILE:uhf-field-capture>")
add_dependencies(capture-tests uhf-reader-demo uhf-field-capture)
gtest_discover_tests(capture-tests)
