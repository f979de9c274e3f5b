# SPDX-License-Identifier: MIT
# What is installed, and the Debian packages CPack makes of it:
#   uhf-reader-demo      the program, which needs the maker's libvt310.so.1 in the field;
#   uhf-reader-demo-sim  the simulated reader in a private directory, its default field
#                        and the command uhf-reader-demo-sim that runs the program on it.
# The program is installed by uhf_reader_program (top-level CMakeLists.txt), with no
# RUNPATH: it finds the maker's libvt310.so.1 where the system keeps it. The simulator
# lies in UHF_SIMULATOR_LIBDIR (lib/<multiarch>/uhf-reader-demo), out of the loader's
# way, and only uhf-reader-demo-sim puts it in front with LD_LIBRARY_PATH. Since that is
# not a directory of ldconfig's, the package has no ldconfig maintainer scripts.

set(packaging_dir ${PROJECT_SOURCE_DIR}/packaging)
set(packaging_build_dir ${PROJECT_BINARY_DIR}/packaging)
set(debian_revision 1)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Man pages and changelogs are installed as gzip -9n makes them: no name, no time stamp.
find_program(GZIP_PROGRAM gzip REQUIRED)
function(uhf_install_gzipped source destination component)
    cmake_parse_arguments(PARSE_ARGV 3 arg "" "RENAME" "")
    get_filename_component(name ${source} NAME)
    if(arg_RENAME)
        set(name ${arg_RENAME})
    endif()
    set(copy ${packaging_build_dir}/${component}/${name})
    add_custom_command(OUTPUT ${copy}.gz
        COMMAND ${CMAKE_COMMAND} -E copy ${source} ${copy}
        COMMAND ${GZIP_PROGRAM} -9nf ${copy}
        DEPENDS ${source}
        COMMENT "Compressing ${name} for the ${component} package"
        VERBATIM)
    add_custom_target(gzip-${component}-${name} ALL DEPENDS ${copy}.gz)
    install(FILES ${copy}.gz DESTINATION ${destination} COMPONENT ${component})
endfunction()

# The DEP-5 copyright file: the licence's text in a License paragraph, lines indented
# by one space and empty lines written as " .".
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence_text)
string(REGEX REPLACE "^MIT License\n\n[^\n]*\n\n" "" licence_text "${licence_text}")
string(REGEX REPLACE "\n$" "" licence_text "${licence_text}")
string(REPLACE "\n\n" "\n.\n" licence_text "${licence_text}")
string(REPLACE "\n" "\n " licence_text " ${licence_text}")
set(copyright_file ${packaging_build_dir}/copyright)
file(CONFIGURE OUTPUT ${copyright_file} CONTENT [[
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: uhf-reader-demo
Comment: The program and the simulated reader are this project's own work. Packages
 made by this project do not contain the reader maker's libvt310.so.1, which the
 program needs in the field.

Files: *
Copyright: 2026 The uhf-reader-demo developers
License: MIT

License: MIT
@licence_text@
]] @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)

function(uhf_install_package_documents component package)
    install(FILES ${copyright_file} DESTINATION share/doc/${package} COMPONENT ${component})
    install(FILES ${packaging_dir}/lintian/${package}
            DESTINATION share/lintian/overrides COMPONENT ${component})
    uhf_install_gzipped(${packaging_dir}/changelog share/doc/${package} ${component}
                        RENAME changelog.Debian)
    uhf_install_gzipped(${packaging_dir}/${package}.1 share/man/man1 ${component})
endfunction()

uhf_install_package_documents(program uhf-reader-demo)
set(CPACK_COMPONENTS_ALL program)
if(NOT VT310_LIBRARY)
    # The simulator's library and fields are installed by reader/sim.
    configure_file(${packaging_dir}/uhf-reader-demo-sim.in
                   ${packaging_build_dir}/uhf-reader-demo-sim @ONLY)
    install(PROGRAMS ${packaging_build_dir}/uhf-reader-demo-sim DESTINATION bin COMPONENT sim)
    uhf_install_package_documents(sim uhf-reader-demo-sim)
    uhf_install_gzipped(${packaging_dir}/uhf-field-capture.1 share/man/man1 sim)
    list(APPEND CPACK_COMPONENTS_ALL sim)
endif()

set(CPACK_PACKAGE_NAME uhf-reader-demo)
set(CPACK_PACKAGE_VENDOR "The uhf-reader-demo developers")
set(CPACK_PACKAGE_CONTACT "uhf-reader-demo developers <uhf-reader-demo@example.org>")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${debian_revision})
set(CPACK_DEBIAN_PACKAGE_SOURCE uhf-reader-demo)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
endif()

# Depends as dpkg-shlibdeps computes them. The program needs libvt310.so.1, which no
# Debian package provides: dpkg-shlibdeps finds the simulator's copy in that
# component's staging tree (a path relative to the component being packaged) and,
# since CPack passes --ignore-missing-info, adds no dependency for it. The maker's
# library is what the program needs in the field, and its description says so.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(VT310_LIBRARY)
    # Linked against the maker's library: dpkg-shlibdeps looks for it where it lies.
    get_filename_component(maker_library_dir "${VT310_LIBRARY}" DIRECTORY)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${maker_library_dir}")
else()
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ../sim/usr/${UHF_SIMULATOR_LIBDIR})
endif()

set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME uhf-reader-demo)
set(CPACK_DEBIAN_PROGRAM_DESCRIPTION [[
console demo of a USB HID UHF RFID reader
uhf-reader-demo reads and writes EPC Gen2 tags through a UHF RFID reader
attached over USB as a HID device. One run shows a menu, reads one selection
from standard input and carries out that one operation: list the tags in the
field, read or write user memory, scan mode, or change an EPC.

The program needs the reader maker's library libvt310.so.1, which no package
here provides: install it where the loader finds it. Without a reader, the
package uhf-reader-demo-sim runs the program on a simulated one.]])

set(CPACK_DEBIAN_SIM_PACKAGE_NAME uhf-reader-demo-sim)
set(CPACK_DEBIAN_SIM_PACKAGE_DEPENDS
    "uhf-reader-demo (= ${PROJECT_VERSION}-${debian_revision})")
set(CPACK_DEBIAN_SIM_DESCRIPTION [[
uhf-reader-demo on a simulated UHF RFID reader
A simulated reader with the same interface as the reader maker's library
libvt310.so.1, holding a field of EPC Gen2 tags in a JSON file, and the
command uhf-reader-demo-sim, which runs uhf-reader-demo on it with a field
file of the user's own.

The simulator lies in a private directory, so it never takes the place of
the maker's library for the program run as uhf-reader-demo.]])

# Two runs of cpack on one commit give the same bytes: the archives' time stamps are
# the commit's time (see Packaging-cpack.cmake).
set(CPACK_UHF_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/Packaging-cpack.cmake)

include(CPack)
