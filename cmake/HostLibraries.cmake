# The host's crypto, ICU and SQLite libraries as the modules link them: varn::crypto, varn::icu,
# varn::sqlite. Shared libraries by default. With VARN_STATIC_DEPS, an executable that sets its
# target property VARN_LINK_STATIC_DEPS links their static archives instead: most of the start
# of a dynamically linked process is the loader mapping and relocating these libraries. Only an
# executable that never links libcurl may ask for it, as libcurl brings the shared OpenSSL and a
# process must not hold two copies of it; varn_link_static_deps() makes that a rule of its link
# closure. An executable that loads a shared OpenSSL through another library anyway (FFmpeg
# does) keeps crypto shared with varn_link_static_deps(<executable> SHARED_CRYPTO).
option(VARN_STATIC_DEPS
       "Link crypto, ICU, SQLite and the C++ runtime statically where an executable asks for it"
       OFF)

if(VARN_STATIC_DEPS)
    foreach(archive crypto icui18n icuuc icudata sqlite3 z)
        find_library(VARN_STATIC_${archive} NAMES lib${archive}.a REQUIRED)
    endforeach()
endif()

# Evaluated for the executable being linked, whichever library names the dependency.
set(varn_static_wanted "$<BOOL:$<TARGET_PROPERTY:VARN_LINK_STATIC_DEPS>>")
set(varn_static_crypto_wanted
    "$<AND:${varn_static_wanted},$<NOT:$<BOOL:$<TARGET_PROPERTY:VARN_SHARED_CRYPTO>>>>")

# varn_host_library(<name> SHARED <imported targets>... STATIC <archives in link order>...)
function(varn_host_library name)
    cmake_parse_arguments(ARG "" "WANTED" "SHARED;STATIC" ${ARGN})
    if(NOT ARG_WANTED)
        set(ARG_WANTED "${varn_static_wanted}")
    endif()
    add_library(varn_host_${name} INTERFACE)
    add_library(varn::${name} ALIAS varn_host_${name})
    if(NOT VARN_STATIC_DEPS)
        target_link_libraries(varn_host_${name} INTERFACE ${ARG_SHARED})
        return()
    endif()
    foreach(target ${ARG_SHARED})
        # The headers are the same either way.
        target_include_directories(varn_host_${name} SYSTEM INTERFACE
                                   $<TARGET_PROPERTY:${target},INTERFACE_INCLUDE_DIRECTORIES>)
        target_link_libraries(varn_host_${name} INTERFACE "$<$<NOT:${ARG_WANTED}>:${target}>")
    endforeach()
    foreach(archive ${ARG_STATIC})
        target_link_libraries(varn_host_${name} INTERFACE
                              "$<${ARG_WANTED}:${VARN_STATIC_${archive}}>")
    endforeach()
    # What the archives need from the system.
    target_link_libraries(varn_host_${name} INTERFACE "$<${ARG_WANTED}:${CMAKE_DL_LIBS}>"
                                                      "$<${ARG_WANTED}:m>" Threads::Threads)
endfunction()

varn_host_library(crypto WANTED "${varn_static_crypto_wanted}" SHARED OpenSSL::Crypto STATIC crypto)
varn_host_library(icu SHARED ICU::uc ICU::i18n STATIC icui18n icuuc icudata)
varn_host_library(sqlite SHARED SQLite::SQLite3 STATIC sqlite3 z)

# varn_link_static_deps(<executable> [SHARED_CRYPTO]): a position-independent executable; with
# VARN_STATIC_DEPS also the static archives above (crypto stays shared with SHARED_CRYPTO), the
# static C++ runtime and packed relocations. With the static crypto, its link closure may hold
# neither the HTTP library nor libcurl nor a shared OpenSSL (varn_forbid_links): the shared
# OpenSSL beside the static one would be a second copy with a state of its own.
function(varn_link_static_deps target)
    cmake_parse_arguments(ARG "SHARED_CRYPTO" "" "" ${ARGN})
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    if(NOT VARN_STATIC_DEPS)
        return()
    endif()
    set_target_properties(${target} PROPERTIES VARN_LINK_STATIC_DEPS ON)
    if(ARG_SHARED_CRYPTO)
        set_target_properties(${target} PROPERTIES VARN_SHARED_CRYPTO ON)
    endif()
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
    # Relative relocations in the packed form: the loader reads a few kilobytes instead of a
    # table of a few hundred (lld 16, see the top CMakeLists.txt).
    target_link_options(${target} PRIVATE LINKER:-z,pack-relative-relocs)
    if(ARG_SHARED_CRYPTO)
        return()
    endif()
    varn_forbid_links(${target} platform-http CURL::libcurl OpenSSL::SSL OpenSSL::Crypto)
endfunction()
