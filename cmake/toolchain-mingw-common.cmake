# Shared part of the MinGW-w64 cross toolchains (toolchain-mingw-i686.cmake,
# toolchain-mingw-x86_64.cmake); those set KT5241_MINGW_TRIPLET and include
# this file.
#
# Compilers: Debian's <triplet>-gcc-posix / <triplet>-g++-posix.  The posix
# thread model gives the complete C++11 thread library (std::thread,
# std::mutex, std::call_once); GCC 12's win32 model has none of these.  Its
# winpthreads support library is linked statically, as are libgcc and
# libstdc++ (-static), so a built DLL or program imports Windows system DLLs
# only and needs no MinGW runtime DLL beside it.
#
# When Wine is installed it becomes the emulator: CTest then runs the
# cross-built test programs through it.

if(NOT KT5241_MINGW_TRIPLET)
  message(FATAL_ERROR "include toolchain-mingw-i686.cmake or toolchain-mingw-x86_64.cmake, not this file")
endif()

set(CMAKE_SYSTEM_NAME Windows)

find_program(CMAKE_C_COMPILER NAMES ${KT5241_MINGW_TRIPLET}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${KT5241_MINGW_TRIPLET}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${KT5241_MINGW_TRIPLET}-windres REQUIRED)
find_program(CMAKE_DLLTOOL NAMES ${KT5241_MINGW_TRIPLET}-dlltool REQUIRED)

# Libraries and headers of the target only; programs of the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${KT5241_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(_kt5241_static_runtime "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_kt5241_static_runtime}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_kt5241_static_runtime}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_kt5241_static_runtime}")
unset(_kt5241_static_runtime)

if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(KT5241_WINE NAMES wine)
  if(KT5241_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${KT5241_WINE})
  endif()
endif()
