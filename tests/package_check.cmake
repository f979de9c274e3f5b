# SPDX-License-Identifier: MIT
# Makes the Debian packages of a finished build twice and checks them as a packager
# would: the same bytes both times, their fields, lintian, hardening, no maintainer
# scripts; then unpacks both into a scratch root and runs uhf-reader-demo-sim from there
# (through the emulator when cross-compiled).
# -DBUILD_DIR=... -DWORK_DIR=... -DARCHITECTURE=amd64|arm64 -DSIMULATOR_LIBDIR=lib/...
# -DFIXED_TAG_DIR=<a libvt310.so.1 stand-in that answers with tag FEEDC0DE>
# -DLISTING_CHECK=<listing-check> -DPACKAGED_DEMO_CHECK=<packaged-demo-check>
# [-DEMULATOR="qemu-aarch64;-L;/"]
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK_DIR}")
set(packages uhf-reader-demo uhf-reader-demo-sim)
get_filename_component(cmake_bin_dir "${CMAKE_COMMAND}" DIRECTORY)
find_program(CPACK cpack HINTS "${cmake_bin_dir}" NO_DEFAULT_PATH REQUIRED)

function(fail)
    string(JOIN "" text ${ARGN})
    message(FATAL_ERROR "${text}")
endfunction()

function(run_or_fail)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT status EQUAL 0)
        fail("failed (${status}): ${ARGN}\n${out}")
    endif()
    set(out "${out}" PARENT_SCOPE)
endfunction()

# --- Two builds of the packages, byte for byte the same.
foreach(run first second)
    run_or_fail("${CPACK}" -G DEB --config "${BUILD_DIR}/CPackConfig.cmake" -B "${WORK_DIR}/${run}")
    file(GLOB made RELATIVE "${WORK_DIR}/${run}" "${WORK_DIR}/${run}/*.deb")
    list(SORT made)
    set(expected_files "")
    foreach(package IN LISTS packages)
        list(APPEND expected_files "${package}_1.0.0-1_${ARCHITECTURE}.deb")
    endforeach()
    list(SORT expected_files)
    if(NOT made STREQUAL expected_files)
        fail("cpack made ${made}, not ${expected_files}")
    endif()
endforeach()
foreach(file IN LISTS made)
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files
                            "${WORK_DIR}/first/${file}" "${WORK_DIR}/second/${file}"
                    RESULT_VARIABLE differ)
    if(NOT differ EQUAL 0)
        fail("two builds of ${file} differ")
    endif()
endforeach()
set(deb_uhf-reader-demo "${WORK_DIR}/first/uhf-reader-demo_1.0.0-1_${ARCHITECTURE}.deb")
set(deb_uhf-reader-demo-sim "${WORK_DIR}/first/uhf-reader-demo-sim_1.0.0-1_${ARCHITECTURE}.deb")

# --- Control fields and control members.
foreach(package IN LISTS packages)
    run_or_fail(dpkg-deb -f "${deb_${package}}" Package Architecture Maintainer Depends Description)
    set(fields "${out}")
    if(NOT fields MATCHES "(^|\n)Package: ${package}\n"
       OR NOT fields MATCHES "(^|\n)Architecture: ${ARCHITECTURE}\n"
       OR NOT fields MATCHES "Maintainer: [^\n<]+ <[^@\n>]+@[^\n>]+>\n"
       OR NOT fields MATCHES "Depends: [^\n]*libqt5core5a \\(>= [0-9.]+\\)"
       OR NOT fields MATCHES "Depends: [^\n]*libc6 \\(>= "
       OR NOT fields MATCHES "Description: [^\n]+\n [^\n]+")
        fail("wrong fields of ${package}:\n${fields}")
    endif()
    execute_process(COMMAND dpkg-deb --ctrl-tarfile "${deb_${package}}"
                    COMMAND tar -t OUTPUT_VARIABLE members RESULT_VARIABLE status)
    if(NOT status EQUAL 0 OR NOT members STREQUAL "./md5sums\n./control\n")
        fail("${package} has control members other than control and md5sums:\n${members}")
    endif()
    set(fields_${package} "${fields}")
