# Runs a demo program with the selection 1 and checks that it lists the fixed tag of the
# stand-in library. -DPROGRAM=... [-DEMULATOR="qemu-aarch64;-L;..."] [-DLIBRARY_PATH=...]
set(expected "input your selection(1 - 6):\ntag count:1\nEPC: \nFEEDC0DE\n")
file(WRITE "${CMAKE_CURRENT_BINARY_DIR}/selection.txt" "1\n")
if(DEFINED LIBRARY_PATH)
    set(ENV{LD_LIBRARY_PATH} "${LIBRARY_PATH}")
endif()
execute_process(COMMAND ${EMULATOR} "${PROGRAM}"
                INPUT_FILE "${CMAKE_CURRENT_BINARY_DIR}/selection.txt"
                OUTPUT_VARIABLE out RESULT_VARIABLE status TIMEOUT 60)
string(FIND "${out}" "${expected}" at)
if(NOT status EQUAL 0 OR at EQUAL -1)
    message(FATAL_ERROR "${PROGRAM} (status ${status}) did not list the fixed tag:\n${out}")
endif()
