# Installing: the shared library, the public headers, the tabcore program, an exported CMake
# package (find_package(tabcore) -> tabcore::tabcore) and a pkg-config file.
#
# The public headers install under <includedir>/tabcore, which is the one include directory a
# user gets: tabcore/tabcore.h, tabcore/expression.h, and the three platform headers they
# include (platform/types.h, com.h, safearray.h). Nothing else of the source tree is installed.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(TABCORE_PUBLIC_PLATFORM_HEADERS platform/types.h platform/com.h platform/safearray.h)

install(TARGETS tabcore EXPORT tabcoreTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES include/tabcore/tabcore.h include/tabcore/expression.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tabcore/tabcore)
install(FILES ${TABCORE_PUBLIC_PLATFORM_HEADERS}
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tabcore/platform)

set(_cmakedir ${CMAKE_INSTALL_LIBDIR}/cmake/tabcore)
install(EXPORT tabcoreTargets NAMESPACE tabcore:: DESTINATION ${_cmakedir})
configure_package_config_file(cmake/tabcoreConfig.cmake.in
                              ${CMAKE_CURRENT_BINARY_DIR}/tabcoreConfig.cmake
                              INSTALL_DESTINATION ${_cmakedir})
# 0.x: a new minor version may change the interface.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/tabcoreConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tabcoreConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/tabcoreConfigVersion.cmake
        DESTINATION ${_cmakedir})

# The .pc file finds its prefix from where it lies, so the tree can be installed anywhere.
file(RELATIVE_PATH TABCORE_PC_TO_PREFIX "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
string(REGEX REPLACE "/$" "" TABCORE_PC_TO_PREFIX "${TABCORE_PC_TO_PREFIX}")
configure_file(cmake/tabcore.pc.in ${CMAKE_CURRENT_BINARY_DIR}/tabcore.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tabcore.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