endforeach()
# The program needs the maker's library, never the simulator's package.
if(fields_uhf-reader-demo MATCHES "Depends: [^\n]*uhf-reader-demo-sim"
   OR NOT fields_uhf-reader-demo MATCHES "libvt310\\.so\\.1")
    fail("uhf-reader-demo must not depend on the simulator and must name the maker's "
         "library:\n${fields_uhf-reader-demo}")
endif()
if(NOT fields_uhf-reader-demo-sim MATCHES "Depends: uhf-reader-demo \\(= 1\\.0\\.0-1\\)")
    fail("uhf-reader-demo-sim must depend on the program of its version:\n"
         "${fields_uhf-reader-demo-sim}")
endif()

# --- lintian: no error or warning; and none of its hardening tags (info level).
find_program(LINTIAN lintian REQUIRED)
execute_process(COMMAND ${LINTIAN} --tag-display-limit 0 -I
                        "${deb_uhf-reader-demo}" "${deb_uhf-reader-demo-sim}"
                OUTPUT_VARIABLE lintian_out ERROR_VARIABLE lintian_err RESULT_VARIABLE status)
string(REGEX MATCHALL "(^|\n)([EW]: |I: [^ \n]+ (hardening-|unused-override|mismatched-override))[^\n]*"
       bad_tags "${lintian_out}")
if(NOT status EQUAL 0 OR bad_tags OR lintian_err MATCHES "(^|\n)(E|error):")
    fail("lintian (status ${status}):\n${lintian_out}\n${lintian_err}")
endif()

# --- Unpack both packages into one root.
set(root "${WORK_DIR}/root")
file(MAKE_DIRECTORY "${root}")
foreach(package IN LISTS packages)
    run_or_fail(dpkg-deb -x "${deb_${package}}" "${root}")
endforeach()
set(usr "${root}/usr")
set(program "${usr}/bin/uhf-reader-demo")
set(simulator "${usr}/${SIMULATOR_LIBDIR}/libvt310.so.1")
set(command "${usr}/bin/uhf-reader-demo-sim")
foreach(file "${program}" "${simulator}" "${command}"
        "${usr}/share/uhf-reader-demo/default-field.json"
        "${usr}/share/uhf-reader-demo/one-tag-field.json"
        "${usr}/share/man/man1/uhf-reader-demo.1.gz" "${usr}/share/man/man1/uhf-reader-demo-sim.1.gz")
    if(NOT EXISTS "${file}")
        fail("the packages lack ${file}")
    endif()
endforeach()
foreach(package IN LISTS packages)
    foreach(file copyright changelog.Debian.gz)
        if(NOT EXISTS "${usr}/share/doc/${package}/${file}")
            fail("${package} lacks /usr/share/doc/${package}/${file}")
        endif()
    endforeach()
endforeach()
# Nothing where the loader looks by itself: the maker's library keeps its place.
file(GLOB_RECURSE loader_configuration "${root}/etc/*")
file(GLOB loader_visible "${root}/lib/libvt310*" "${root}/lib/*-linux-gnu*/libvt310*"
     "${usr}/lib/libvt310*" "${usr}/lib/*-linux-gnu*/libvt310*")
if(loader_visible OR loader_configuration)
    fail("the packages put files where the loader looks: ${loader_visible} ${loader_configuration}")
endif()

