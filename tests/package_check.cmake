# Makes the Debian package of a finished build, unpacks it into a scratch root and runs
# the program from there on the packaged simulator.
# -DBUILD_DIR=... -DWORK_DIR=... -DARCHITECTURE=amd64|arm64 -DLISTING_CHECK=<listing-check>
# [-DEMULATOR="qemu-aarch64;-L;..."]
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/root")
execute_process(COMMAND cpack -G DEB --config "${BUILD_DIR}/CPackConfig.cmake" -B "${WORK_DIR}"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
file(GLOB packages "${WORK_DIR}/*.deb")
list(LENGTH packages count)
if(NOT status EQUAL 0 OR NOT count EQUAL 1)
    message(FATAL_ERROR "cpack made no single package:\n${out}")
endif()

execute_process(COMMAND dpkg-deb -f "${packages}" Architecture Depends OUTPUT_VARIABLE fields)
if(NOT fields MATCHES "Architecture: ${ARCHITECTURE}\n" OR NOT fields MATCHES "libqt5core5a")
    message(FATAL_ERROR "wrong package fields:\n${fields}")
endif()

execute_process(COMMAND dpkg-deb -x "${packages}" "${WORK_DIR}/root" RESULT_VARIABLE status)
set(root "${WORK_DIR}/root/usr")
foreach(file bin/uhf-reader-demo lib/uhf-reader-demo/libvt310.so.1 share/uhf-reader-demo/default-field.json)
    if(NOT EXISTS "${root}/${file}")
        message(FATAL_ERROR "the package lacks ${file}")
    endif()
endforeach()
file(GLOB system_copies "${root}/lib/libvt310*" "${root}/lib/*-linux-gnu*/libvt310*")
if(system_copies)
    message(FATAL_ERROR "the package puts the simulator where the system looks: ${system_copies}")
endif()

# The packaged simulator's built-in field.
set(ENV{LD_LIBRARY_PATH} "${root}/lib/uhf-reader-demo")
execute_process(COMMAND ${EMULATOR} "${LISTING_CHECK}" "${root}/bin/uhf-reader-demo"
                        300833B2DDD9014000000000 300833B2DDD9014000000001
                OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE status TIMEOUT 120)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "the packaged program did not list the simulator's tags (status ${status}):\n${out}")
endif()
