# Test material of the stand-in operator servers (CAs, certificates, seal and
# envelope keys, sealing label, deployment.json), made once per build folder
# at configure time.
#
#   corvent_standin_material(<out_var>)
#     Sets <out_var> to ${CMAKE_BINARY_DIR}/standin-material, after making the
#     material there unless the folder already holds it for the current host
#     table (deployment.json written last marks a finished folder).
#   CORVENT_HOST_PYTHON3
#     The build machine's python3 (with python3-cryptography), also in a
#     cross build; the stand-ins and their tests run with it.

include_guard(GLOBAL)

set(CORVENT_STANDIN_OPERATOR_DIR "${CMAKE_CURRENT_LIST_DIR}" CACHE INTERNAL "stand-in operator sources")
# Debian's interpreter first: python3-cryptography belongs to it.
find_program(CORVENT_HOST_PYTHON3 NAMES python3 HINTS /usr/bin NO_CMAKE_FIND_ROOT_PATH REQUIRED)

function(corvent_standin_material out_var)
  set(dir "${CMAKE_BINARY_DIR}/standin-material")
  get_property(done GLOBAL PROPERTY CORVENT_STANDIN_MATERIAL_DONE)
  if(NOT done)
    execute_process(
      COMMAND "${CORVENT_HOST_PYTHON3}" "${CORVENT_STANDIN_OPERATOR_DIR}/standin.py" make-material --keep "${dir}"
      RESULT_VARIABLE result
      ERROR_VARIABLE errors)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "making the stand-in operator material in ${dir} failed (${result}): ${errors}\n"
                          "It needs python3 with python3-cryptography (bash scripts/bootstrap installs both).")
    endif()
    set_property(GLOBAL PROPERTY CORVENT_STANDIN_MATERIAL_DONE TRUE)
    # A new row in the host table needs new certificates.
    set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                 "${CORVENT_STANDIN_OPERATOR_DIR}/standin.py" "${CORVENT_STANDIN_OPERATOR_DIR}/material.py")
  endif()
  set(${out_var} "${dir}" PARENT_SCOPE)
endfunction()
