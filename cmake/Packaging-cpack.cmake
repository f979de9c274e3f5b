# SPDX-License-Identifier: MIT
# Read by cpack before it makes the packages.

# The component packages bring their own synopsis, the first line of their description.
unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)

# Reproducible packages: every time stamp in them is SOURCE_DATE_EPOCH, when not given
# the time of the commit built, or outside a git checkout the time of the last change
# of CMakeLists.txt.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    execute_process(COMMAND git -C "${CPACK_UHF_SOURCE_DIR}" log -1 --format=%ct
                    OUTPUT_VARIABLE source_date_epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE git_status ERROR_QUIET)
    if(NOT git_status EQUAL 0 OR NOT source_date_epoch MATCHES "^[0-9]+$")
        file(TIMESTAMP "${CPACK_UHF_SOURCE_DIR}/CMakeLists.txt" source_date_epoch "%s" UTC)
    endif()
    set(ENV{SOURCE_DATE_EPOCH} "${source_date_epoch}")
endif()
