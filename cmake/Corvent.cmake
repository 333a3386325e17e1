# Project-wide build conventions: one static library per component and one
# GoogleTest executable per test folder, the same in the native and the
# Windows build.

function(corvent_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
  # GCC 12 at -O2/-O3 reports these inside libstdc++'s string code and Asio's
  # coroutine frames, where nothing is wrong (fixed in later GCC releases).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE
      -Wno-restrict -Wno-stringop-overflow -Wno-array-bounds -Wno-mismatched-new-delete)
  endif()
  if(CORVENT_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# corvent_add_component(<name> SOURCES ... [POSIX_SOURCES ...] [WINDOWS_SOURCES ...]
#                       [DEPS ...] [PRIVATE_DEPS ...])
# Creates corvent_<name> (alias corvent::<name>) with include/ as its public headers.
function(corvent_add_component name)
  cmake_parse_arguments(ARG "" "" "SOURCES;POSIX_SOURCES;WINDOWS_SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  set(sources ${ARG_SOURCES})
  if(WIN32)
    list(APPEND sources ${ARG_WINDOWS_SOURCES})
  else()
    list(APPEND sources ${ARG_POSIX_SOURCES})
  endif()
  add_library(corvent_${name} STATIC ${sources})
  add_library(corvent::${name} ALIAS corvent_${name})
  target_include_directories(corvent_${name} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/include")
  target_link_libraries(corvent_${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  corvent_warnings(corvent_${name})
endfunction()

# corvent_add_test(<target> SOURCES ... [DEPS ...] [WINDOWS_ONLY] [NATIVE_ONLY] [TIMEOUT s]
#                  [LABELS ...])
# Natively every test case is its own CTest test; under Wine one CTest test
# per executable, since each Wine process start costs far more than a test.
function(corvent_add_test target)
  cmake_parse_arguments(ARG "WINDOWS_ONLY;NATIVE_ONLY" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  if((ARG_WINDOWS_ONLY AND NOT WIN32) OR (ARG_NATIVE_ONLY AND WIN32))
    return()
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} deps::gmock deps::gtest_main)
  corvent_warnings(${target})
  if(WIN32)
    add_test(NAME ${target} COMMAND ${target})
    set_tests_properties(${target} PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${ARG_LABELS}")
  else()
    include(GoogleTest)
    gtest_discover_tests(${target} NO_PRETTY_VALUES DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${ARG_LABELS}")
  endif()
endfunction()
