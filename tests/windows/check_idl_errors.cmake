# The generator refuses IDL outside its subset, or inconsistent IDL, with a
# message naming the place, and leaves no output behind; a minimal correct
# description passes.
#   cmake -DTLBGEN=... -DWORK=... -P check_idl_errors.cmake
foreach(var TLBGEN WORK)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} not set")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

set(head "[uuid(a086b570-b416-4db7-83dd-facc69a4a5ae), lcid(0x409)]\nlibrary L\n{\n")
set(dll "[dllname(\"x.dll\")]\n")

# run(<name> <expected exit> <expected text in the message> <idl>)
function(run name expected_rc expected_text idl)
  set(in ${WORK}/${name}.idl)
  set(out ${WORK}/${name}.tlb)
  file(WRITE ${in} "${idl}")
  execute_process(COMMAND ${TLBGEN} -o ${out} ${in} RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_VARIABLE err)
  set(problem "")
  if(NOT rc EQUAL expected_rc)
    set(problem "exit status ${rc}, expected ${expected_rc}")
  elseif(NOT err MATCHES "${expected_text}")
    set(problem "message does not match '${expected_text}'")
  elseif(NOT expected_rc EQUAL 0 AND EXISTS ${out})
    set(problem "an output file was left behind")
  elseif(expected_rc EQUAL 0 AND NOT EXISTS ${out})
    set(problem "no output file")
  endif()
  if(problem)
    message(SEND_ERROR "${name}: ${problem}\n  message: ${err}")
  endif()
endfunction()

run(minimal 0 "^$"
  "${head}${dll}module M\n{\n  const int K = -5;\n  [entry(\"f\")] int __stdcall f([in] int a, [in, out] double *b);\n};\n};\n")

run(entry_missing 1 "entry_missing.idl:8:3: error: function f needs an entry attribute"
  "${head}${dll}module M\n{\n  int\n  f([in] int a);\n};\n};\n")
run(dllname_missing 1 "dllname_missing.idl:4:8: error: module M has functions but no dllname"
  "${head}module M\n{\n  [entry(\"f\")] int f([in] int a);\n};\n};\n")
run(unknown_attribute 1 ":7:4: error: unsupported attribute 'propget'"
  "${head}${dll}module M\n{\n  [propget, entry(\"f\")] int f([in] int a);\n};\n};\n")
run(misplaced_attribute 1 "attribute 'dllname' is not supported on a function"
  "${head}${dll}module M\n{\n  [dllname(\"y.dll\"), entry(\"f\")] int f([in] int a);\n};\n};\n")
run(short_out_of_range 1 "value out of the range of short"
  "${head}${dll}module M\n{\n  [entry(\"f\")] int f([in, out, custom(53d57340-9a16-11d0-a62c-0020af16f78e, (short)70000)] int *a);\n};\n};\n")
run(out_by_value 1 "\\[out\\] parameter a must be a pointer or a text"
  "${head}${dll}module M\n{\n  [entry(\"f\")] int f([in, out] int a);\n};\n};\n")
run(no_direction 1 "parameter a needs \\[in\\], \\[out\\] or both"
  "${head}${dll}module M\n{\n  [entry(\"f\")] int f(int a);\n};\n};\n")
run(plain_char_pointer 1 "char is supported only as a \\[string\\] char \\*"
  "${head}${dll}module M\n{\n  [entry(\"f\")] int f([in] char *a);\n};\n};\n")
run(name_used_twice 1 "name 'k' is already used by a constant"
  "${head}${dll}module M\n{\n  const int K = 1;\n  [entry(\"k\")] int k([in] int a);\n};\n};\n")
run(parameter_twice 1 "parameter 'a' given twice"
  "${head}${dll}module M\n{\n  [entry(\"f\")] int f([in] int a, [in] double a);\n};\n};\n")
run(interface 1 "'interface' is not supported"
  "${head}interface I\n{\n};\n};\n")
run(malformed_guid 1 "malformed GUID"
  "[uuid(a086b570-b416-4db7-83dd-facc69a4a5a)]\nlibrary L\n{\n};\n")
run(no_uuid 1 "the library needs a uuid"
  "[lcid(0x409)]\nlibrary L\n{\n};\n")
run(unsupported_locale 1 "name hash of this lcid is not supported"
  "[uuid(a086b570-b416-4db7-83dd-facc69a4a5ae), lcid(0x419)]\nlibrary L\n{\n};\n")
run(preprocessor 1 ":1:1: error: preprocessor lines are not supported"
  "#include \"x.h\"\n")
run(unterminated 1 "missing '}' at the end of module M"
  "${head}${dll}module M\n{\n  const int K = 1;\n")
