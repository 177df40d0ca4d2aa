# Cross-compiling for 64-bit Arm Linux with Debian's g++-aarch64-linux-gnu. Used by
# scripts/test-aarch64:
#   cmake -S . -B build/aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
#
# Target libraries (libsamplerate, GoogleTest) are looked for only in the cross compiler's sysroot
# and in the prefix named by EARSTAGE_AARCH64_DEPS (environment or cache; default
# build/aarch64/deps, built by scripts/install-aarch64-deps), never among the host's. Programs run
# under qemu-aarch64 (package qemu-user), which finds the target's loader and libraries in the
# sysroot.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(EARSTAGE_AARCH64_TRIPLET aarch64-linux-gnu)
set(EARSTAGE_AARCH64_SYSROOT /usr/${EARSTAGE_AARCH64_TRIPLET})

set(CMAKE_C_COMPILER ${EARSTAGE_AARCH64_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${EARSTAGE_AARCH64_TRIPLET}-g++)
set(CMAKE_AR ${EARSTAGE_AARCH64_TRIPLET}-gcc-ar CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB ${EARSTAGE_AARCH64_TRIPLET}-gcc-ranlib CACHE FILEPATH "Ranlib")

if(NOT EARSTAGE_AARCH64_DEPS)
  if(DEFINED ENV{EARSTAGE_AARCH64_DEPS})
    set(EARSTAGE_AARCH64_DEPS $ENV{EARSTAGE_AARCH64_DEPS})
  else()
    get_filename_component(EARSTAGE_AARCH64_DEPS ${CMAKE_CURRENT_LIST_DIR}/../build/aarch64/deps
      ABSOLUTE)
  endif()
endif()
set(EARSTAGE_AARCH64_DEPS ${EARSTAGE_AARCH64_DEPS} CACHE PATH "Prefix of the aarch64 builds of the dependencies")

set(CMAKE_FIND_ROOT_PATH ${EARSTAGE_AARCH64_SYSROOT} ${EARSTAGE_AARCH64_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config must see the target's .pc files only: the host's samplerate.pc names x86-64 libraries.
set(ENV{PKG_CONFIG_LIBDIR} ${EARSTAGE_AARCH64_DEPS}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# -L makes qemu look for the program's interpreter and every file it opens (libstdc++, a library
# loaded with dlopen) below the sysroot first.
find_program(EARSTAGE_QEMU_AARCH64 qemu-aarch64)
if(EARSTAGE_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${EARSTAGE_QEMU_AARCH64} -L ${EARSTAGE_AARCH64_SYSROOT})
endif()
