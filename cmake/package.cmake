# What `cmake --install` lays down and what `cpack -G DEB` packs: the app build
# with its desktop entry, icons, AppStream metainfo and man page. The setup
# build installs as a component of its own that the package leaves out.
include(GNUInstallDirs)

set(ORVIX_APP_ID org.orvix.Node)
set(ORVIX_PACKAGING ${CMAKE_SOURCE_DIR}/packaging)
set(ORVIX_ICON_SIZES 16 22 24 32 48 64 128 256)
# The build serial; "0", a development build, gives a version below every
# serial (CPack also takes a bare "0" for no version at all).
if(ORVIX_SERIAL STREQUAL "0")
  set(CPACK_PACKAGE_VERSION "0~dev")
else()
  set(CPACK_PACKAGE_VERSION ${ORVIX_SERIAL})
endif()

find_program(RSVG_CONVERT rsvg-convert REQUIRED)
find_program(GZIP gzip REQUIRED)

# The mark drawn in a square, then that square at each size.
set(ORVIX_ICON_SVG ${CMAKE_BINARY_DIR}/icons/${ORVIX_APP_ID}.svg)
add_custom_command(
  OUTPUT ${ORVIX_ICON_SVG}
  COMMAND ${CMAKE_COMMAND} -DIN=${CMAKE_SOURCE_DIR}/src/assets/mark.svg -DOUT=${ORVIX_ICON_SVG}
          -P ${CMAKE_SOURCE_DIR}/cmake/square_icon.cmake
  DEPENDS ${CMAKE_SOURCE_DIR}/src/assets/mark.svg ${CMAKE_SOURCE_DIR}/cmake/square_icon.cmake
  COMMENT "Drawing the icon in a square")
set(ORVIX_DESKTOP_DATA ${ORVIX_ICON_SVG})
foreach(size ${ORVIX_ICON_SIZES})
  set(png ${CMAKE_BINARY_DIR}/icons/${size}/${ORVIX_APP_ID}.png)
  add_custom_command(
    OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/icons/${size}
    COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${ORVIX_ICON_SVG}
    DEPENDS ${ORVIX_ICON_SVG})
  list(APPEND ORVIX_DESKTOP_DATA ${png})
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          COMPONENT app)
endforeach()

# Debian wants the man page and the changelog compressed, without a time stamp.
set(ORVIX_MAN ${CMAKE_BINARY_DIR}/doc/orvix-node.1.gz)
configure_file(${ORVIX_PACKAGING}/changelog ${CMAKE_BINARY_DIR}/doc/changelog @ONLY)
add_custom_command(
  OUTPUT ${ORVIX_MAN} ${CMAKE_BINARY_DIR}/doc/changelog.gz
  COMMAND ${GZIP} -9nc ${ORVIX_PACKAGING}/orvix-node.1 > ${ORVIX_MAN}
  COMMAND ${GZIP} -9nc ${CMAKE_BINARY_DIR}/doc/changelog > ${CMAKE_BINARY_DIR}/doc/changelog.gz
  DEPENDS ${ORVIX_PACKAGING}/orvix-node.1 ${CMAKE_BINARY_DIR}/doc/changelog)
list(APPEND ORVIX_DESKTOP_DATA ${ORVIX_MAN} ${CMAKE_BINARY_DIR}/doc/changelog.gz)
add_custom_target(orvix-desktop-data ALL DEPENDS ${ORVIX_DESKTOP_DATA})

install(TARGETS orvix-node RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT app)
install(TARGETS orvix-node-setup RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT setup)
install(TARGETS orvix-web-process LIBRARY DESTINATION ${ORVIX_WEB_PROCESS_DIR} COMPONENT app)
install(FILES ${ORVIX_PACKAGING}/${ORVIX_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT app)
install(FILES ${ORVIX_PACKAGING}/${ORVIX_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT app)
install(FILES ${ORVIX_ICON_SVG} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        COMPONENT app)
install(FILES ${ORVIX_MAN} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT app)
install(FILES ${ORVIX_PACKAGING}/copyright ${CMAKE_BINARY_DIR}/doc/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/orvix-node COMPONENT app)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvix-node)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL app)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Orvix <packages@orvix.example>")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://orvix.example/")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop companion of an Orvix storage node")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Orvix Node lives in the tray with a live status line and shows a dashboard
window with the node's state, its network status and statistics, its account
code, data-folder moves, problems and logs, and the node's commands. It does
none of the node's work itself: every question and command goes to the
node's helper service over a local socket.")
include(CPack)

# Packs and checks the package; a sanitized build is no package to check.
# Its label keeps it out of the everyday test run, which lacks Debian's checkers.
if(BUILD_TESTING AND NOT ORVIX_SANITIZE)
  add_test(NAME package COMMAND ${CMAKE_SOURCE_DIR}/tests/package_test.sh ${CMAKE_BINARY_DIR}
                                ${CPACK_PACKAGE_VERSION})
  set_tests_properties(package PROPERTIES TIMEOUT 600 LABELS package)
endif()
