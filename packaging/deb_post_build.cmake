# CPack's post-build script (CPACK_POST_BUILD_SCRIPTS) for the Debian
# packages of the library and its development files, which CPack cannot
# make as Debian wants them:
#   - the field "Multi-Arch: same", so that the packages of several
#     architectures install side by side;
#   - no postinst and postrm that run ldconfig: CPack writes them for every
#     library under /usr/lib, and libc's ldconfig trigger, which the
#     library's package activates, does the same (lintian
#     maintscript-calls-ldconfig).
# Each is unpacked and built again by dpkg-deb; its files stay as they are.
#
#   CPACK_PACKAGE_FILES            the packages CPack made (set by CPack)
#   CPACK_KT5241_MULTI_ARCH_SAME   the names of those to mend
#   CPACK_KT5241_POST_BUILD_WORK   a scratch folder
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(file_name "${deb}" NAME)
  string(REGEX REPLACE "_.*" "" package "${file_name}")
  if(NOT package IN_LIST CPACK_KT5241_MULTI_ARCH_SAME)
    continue()
  endif()
  set(tree "${CPACK_KT5241_POST_BUILD_WORK}/${package}")
  file(REMOVE_RECURSE "${tree}")
  file(MAKE_DIRECTORY "${CPACK_KT5241_POST_BUILD_WORK}")
  execute_process(COMMAND dpkg-deb --raw-extract "${deb}" "${tree}" RESULT_VARIABLE status ERROR_VARIABLE error)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "deb_post_build.cmake: dpkg-deb cannot unpack ${deb}: ${error}")
  endif()

  file(READ "${tree}/DEBIAN/control" control)
  if(NOT control MATCHES "(^|\n)Multi-Arch:")
    string(REGEX REPLACE "(^|\n)(Architecture: [^\n]*\n)" "\\1\\2Multi-Arch: same\n" control "${control}")
    if(NOT control MATCHES "(^|\n)Multi-Arch: same\n")
      message(FATAL_ERROR "deb_post_build.cmake: ${deb} has no Architecture field")
    endif()
    file(WRITE "${tree}/DEBIAN/control" "${control}")
  endif()

  # Only scripts that do nothing but that: any other is the package's own.
  foreach(script postinst postrm)
    set(path "${tree}/DEBIAN/${script}")
    if(EXISTS "${path}")
      file(READ "${path}" text)
      string(REGEX REPLACE "[ \t\n]+" " " words "${text}")
      if(words MATCHES "^#!/bin/sh set -e if \\[ \"\\$1\" = \"(configure|remove)\" \\]; then ldconfig fi ?$")
        file(REMOVE "${path}")
      endif()
    endif()
  endforeach()

  execute_process(COMMAND dpkg-deb --root-owner-group --build "${tree}" "${deb}"
    OUTPUT_QUIET RESULT_VARIABLE status ERROR_VARIABLE error)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "deb_post_build.cmake: dpkg-deb cannot build ${deb} again: ${error}")
  endif()
  file(REMOVE_RECURSE "${tree}")
endforeach()
