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
# -DPKGCONFIG_DIR=lib/.../pkgconfig -DPACKAGE_DIR=lib/.../cmake/vt310-sim
# -DSOURCE_DIR=<the project's source, whose examples/ it builds>
# -DTOOLCHAIN_FILE=<this build's, or empty> -DCXX_COMPILER=<this build's>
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
        "${usr}/share/doc/uhf-reader-demo-sim/simulator.md" "${usr}/share/doc/uhf-reader-demo-sim/storage.md"
        "${usr}/share/doc/uhf-reader-demo-sim/trace-format.md"
        "${usr}/share/uhf-reader-demo/default-field.json"
        "${usr}/share/uhf-reader-demo/one-tag-field.json"
        "${usr}/share/man/man1/uhf-reader-demo.1" "${usr}/share/man/man1/uhf-field-capture.1"
        "${usr}/share/man/man1/uhf-reader-record.1" "${usr}/share/man/man1/uhf-reader-demo-sim.1"
        "${usr}/include/vt310-sim/VT310.h" "${usr}/include/vt310-sim/vt310_sim_results.h"
        "${simulator_dir}/libvt310.so" "${usr}/${PKGCONFIG_DIR}/vt310-sim.pc"
        "${usr}/${PACKAGE_DIR}/vt310-sim-config.cmake" "${usr}/${PACKAGE_DIR}/vt310-sim-config-version.cmake")
    if(NOT EXISTS "${file}")
        fail("cmake --install did not install ${file}")
    endif()
endforeach()
# Nothing where the loader looks by itself: the maker's library keeps its place.
file(GLOB loader_visible "${usr}/lib/libvt310*" "${usr}/lib/*-linux-gnu*/libvt310*")
if(loader_visible OR EXISTS "${WORK_DIR}/etc")
    fail("files installed where the loader looks: ${loader_visible}")
endif()

