# varn_forbid_links(<target> <forbidden targets>...)
# Fails the configuration when <forbidden> is in the link closure of <target>: its own link
# libraries and, through them, every library's interface. Items inside generator expressions
# are the host libraries' static/shared choice and name no target of this build, so they are
# not followed. The closure is walked once the whole tree is configured, so a link added after
# this call, in any folder, is seen too. What the closure lacks is not on the link line: this
# is how a program is kept free of a library by construction, with no check of the binary.
function(varn_forbid_links target)
    set(arguments)
    foreach(argument ${target} ${ARGN})
        string(APPEND arguments " [==[${argument}]==]")
    endforeach()
    # The arguments are taken now; a deferred call would read them in the top folder's scope.
    cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [==[${PROJECT_SOURCE_DIR}]==]
                                             CALL varn_check_link_closure ${arguments})")
endfunction()

# varn_check_link_closure(<target> <forbidden targets>...): the walk of varn_forbid_links.
function(varn_check_link_closure target)
    set(seen)
    set(pending ${target})
    while(pending)
        list(POP_FRONT pending current)
        if(current IN_LIST seen OR NOT TARGET ${current})
            continue()
        endif()
        list(APPEND seen ${current})
        get_target_property(type ${current} TYPE)
        set(links)
        if(NOT type STREQUAL "INTERFACE_LIBRARY")
            get_target_property(own ${current} LINK_LIBRARIES)
            if(own)
                list(APPEND links ${own})
            endif()
        endif()
        get_target_property(interface ${current} INTERFACE_LINK_LIBRARIES)
        if(interface)
            list(APPEND links ${interface})
        endif()
        foreach(link ${links})
            if(link MATCHES "^\\$<")
                continue()
            endif()
            if(link IN_LIST ARGN)
                message(FATAL_ERROR "${target} links ${link} (through ${current})")
            endif()
            list(APPEND pending ${link})
        endforeach()
    endwhile()
endfunction()
