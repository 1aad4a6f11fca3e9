# The type library depends on the IDL only: generating it again, from other
# working directories and with the input named by another path, gives the
# same bytes as the build's own type library.
#   cmake -DTLBGEN=... -DIDL=... -DREFERENCE=... -DSYSKIND=... -DWORK=... -P check_reproducible.cmake
foreach(var TLBGEN IDL REFERENCE SYSKIND WORK)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} not set")
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/first ${WORK}/second/input)
file(COPY ${IDL} DESTINATION ${WORK}/second/input)
get_filename_component(idl_name ${IDL} NAME)

# Once with absolute paths, once with relative ones from elsewhere, in
# another second (a time stamp would show) and another time zone and locale.
execute_process(COMMAND ${TLBGEN} --syskind ${SYSKIND} -o ${WORK}/first/out.tlb ${IDL}
                WORKING_DIRECTORY ${WORK}/first RESULT_VARIABLE rc1)
execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 1.1)
execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=Asia/Kathmandu LC_ALL=C.UTF-8
                        ${TLBGEN} --syskind ${SYSKIND} -o out.tlb input/${idl_name}
                WORKING_DIRECTORY ${WORK}/second RESULT_VARIABLE rc2)
if(NOT rc1 EQUAL 0 OR NOT rc2 EQUAL 0)
  message(FATAL_ERROR "the generator failed (${rc1}, ${rc2})")
endif()

foreach(out ${WORK}/first/out.tlb ${WORK}/second/out.tlb)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${REFERENCE} ${out} RESULT_VARIABLE differ)
  if(differ)
    message(FATAL_ERROR "${out} differs from ${REFERENCE}")
  endif()
endforeach()
message(STATUS "three generations, one content: ${REFERENCE}")
