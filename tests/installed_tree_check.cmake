# SPDX-License-Identifier: MIT
# Installs a finished build with `cmake --install` into a scratch prefix, the files the
# Debian packages are made of, and runs uhf-reader-demo-sim from there (through the
# emulator when cross-compiled): its start-up for each setting it reads, then the walk
# through the default field; and uhf-reader-demo alone, which finds no libvt310.so.1
# but one put where the loader looks.
# -DBUILD_DIR=... -DWORK_DIR=... -DSIMULATOR_LIBDIR=lib/... -DLIBEXECDIR=libexec/...
# -DVERSION=<the project's version>
# -DSTAND_IN_DIR=<a libvt310.so.1 stand-in that answers with tag FEEDC0DE>
# -DLISTING_CHECK=<listing-check> -DPACKAGED_DEMO_CHECK=<packaged-demo-check>
# [-DEMULATOR="qemu-aarch64;-L;/"]
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK_DIR}")

function(fail)
    string(JOIN "" text ${ARGN})
    message(FATAL_ERROR "${text}")
endfunction()

# --- Install into a scratch prefix.
set(usr "${WORK_DIR}/usr")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${usr}"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
    fail("cmake --install failed (${status}):\n${out}")
endif()
set(program "${usr}/bin/uhf-reader-demo")
set(simulator_dir "${usr}/${SIMULATOR_LIBDIR}")
set(command "${usr}/bin/uhf-reader-demo-sim")
foreach(file "${program}" "${usr}/bin/uhf-field-capture" "${usr}/bin/uhf-reader-record" "${command}"
        "${usr}/${LIBEXECDIR}/uhf-field-capture"
        "${simulator_dir}/libvt310.so.1" "${simulator_dir}/libvt310-record.so"
        "${usr}/share/doc/uhf-reader-demo/trace-format.md"
        "${usr}/share/doc/uhf-reader-demo-sim/simulator.md" "${usr}/share/doc/uhf-reader-demo-sim/trace-format.md"
        "${usr}/share/uhf-reader-demo/default-field.json"
        "${usr}/share/uhf-reader-demo/one-tag-field.json"
        "${usr}/share/man/man1/uhf-reader-demo.1" "${usr}/share/man/man1/uhf-field-capture.1"
        "${usr}/share/man/man1/uhf-reader-record.1" "${usr}/share/man/man1/uhf-reader-demo-sim.1")
    if(NOT EXISTS "${file}")
        fail("cmake --install did not install ${file}")
    endif()
endforeach()
# Nothing where the loader looks by itself: the maker's library keeps its place.
file(GLOB loader_visible "${usr}/lib/libvt310*" "${usr}/lib/*-linux-gnu*/libvt310*")
if(loader_visible OR EXISTS "${WORK_DIR}/etc")
    fail("files installed where the loader looks: ${loader_visible}")
endif()

