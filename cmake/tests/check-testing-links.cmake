# Configures the throwaway project of testing-links/ once per case: every
# case where a program links a testing library must fail to configure with
# the check's message, and the clean one must configure.
# cmake -DCORVENT_CMAKE_DIR=... -DWORK_DIR=... -P check-testing-links.cmake
set(project_dir "${CMAKE_CURRENT_LIST_DIR}/testing-links")
set(failures 0)
foreach(case IN ITEMS direct alias transitive shared-support clean)
  file(REMOVE_RECURSE "${WORK_DIR}/${case}")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${project_dir}" -B "${WORK_DIR}/${case}"
            "-DCORVENT_CMAKE_DIR=${CORVENT_CMAKE_DIR}" "-DCASE=${case}"
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(FIND "${err}" "links the testing library" refused)
  if(case STREQUAL "clean")
    if(NOT result EQUAL 0)
      message(SEND_ERROR "case ${case}: configuring failed:\n${err}")
      math(EXPR failures "${failures} + 1")
    endif()
  elseif(result EQUAL 0 OR refused EQUAL -1)
    message(SEND_ERROR "case ${case}: a program linking a testing library was not refused:\n${err}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")
if(failures)
  message(FATAL_ERROR "${failures} case(s) failed")
endif()
