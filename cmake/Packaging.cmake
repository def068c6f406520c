# Installation and the Debian package.
#
# `cmake --install build [--prefix DIR]` puts Ombrila and Selvane side by
# side in bin/ (Ombrila starts the Selvane beside it) with the lowercase
# commands ombrila and selvane as links to them, the codecs module in
# lib/ombrila/, the man pages gzipped in share/man/man1 and the copyright and
# changelog in share/doc/ombrila; `cpack` (scripts/package.sh) wraps the same
# files, stripped, into a .deb whose dependencies are found by dpkg-shlibdeps.
include(GNUInstallDirs)

set(OMBRILA_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/ombrila)
set(OMBRILA_STAGE_DIR ${PROJECT_BINARY_DIR}/install_files)

# Man pages and the changelog are installed as `gzip -9n` makes them (no name
# or time stamp inside, so a rebuild gives the same bytes).
set(OMBRILA_GZIPPED "")
foreach(pair doc/Ombrila.1:Ombrila.1 doc/Selvane.1:Selvane.1 packaging/changelog:changelog)
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 source)
  list(GET pair 1 name)
  add_custom_command(OUTPUT ${OMBRILA_STAGE_DIR}/${name}.gz
                     COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/${source} ${OMBRILA_STAGE_DIR}/${name}
                     COMMAND gzip -9nf ${OMBRILA_STAGE_DIR}/${name}
                     DEPENDS ${PROJECT_SOURCE_DIR}/${source}
                     VERBATIM)
  list(APPEND OMBRILA_GZIPPED ${OMBRILA_STAGE_DIR}/${name}.gz)
endforeach()
add_custom_target(ombrila_install_files ALL DEPENDS ${OMBRILA_GZIPPED})

# The lowercase names are relative links, so they work under any prefix.
file(MAKE_DIRECTORY ${OMBRILA_STAGE_DIR})
foreach(name Ombrila Selvane)
  string(TOLOWER ${name} lower)
  file(CREATE_LINK ${name} ${OMBRILA_STAGE_DIR}/${lower} SYMBOLIC)
  file(CREATE_LINK ${name}.1.gz ${OMBRILA_STAGE_DIR}/${lower}.1.gz SYMBOLIC)
endforeach()

install(TARGETS Ombrila RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${OMBRILA_STAGE_DIR}/ombrila DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${OMBRILA_STAGE_DIR}/Ombrila.1.gz ${OMBRILA_STAGE_DIR}/ombrila.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# Found by Ombrila at ../lib/ombrila/ from its own folder.
install(TARGETS ombrila_codecs LIBRARY DESTINATION lib/ombrila)
if(TARGET Selvane)
  install(TARGETS Selvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${OMBRILA_STAGE_DIR}/selvane DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${OMBRILA_STAGE_DIR}/Selvane.1.gz ${OMBRILA_STAGE_DIR}/selvane.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/packaging/copyright
              ${OMBRILA_STAGE_DIR}/changelog.gz
        DESTINATION ${OMBRILA_DOC_DIR})
# What the README links to, at the same relative paths.
install(FILES ${PROJECT_SOURCE_DIR}/doc/implementation.md ${PROJECT_SOURCE_DIR}/doc/performance.md
              ${PROJECT_SOURCE_DIR}/doc/robustness.md ${PROJECT_SOURCE_DIR}/doc/summary.schema.json
        DESTINATION ${OMBRILA_DOC_DIR}/doc)
install(FILES ${PROJECT_SOURCE_DIR}/doc/images/astronaut_mosaic.png
              ${PROJECT_SOURCE_DIR}/doc/images/README.md
        DESTINATION ${OMBRILA_DOC_DIR}/doc/images)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ombrila)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Ombrila developers <ombrila-dev@users.noreply.example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "photo mosaics of edge-matched black-and-white tiles")
set(CPACK_PACKAGE_DESCRIPTION_FILE ${PROJECT_SOURCE_DIR}/packaging/description)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Not a library dependency: report.html copies the zoomable viewer from here.
set(CPACK_DEBIAN_PACKAGE_DEPENDS libjs-leaflet)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
