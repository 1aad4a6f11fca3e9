# The driver's version is the one in the project() call of the top-level
# CMakeLists.txt.  Parts that are also configured as projects of their own
# (tests/windows, tests/package) read it from there with
#   kt5241_read_project_version(<variable>)
# and the Windows resources and installer show it as
#   kt5241_version_text(<variable> <major.minor.patch>)
# "1.1" for 1.1.0, "1.1.2" for 1.1.2.

function(kt5241_read_project_version variable)
  get_filename_component(top ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../CMakeLists.txt ABSOLUTE)
  file(READ ${top} text)
  if(NOT text MATCHES "project\\(kt5241[ \t\r\n]+VERSION[ \t\r\n]+([0-9]+\\.[0-9]+\\.[0-9]+)")
    message(FATAL_ERROR "no project(kt5241 VERSION x.y.z) in ${top}")
  endif()
  set(${variable} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()

function(kt5241_version_text variable version)
  if(NOT version MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
    message(FATAL_ERROR "kt5241_version_text: '${version}' is not major.minor.patch")
  endif()
  if(CMAKE_MATCH_3 EQUAL 0)
    set(${variable} "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}" PARENT_SCOPE)
  else()
    set(${variable} "${version}" PARENT_SCOPE)
  endif()
endfunction()

# Run as a script (cmake -P cmake/Kt5241Version.cmake), it prints both on
# one line, "1.1.0 1.1", for the scripts that make the packages.
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  kt5241_read_project_version(_version)
  kt5241_version_text(_version_text ${_version})
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${_version} ${_version_text}")
endif()
