# cmake -DEXECUTABLE=<file> -P CheckNoSoundServerLibrary.cmake
# varn-mcp serves agents and never records or plays audio: the sound server's client library
# stays out of its start. An object that reaches the audio layers slipping into the server fails
# the build here. The audio layers still build inside platform, so only the linker keeps
# libpulse out; once they are a library of their own, varn_forbid_links takes over and this goes.
find_program(READELF readelf REQUIRED)
execute_process(COMMAND ${READELF} -d ${EXECUTABLE} OUTPUT_VARIABLE dynamic RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "cannot read the dynamic section of ${EXECUTABLE}")
endif()
string(REGEX MATCHALL "libpulse[-.a-zA-Z0-9_]*\\.so[.0-9]*" audio "${dynamic}")
if(audio)
    file(REMOVE ${EXECUTABLE})
    message(FATAL_ERROR "${EXECUTABLE} must not load ${audio}; it never uses audio")
endif()
