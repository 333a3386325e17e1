# Tests that run against the stand-in operator servers.
#
#   corvent_add_standin_test(<target> SOURCES ... [DEPS ...] [WINDOWS_ONLY] [NATIVE_ONLY]
#                            [TIMEOUT s] [LABELS ...])
#     A GoogleTest executable, built as corvent_add_test builds one, run as ONE
#     CTest test inside with-standins (the servers start once per executable;
#     under Wine the .exe goes through scripts/wine-run). The test holds the
#     "standins" resource lock, since the listeners' addresses and ports are
#     the machine's. The executable finds the control server in
#     CORVENT_STANDIN_CONTROL and the material in CORVENT_STANDIN_MATERIAL.
#   corvent_add_standin_command(<name> COMMAND ... [TIMEOUT s] [LABELS ...])
#     Any other command run the same way (the stand-ins' own Python tests).

include_guard(GLOBAL)
include("${CMAKE_CURRENT_LIST_DIR}/material.cmake")

function(corvent_add_standin_command name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "COMMAND;LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  corvent_standin_material(material)
  add_test(NAME ${name}
    COMMAND sh "${CORVENT_STANDIN_OPERATOR_DIR}/with-standins" --material "${material}" -- ${ARG_COMMAND})
  set_tests_properties(${name} PROPERTIES
    TIMEOUT ${ARG_TIMEOUT}
    LABELS "${ARG_LABELS}"
    RESOURCE_LOCK standins
    ENVIRONMENT "CORVENT_HOST_PYTHON3=${CORVENT_HOST_PYTHON3}")
endfunction()

function(corvent_add_standin_test target)
  cmake_parse_arguments(ARG "WINDOWS_ONLY;NATIVE_ONLY" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  if((ARG_WINDOWS_ONLY AND NOT WIN32) OR (ARG_NATIVE_ONLY AND WIN32))
    return()
  endif()
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} deps::gmock deps::gtest_main)
  corvent_test_code(${target})
  set(timeout_args)
  if(ARG_TIMEOUT)
    set(timeout_args TIMEOUT ${ARG_TIMEOUT})
  endif()
  corvent_add_standin_command(${target} COMMAND "$<TARGET_FILE:${target}>" ${timeout_args} LABELS ${ARG_LABELS})
endfunction()
