# cmake -DEXECUTABLE=<file> -P CheckNoMediaLibraries.cmake
# varn-mcp leaves video decoding, drawing and image encoding to its child program varn-clip-frame:
# the loader mapping FFmpeg, Cairo and the image codecs at every start was most of the server's
# start-up. The library graph keeps them out (varn_forbid_links); this is the safety net for a
# way around it, such as a library of the server that links one of them itself: the server
# loading one fails the build here.
find_program(READELF readelf REQUIRED)
execute_process(COMMAND ${READELF} -d ${EXECUTABLE} OUTPUT_VARIABLE dynamic RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "cannot read the dynamic section of ${EXECUTABLE}")
endif()
string(REGEX MATCHALL
       "lib(av[a-z]+|sw[a-z]+|x264|cairo|freetype|harfbuzz|png|jpeg|turbojpeg)[-.a-zA-Z0-9_]*\\.so[.0-9]*"
       media "${dynamic}")
if(media)
    file(REMOVE ${EXECUTABLE})
    message(FATAL_ERROR "${EXECUTABLE} must not load ${media}; frames are varn-clip-frame's")
endif()
