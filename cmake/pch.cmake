# Precompiled headers for the daemon's and the cluster's libraries (optimised builds).
#
# Nearly every daemon file starts with the same standard headers, Asio's coroutine and executor
# headers, fmt, spdlog and a few utility headers; parsed once into one precompiled header, they
# cost each file its loading instead of their parse (about 2 to 3 s of a 6 to 15 s -O3 compile).
# One header, built once by `wendro_pch` and reused by every library below, since they all
# compile with the same flags. Its build (about 11 s, 143 MB, two thirds of it writing the
# header) is mostly Asio: the timer header alone makes 106 MB, and no entry adds more than 9 MB
# that the others do not bring (<filesystem>, which most files include anyway).
# The unoptimised (sanitizer) build goes without it, so that it keeps checking that each file
# includes what it uses.
#
# Left out: the daemon's core and the terminal holder (the holder program links only these two,
# and the precompiled Asio headers would give each of their files a static initialiser of its
# own), and mDNS (its Avahi flags define _REENTRANT, which the shared header was not made
# with; the two libraries that link RE2, whose flags define it too, build a copy of their own).
#
# The compiler cache takes both the header's build and its users when it may ignore the
# header's macros and time stamps (`CCACHE_SLOPPINESS` below, set by the compiler launcher so
# that every way of building gets it): a second clean build hits the cache for all of them.
if(CMAKE_BUILD_TYPE STREQUAL "Release" AND NOT WENDRO_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(wendro_pch_default ON)
else()
  set(wendro_pch_default OFF)
endif()
option(WENDRO_PCH "Precompile the headers most daemon and cluster files include" ${wendro_pch_default})

if(WENDRO_PCH AND CCACHE_PROGRAM)
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env
    CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
    ${CCACHE_PROGRAM})
endif()

set(wendro_pch_headers
  <algorithm> <array> <atomic> <chrono> <cstddef> <cstdint> <cstring> <deque> <expected>
  <filesystem> <functional> <map> <memory> <mutex> <optional> <set> <span> <string>
  <string_view> <system_error> <utility> <variant> <vector>
  <boost/asio/any_io_executor.hpp> <boost/asio/as_tuple.hpp> <boost/asio/awaitable.hpp>
  <boost/asio/co_spawn.hpp> <boost/asio/post.hpp> <boost/asio/redirect_error.hpp>
  <boost/asio/steady_timer.hpp> <boost/asio/strand.hpp> <boost/asio/this_coro.hpp>
  <boost/asio/thread_pool.hpp> <boost/asio/use_awaitable.hpp>
  <fmt/format.h> <spdlog/logger.h>
  # Ours, written as the files write them so that no checkout's path reaches the header.
  [["util/error.hpp"]] [["util/clock.hpp"]] [["util/run_blocking.hpp"]])

# The light sources of an OWN target compile with the shared header, as CMake compiles the
# files of a library that reuses it (the same flags; the header's build folder is CMake's).
function(wendro_pch_light_sources target)
  if(NOT ARGN)
    return()
  endif()
  get_target_property(pch_dir wendro_pch BINARY_DIR)
  set(shared_header ${pch_dir}/CMakeFiles/wendro_pch.dir/cmake_pch.hxx)
  foreach(source IN LISTS ARGN)
    # A renamed or removed file would otherwise keep its heavy header without a word.
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${source})
      message(FATAL_ERROR "wendro_use_pch: light source ${source} does not exist")
    endif()
  endforeach()
  set_source_files_properties(${ARGN} TARGET_DIRECTORY ${target} PROPERTIES
    SKIP_PRECOMPILE_HEADERS ON
    COMPILE_OPTIONS "-Winvalid-pch;-include;${shared_header}"
    OBJECT_DEPENDS ${shared_header}.gch)
  add_dependencies(${target} wendro_pch)
endfunction()

# wendro_use_pch([SHARED target...] [OWN target...] [OWN_HEADERS header...] [LIGHT_SOURCES file...]):
# the SHARED libraries compile with the one precompiled header; an OWN library builds a copy of
# its own, for a library whose flags differ from the others' in a way the header depends on
# (RE2's pkg-config flags define _REENTRANT), or whose files all include heavy headers of its own
# (OWN_HEADERS, added to its copy: start-up's files mostly include the same services).
# LIGHT_SOURCES (paths from the calling folder) are files of the OWN library that include few of
# those headers: they compile with the shared header instead, since GCC instantiates, at the end
# of every file, the templates the inline code of a precompiled header uses, whether the file
# needs them or not (about 3 s of each start-up file at -O3).
# Interface libraries (folders without sources) are passed over.
function(wendro_use_pch)
  if(NOT WENDRO_PCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SHARED;OWN;OWN_HEADERS;LIGHT_SOURCES" ${ARGN})
  if(NOT TARGET wendro_pch)
    # A target needs a source: an empty one, written into the build folder.
    set(anchor ${PROJECT_BINARY_DIR}/wendro_pch_anchor.cpp)
    if(NOT EXISTS ${anchor})
      file(WRITE ${anchor} "// The one source of the target that builds the shared precompiled header.\n")
    endif()
    add_library(wendro_pch OBJECT ${anchor})
    # The same usage requirements (definitions, include folders) as the libraries that reuse it.
    target_link_libraries(wendro_pch PRIVATE wendro_options wendro_util spdlog::spdlog)
    if(WENDRO_SHARED_LIBS)
      set_target_properties(wendro_pch PROPERTIES POSITION_INDEPENDENT_CODE ON)
    endif()
    target_precompile_headers(wendro_pch PRIVATE ${wendro_pch_headers})
  endif()
  foreach(target IN LISTS ARG_SHARED ARG_OWN)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      continue()
    endif()
    if(target IN_LIST ARG_OWN)
      target_precompile_headers(${target} PRIVATE ${wendro_pch_headers} ${ARG_OWN_HEADERS})
      wendro_pch_light_sources(${target} ${ARG_LIGHT_SOURCES})
    else()
      target_precompile_headers(${target} REUSE_FROM wendro_pch)
    endif()
    # GCC 12 reports the standard library's own inlined string copies (char_traits' memcpy
    # at -O3) as out of bounds once their headers come from a precompiled header: the
    # exemption of system headers from warnings does not reach code restored from one. The
    # same false positives as -Wrestrict's, left out of every optimised build
    # (cmake/wendro.cmake); the build without precompiled headers keeps these on.
    if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
      target_compile_options(${target} PRIVATE -Wno-array-bounds -Wno-stringop-overread -Wno-stringop-overflow)
    endif()
  endforeach()
endfunction()
