# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (the posix thread model, so that
# std::thread is there for the tests). Used by scripts/build-windows:
#   cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#
# Target libraries (libsamplerate, GoogleTest) are looked for only in the mingw-w64 sysroot and in
# the prefix named by EARSTAGE_WINDOWS_DEPS (environment or cache; default build/windows/deps),
# never among the host's. Programs run under Wine. cmake/mingw-w64-i686.cmake reuses this file for
# 32-bit Windows by setting EARSTAGE_MINGW_TRIPLET first.
set(CMAKE_SYSTEM_NAME Windows)
if(NOT EARSTAGE_MINGW_TRIPLET)
  set(EARSTAGE_MINGW_TRIPLET x86_64-w64-mingw32)
endif()
string(REGEX REPLACE "-.*" "" CMAKE_SYSTEM_PROCESSOR ${EARSTAGE_MINGW_TRIPLET})

set(CMAKE_C_COMPILER ${EARSTAGE_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${EARSTAGE_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${EARSTAGE_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${EARSTAGE_MINGW_TRIPLET}-gcc-ar-posix CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB ${EARSTAGE_MINGW_TRIPLET}-gcc-ranlib-posix CACHE FILEPATH "Ranlib")

if(NOT EARSTAGE_WINDOWS_DEPS)
  if(DEFINED ENV{EARSTAGE_WINDOWS_DEPS})
    set(EARSTAGE_WINDOWS_DEPS $ENV{EARSTAGE_WINDOWS_DEPS})
  else()
    get_filename_component(EARSTAGE_WINDOWS_DEPS ${CMAKE_CURRENT_LIST_DIR}/../build/windows/deps
      ABSOLUTE)
  endif()
endif()
set(EARSTAGE_WINDOWS_DEPS ${EARSTAGE_WINDOWS_DEPS} CACHE PATH "Prefix of the Windows builds of the dependencies")

set(CMAKE_FIND_ROOT_PATH /usr/${EARSTAGE_MINGW_TRIPLET} ${EARSTAGE_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config must see the target's .pc files only: a host samplerate.pc would link Linux libraries.
set(ENV{PKG_CONFIG_LIBDIR} ${EARSTAGE_WINDOWS_DEPS}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# The DLL and the programs depend on system DLLs only: the compiler's runtime (libgcc, libstdc++,
# winpthread) is linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Tests and other target programs run under Wine: no display, quiet, in a private prefix (never
# the user's ~/.wine), without the .NET and HTML engines Wine would offer to install.
if(NOT EARSTAGE_WINEPREFIX)
  if(DEFINED ENV{WINEPREFIX})
    set(EARSTAGE_WINEPREFIX $ENV{WINEPREFIX})
  else()
    get_filename_component(EARSTAGE_WINEPREFIX ${CMAKE_CURRENT_LIST_DIR}/../build/windows/wine ABSOLUTE)
  endif()
endif()
set(EARSTAGE_WINEPREFIX ${EARSTAGE_WINEPREFIX} CACHE PATH "Wine prefix the tests run in")
find_program(EARSTAGE_WINE NAMES wine wine64 wine-stable)
if(EARSTAGE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env WINEPREFIX=${EARSTAGE_WINEPREFIX}
    WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= DISPLAY= ${EARSTAGE_WINE})
endif()
