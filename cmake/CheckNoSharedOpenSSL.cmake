# cmake -DEXECUTABLE=<file> -P CheckNoSharedOpenSSL.cmake
# An executable with OpenSSL linked in statically must not load libcurl, libssl or libcrypto as
# well, directly or through another library: two copies of OpenSSL in one process do not share
# their state. ldd lists the whole tree of shared libraries the loader would map.
find_program(LDD ldd REQUIRED)
execute_process(COMMAND ${LDD} ${EXECUTABLE} OUTPUT_VARIABLE libraries RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "cannot list the shared libraries of ${EXECUTABLE}")
endif()
string(REGEX MATCHALL "lib(curl|ssl|crypto)[-.a-zA-Z0-9_]*\\.so[.0-9]*" shared "${libraries}")
if(shared)
    file(REMOVE ${EXECUTABLE})
    message(FATAL_ERROR "${EXECUTABLE} links OpenSSL statically but loads ${shared}")
endif()
