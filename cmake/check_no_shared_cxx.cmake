# cmake -DPROGRAM=path [-DFORBID_LIBM=ON] [-DREQUIRE_STATIC=ON] -P check_no_shared_cxx.cmake: fails
# when the program, linked with a static C++ runtime, still loads the shared C++ runtime (itself or
# through a library it needs), or, with FORBID_LIBM, the maths library (the terminal holder takes
# what it needs of it from the archive), or, with REQUIRE_STATIC, any shared library at all.
execute_process(COMMAND ldd ${PROGRAM} OUTPUT_VARIABLE loaded ERROR_VARIABLE loaded_errors RESULT_VARIABLE failed)
if(loaded MATCHES "not a dynamic executable" OR loaded_errors MATCHES "not a dynamic executable")
  return()  # a static program loads nothing
endif()
if(failed)
  message(FATAL_ERROR "ldd could not list the libraries of ${PROGRAM}")
endif()
if(REQUIRE_STATIC)
  message(FATAL_ERROR "${PROGRAM} is linked dynamically: it must load no shared library")
endif()
string(REGEX MATCHALL "lib[^ \t\n]+\\.so[^ \t\n]*" libraries "${loaded}")
foreach(library IN LISTS libraries)
  if(library MATCHES "^libstdc\\+\\+|^libgcc_s" OR (FORBID_LIBM AND library MATCHES "^libm\\."))
    message(FATAL_ERROR "${PROGRAM} loads ${library} beside its own C++ runtime: a library it needs was linked shared")
  endif()
endforeach()