# --- Hardening and stripping, read off the ELF files.
function(read_elf file)
    execute_process(COMMAND readelf -W --file-header --program-headers --section-headers
                                    --dynamic --dyn-syms "${file}"
                    OUTPUT_VARIABLE elf RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        fail("readelf failed on ${file}")
    endif()
    set(elf "${elf}" PARENT_SCOPE)
endfunction()
set(fortified_imports "")
foreach(binary "${program}" "${simulator}")
    read_elf("${binary}")
    set(missing "")
    if(NOT elf MATCHES "\\(FLAGS\\)[^\n]*BIND_NOW" AND NOT elf MATCHES "\\(FLAGS_1\\)[^\n]* NOW")
        list(APPEND missing "BIND_NOW (-z now)")
    endif()
    if(NOT elf MATCHES "\n +GNU_RELRO ")
        list(APPEND missing "GNU_RELRO (-z relro)")
    endif()
    if(NOT elf MATCHES "UND __stack_chk_fail")
        list(APPEND missing "__stack_chk_fail (stack protector)")
    endif()
    if(elf MATCHES "\\((RUNPATH|RPATH)\\)")
        list(APPEND missing "no RUNPATH or RPATH")
    endif()
    if(elf MATCHES "\\] \\.symtab ")
        list(APPEND missing "stripping (.symtab left)")
    endif()
    string(REGEX MATCHALL "UND __[a-z0-9_]+_chk@" chk "${elf}")
    list(APPEND fortified_imports ${chk})
    if(binary STREQUAL program AND NOT elf MATCHES "Type: +DYN ")
        list(APPEND missing "PIE (ELF type DYN)")
    endif()
    # Where Qt tags its version (x86), a binary needs at least the Qt it was built with.
    if(elf MATCHES "qt_version_tag@Qt_([0-9.]+)")
        set(needed_qt "${CMAKE_MATCH_1}")
        foreach(package IN LISTS packages)
            string(REGEX MATCH "libqt5core5a \\(>= ([0-9.]+)\\)" bound "${fields_${package}}")
            if(CMAKE_MATCH_1 VERSION_LESS needed_qt)
                list(APPEND missing "a Depends of ${package} on libqt5core5a (>= ${needed_qt}): ${bound}")
            endif()
        endforeach()
    endif()
    if(missing)
        fail("${binary} lacks: ${missing}")
    endif()
endforeach()
# A binary with fortified libc calls imports their __*_chk forms; which calls the compiler
# can prove safe depends on the code, so the two binaries are looked at together (and
# lintian's hardening tags above look at each).
list(FILTER fortified_imports EXCLUDE REGEX "__stack_chk")
if(NOT fortified_imports)
    fail("no fortified libc call (__*_chk) in the binaries: -D_FORTIFY_SOURCE missing?")
endif()

# --- uhf-reader-demo-sim's environment, through a stand-in for the emulator that shows
# what the program would be started with.
set(show_start "${WORK_DIR}/show-start")
file(WRITE "${show_start}" "#!/bin/sh\nprintf 'LD_LIBRARY_PATH=%s\\nVT310_SIM_FIELD=%s\\nprogram=%s\\n' \"$LD_LIBRARY_PATH\" \"$VT310_SIM_FIELD\" \"$*\"\n")
file(CHMOD "${show_start}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
file(CREATE_LINK "${command}" "${WORK_DIR}/linked-command" SYMBOLIC)
set(home "${WORK_DIR}/home")
set(simulator_dir "${usr}/${SIMULATOR_LIBDIR}")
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
execute_process(COMMAND "${command}" extra OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
if(NOT status EQUAL 2 OR NOT err MATCHES "^usage: uhf-reader-demo-sim\n")
    fail("uhf-reader-demo-sim with an argument (status ${status}):\n${out}${err}")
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
    fail("the unpacked program found a libvt310.so.1 by itself (status ${status}):\n${out}${err}")
endif()
set(ENV{LD_LIBRARY_PATH} "${FIXED_TAG_DIR}")
execute_process(COMMAND ${EMULATOR} "${LISTING_CHECK}" "${program}" FEEDC0DE
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status TIMEOUT 60)
if(NOT status EQUAL 0)
    fail("the unpacked program did not use the library put in front (status ${status}):\n${out}${err}")
endif()
