# Installs the manual page of one program, made when the program is
# installed: help2man turns the --help of the installed program (so that
# its pointers name the installed documents) into the page, with a SEE
# ALSO section that lists the documents installed with it, under the prefix
# of this installation.  Run by `cmake --install` and CPack through the
# install(SCRIPT) that packaging/CMakeLists.txt writes for each program,
# which sets:
#
#   KT5241_HELP2MAN      help2man
#   KT5241_MAN_PROGRAM   the program's name (kt5241)
#   KT5241_MAN_NAME      the line of its NAME section
#   KT5241_MAN_VERSION   the project's version
#   KT5241_MAN_BINDIR    where it is installed, relative to the prefix
#   KT5241_MAN_MANDIR    where the page goes, relative to the prefix
#   KT5241_MAN_DOCDIR    where its documents are, relative to the prefix
#   KT5241_MAN_DOCUMENTS "FILE|what it tells" for each of them
#   KT5241_MAN_SEE_ALSO  the other programs' pages
#   KT5241_MAN_LIBRARY_DIR  the build's libkt5241.so.1: CPack installs each
#                        package's files apart, so the program's run path
#                        does not find the library there
#   KT5241_MAN_WORK_DIR  a folder of the build tree for the page
set(_destdir "$ENV{DESTDIR}")
set(_program "${_destdir}${CMAKE_INSTALL_PREFIX}/${KT5241_MAN_BINDIR}/${KT5241_MAN_PROGRAM}")
if(NOT EXISTS "${_program}")
  message(FATAL_ERROR "man page of ${KT5241_MAN_PROGRAM}: ${_program} is not installed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env "LD_LIBRARY_PATH=${KT5241_MAN_LIBRARY_DIR}" "${_program}" --help
  OUTPUT_VARIABLE _help ERROR_VARIABLE _error RESULT_VARIABLE _status)
if(NOT _status EQUAL 0 OR _help STREQUAL "")
  message(FATAL_ERROR "man page of ${KT5241_MAN_PROGRAM}: ${_program} --help failed (${_status}): ${_error}")
endif()
# The installed program names the files as they lie in the staging folder.
if(NOT _destdir STREQUAL "")
  string(REPLACE "${_destdir}" "" _help "${_help}")
endif()

# help2man takes the synopsis from a first line "Usage: ...".
string(REGEX REPLACE "^usage: " "Usage: " _help "${_help}")

# help2man runs a stand-in of the same name that prints that text.  A
# folder for each destination, since installations into several run at
# once (the tests).
string(MD5 _destination "${_destdir}${CMAKE_INSTALL_PREFIX}")
set(_work "${KT5241_MAN_WORK_DIR}/${_destination}/${KT5241_MAN_PROGRAM}")
file(REMOVE_RECURSE "${_work}")
file(MAKE_DIRECTORY "${_work}/bin")
file(WRITE "${_work}/help.txt" "${_help}")
file(WRITE "${_work}/bin/${KT5241_MAN_PROGRAM}" "#!/bin/sh\nexec cat '${_work}/help.txt'\n")
file(CHMOD "${_work}/bin/${KT5241_MAN_PROGRAM}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

# roff: a hyphen as typed is \-.
function(_kt5241_roff text out)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
set(_include "[SEE ALSO]\n")
set(_pages "")
foreach(page IN LISTS KT5241_MAN_SEE_ALSO)
  _kt5241_roff("${page}" page)
  list(APPEND _pages ".BR ${page} (1)")
endforeach()
if(_pages)
  list(JOIN _pages ",\n" _pages)
  string(APPEND _include "${_pages}\n.PP\n")
endif()
string(APPEND _include "The documentation installed with it:\n")
foreach(entry IN LISTS KT5241_MAN_DOCUMENTS)
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 file)
  list(GET entry 1 what)
  _kt5241_roff("${CMAKE_INSTALL_PREFIX}/${KT5241_MAN_DOCDIR}/${file}" path)
  _kt5241_roff("${what}" what)
  string(APPEND _include ".TP\n.I ${path}\n${what}\n")
endforeach()
file(WRITE "${_work}/see_also.h2m" "${_include}")

execute_process(COMMAND "${KT5241_HELP2MAN}" --no-info --section=1 "--name=${KT5241_MAN_NAME}"
  "--version-string=${KT5241_MAN_VERSION}" "--include=${_work}/see_also.h2m"
  "--output=${_work}/${KT5241_MAN_PROGRAM}.1" "${_work}/bin/${KT5241_MAN_PROGRAM}"
  RESULT_VARIABLE _status ERROR_VARIABLE _error)
if(NOT _status EQUAL 0)
  message(FATAL_ERROR "man page of ${KT5241_MAN_PROGRAM}: help2man failed (${_status}): ${_error}")
endif()
# No name or time in the header, so that equal pages compress equally.
execute_process(COMMAND gzip -9n -c "${_work}/${KT5241_MAN_PROGRAM}.1"
  OUTPUT_FILE "${_work}/${KT5241_MAN_PROGRAM}.1.gz" RESULT_VARIABLE _status)
if(NOT _status EQUAL 0)
  message(FATAL_ERROR "man page of ${KT5241_MAN_PROGRAM}: gzip failed (${_status})")
endif()
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${KT5241_MAN_MANDIR}" TYPE FILE
  FILES "${_work}/${KT5241_MAN_PROGRAM}.1.gz")
file(REMOVE_RECURSE "${_work}")
