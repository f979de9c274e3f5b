# SPDX-License-Identifier: MIT
# The recorder's tests. Read at the end of the top-level folder (see ../CMakeLists.txt):
# by then testing is enabled and the demo's test helpers (demo-runner, from tests/) exist.
if(NOT TARGET demo-runner)
    return()
endif()
find_package(GTest REQUIRED)
find_package(Threads REQUIRED)
include(GoogleTest)
set(record_tests_dir ${PROJECT_BINARY_DIR}/reader/record/tests)

# A libvt310.so.1 whose scan calls the library's own members.
add_library(self-calling-vt310 SHARED
    ${CMAKE_CURRENT_LIST_DIR}/self_calling_reader.cpp ${CMAKE_CURRENT_LIST_DIR}/self_calling_scan.cpp
    ${CMAKE_CURRENT_LIST_DIR}/self_calling_reader.h)
target_link_libraries(self-calling-vt310 PRIVATE vt310-interface uhf-build-settings)
set_target_properties(self-calling-vt310 PROPERTIES OUTPUT_NAME vt310 VERSION 1.0.0 SOVERSION 1
                      LIBRARY_OUTPUT_DIRECTORY ${record_tests_dir}/self-calling)

add_executable(record-tests ${CMAKE_CURRENT_LIST_DIR}/record_test.cpp)
set_target_properties(record-tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${record_tests_dir})
target_link_libraries(record-tests PRIVATE demo-runner GTest::gtest_main uhf-build-settings)
target_compile_definitions(record-tests PRIVATE
    UHF_RECORDER_LIBRARY="$<TARGET_FILE:vt310-record>"
    UHF_SELF_CALLING_LIBRARY_DIR="$<TARGET_FILE_DIR:self-calling-vt310>"
    UHF_SANITIZED=$<BOOL:${UHF_READER_DEMO_SANITIZE}>)
add_dependencies(record-tests uhf-reader-demo vt310-record self-calling-vt310)
gtest_discover_tests(record-tests)

add_executable(record-calls-driver ${CMAKE_CURRENT_LIST_DIR}/calls_driver.cpp)
set_target_properties(record-calls-driver PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${record_tests_dir})
target_link_libraries(record-calls-driver PRIVATE vt310 uhf-build-settings)
target_compile_definitions(record-tests PRIVATE UHF_CALLS_DRIVER="$<TARGET_FILE:record-calls-driver>")
add_dependencies(record-tests record-calls-driver)

# Replays of what the recorder recorded, on the simulator with no field file.
add_executable(record-scan-driver ${CMAKE_CURRENT_LIST_DIR}/scan_driver.cpp)
set_target_properties(record-scan-driver PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${record_tests_dir})
target_link_libraries(record-scan-driver PRIVATE vt310 Threads::Threads uhf-build-settings)

add_executable(replay-tests ${CMAKE_CURRENT_LIST_DIR}/replay_test.cpp)
set_target_properties(replay-tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${record_tests_dir})
target_link_libraries(replay-tests PRIVATE demo-runner GTest::gtest_main uhf-build-settings)
target_compile_definitions(replay-tests PRIVATE
    UHF_RECORDER_LIBRARY="$<TARGET_FILE:vt310-record>"
    UHF_CALLS_DRIVER="$<TARGET_FILE:record-calls-driver>"
    UHF_SCAN_DRIVER="$<TARGET_FILE:record-scan-driver>"
    UHF_SANITIZED=$<BOOL:${UHF_READER_DEMO_SANITIZE}>)
add_dependencies(replay-tests uhf-reader-demo vt310-record record-calls-driver record-scan-driver)
gtest_discover_tests(replay-tests)

add_test(NAME RecorderNeedsOnlyTheRuntimes
         COMMAND ${CMAKE_COMMAND} -DREADELF=${CMAKE_READELF} -DLIBRARY=$<TARGET_FILE:vt310-record>
                 -P ${CMAKE_CURRENT_LIST_DIR}/runtimes_only.cmake)
