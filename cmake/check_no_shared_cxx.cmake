# cmake -DPROGRAM=path -P check_no_shared_cxx.cmake: fails when the program, linked with a static
# C++ runtime, still loads the shared C++ runtime or the maths library (itself or through a
# library it needs).
execute_process(COMMAND ldd ${PROGRAM} OUTPUT_VARIABLE loaded RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "ldd could not list the libraries of ${PROGRAM}")
endif()
string(REGEX MATCHALL "lib[^ \t\n]+\\.so[^ \t\n]*" libraries "${loaded}")
foreach(library IN LISTS libraries)
  if(library MATCHES "^libstdc\\+\\+|^libgcc_s|^libm\\.")
    message(FATAL_ERROR "${PROGRAM} loads ${library} beside its own C++ runtime: a library it needs was linked shared")
  endif()
endforeach()
