# Installs the build into a fresh prefix, checks the SONAME, the CMake package's version rule and
# the installed binaries' search paths, then builds and runs a host against it twice: through the
# CMake package and through pkg-config.
cmake_minimum_required(VERSION 3.20)
set(prefix ${WORK}/prefix)
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix}
  RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "install failed")
endif()

# The SONAME names the releases that are compatible, and the CMake package accepts the same ones:
# the version itself and its patch releases, nothing of another minor version while below 1.0.
find_program(READELF readelf REQUIRED)
execute_process(COMMAND ${READELF} -d ${prefix}/${LIBDIR}/libearstage.so OUTPUT_VARIABLE dynamic)
if(NOT dynamic MATCHES "\\(SONAME\\)[^\n]*\\[libearstage\\.so\\.${SOVERSION}\\]")
  message(FATAL_ERROR "SONAME not libearstage.so.${SOVERSION}:\n${dynamic}")
endif()
string(REGEX MATCH "^[0-9]+\\.[0-9]+" sameMinor ${VERSION})
string(REGEX REPLACE "^([0-9]+)\\.([0-9]+).*" "\\1" major ${VERSION})
string(REGEX REPLACE "^([0-9]+)\\.([0-9]+).*" "\\2" minor ${VERSION})
math(EXPR nextMinor "${minor} + 1")
math(EXPR nextMajor "${major} + 1")
set(accepted ${VERSION} ${sameMinor})
set(refused ${major}.${nextMinor} ${nextMajor}.0)
if(major EQUAL 0)
  if(minor GREATER 0)
    math(EXPR previousMinor "${minor} - 1")
    list(APPEND refused 0.${previousMinor})
  endif()
else()
  list(APPEND accepted ${major}.0)
endif()
foreach(wanted ${accepted} ${refused})
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE}/consumer -B ${WORK}/version-${wanted}
      -DCMAKE_PREFIX_PATH=${prefix} -DEARSTAGE_WANTED_VERSION=${wanted}
    RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
  if(wanted IN_LIST accepted AND NOT status EQUAL 0)
    message(FATAL_ERROR "find_package(earstage ${wanted}) refuses ${VERSION}")
  elseif(wanted IN_LIST refused AND status EQUAL 0)
    message(FATAL_ERROR "find_package(earstage ${wanted}) accepts ${VERSION}")
  endif()
endforeach()

# No installed program or library looks for libraries beside itself.
file(GLOB_RECURSE binaries ${prefix}/bin/* ${prefix}/${LIBDIR}/*.so* ${prefix}/lib/*.so)
foreach(binary ${binaries})
  execute_process(COMMAND ${READELF} -d ${binary} OUTPUT_VARIABLE dynamic ERROR_QUIET)
  if(dynamic MATCHES "(RPATH|RUNPATH)[^\n]*ORIGIN")
    message(FATAL_ERROR "${binary} looks for libraries beside itself:\n${dynamic}")
  endif()
endforeach()

execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE}/consumer -B ${WORK}/consumer
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=Release
  RESULT_VARIABLE status OUTPUT_QUIET)
if(status EQUAL 0)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK}/consumer RESULT_VARIABLE status OUTPUT_QUIET)
endif()
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the consumer did not build against the CMake package")
endif()
# The prefix is not the configured one, where the public library looks for the internal library
# it loads (no library looks beside itself): the hosts run with the prefix's libdir on the path.
set(ENV{LD_LIBRARY_PATH} ${prefix}/${LIBDIR})
execute_process(COMMAND ${WORK}/consumer/consumer RESULT_VARIABLE status OUTPUT_VARIABLE out)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the consumer failed against the CMake package")
endif()

find_program(PKG_CONFIG pkg-config REQUIRED)
find_program(CC NAMES cc gcc REQUIRED)
set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
execute_process(COMMAND ${PKG_CONFIG} --cflags --libs earstage OUTPUT_VARIABLE flags
  RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "pkg-config does not know earstage")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
execute_process(COMMAND ${CC} ${SOURCE}/consumer/consumer.c ${flags} -Wl,-rpath,${prefix}/${LIBDIR}
    -o ${WORK}/consumer-pc RESULT_VARIABLE status)
if(status EQUAL 0)
  execute_process(COMMAND ${WORK}/consumer-pc RESULT_VARIABLE status OUTPUT_VARIABLE out)
endif()
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the consumer failed through pkg-config")
endif()
message(STATUS "${out}")
