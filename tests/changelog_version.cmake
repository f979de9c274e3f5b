# SPDX-License-Identifier: MIT
# debian/changelog, the one place of the package version, names the project's version:
# its first entry is "<name> (<version>) ...", the version of a package that is its own
# upstream being the project's with no Debian revision.
# -DCHANGELOG=... -DPROJECT_NAME=... -DVERSION=<the version of project()>
cmake_minimum_required(VERSION 3.25)
file(STRINGS "${CHANGELOG}" first_line LIMIT_COUNT 1)
if(NOT first_line MATCHES "^([a-z0-9][a-z0-9.+-]*) \\(([^)]*)\\) ")
    message(FATAL_ERROR "${CHANGELOG} does not start with an entry: '${first_line}'")
endif()
set(source "${CMAKE_MATCH_1}")
set(package_version "${CMAKE_MATCH_2}")
if(NOT source STREQUAL PROJECT_NAME OR NOT package_version STREQUAL VERSION)
    message(FATAL_ERROR "${CHANGELOG} gives ${source} ${package_version}; "
                        "project() in CMakeLists.txt gives ${PROJECT_NAME} ${VERSION}")
endif()
