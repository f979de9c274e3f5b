# Runs every selection of the demo under valgrind's memcheck on a scratch copy of a
# one-tag field; any memory error or definite leak fails.
# -DPROGRAM=... -DVALGRIND=... -DWORK_DIR=...
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
file(WRITE "${WORK_DIR}/field.json"
     [[{"tags": [{"epc": "3008", "user": "00000000000000000000"}], "scan": {"readers": [1, 2], "rounds": 2, "pauseMs": 0}}]])
set(ENV{VT310_SIM_FIELD} "${WORK_DIR}/field.json")
foreach(selection 1 2 3 4 5 6 7)
    file(WRITE "${WORK_DIR}/selection.txt" "${selection}\n")
    execute_process(COMMAND "${VALGRIND}" --tool=memcheck --error-exitcode=99 --leak-check=full
                            --errors-for-leak-kinds=definite "${PROGRAM}"
                    INPUT_FILE "${WORK_DIR}/selection.txt"
                    OUTPUT_QUIET ERROR_VARIABLE report RESULT_VARIABLE status TIMEOUT 300)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "selection ${selection} under memcheck (status ${status}):\n${report}")
    endif()
endforeach()
