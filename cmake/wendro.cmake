# Shared build settings and the helpers every folder uses.

add_library(wendro_options INTERFACE)
target_compile_options(wendro_options INTERFACE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
if(WENDRO_WERROR)
  target_compile_options(wendro_options INTERFACE -Werror)
endif()
# GCC's flow-based warnings fire on inlined standard library code at -O2 and above where no
# fault exists (std::optional members, std::string appends in GCC 12); like other large C++
# projects we leave them to the unoptimised builds, where they are precise.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(wendro_options INTERFACE $<$<NOT:$<CONFIG:Debug>>:-Wno-maybe-uninitialized>)
  if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    # GCC 12 also takes the length of an inlined vector comparison (std::map<std::vector<...>>)
    # for an unbounded memcmp.
    target_compile_options(wendro_options INTERFACE $<$<NOT:$<CONFIG:Debug>>:-Wno-restrict>
                                                    $<$<NOT:$<CONFIG:Debug>>:-Wno-stringop-overread>)
  endif()
endif()
# Asio and Beast are compiled separately: their non-template code is built once, in
# util/boost/, instead of inline in every translation unit that includes them (a WebSocket
# file took 20.6 s at -O3 with it inline, 15.1 s without).
target_compile_definitions(wendro_options INTERFACE
  WENDRO_VERSION="${PROJECT_VERSION}"
  BOOST_ASIO_NO_DEPRECATED
  BOOST_ASIO_HAS_CO_AWAIT
  BOOST_ASIO_SEPARATE_COMPILATION
  BOOST_BEAST_SEPARATE_COMPILATION)
target_include_directories(wendro_options INTERFACE ${PROJECT_SOURCE_DIR})
if(WENDRO_SANITIZE)
  # Three undefined-behaviour checks are left out: null (a null access is a fault the address
  # sanitizer reports with its stack), alignment (harmless on the machines we build for) and
  # pointer-overflow. Their per-site records were nine tenths of every library's writable data,
  # which each process copies at load: a process cost over 1 GB before its first line, and
  # twenty held terminals filled the machine.
  target_compile_options(wendro_options INTERFACE -fsanitize=address,undefined
    -fno-sanitize=null,alignment,pointer-overflow -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  # Packed relative relocations: the sanitizer-built libraries carry millions of them, and
  # their tables, read at every start, were the largest part of a test process's resident set.
  target_link_options(wendro_options INTERFACE -fsanitize=address,undefined -Wl,-z,pack-relative-relocs)
endif()

# The test build links our libraries as shared objects: every test program would otherwise
# carry its own copy of the whole protocol and utility code (hundreds of megabytes each with
# the sanitizers), which fills the disk and slows every link.
if(WENDRO_SHARED_LIBS)
  set(WENDRO_LIBRARY_TYPE SHARED)
else()
  set(WENDRO_LIBRARY_TYPE STATIC)
endif()

# wendro_library(NAME FOLDERS folder... [RECURSE] [EXCLUDE regex...]
#                USES target... [PUBLIC lib...] [PRIVATE lib...])
# One library of the .cpp files in FOLDERS (and below them with RECURSE). USES names the
# libraries of ours it builds on; PUBLIC the outside libraries whose headers ours include;
# PRIVATE those only its .cpp files include. A folder without sources is an interface library,
# so that a folder whose first file is still to come keeps its place in the graph.
function(wendro_library name)
  cmake_parse_arguments(ARG "RECURSE" "" "FOLDERS;EXCLUDE;USES;PUBLIC;PRIVATE" ${ARGN})
  set(sources "")
  foreach(folder IN LISTS ARG_FOLDERS)
    if(ARG_RECURSE)
      file(GLOB_RECURSE found CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.cpp)
    else()
      file(GLOB found CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.cpp)
    endif()
    list(APPEND sources ${found})
  endforeach()
  foreach(pattern IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${pattern}")
  endforeach()
  if(sources)
    add_library(${name} ${WENDRO_LIBRARY_TYPE} ${sources})
    target_link_libraries(${name} PUBLIC wendro_options ${ARG_USES} ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE wendro_options ${ARG_USES} ${ARG_PUBLIC})
  endif()
endfunction()

# wendro_folder_library(NAME FOLDER [EXCLUDE regex...] LIBS ...): every .cpp below FOLDER.
function(wendro_folder_library name folder)
  cmake_parse_arguments(ARG "" "" "EXCLUDE;LIBS" ${ARGN})
  wendro_library(${name} FOLDERS ${folder} RECURSE EXCLUDE ${ARG_EXCLUDE} USES ${ARG_LIBS})
endfunction()
