cmake_minimum_required(VERSION 3.25)
# Checks that every Windows executable in a build tree is a PE32+ x86-64 image
# that needs no DLL beyond what Windows itself provides (so no MinGW runtime,
# zlib or OpenSSL DLL has to travel with it).
#
#   cmake -DBUILD_DIR=<tree> -DOBJDUMP=<x86_64-w64-mingw32-objdump>
#         -DSYSTEM_DLL_DIR=<folder of Windows system DLLs> -P check-executables.cmake
#
# SYSTEM_DLL_DIR is Wine's own folder of Windows DLLs: a name found there is a
# system DLL.
foreach(var BUILD_DIR OBJDUMP SYSTEM_DLL_DIR)
  if(NOT ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

file(GLOB system_dlls RELATIVE "${SYSTEM_DLL_DIR}" "${SYSTEM_DLL_DIR}/*.dll")
string(TOLOWER "${system_dlls}" system_dlls)

file(GLOB_RECURSE programs "${BUILD_DIR}/*.exe")
list(FILTER programs EXCLUDE REGEX "/CMakeFiles/")
if(NOT programs)
  message(FATAL_ERROR "no executables under ${BUILD_DIR}")
endif()

set(failures "")
foreach(program IN LISTS programs)
  execute_process(COMMAND "${OBJDUMP}" -p "${program}"
    OUTPUT_VARIABLE dump RESULT_VARIABLE rc ERROR_QUIET)
  if(NOT rc EQUAL 0)
    string(APPEND failures "${program}: objdump failed\n")
    continue()
  endif()
  if(NOT dump MATCHES "file format pei-x86-64" OR NOT dump MATCHES "Magic[ \t]+020b")
    string(APPEND failures "${program}: not a PE32+ x86-64 image\n")
  endif()
  string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
  foreach(line IN LISTS imports)
    string(REGEX REPLACE "DLL Name: " "" dll "${line}")
    string(STRIP "${dll}" dll)
    string(TOLOWER "${dll}" dll_lower)
    if(NOT dll_lower IN_LIST system_dlls)
      string(APPEND failures "${program}: needs ${dll}\n")
    endif()
  endforeach()
endforeach()

list(LENGTH programs count)
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
message(STATUS "${count} executables are self-contained PE32+ x86-64 images")