# uhf-reader-demo-sim is a program of the build's architecture: run here through the
# emulator when cross-compiled, and, for the programs that start it (the packaged demo's
# check, the example's test, found on PATH), through a script that puts the emulator in
# front, since an emulated process cannot start another architecture's program.
set(emulated_bin "${WORK_DIR}/emulated-bin")
set(started_command "${command}")
if(EMULATOR)
    list(JOIN EMULATOR " " emulator_words)
    file(WRITE "${emulated_bin}/uhf-reader-demo-sim" "#!/bin/sh\nexec ${emulator_words} '${command}' \"$@\"\n")
    file(CHMOD "${emulated_bin}/uhf-reader-demo-sim" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
    set(started_command "${emulated_bin}/uhf-reader-demo-sim")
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
    execute_process(COMMAND ${EMULATOR} "${run}" OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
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

# --- A run killed between linking the user's field into place and removing the copy
# left the field with two names: the next run removes the copy, and only the copy.
set(killed_home "${WORK_DIR}/killed-data")
file(MAKE_DIRECTORY "${killed_home}/uhf-reader-demo")
file(COPY_FILE "${usr}/share/uhf-reader-demo/one-tag-field.json" "${killed_home}/uhf-reader-demo/field.json")
file(CREATE_LINK "${killed_home}/uhf-reader-demo/field.json" "${killed_home}/uhf-reader-demo/.field.json.Ab12Cd")
file(WRITE "${killed_home}/uhf-reader-demo/.field.json.Zz99Yy" "another program's file")
set(ENV{XDG_DATA_HOME} "${killed_home}")
unset(ENV{VT310_SIM_FIELD})
execute_process(COMMAND ${EMULATOR} "${command}" OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
execute_process(COMMAND stat -c %h "${killed_home}/uhf-reader-demo/field.json" OUTPUT_VARIABLE links)
if(NOT status EQUAL 0 OR EXISTS "${killed_home}/uhf-reader-demo/.field.json.Ab12Cd" OR NOT links STREQUAL "1\n"
   OR NOT EXISTS "${killed_home}/uhf-reader-demo/.field.json.Zz99Yy")
    fail("uhf-reader-demo-sim after a run killed in its copy (status ${status}, ${links} names):\n${out}${err}")
endif()
unset(ENV{XDG_DATA_HOME})

# --- The options every command takes, and the reasons uhf-reader-demo-sim gives when it
# stops. A data home under /proc cannot be made, even by root.
file(MAKE_DIRECTORY "${WORK_DIR}/dangling/uhf-reader-demo")
file(CREATE_LINK "${WORK_DIR}/nowhere/field.json" "${WORK_DIR}/dangling/uhf-reader-demo/field.json" SYMBOLIC)
unset(ENV{VT310_SIM_FIELD})
unset(ENV{LD_LIBRARY_PATH})
# name | arguments (comma-separated) | XDG_DATA_HOME | status | standard output | standard error (regex)
set(usage "^Usage: uhf-reader-demo-sim \\[OPTION\\]\\.\\.\\. \\[--\\] \\[COMMAND \\[ARG\\]\\.\\.\\.\\]\n")
set(try "\nTry 'uhf-reader-demo-sim --help' for more information\\.\n$")
set(fresh_field_file "VT310_SIM_FIELD=[^\n]*/uhf-reader-demo-sim\\.[^/\n]*/field\\.json\n")
set(option_cases
    "help|--help||0|${usage}|^$"
    "help, short|-h||0|${usage}|^$"
    "version|--version||0|^uhf-reader-demo-sim \\(uhf-reader-demo\\) ${VERSION}\nCopyright \\(C\\) [^\n]*\n|^$"
    "help and more|--help,extra||0|${usage}|^$"
    "double dash|--||0|^LD_LIBRARY_PATH=[^\n]*\nVT310_SIM_FIELD=[^\n]*\nprogram=${program}\n$|^$"
    "a command of the user's|--field,${WORK_DIR}/chosen.json,--,my-test,--its-option||0|VT310_SIM_FIELD=${WORK_DIR}/chosen.json\nprogram=my-test --its-option\n$|^$"
    "a command without the double dash|--field=${WORK_DIR}/chosen.json,my-test,-x||0|VT310_SIM_FIELD=${WORK_DIR}/chosen.json\nprogram=my-test -x\n$|^$"
    "a fresh copy of a field|--fresh-field,${usr}/share/uhf-reader-demo/one-tag-field.json,my-test||0|${fresh_field_file}program=my-test\n$|^$"
    "a field named from the working folder|--field,chosen.json,my-test||0|VT310_SIM_FIELD=${WORK_DIR}/chosen.json\nprogram=my-test\n$|^$"
    "an unknown option|--bogus=1||2|^$|^uhf-reader-demo-sim: unrecognized option '--bogus=1'${try}"
    "an unknown short option|-xy||2|^$|^uhf-reader-demo-sim: invalid option -- 'x'${try}"
    "help with an argument|--help=x||2|^$|^uhf-reader-demo-sim: option '--help' doesn't allow an argument${try}"
    "an option without its file|--trace||2|^$|^uhf-reader-demo-sim: option '--trace' requires an argument${try}"
    "two fields|--field,a.json,--fresh-field,b.json||2|^$|^uhf-reader-demo-sim: --field and --fresh-field name two fields. give one${try}"  # . for ; which would split the row
    "a fresh copy of no file|--fresh-field,${WORK_DIR}/none.json||1|^$|^uhf-reader-demo-sim: the field file '${WORK_DIR}/none.json' to copy: cannot read: No such file or directory\n$"
    "the built-in field|--builtin-field,my-test||0|VT310_SIM_FIELD=\nprogram=my-test\n$|^$"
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
    execute_process(COMMAND ${EMULATOR} "${command}" ${arguments} WORKING_DIRECTORY "${WORK_DIR}" OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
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
    string(FIND "${out}" "${tool} (uhf-reader-demo) ${VERSION}\nCopyright (C) " first_line)
    if(NOT status EQUAL 0 OR NOT first_line EQUAL 0 OR NOT err STREQUAL "")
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

file(WRITE "${WORK_DIR}/selection.txt" "1\n")

# --- The real thing: list the default field, write, read back, with a fresh home.
list(JOIN EMULATOR " " emulator_command)
set(ENV{UHF_READER_DEMO_EMULATOR} "${emulator_command}")
unset(ENV{XDG_DATA_HOME})
unset(ENV{LD_LIBRARY_PATH})
unset(ENV{VT310_SIM_FIELD})
file(REMOVE_RECURSE "${home}")
execute_process(COMMAND ${EMULATOR} "${PACKAGED_DEMO_CHECK}" "${started_command}"
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status TIMEOUT 300)
if(NOT status EQUAL 0)
    fail("uhf-reader-demo-sim did not list, write and read back (status ${status}):\n${out}${err}")
endif()
file(READ "${default_field_file}" field)
if(NOT field MATCHES "\"00112233445566778899")
    fail("the write did not reach ${default_field_file}:\n${field}")
endif()

# --- A session traced on a fresh copy of a field, then replayed as a regression check:
# whole, it passes; a program that stops short of its recording, or makes no call, fails
# the run with the line where it stopped, unless --allow-unplayed; the fixture is kept.
set(fixture "${usr}/share/uhf-reader-demo/one-tag-field.json")
file(READ "${fixture}" fixture_before)
set(session "${WORK_DIR}/session.txt")
file(REMOVE "${session}")
execute_process(COMMAND ${EMULATOR} "${command}" --fresh-field "${fixture}" --trace "${session}" INPUT_FILE "${WORK_DIR}/selection.txt"
                OUTPUT_VARIABLE traced_out ERROR_VARIABLE err RESULT_VARIABLE status TIMEOUT 60)
file(READ "${fixture}" fixture_after)
if(NOT status EQUAL 0 OR NOT traced_out MATCHES "tag count:1\n" OR NOT err STREQUAL ""
   OR NOT fixture_after STREQUAL fixture_before)
    fail("uhf-reader-demo-sim --fresh-field --trace (status ${status}):\n${traced_out}${err}")
endif()
file(READ "${session}" recording)
file(WRITE "${WORK_DIR}/longer-session.txt" "${recording}VT_USBHIDInitial() -> 1\nVT_USBHIDFree() -> 0\n")
# A line cut short by a writer killed part way through it, marked by the next writer,
# after the first line: skipped with one line on standard error, and the run passes.
string(FIND "${recording}" "\n" first_end)
math(EXPR second_start "${first_end} + 1")
string(SUBSTRING "${recording}" 0 ${second_start} first_line)
string(SUBSTRING "${recording}" ${second_start} -1 other_lines)
file(WRITE "${WORK_DIR}/cut-session.txt" "${first_line}VT_G2_Inventory(1, tr [cut]\n${other_lines}")
string(REGEX MATCHALL "\n" recorded_lines "${recording}")
list(LENGTH recorded_lines recorded_count)
math(EXPR first_left "${recorded_count} + 1")
file(WRITE "${WORK_DIR}/exit.txt" "6\n")
# name | arguments (comma-separated) | selection | status | standard error (regex)
set(replay_cases
    "whole|--replay,${session}|selection|0|^$"
    "calls left|--replay,${WORK_DIR}/longer-session.txt|selection|1|^vt310-sim: replay '${WORK_DIR}/longer-session.txt' line ${first_left}: 2 recorded calls were left unplayed when the program ended, the first VT_USBHIDInitial\\(\\)\nuhf-reader-demo-sim: the replay did not end complete: left 2 from line ${first_left}\n$"
    "calls left, allowed|--allow-unplayed,--replay,${WORK_DIR}/longer-session.txt|selection|0|^vt310-sim: replay .* 2 recorded calls were left unplayed"
    "no call made|--replay,${session}|exit|1|^uhf-reader-demo-sim: the replay did not end complete: no call reached the simulator\n$"
    "a cut line skipped|--replay,${WORK_DIR}/cut-session.txt|selection|0|^vt310-sim: replay '${WORK_DIR}/cut-session.txt' line 2: cut short by a writer killed part way through it \\(marked '\\[cut\\]'\\). skipped, the only such line\n$")
foreach(case IN LISTS replay_cases)
    string(REPLACE "|" ";" case "${case}")
    list(GET case 0 name)
    list(GET case 1 arguments)
    list(GET case 2 selection)
    list(GET case 3 expected_status)
    list(GET case 4 expected_err)
    string(REPLACE "," ";" arguments "${arguments}")
    execute_process(COMMAND ${EMULATOR} "${command}" ${arguments} INPUT_FILE "${WORK_DIR}/${selection}.txt"
                    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status TIMEOUT 60)
    if(NOT status EQUAL expected_status OR NOT err MATCHES "${expected_err}"
       OR (selection STREQUAL "selection" AND NOT out STREQUAL traced_out))
        fail("uhf-reader-demo-sim, a replay, ${name} (status ${status}, expected ${expected_status}):\n"
             "standard output:\n${out}\nstandard error:\n${err}")
    endif()
endforeach()

# --- The development files. The results header is the simulator's own table; the
# pkg-config module names the prefix it was installed under as the system's modules do,
# whether cmake --install --prefix chose it or DESTDIR staged an install to /usr, and a
# moved tree is named with --define-variable.
execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${usr}/include/vt310-sim/vt310_sim_results.h"
                        "${SOURCE_DIR}/reader/common/results.h" RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
    fail("the installed vt310_sim_results.h is not the simulator's results, reader/common/results.h")
endif()
set(staged "${WORK_DIR}/staged")
set(ENV{DESTDIR} "${staged}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix /usr
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
unset(ENV{DESTDIR})
if(NOT status EQUAL 0)
    fail("cmake --install with DESTDIR failed (${status}):\n${out}")
endif()
# name | module's folder | pkg-config's options | expected
set(pkgconfig_cases
    "installed with --prefix|${usr}/${PKGCONFIG_DIR}||-I${usr}/include/vt310-sim -L${usr}/${SIMULATOR_LIBDIR} -lvt310"
    "staged for /usr|${staged}/usr/${PKGCONFIG_DIR}||-I/usr/include/vt310-sim -L/usr/${SIMULATOR_LIBDIR} -lvt310"
    "moved|${usr}/${PKGCONFIG_DIR}|--define-variable=prefix=/opt/moved|-I/opt/moved/include/vt310-sim -L/opt/moved/${SIMULATOR_LIBDIR} -lvt310")
foreach(case IN LISTS pkgconfig_cases)
    string(REPLACE "|" ";" case "${case}")
    list(GET case 0 name)
    list(GET case 1 module_dir)
    list(GET case 2 options)
    list(GET case 3 expected)
    set(ENV{PKG_CONFIG_PATH} "${module_dir}")
    execute_process(COMMAND pkg-config ${options} --cflags --libs vt310-sim
                    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT status EQUAL 0 OR NOT out STREQUAL expected)
        fail("pkg-config --cflags --libs vt310-sim, ${name} (status ${status}):\n${out}${err}\nexpected:\n${expected}")
    endif()
endforeach()
unset(ENV{PKG_CONFIG_PATH})

# --- Programs of a user's own, each a CMake project of its own under examples/, built
# against the installed development files with this build's compiler, carry no search
# path to the simulator, and their tests pass through uhf-reader-demo-sim, found on PATH:
# tag-check and tag-gtest through the CMake package (tag-gtest from the tree staged for
# /usr, which the package finds relative to itself), tag-encoder through pkg-config.
# Cross-compiled, CMake looks for packages under the toolchain's roots alone: the
# package's folder is then named.
set(ENV{PATH} "${emulated_bin}:${usr}/bin:$ENV{PATH}")
function(build_example name root)
    set(build "${WORK_DIR}/${name}")
    if(TOOLCHAIN_FILE)
        set(find "-Dvt310-sim_DIR=${root}/${PACKAGE_DIR}")
    else()
        set(find "-DCMAKE_PREFIX_PATH=${root}")
    endif()
    set(ENV{PKG_CONFIG_PATH} "${root}/${PKGCONFIG_DIR}")
    execute_process(COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}/examples/${name}" -B "${build}" -G Ninja "${find}"
                            "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE}" "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
                    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(status EQUAL 0)
        execute_process(COMMAND "${CMAKE_COMMAND}" --build "${build}"
                        RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
    endif()
    unset(ENV{PKG_CONFIG_PATH})
    if(NOT status EQUAL 0)
        fail("examples/${name} does not build against the installed tree ${root} (${status}):\n${out}")
    endif()
    execute_process(COMMAND readelf -d "${build}/${name}" OUTPUT_VARIABLE dynamic)
    if(dynamic MATCHES "RUNPATH|RPATH" OR NOT dynamic MATCHES "NEEDED[^\n]*libvt310\\.so\\.1")
        fail("examples/${name}'s program is bound to a place, or needs no libvt310.so.1:\n${dynamic}")
    endif()
    execute_process(COMMAND "${CMAKE_CTEST_COMMAND}" --test-dir "${build}" --output-on-failure
                    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
    set(test_output "${out}" PARENT_SCOPE)
    if(NOT status EQUAL 0)
        fail("examples/${name}'s tests on the simulator (${status}):\n${out}")
    endif()
endfunction()

build_example(tag-check "${usr}")
file(READ "${WORK_DIR}/tag-check/tag-check.trace" example_trace)
if(NOT example_trace MATCHES "VT_G2_Write\\(1, 12, E2801105200074A5B0C1D2E3, 3, 0, 0, 4, CAFEF00D\\) -> 0\n")
    fail("examples/tag-check's test made no write on the simulator:\n${test_output}\ntrace:\n${example_trace}")
endif()

# Its tests were listed at build time by running the program on the simulator, and each
# runs alone on a fresh copy of its field: the one that finds user memory as the field
# gives it fails on a copy the write of another reached.
build_example(tag-gtest "${staged}/usr")
if(NOT test_output MATCHES "100% tests passed, 0 tests failed out of 7\n")
    fail("examples/tag-gtest did not run its 7 tests:\n${test_output}")
endif()

# The production-line encoder: its tests run it on fields whose tags come and go, miss
# inventories and lose power mid-write, and compare the fields it leaves.
build_example(tag-encoder "${usr}")
if(NOT test_output MATCHES "100% tests passed")
    fail("examples/tag-encoder's tests on the simulator:\n${test_output}")
endif()

# --- vt310_sim_run_on_simulator refuses, in one line at configure time, what would not
# run on the simulator.
# name | the project's lines after find_package | the error (regex)
set(package_cases
    "after gtest_discover_tests|include(GoogleTest)\nenable_testing()\ngtest_discover_tests(t)\nvt310_sim_run_on_simulator(t)|vt310_sim_run_on_simulator\\(t\\) comes after gtest_discover_tests\\(t\\): call it before"
    "a field that does not exist|vt310_sim_run_on_simulator(t FIELD none.json)|vt310_sim_run_on_simulator\\(t\\): the field file [^\n]*/none\\.json does not exist"
    "no target|vt310_sim_run_on_simulator(nothing)|'nothing' is no target")
foreach(case IN LISTS package_cases)
    string(REPLACE "|" ";" case "${case}")
    list(GET case 0 name)
    list(GET case 1 lines)
    list(GET case 2 expected_error)
    string(MAKE_C_IDENTIFIER "${name}" folder)
    set(project_dir "${WORK_DIR}/package-cases/${folder}")
    file(WRITE "${project_dir}/t.cpp" "int main() { return 0; }\n")
    file(WRITE "${project_dir}/CMakeLists.txt"
         "cmake_minimum_required(VERSION 3.16)\nproject(t CXX)\nfind_package(vt310-sim REQUIRED)\n"
         "add_executable(t t.cpp)\n${lines}\n")
    execute_process(COMMAND "${CMAKE_COMMAND}" -S "${project_dir}" -B "${project_dir}/build" -G Ninja
                            "-Dvt310-sim_DIR=${usr}/${PACKAGE_DIR}"
                    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    string(REGEX REPLACE "[ \n]+" " " err_words "${err}")  # CMake wraps a long message
    if(status EQUAL 0 OR NOT err_words MATCHES "${expected_error}")
        fail("vt310_sim_run_on_simulator, ${name} (status ${status}):\n${out}${err}")
    endif()
endforeach()

# The same program compiled from the build tree as docs/simulator.md says, with no
# install: the interface's folder, and the simulator by its folder and link name, then
# run with that folder in front of LD_LIBRARY_PATH (handed to the emulated program under
# qemu-user) on a copy of its field.
set(from_build "${WORK_DIR}/tag-check-from-the-build-tree")
execute_process(COMMAND "${CXX_COMPILER}" -o "${from_build}" "${SOURCE_DIR}/examples/tag-check/tag_check.cpp"
                        -I "${SOURCE_DIR}/reader"
                        -L "${BUILD_DIR}/reader/sim" -lvt310
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
    fail("examples/tag-check does not compile against the build tree (${status}):\n${out}")
endif()
file(COPY_FILE "${SOURCE_DIR}/examples/tag-check/two-tags.json" "${WORK_DIR}/from-the-build-tree.json")
set(ENV{VT310_SIM_FIELD} "${WORK_DIR}/from-the-build-tree.json")
if(EMULATOR)
    set(ENV{QEMU_SET_ENV} "LD_LIBRARY_PATH=${BUILD_DIR}/reader/sim")
else()
    set(ENV{LD_LIBRARY_PATH} "${BUILD_DIR}/reader/sim")
endif()
execute_process(COMMAND ${EMULATOR} "${from_build}" RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
unset(ENV{QEMU_SET_ENV})
unset(ENV{LD_LIBRARY_PATH})
unset(ENV{VT310_SIM_FIELD})
if(NOT status EQUAL 0 OR NOT out MATCHES "CAFEF00D written and read back")
    fail("examples/tag-check from the build tree on the simulator (${status}):\n${out}${err}")
endif()

# --- Run as uhf-reader-demo, the program loads the library the system gives it, not the
# simulator lying beside it: none at all here, and a stand-in put in front.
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
