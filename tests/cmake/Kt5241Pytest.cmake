# kt5241_add_pytests(PREFIX PYTHON ENVIRONMENT CASE...)
#
# One CTest test per CASE "name|test file|pytest -k selection" (the
# selection may be empty), named PREFIX.name, run by pytest under PYTHON in
# this folder with ENVIRONMENT (a list of NAME=VALUE).  Without pytest each
# test reports itself skipped (exit status 77) and says which package is
# missing.
function(kt5241_add_pytests prefix python environment)
  execute_process(COMMAND ${python} -c "import pytest" RESULT_VARIABLE pytest_missing OUTPUT_QUIET ERROR_QUIET)
  foreach(case IN LISTS ARGN)
    string(REPLACE "|" ";" parts "${case}")
    list(GET parts 0 name)
    list(GET parts 1 file)
    list(GET parts 2 selection)
    set(command ${python} -m pytest -p no:cacheprovider -q -rfEs ${CMAKE_CURRENT_SOURCE_DIR}/${file})
    if(selection)
      list(APPEND command -k ${selection})
    endif()
    if(pytest_missing)
      set(command ${python} -c "import sys; print('pytest is missing (python3-pytest)'); sys.exit(77)")
    endif()
    add_test(NAME ${prefix}.${name} COMMAND ${command} WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    set_tests_properties(${prefix}.${name} PROPERTIES ENVIRONMENT "${environment}" TIMEOUT 300
                         SKIP_RETURN_CODE 77)
  endforeach()
endfunction()
