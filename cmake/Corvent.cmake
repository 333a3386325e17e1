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

# The tests' own code is built for a quick build: under the sanitizers it
# keeps the address sanitizer only (the code it tests keeps both), and in the
# optimised Windows build it takes -O1 (the code it tests keeps the release
# level it ships with).
function(corvent_test_code target)
  corvent_warnings(${target})
  if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=[^ ]*undefined")
    target_compile_options(${target} PRIVATE -fno-sanitize=undefined)
  endif()
  if(WIN32 AND CMAKE_BUILD_TYPE STREQUAL "Release")
    target_compile_options(${target} PRIVATE -O1)
  endif()
endfunction()

# corvent_add_component(<name> SOURCES ... [POSIX_SOURCES ...] [WINDOWS_SOURCES ...]
#                       [DEPS ...] [PRIVATE_DEPS ...])
# Creates corvent_<name> (alias corvent::<name>) with include/ as its public headers.
# Each component's files are compiled in batches too: a sanitized build spends
# most of its time parsing the same headers again for every file.
option(CORVENT_UNITY_COMPONENTS "Compile each component's files in batches" ON)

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
  if(CORVENT_UNITY_COMPONENTS)
    set_target_properties(corvent_${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${CORVENT_UNITY_BATCH})
  endif()
endfunction()

# The shared machine state tests may lock, named as in the conventions' table
# "Tests that share the machine" (see corvent_add_test).
set(CORVENT_RESOURCE_LOCKS inet-settings standins runtime-ports client https-handler service-manager)

# corvent_add_test(<target> SOURCES ... [DEPS ...] [WINDOWS_ONLY] [NATIVE_ONLY] [TIMEOUT s]
#                  [LABELS ...] [RESOURCE_LOCKS ...])
# One CTest test per executable, on both systems: a process start (a Wine
# one above all, but a sanitized one too) costs more than most test cases.
# RESOURCE_LOCKS names the shared machine state the tests touch, from
# CORVENT_RESOURCE_LOCKS; every CTest test made here holds them, so CTest
# never runs two holders of one lock at once.
option(CORVENT_UNITY_TESTS "Compile each test program's files in batches" ON)
set(CORVENT_UNITY_BATCH 6 CACHE STRING "Test files compiled together in one unit")

function(corvent_add_test target)
  cmake_parse_arguments(ARG "WINDOWS_ONLY;NATIVE_ONLY" "TIMEOUT" "SOURCES;DEPS;LABELS;RESOURCE_LOCKS" ${ARGN})
  if((ARG_WINDOWS_ONLY AND NOT WIN32) OR (ARG_NATIVE_ONLY AND WIN32))
    return()
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  foreach(lock IN LISTS ARG_RESOURCE_LOCKS)
    if(NOT lock IN_LIST CORVENT_RESOURCE_LOCKS)
      message(FATAL_ERROR "${target}: unknown resource lock \"${lock}\" (known: ${CORVENT_RESOURCE_LOCKS})")
    endif()
  endforeach()
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} deps::gmock deps::gtest_main)
  corvent_test_code(${target})
  # Test files of one program share most of their headers: compiling them a
  # few at a time in one unit parses those headers once per batch.
  if(CORVENT_UNITY_TESTS)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${CORVENT_UNITY_BATCH})
  endif()
  # One CTest test per executable: a failure prints the executable's output,
  # which names the failing cases, and the cases share one start-up.
  add_test(NAME ${target} COMMAND ${target})
  set_tests_properties(${target} PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${ARG_LABELS}")
  if(ARG_RESOURCE_LOCKS)
    set_tests_properties(${target} PROPERTIES RESOURCE_LOCK "${ARG_RESOURCE_LOCKS}")
  endif()
endfunction()

# corvent_refuse_testing_links(<program> ...)
# Ends the configuration when a shipped program links a testing library
# (a name ending in "_testing", corvent::testing included), directly or
# through any library it links. Call it once every target exists; programs
# that do not exist (yet) are skipped.
function(corvent_refuse_testing_links)
  foreach(program IN LISTS ARGN)
    if(NOT TARGET ${program})
      continue()
    endif()
    set(pending ${program})
    set(seen "")
    while(pending)
      list(POP_FRONT pending item)
      if(item IN_LIST seen)
        continue()
      endif()
      list(APPEND seen ${item})
      if(NOT item STREQUAL program AND item MATCHES "(^|[_:])testing$")
        message(FATAL_ERROR "The shipped program ${program} links the testing library ${item}: "
                            "doubles and test protectors never belong in a program.")
      endif()
      if(NOT TARGET ${item})
        continue()
      endif()
      get_target_property(aliased ${item} ALIASED_TARGET)
      if(aliased)
        list(APPEND pending ${aliased})
        continue()
      endif()
      set(links "")
      get_target_property(direct ${item} LINK_LIBRARIES)
      if(direct)
        list(APPEND links ${direct})
      endif()
      get_target_property(interface ${item} INTERFACE_LINK_LIBRARIES)
      if(interface)
        list(APPEND links ${interface})
      endif()
      foreach(link IN LISTS links)
        # $<LINK_ONLY:name> is how a static library passes on its private links.
        if(link MATCHES "^\\$<LINK_ONLY:([^>]+)>$")
          set(link "${CMAKE_MATCH_1}")
        endif()
        if(NOT link MATCHES "^\\$<" AND NOT link MATCHES "^-")
          list(APPEND pending ${link})
        endif()
      endforeach()
    endwhile()
  endforeach()
endfunction()
