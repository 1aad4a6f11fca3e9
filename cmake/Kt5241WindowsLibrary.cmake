# kt5241_windows_library(<target>)
#
# Makes the SHARED library <target> the Windows library kt5241.dll:
#   - file name kt5241.dll (no "lib" prefix): the type library names it;
#   - exports from win/kt5241.def (for a 64-bit target a copy without the
#     stdcall decorations, generated in the current binary directory);
#   - resources from win/kt5241.rc: version information and the type
#     library, TYPELIB resource 1, taken from ${KT5241_TYPELIB_FILE};
#   - no link time stamp in the image, so equal sources give an equal DLL.
# Needs the kt5241_typelib target (tools/typelib/CMakeLists.txt).
#
# Sources of <target> must not also mark the functions __declspec(dllexport):
# the linker would then export the decorated names as well.

function(kt5241_windows_library target)
  if(NOT WIN32)
    message(FATAL_ERROR "kt5241_windows_library: not a Windows build")
  endif()
  if(NOT TARGET kt5241_typelib OR NOT KT5241_TYPELIB_FILE)
    message(FATAL_ERROR "kt5241_windows_library: add tools/typelib before ${target}")
  endif()
  get_filename_component(root ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/.. ABSOLUTE)
  set(rc ${root}/win/kt5241.rc)
  set(def ${root}/win/kt5241.def)

  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    file(READ ${def} text)
    string(REGEX REPLACE "[ \t]*=[ \t]*[A-Za-z_][A-Za-z0-9_]*@[0-9]+" "" text "${text}")
    set(def ${CMAKE_CURRENT_BINARY_DIR}/kt5241-x64.def)
    file(CONFIGURE OUTPUT ${def} CONTENT "${text}" @ONLY)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${root}/win/kt5241.def)
  endif()

  get_filename_component(tlb_dir ${KT5241_TYPELIB_FILE} DIRECTORY)
  target_sources(${target} PRIVATE ${rc} ${def})
  set_property(SOURCE ${rc} APPEND PROPERTY INCLUDE_DIRECTORIES ${tlb_dir})
  set_property(SOURCE ${rc} APPEND PROPERTY OBJECT_DEPENDS ${KT5241_TYPELIB_FILE})
  add_dependencies(${target} kt5241_typelib)
  target_link_options(${target} PRIVATE LINKER:--no-insert-timestamp)
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME kt5241)
endfunction()
