# What both mingw-w64 toolchain files share. KL_MINGW_TRIPLET names the target.
#
# The "-posix" compilers are used: their C++ runtime has the full thread
# support of the standard library. Everything is linked statically (C and C++
# runtimes, winpthreads), so the DLLs need nothing beyond the system's own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_VERSION 6.1) # Windows 7 and later
if(KL_MINGW_TRIPLET MATCHES "^i686")
  set(CMAKE_SYSTEM_PROCESSOR x86)
else()
  set(CMAKE_SYSTEM_PROCESSOR AMD64)
endif()

find_program(CMAKE_C_COMPILER NAMES ${KL_MINGW_TRIPLET}-gcc-posix ${KL_MINGW_TRIPLET}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${KL_MINGW_TRIPLET}-g++-posix ${KL_MINGW_TRIPLET}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${KL_MINGW_TRIPLET}-windres REQUIRED)
# The IDL compiler for the type libraries (package mingw-w64-tools).
find_program(KL_WIDL NAMES ${KL_MINGW_TRIPLET}-widl widl)
# The message compiler for the event log's message table (binutils-mingw-w64).
find_program(KL_WINDMC NAMES ${KL_MINGW_TRIPLET}-windmc)

set(CMAKE_FIND_ROOT_PATH /usr/${KL_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No runtime DLL ships with the components.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Unicode Win32 API; no min/max macros from <windows.h>.
set(CMAKE_C_FLAGS_INIT "-DUNICODE -D_UNICODE -DNOMINMAX -DWIN32_LEAN_AND_MEAN")
set(CMAKE_CXX_FLAGS_INIT "-DUNICODE -D_UNICODE -DNOMINMAX -DWIN32_LEAN_AND_MEAN")

# Programs built here run under wine when CTest or a custom command calls them.
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  if(KL_MINGW_TRIPLET MATCHES "^x86_64")
    # Debian keeps the 64-bit loader out of PATH.
    find_program(KL_WINE NAMES wine64 PATHS /usr/lib/wine /usr/lib64/wine NO_DEFAULT_PATH)
    find_program(KL_WINE NAMES wine64 wine)
  else()
    find_program(KL_WINE NAMES wine)
  endif()
  if(KL_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${KL_WINE})
  endif()
endif()

# Release at -O2, as RelWithDebInfo: GCC 12's -O3 reports false -Wrestrict
# overlaps inside std::basic_string (GCC bug 105329), which -Werror turns
# into a failed build.
set(CMAKE_C_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "Flags of Release builds")
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "Flags of Release builds")
