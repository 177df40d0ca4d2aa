# Install: the package config with its version file, and earstage.pc for pkg-config users.

# An installed program finds the library where the dynamic linker looks by itself, with no
# RUNPATH; under a prefix outside those folders, at the configured library folder named in full.
# Never beside itself ($ORIGIN): a packaged program must not load a library from wherever it
# was copied to.
function(earstage_install_rpath target)
  set(system_dirs ${CMAKE_PLATFORM_IMPLICIT_LINK_DIRECTORIES} ${CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES})
  if(NOT CMAKE_INSTALL_FULL_LIBDIR IN_LIST system_dirs)
    set_target_properties(${target} PROPERTIES INSTALL_RPATH ${CMAKE_INSTALL_FULL_LIBDIR})
  endif()
endfunction()
include(CMakePackageConfigHelpers)

set(EARSTAGE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/earstage)
install(EXPORT earstageTargets NAMESPACE earstage:: DESTINATION ${EARSTAGE_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/earstageConfig.cmake.in
  ${PROJECT_BINARY_DIR}/earstageConfig.cmake INSTALL_DESTINATION ${EARSTAGE_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/earstageConfigVersion.cmake
  COMPATIBILITY ${EARSTAGE_PACKAGE_COMPATIBILITY})
install(FILES ${PROJECT_BINARY_DIR}/earstageConfig.cmake
  ${PROJECT_BINARY_DIR}/earstageConfigVersion.cmake DESTINATION ${EARSTAGE_CMAKE_DIR})

# The prefix is found from the file's own place, so `cmake --install --prefix` anywhere works.
file(RELATIVE_PATH EARSTAGE_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" EARSTAGE_PC_TO_PREFIX "${EARSTAGE_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/earstage.pc.in ${PROJECT_BINARY_DIR}/earstage.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/earstage.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
