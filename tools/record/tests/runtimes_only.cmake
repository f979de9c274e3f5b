# SPDX-License-Identifier: MIT
# The recorder needs only the C and C++ runtimes (and a sanitizer's, in such a build), so
# that it preloads into any program: no Qt, nothing of the simulator's. ALSO, when given,
# is the one library a program needs beside them (the capture's libvt310.so.1).
#   cmake -DREADELF=... -DLIBRARY=... [-DALSO=...] -P runtimes_only.cmake
execute_process(COMMAND "${READELF}" -d "${LIBRARY}" OUTPUT_VARIABLE dynamic RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "readelf cannot read ${LIBRARY}")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]+\\]" needed "${dynamic}")
if(NOT needed)
    message(FATAL_ERROR "no NEEDED entries read from ${LIBRARY}:\n${dynamic}")
endif()
foreach(entry IN LISTS needed)
    string(REGEX REPLACE ".*\\[([^]]+)\\]" "\\1" name "${entry}")
    if(NOT name MATCHES "^(libc|libm|libdl|libpthread|libstdc\\+\\+|libgcc_s|ld-linux-[^ ]+|lib[a-z]*san)\\.so"
       AND NOT (ALSO AND name STREQUAL ALSO))
        message(FATAL_ERROR "${LIBRARY} needs ${name}, which is not a C or C++ runtime")
    endif()
endforeach()
