# The Windows programs' resources: the icon drawn from the mark, the
# manifest (per-monitor DPI awareness, Common Controls 6, no elevation asked
# for at start) and the version with the build serial. Included by
# CMakeLists.txt once orvix-node and orvix-node-setup exist.
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
find_program(MAGICK_CONVERT NAMES convert magick REQUIRED)

set(ORVIX_WIN_ICON_SIZES 16 20 24 32 40 48 64 256)
set(ORVIX_WIN_ICON_DIR ${CMAKE_BINARY_DIR}/icons/windows)
set(ORVIX_WIN_ICON_SVG ${ORVIX_WIN_ICON_DIR}/orvix-node.svg)
set(ORVIX_WIN_ICON ${ORVIX_WIN_ICON_DIR}/orvix-node.ico)
set(pngs)
set(steps)
foreach(size ${ORVIX_WIN_ICON_SIZES})
  list(APPEND pngs ${ORVIX_WIN_ICON_DIR}/${size}.png)
  list(APPEND steps COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${ORVIX_WIN_ICON_DIR}/${size}.png
       ${ORVIX_WIN_ICON_SVG})
endforeach()
add_custom_command(
  OUTPUT ${ORVIX_WIN_ICON}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ORVIX_WIN_ICON_DIR}
  COMMAND ${CMAKE_COMMAND} -DIN=${CMAKE_SOURCE_DIR}/src/assets/mark.svg -DOUT=${ORVIX_WIN_ICON_SVG}
          -P ${CMAKE_SOURCE_DIR}/cmake/square_icon.cmake
  ${steps}
  COMMAND ${MAGICK_CONVERT} ${pngs} ${ORVIX_WIN_ICON}
  DEPENDS ${CMAKE_SOURCE_DIR}/src/assets/mark.svg ${CMAKE_SOURCE_DIR}/cmake/square_icon.cmake
  COMMENT "Drawing the Windows icon")

# A version's parts are 16 bits each: the serial takes the last two.
set(ORVIX_RC_SERIAL_HIGH 0)
set(ORVIX_RC_SERIAL_LOW 0)
if(ORVIX_SERIAL MATCHES "^[0-9]+$" AND ORVIX_SERIAL LESS 4294967296)
  math(EXPR ORVIX_RC_SERIAL_HIGH "${ORVIX_SERIAL} / 65536")
  math(EXPR ORVIX_RC_SERIAL_LOW "${ORVIX_SERIAL} % 65536")
endif()
set(ORVIX_RC_ICON ${ORVIX_WIN_ICON})
set(ORVIX_RC_MANIFEST ${CMAKE_SOURCE_DIR}/packaging/windows/orvix-node.manifest)

function(orvix_windows_program target description)
  set(ORVIX_RC_NAME ${target})
  set(ORVIX_RC_DESCRIPTION "${description}")
  set(rc ${CMAKE_BINARY_DIR}/gen/${target}.rc)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/orvix-node.rc.in ${rc} @ONLY)
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${ORVIX_WIN_ICON};${ORVIX_RC_MANIFEST}")
  target_sources(${target} PRIVATE ${rc})
  # A window program: no console comes with it.
  set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE ON)
endfunction()

orvix_windows_program(orvix-node "Orvix Node")
orvix_windows_program(orvix-node-setup "Orvix Node Setup")

# The desktop tests: the window shell in their own process and the programs
# as a user starts them, on Wine's desktop under Xvfb, one at a time.
if(BUILD_TESTING)
  add_executable(orvix-desktop-tests
    tests/shell/win32/shell_win32_test.cpp tests/app/programs_windows_test.cpp
    tests/fixtures/wine_desktop_windows.cpp tests/fixtures/scratch.cpp
    tests/fixtures/scratch_windows.cpp
    tests/app/programs_webview_windows_test.cpp tests/app/programs_setup_windows_test.cpp
    tests/fixtures/stand_in_runtime_windows.cpp tests/app/programs_loading_windows_test.cpp
    ${ORVIX_TEST_PLACES})
  target_include_directories(orvix-desktop-tests PRIVATE tests)
  target_link_libraries(orvix-desktop-tests PRIVATE orvix_shell version GTest::gtest_main)
  target_compile_definitions(orvix-desktop-tests PRIVATE
    ORVIX_SERIAL_TEXT="${ORVIX_SERIAL}"
    ORVIX_NODE_EXE="$<TARGET_FILE:orvix-node>" ORVIX_NODE_SETUP_EXE="$<TARGET_FILE:orvix-node-setup>"
    ORVIX_SHELL_CONTRACT_EXE="$<TARGET_FILE:orvix-shell-contract>"
    ORVIX_PLANTED_DLL="$<TARGET_FILE:orvix-planted-dll>"
    ORVIX_BCRYPT_IMPORTER="$<TARGET_FILE:orvix-bcrypt-importer>")
  # The shell's contract, a case at a time, as on Linux.
  add_executable(orvix-shell-contract tests/programs/shell_contract.cpp)
  target_link_libraries(orvix-shell-contract PRIVATE orvix_app)
  add_dependencies(orvix-desktop-tests orvix-node orvix-node-setup orvix-stand-in
                   orvix-shell-contract)

  # What the loading tests plant beside the programs, and their proof that
  # a planted DLL the loader takes is seen. One file each: no compiler's DLL.
  add_library(orvix-planted-dll SHARED tests/programs/planted_dll_windows.cpp)
  set_target_properties(orvix-planted-dll PROPERTIES PREFIX "")
  target_link_options(orvix-planted-dll PRIVATE -static -static-libgcc -static-libstdc++)
  add_executable(orvix-bcrypt-importer tests/programs/bcrypt_importer_windows.cpp)
  target_link_libraries(orvix-bcrypt-importer PRIVATE bcrypt)
  target_link_options(orvix-bcrypt-importer PRIVATE -static -static-libgcc -static-libstdc++)
  add_dependencies(orvix-desktop-tests orvix-planted-dll orvix-bcrypt-importer)
  gtest_discover_tests(orvix-desktop-tests DISCOVERY_TIMEOUT 60 DISCOVERY_MODE PRE_TEST
                       PROPERTIES TIMEOUT 300 RESOURCE_LOCK desktop)
endif()