# --- uhf-reader-demo-sim's environment, through a stand-in for the emulator that shows
# what the program would be started with.
set(show_start "${WORK_DIR}/show-start")
file(WRITE "${show_start}" "#!/bin/sh\nprintf 'LD_LIBRARY_PATH=%s\\nVT310_SIM_FIELD=%s\\nprogram=%s\\n' \"$LD_LIBRARY_PATH\" \"$VT310_SIM_FIELD\" \"$*\"\n")
file(CHMOD "${show_start}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
file(CREATE_LINK "${command}" "${WORK_DIR}/linked-command" SYMBOLIC)
set(home "${WORK_DIR}/home")
set(default_field_file "${home}/.local/share/uhf-reader-demo/field.json")
# name | command | XDG_DATA_HOME | LD_LIBRARY_PATH | VT310_SIM_FIELD | expected library path | expected field
set(start_cases
    "first use|${command}||||${simulator_dir}|${default_field_file}"
    "XDG_DATA_HOME absolute|${command}|${WORK_DIR}/data|||${simulator_dir}|${WORK_DIR}/data/uhf-reader-demo/field.json"
    "XDG_DATA_HOME relative|${command}|relative/data|||${simulator_dir}|${default_field_file}"
    "library path kept behind|${command}||/opt/vt310/lib||${simulator_dir}:/opt/vt310/lib|${default_field_file}"
    "field chosen by the user|${command}|||${WORK_DIR}/chosen.json|${simulator_dir}|${WORK_DIR}/chosen.json"
    "started through a link|${WORK_DIR}/linked-command||||${simulator_dir}|${default_field_file}")
set(ENV{HOME} "${home}")
set(ENV{UHF_READER_DEMO_EMULATOR} "${show_start}")
foreach(case IN LISTS start_cases)
    string(REPLACE "|" ";" case "${case}")
    list(GET case 0 name)
    list(GET case 1 run)
    set(index 2)
    foreach(variable IN ITEMS XDG_DATA_HOME LD_LIBRARY_PATH VT310_SIM_FIELD)
        list(GET case ${index} value)
        math(EXPR index "${index} + 1")
        if(value STREQUAL "")
            unset(ENV{${variable}})
        else()
            set(ENV{${variable}} "${value}")
        endif()
    endforeach()
    list(GET case 5 expected_library_path)
    list(GET case 6 expected_field)
    execute_process(COMMAND "${run}" OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
    set(expected "LD_LIBRARY_PATH=${expected_library_path}\nVT310_SIM_FIELD=${expected_field}\nprogram=${program}\n")
    if(NOT status EQUAL 0 OR NOT out STREQUAL expected)
        fail("uhf-reader-demo-sim, ${name} (status ${status}):\n${out}${err}\nexpected:\n${expected}")
    endif()
    if(NOT name STREQUAL "field chosen by the user")
        execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${expected_field}"
                                "${usr}/share/uhf-reader-demo/default-field.json"
                        RESULT_VARIABLE differ)
        get_filename_component(field_dir "${expected_field}" DIRECTORY)
        execute_process(COMMAND stat -c %a "${field_dir}" "${expected_field}" OUTPUT_VARIABLE modes)
        if(NOT differ EQUAL 0 OR NOT modes STREQUAL "700\n600\n")
            fail("uhf-reader-demo-sim, ${name}: no private copy of the default field at "
                 "${expected_field} (modes ${modes})")
        endif()
    elseif(EXISTS "${expected_field}")
        fail("uhf-reader-demo-sim created the field the user chose")
    endif()
endforeach()

# --- The options every command takes, and the reasons uhf-reader-demo-sim gives when it
# stops. A data home under /proc cannot be made, even by root.
file(MAKE_DIRECTORY "${WORK_DIR}/dangling/uhf-reader-demo")
file(CREATE_LINK "${WORK_DIR}/nowhere/field.json" "${WORK_DIR}/dangling/uhf-reader-demo/field.json" SYMBOLIC)
unset(ENV{VT310_SIM_FIELD})
unset(ENV{LD_LIBRARY_PATH})
# name | arguments (comma-separated) | XDG_DATA_HOME | status | standard output | standard error (regex)
set(option_cases
    "help|--help||0|^Usage: uhf-reader-demo-sim \\[--\\]\n|^$"
    "version|--version||0|^uhf-reader-demo-sim ${VERSION}\n$|^$"
    "double dash|--||0|^LD_LIBRARY_PATH=|^$"
    "an operand|extra||2|^$|^Usage: uhf-reader-demo-sim \\[--\\]\n"
    "an unknown option|-x||2|^$|^Usage: uhf-reader-demo-sim \\[--\\]\n"
    "help with an operand|--help,extra||2|^$|^Usage: uhf-reader-demo-sim"
    "an operand after the double dash|--,extra||2|^$|^Usage: uhf-reader-demo-sim"
    "a dangling field link||${WORK_DIR}/dangling|1|^$|^uhf-reader-demo-sim: the field file ${WORK_DIR}/dangling/uhf-reader-demo/field.json is a symbolic link to ${WORK_DIR}/nowhere/field.json, which does not exist\n$"
    "a data home that cannot be made||/proc/uhf-no-such-folder|1|^$|^uhf-reader-demo-sim: cannot make the folder /proc/uhf-no-such-folder/uhf-reader-demo for the field file\n$")
foreach(case IN LISTS option_cases)
    string(REPLACE "|" ";" case "${case}")
    list(GET case 0 name)
    list(GET case 1 arguments)
    list(GET case 2 data_home)
    list(GET case 3 expected_status)
    list(GET case 4 expected_out)
    list(GET case 5 expected_err)
    string(REPLACE "," ";" arguments "${arguments}")
    if(data_home STREQUAL "")
        unset(ENV{XDG_DATA_HOME})
    else()
        set(ENV{XDG_DATA_HOME} "${data_home}")
    endif()
    execute_process(COMMAND "${command}" ${arguments} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
    if(NOT status EQUAL expected_status OR NOT out MATCHES "${expected_out}" OR NOT err MATCHES "${expected_err}")
        fail("uhf-reader-demo-sim, ${name} (status ${status}, expected ${expected_status}):\n"
             "standard output:\n${out}\nstandard error:\n${err}")
    endif()
endforeach()
unset(ENV{XDG_DATA_HOME})
if(NOT IS_SYMLINK "${WORK_DIR}/dangling/uhf-reader-demo/field.json")
    fail("uhf-reader-demo-sim replaced the dangling link to the field")
endif()

# The board's commands answer --help and --version without the maker's library, which the
# installed capturing program needs: run alone, the loader stops it.
foreach(tool uhf-field-capture uhf-reader-record)
    execute_process(COMMAND ${EMULATOR} "${usr}/bin/${tool}" --version
                    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
    if(NOT status EQUAL 0 OR NOT out STREQUAL "${tool} ${VERSION}\n" OR NOT err STREQUAL "")
        fail("${tool} --version (status ${status}):\n${out}${err}")
    endif()
    execute_process(COMMAND ${EMULATOR} "${usr}/bin/${tool}" --help
                    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
    if(NOT status EQUAL 0 OR NOT out MATCHES "^Usage: ${tool} " OR NOT err STREQUAL "")
        fail("${tool} --help (status ${status}):\n${out}${err}")
    endif()
    execute_process(COMMAND ${EMULATOR} "${usr}/bin/${tool}" -x
                    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
    if(NOT status EQUAL 2 OR NOT out STREQUAL ""
       OR NOT err STREQUAL "${tool}: invalid option -- 'x'\nTry '${tool} --help' for more information.\n")
        fail("${tool} -x (status ${status}):\n${out}${err}")
    endif()
endforeach()
execute_process(COMMAND /sbin/ldconfig -p OUTPUT_VARIABLE system_libraries)
if(NOT system_libraries MATCHES "libvt310\\.so\\.1")
    execute_process(COMMAND ${EMULATOR} "${usr}/${LIBEXECDIR}/uhf-field-capture" --help
                    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
    if(NOT status EQUAL 127 OR NOT err MATCHES "libvt310\\.so\\.1: cannot open shared object file")
        fail("the installed capturing program started without libvt310.so.1 (status ${status}):\n${out}${err}")
    endif()
endif()

# --- The real thing: list the default field, write, read back, with a fresh home.
list(JOIN EMULATOR " " emulator_command)
set(ENV{UHF_READER_DEMO_EMULATOR} "${emulator_command}")
unset(ENV{XDG_DATA_HOME})
unset(ENV{LD_LIBRARY_PATH})
unset(ENV{VT310_SIM_FIELD})
file(REMOVE_RECURSE "${home}")
execute_process(COMMAND ${EMULATOR} "${PACKAGED_DEMO_CHECK}" "${command}"
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status TIMEOUT 300)
if(NOT status EQUAL 0)
    fail("uhf-reader-demo-sim did not list, write and read back (status ${status}):\n${out}${err}")
endif()
file(READ "${default_field_file}" field)
if(NOT field MATCHES "\"00112233445566778899")
    fail("the write did not reach ${default_field_file}:\n${field}")
endif()

# --- Run as uhf-reader-demo, the program loads the library the system gives it, not the
# simulator lying beside it: none at all here, and a stand-in put in front.
file(WRITE "${WORK_DIR}/selection.txt" "1\n")
execute_process(COMMAND ${EMULATOR} "${program}" INPUT_FILE "${WORK_DIR}/selection.txt"
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status TIMEOUT 60)
execute_process(COMMAND /sbin/ldconfig -p OUTPUT_VARIABLE system_libraries)
if(NOT system_libraries MATCHES "libvt310\\.so\\.1"
   AND (NOT status EQUAL 127 OR NOT err MATCHES "libvt310\\.so\\.1: cannot open shared object file"))
    fail("the installed program found a libvt310.so.1 by itself (status ${status}):\n${out}${err}")
endif()
set(ENV{LD_LIBRARY_PATH} "${STAND_IN_DIR}")
execute_process(COMMAND ${EMULATOR} "${LISTING_CHECK}" "${program}" FEEDC0DE
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status TIMEOUT 60)
if(NOT status EQUAL 0)
    fail("the installed program did not use the library put in front (status ${status}):\n${out}${err}")
endif()
