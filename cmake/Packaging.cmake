# Installation and the Debian package.
#
# `cmake --install build [--prefix DIR]` puts Ombrila and Selvane side by
# side in bin/ (Ombrila starts the Selvane beside it), the codecs module in
# lib/ombrila/ and the man pages in
# share/man/man1; `cpack` (scripts/package.sh) wraps the same files into a
# .deb whose dependencies are found by dpkg-shlibdeps.
include(GNUInstallDirs)

install(TARGETS Ombrila RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Found by Ombrila at ../lib/ombrila/ from its own folder.
install(TARGETS ombrila_codecs LIBRARY DESTINATION lib/ombrila)
if(TARGET Selvane)
  install(TARGETS Selvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/doc/Ombrila.1 ${PROJECT_SOURCE_DIR}/doc/Selvane.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/samples/LICENSE.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ombrila)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Ombrila developers <ombrila@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "renders grey-level photographs as mosaics of edge-matched black-and-white tiles")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
