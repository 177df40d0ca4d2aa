# Cross-compiling for 32-bit Windows: the settings of cmake/mingw-w64-x86_64.cmake for the i686
# compiler. Its deps prefix defaults to build/windows-i686/deps.
#
# The library's SIMD forms need SSE2, and its results must not depend on x87 excess precision:
# floating point runs in SSE registers, as on x86-64. Hosts built by other compilers may call in
# with a stack aligned to 4 bytes only, so functions realign it where SSE data needs 16.
set(EARSTAGE_MINGW_TRIPLET i686-w64-mingw32)
if(NOT EARSTAGE_WINDOWS_DEPS AND NOT DEFINED ENV{EARSTAGE_WINDOWS_DEPS})
  get_filename_component(EARSTAGE_WINDOWS_DEPS ${CMAKE_CURRENT_LIST_DIR}/../build/windows-i686/deps
    ABSOLUTE)
endif()
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse -mstackrealign")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse -mstackrealign")
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-x86_64.cmake)
