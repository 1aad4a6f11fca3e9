# kt5241_windows_library(<target>)
#
# Makes the SHARED library <target> the Windows library kt5241.dll:
#   - file name kt5241.dll (no "lib" prefix): the type library names it;
#   - exports: the sixteen functions of win/kt5241.def under their plain
#     names.  On 32-bit Windows the list binds each to its stdcall symbol
#     name@N, and --kill-at keeps decorated names out of the table even
#     where a source also marks a function __declspec(dllexport);
#   - import library (32-bit): made by dlltool from the decorated names, so
#     that programs compiled with kt5241.h (which call name@N) link against
#     it and import the plain names.  The linker's own import library would
#     offer the plain names only;
#   - import library for Visual C++, kt5241.lib beside the MinGW one, when
#     llvm-dlltool is found: the same bindings in the short import format
#     that Microsoft's linker reads (target property
#     KT5241_MSVC_IMPORT_LIBRARY names the file);
#   - resources from win/kt5241.rc.in: version information (the project's
#     version) and the type library, TYPELIB resource 1, taken from
#     ${KT5241_TYPELIB_FILE};
#   - no link time stamp in the image, so equal sources give an equal DLL.
# Needs the kt5241_typelib target (tools/typelib/CMakeLists.txt).  A project
# may add tools/typelib after <target>: the type library is then attached
# at the end of the top-level CMakeLists.txt.

function(kt5241_windows_library target)
  if(NOT WIN32)
    message(FATAL_ERROR "kt5241_windows_library: not a Windows build")
  endif()
  get_filename_component(root ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/.. ABSOLUTE)
  set(def ${root}/win/kt5241.def)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${def})
  set(gen_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}-exports)

  # The version resource shows the project's version: 1.1.0.0 in the fixed
  # part (PROJECT_VERSION_MAJOR, _MINOR, _PATCH), "1.1" in the texts; a
  # version that is not major.minor.patch stops here.
  include(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/Kt5241Version.cmake)
  kt5241_version_text(KT5241_RC_VERSION_TEXT "${PROJECT_VERSION}")
  set(rc ${gen_dir}/kt5241.rc)
  configure_file(${root}/win/kt5241.rc.in ${rc} @ONLY)

  # The export lines read "name = name@N"; comments start with ';'.
  file(READ ${def} text)
  set(binding "\n([ \t]*)([A-Za-z_][A-Za-z0-9_]*)[ \t]*=[ \t]*([A-Za-z_][A-Za-z0-9_]*@[0-9]+)")
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    string(REGEX REPLACE "${binding}" "\n\\1\\2" plain "${text}")
    set(def ${gen_dir}/kt5241.def)
    file(CONFIGURE OUTPUT ${def} CONTENT "${plain}" @ONLY)
  else()
    if(NOT CMAKE_DLLTOOL)
      message(FATAL_ERROR "kt5241_windows_library: CMAKE_DLLTOOL is not set (see cmake/toolchain-mingw-*.cmake)")
    endif()
    string(REGEX REPLACE "${binding}" "\n\\1\\3" decorated "${text}")
    set(decorated_def ${gen_dir}/kt5241-decorated.def)
    file(CONFIGURE OUTPUT ${decorated_def} CONTENT "${decorated}" @ONLY)
    target_link_options(${target} PRIVATE LINKER:--kill-at)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_DLLTOOL} --kill-at --input-def ${decorated_def} --dllname kt5241.dll
              --output-lib $<TARGET_LINKER_FILE:${target}>
      COMMENT "Import library of kt5241.dll for stdcall callers"
      VERBATIM)
  endif()

  # Microsoft's linker takes the short import format that llvm-dlltool
  # writes.  On 32-bit Windows --kill-at binds each decorated symbol
  # _name@N of the list to the plain export name (import name type
  # "undecorate"), as the DLL exports it.
  find_program(KT5241_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14)
  if(KT5241_LLVM_DLLTOOL)
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
      set(msvc_def ${def})
      set(msvc_args -m i386:x86-64)
    else()
      set(msvc_def ${decorated_def})
      set(msvc_args -m i386 --kill-at)
    endif()
    get_target_property(lib_dir ${target} ARCHIVE_OUTPUT_DIRECTORY)
    if(NOT lib_dir)
      set(lib_dir ${CMAKE_CURRENT_BINARY_DIR})
    endif()
    set(msvc_lib ${lib_dir}/kt5241.lib)
    add_custom_command(OUTPUT ${msvc_lib}
      COMMAND ${KT5241_LLVM_DLLTOOL} ${msvc_args} --input-def ${msvc_def} --dllname kt5241.dll
              --output-lib ${msvc_lib}
      DEPENDS ${msvc_def}
      COMMENT "Import library kt5241.lib of kt5241.dll for Visual C++"
      VERBATIM)
    add_custom_target(${target}_msvc_import_library ALL DEPENDS ${msvc_lib})
    set_target_properties(${target} PROPERTIES KT5241_MSVC_IMPORT_LIBRARY ${msvc_lib})
  else()
    message(STATUS "llvm-dlltool not found (Debian: llvm): no kt5241.lib for Visual C++")
  endif()

  target_sources(${target} PRIVATE ${rc} ${def})
  add_dependencies(${target} kt5241_typelib)
  if(TARGET kt5241_typelib)
    _kt5241_attach_typelib(${target} ${rc})
  else()
    # A deferred call reads its variables when it runs: pass the values.
    cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]]
      CALL _kt5241_attach_typelib [[${target}]] [[${rc}]])")
  endif()
  target_link_options(${target} PRIVATE LINKER:--no-insert-timestamp)
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME kt5241)
endfunction()

# The resource compiler finds kt5241.tlb beside the generated type library
# and compiles the resources again when it changes.
function(_kt5241_attach_typelib target rc)
  if(NOT TARGET kt5241_typelib OR NOT KT5241_TYPELIB_FILE)
    message(FATAL_ERROR "kt5241_windows_library(${target}): the project does not add tools/typelib")
  endif()
  get_filename_component(tlb_dir ${KT5241_TYPELIB_FILE} DIRECTORY)
  set_property(SOURCE ${rc} TARGET_DIRECTORY ${target} APPEND PROPERTY INCLUDE_DIRECTORIES ${tlb_dir})
  set_property(SOURCE ${rc} TARGET_DIRECTORY ${target} APPEND PROPERTY OBJECT_DEPENDS ${KT5241_TYPELIB_FILE})
endfunction()
