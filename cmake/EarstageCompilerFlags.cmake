# Compiler flags as targets to link, so that each target states what it is built with and no flag
# reaches a compiler that does not know it. GCC and Clang take the GNU spellings, MSVC its own;
# other compilers get none of them.
set(EARSTAGE_GNU_LIKE
  "$<OR:$<COMPILE_LANG_AND_ID:C,GNU,Clang,AppleClang>,$<COMPILE_LANG_AND_ID:CXX,GNU,Clang,AppleClang>>")
set(EARSTAGE_MSVC_LIKE "$<OR:$<COMPILE_LANG_AND_ID:C,MSVC>,$<COMPILE_LANG_AND_ID:CXX,MSVC>>")

# Every target of the project: all warnings, errors when EARSTAGE_WERROR is on.
add_library(earstage_warnings INTERFACE)
target_compile_options(earstage_warnings INTERFACE
  "$<${EARSTAGE_GNU_LIKE}:-Wall;-Wextra;-Wpedantic;$<$<BOOL:${EARSTAGE_WERROR}>:-Werror>>"
  "$<${EARSTAGE_MSVC_LIKE}:/W4;$<$<BOOL:${EARSTAGE_WERROR}>:/WX>>")

# Every compilation of the library's code, its inline headers included wherever they are compiled:
# results must not depend on the machine or on whether a SIMD or a scalar form ran, so no fused
# multiply-add contraction and never fast-math.
add_library(earstage_floating_point INTERFACE)
target_compile_options(earstage_floating_point INTERFACE
  "$<${EARSTAGE_GNU_LIKE}:-ffp-contract=off;-fno-fast-math>"
  "$<${EARSTAGE_MSVC_LIKE}:/fp:precise>")

# The library reports failure by results; nothing in it throws.
add_library(earstage_no_exceptions INTERFACE)
target_compile_options(earstage_no_exceptions INTERFACE
  "$<$<COMPILE_LANG_AND_ID:CXX,GNU,Clang,AppleClang>:-fno-exceptions>"
  "$<$<COMPILE_LANG_AND_ID:CXX,MSVC>:/EHs-c->")
