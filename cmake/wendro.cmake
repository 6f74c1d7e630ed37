# Shared build settings and the helpers every folder uses.

add_library(wendro_options INTERFACE)
target_compile_options(wendro_options INTERFACE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
if(WENDRO_WERROR)
  target_compile_options(wendro_options INTERFACE -Werror)
endif()
target_compile_definitions(wendro_options INTERFACE
  WENDRO_VERSION="${PROJECT_VERSION}"
  FMT_HEADER_ONLY=0
  BOOST_ASIO_NO_DEPRECATED
  BOOST_ASIO_HAS_CO_AWAIT)
target_include_directories(wendro_options INTERFACE ${PROJECT_SOURCE_DIR})
if(WENDRO_SANITIZE)
  target_compile_options(wendro_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(wendro_options INTERFACE -fsanitize=address,undefined)
endif()

# The test build links our libraries as shared objects: every test program would otherwise
# carry its own copy of the whole protocol and utility code (hundreds of megabytes each with
# the sanitizers), which fills the disk and slows every link.
if(WENDRO_SHARED_LIBS)
  set(WENDRO_LIBRARY_TYPE SHARED)
else()
  set(WENDRO_LIBRARY_TYPE STATIC)
endif()

# wendro_folder_library(NAME FOLDER [EXCLUDE regex...] LIBS ...)
# One library per top-level folder: every .cpp below FOLDER except programs' main files.
function(wendro_folder_library name folder)
  cmake_parse_arguments(ARG "" "" "EXCLUDE;LIBS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.cpp)
  foreach(pattern IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${pattern}")
  endforeach()
  if(sources)
    add_library(${name} ${WENDRO_LIBRARY_TYPE} ${sources})
    target_link_libraries(${name} PUBLIC wendro_options ${ARG_LIBS})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE wendro_options ${ARG_LIBS})
  endif()
endfunction()
