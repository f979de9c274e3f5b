# SPDX-License-Identifier: MIT
# Every test and every source file the documents cite exists: each name in backticks in
# README.md and docs/*.md that looks like a test (CamelCase, as GoogleTest names its
# suites, tests and rows: `StorageFiles.FieldIsDevNull`, `FieldChangedWhileHeld`,
# `Rows/ReplayEnds`, `ARecordingAtTheFileSizeLimit...` for the rows that begin so) is part
# of a test this build registers, or names a class or function of the sources; each file
# name (`held_claim_test.cpp`, `reader/storage/file_claim.h`) is a file of the sources.
# -DSOURCE_DIR=<the sources> -DBUILD_DIR=<this build>
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND "${CMAKE_CTEST_COMMAND}" --test-dir "${BUILD_DIR}" -N
                OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "ctest -N failed (${status}):\n${listing}")
endif()
string(REGEX MATCHALL "Test +#[0-9]+: [^\n]+" entries "${listing}")
set(tests "")
foreach(entry IN LISTS entries)
    string(REGEX REPLACE "^Test +#[0-9]+: " "" name "${entry}")
    string(APPEND tests "\n${name}\n")
endforeach()
list(LENGTH entries test_count)
if(test_count LESS 100)
    message(FATAL_ERROR "ctest -N listed ${test_count} tests in ${BUILD_DIR}: not this build's")
endif()

file(GLOB_RECURSE source_files LIST_DIRECTORIES false RELATIVE "${SOURCE_DIR}"
     "${SOURCE_DIR}/reader/*" "${SOURCE_DIR}/tools/*" "${SOURCE_DIR}/tests/*" "${SOURCE_DIR}/benchmarks/*"
     "${SOURCE_DIR}/scripts/*" "${SOURCE_DIR}/cmake/*" "${SOURCE_DIR}/packaging/*" "${SOURCE_DIR}/debian/*"
     "${SOURCE_DIR}/examples/*" "${SOURCE_DIR}/docs/*")
file(GLOB top_files LIST_DIRECTORIES false RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*")
list(APPEND source_files ${top_files})
set(sources "")
set(basenames "")
foreach(file IN LISTS source_files)
    get_filename_component(base "${file}" NAME)
    string(APPEND basenames "\n${base}\n")
    if(file MATCHES "\\.(cpp|h|c)$")
        file(READ "${SOURCE_DIR}/${file}" text)
        string(APPEND sources "${text}\n")
    endif()
endforeach()

set(unknown "")
file(GLOB documents "${SOURCE_DIR}/docs/*.md")
foreach(document "${SOURCE_DIR}/README.md" ${documents})
    file(READ "${document}" text)
    string(REGEX MATCHALL "`[^`\n]+`" quoted "${text}")
    foreach(token IN LISTS quoted)
        string(REGEX REPLACE "^`|`$" "" token "${token}")
        if(token MATCHES "^[A-Za-z0-9_./-]+\\.(cpp|h|c|cmake|sh)$")
            get_filename_component(base "${token}" NAME)
            if(token MATCHES "/")
                if(NOT EXISTS "${SOURCE_DIR}/${token}")
                    string(APPEND unknown "\n  ${document}: the file ${token}")
                endif()
            else()
                string(FIND "${basenames}" "\n${base}\n" at)
                if(at EQUAL -1)
                    string(APPEND unknown "\n  ${document}: the file ${token}")
                endif()
            endif()
        elseif(NOT token MATCHES "^[0-9A-F]+$"
               AND token MATCHES "^([A-Z][A-Za-z0-9]*/)?[A-Z][a-z0-9]+[A-Z][A-Za-z0-9]*([./][A-Z][A-Za-z0-9]*)*(\\.\\.\\.)?$")
            set(prefix_only OFF)
            if(token MATCHES "\\.\\.\\.$")
                string(REGEX REPLACE "\\.\\.\\.$" "" token "${token}")
                set(prefix_only ON)
            endif()
            string(REPLACE "." "\\." pattern "${token}")
            if(prefix_only)
                set(pattern "[\n/.]${pattern}")
            else()
                set(pattern "[\n/.]${pattern}[\n/.]")
            endif()
            if(NOT tests MATCHES "${pattern}" AND NOT sources MATCHES "[^A-Za-z0-9_]${pattern}[^A-Za-z0-9_]")
                string(APPEND unknown "\n  ${document}: ${token}")
            endif()
        endif()
    endforeach()
endforeach()
if(unknown)
    message(FATAL_ERROR "names the documents cite that no test or source file has:${unknown}")
endif()
