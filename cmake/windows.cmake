# What the Windows build takes from elsewhere: the JSON headers of the host,
# libcurl and SQLite built from Debian's sources for mingw, and GoogleTest
# from Debian's source tree. Included by CMakeLists.txt when cross-building for Windows.
include(ExternalProject)

# localtime_r and its kin come with _POSIX_THREAD_SAFE_FUNCTIONS.
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00
                        _POSIX_THREAD_SAFE_FUNCTIONS)
# bcrypt is left out on purpose: src/os/bcrypt_windows.cpp takes its one
# function from System32 (a DLL outside Windows' known list, imported, is
# looked for beside the program first).
link_libraries(ws2_32)

# nlohmann-json is header-only: a copy of its folder alone, so that no other
# header of the host is ever found.
find_path(ORVIX_HOST_JSON nlohmann/json.hpp PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH
          REQUIRED)
file(COPY ${ORVIX_HOST_JSON}/nlohmann DESTINATION ${CMAKE_BINARY_DIR}/deps/include)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json INTERFACE ${CMAKE_BINARY_DIR}/deps/include)

# libcurl from Debian's source package (a deb-src entry that the install
# step adds): HTTP over unix-domain sockets only, no TLS, no other protocol.
# Built once and kept outside the build folder, under the source package's
# version and what it is built with, so that a new build folder or a second
# clone takes it as it is.
set(ORVIX_CURL_OPTIONS
    -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF
    -DHTTP_ONLY=ON -DENABLE_UNIX_SOCKETS=ON
    -DCURL_ENABLE_SSL=OFF -DCURL_USE_SCHANNEL=OFF -DCURL_USE_OPENSSL=OFF -DCURL_USE_LIBSSH2=OFF
    -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF
    -DUSE_WIN32_IDN=OFF -DCURL_DISABLE_PROXY=ON -DCURL_DISABLE_COOKIES=ON -DCURL_DISABLE_NTLM=ON
    -DCURL_DISABLE_ALTSVC=ON -DCURL_DISABLE_HSTS=ON -DCURL_DISABLE_CRYPTO_AUTH=ON
    -DCURL_DISABLE_NETRC=ON)
execute_process(COMMAND apt-get source --print-uris -qq curl OUTPUT_VARIABLE ORVIX_CURL_URIS
                ERROR_QUIET)
string(REGEX MATCH " curl_([^ ]+)\\.dsc " ORVIX_CURL_DSC "${ORVIX_CURL_URIS}")
if(DEFINED ENV{XDG_CACHE_HOME})
  set(ORVIX_CACHE $ENV{XDG_CACHE_HOME}/orvix-node-build)
else()
  set(ORVIX_CACHE $ENV{HOME}/.cache/orvix-node-build)
endif()
set(ORVIX_CURL_KEPT "")
if(ORVIX_CURL_DSC)
  string(SHA1 ORVIX_CURL_KEY "${CMAKE_C_COMPILER_VERSION};${ORVIX_CURL_OPTIONS}")
  string(SUBSTRING ${ORVIX_CURL_KEY} 0 12 ORVIX_CURL_KEY)
  set(ORVIX_CURL_KEPT ${ORVIX_CACHE}/curl-${CMAKE_MATCH_1}-mingw-${ORVIX_CURL_KEY})
endif()
if(ORVIX_CURL_KEPT AND EXISTS ${ORVIX_CURL_KEPT}/lib/libcurl.a)
  set(ORVIX_CURL ${ORVIX_CURL_KEPT})
  add_custom_target(curl_mingw)
else()
  set(ORVIX_CURL ${CMAKE_BINARY_DIR}/deps/curl)
  set(ORVIX_CURL_KEEP "")
  if(ORVIX_CURL_KEPT)
    set(ORVIX_CURL_KEEP COMMAND ${CMAKE_COMMAND} -DFROM=<INSTALL_DIR> -DTO=${ORVIX_CURL_KEPT}
                        -P ${CMAKE_SOURCE_DIR}/cmake/keep_folder.cmake)
  endif()
  ExternalProject_Add(curl_mingw
    PREFIX ${CMAKE_BINARY_DIR}/deps/curl-build
    INSTALL_DIR ${ORVIX_CURL}
    DOWNLOAD_COMMAND ${CMAKE_COMMAND} -DDEST=<SOURCE_DIR> -DPACKAGE=curl
                     -P ${CMAKE_SOURCE_DIR}/cmake/fetch_debian_source.cmake
    CMAKE_ARGS
      -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}
      -DCMAKE_BUILD_TYPE=Release
      -DCMAKE_INSTALL_PREFIX=<INSTALL_DIR>
      ${ORVIX_CURL_OPTIONS}
    INSTALL_COMMAND ${CMAKE_COMMAND} --install <BINARY_DIR> ${ORVIX_CURL_KEEP}
    BUILD_BYPRODUCTS ${ORVIX_CURL}/lib/libcurl.a
    LOG_DOWNLOAD ON LOG_CONFIGURE ON LOG_BUILD ON LOG_INSTALL ON LOG_OUTPUT_ON_FAILURE ON)
endif()
file(MAKE_DIRECTORY ${ORVIX_CURL}/include)
add_library(CURL::libcurl STATIC IMPORTED)
set_target_properties(CURL::libcurl PROPERTIES
  IMPORTED_LOCATION ${ORVIX_CURL}/lib/libcurl.a
  INTERFACE_INCLUDE_DIRECTORIES ${ORVIX_CURL}/include
  INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB
  INTERFACE_LINK_LIBRARIES "ws2_32;orvix_os")
add_dependencies(CURL::libcurl curl_mingw)

# SQLite from Debian's source package, as libcurl: its amalgamation is made
# on the host by the source's own configure and make (which want tclsh), then
# compiled for mingw; kept outside the build folder under the source
# package's version and what it is built with.
execute_process(COMMAND apt-get source --print-uris -qq sqlite3 OUTPUT_VARIABLE ORVIX_SQLITE_URIS
                ERROR_QUIET)
string(REGEX MATCH " sqlite3_([^ ]+)\\.dsc " ORVIX_SQLITE_DSC "${ORVIX_SQLITE_URIS}")
set(ORVIX_SQLITE_KEPT "")
if(ORVIX_SQLITE_DSC)
  file(SHA1 ${CMAKE_SOURCE_DIR}/cmake/sqlite_mingw/CMakeLists.txt ORVIX_SQLITE_KEY)
  string(SHA1 ORVIX_SQLITE_KEY "${CMAKE_C_COMPILER_VERSION};${ORVIX_SQLITE_KEY}")
  string(SUBSTRING ${ORVIX_SQLITE_KEY} 0 12 ORVIX_SQLITE_KEY)
  set(ORVIX_SQLITE_KEPT ${ORVIX_CACHE}/sqlite-${CMAKE_MATCH_1}-mingw-${ORVIX_SQLITE_KEY})
endif()
if(ORVIX_SQLITE_KEPT AND EXISTS ${ORVIX_SQLITE_KEPT}/lib/libsqlite3.a)
  set(ORVIX_SQLITE ${ORVIX_SQLITE_KEPT})
  add_custom_target(sqlite_mingw)
else()
  set(ORVIX_SQLITE ${CMAKE_BINARY_DIR}/deps/sqlite)
  set(ORVIX_SQLITE_KEEP "")
  if(ORVIX_SQLITE_KEPT)
    set(ORVIX_SQLITE_KEEP COMMAND ${CMAKE_COMMAND} -DFROM=<INSTALL_DIR> -DTO=${ORVIX_SQLITE_KEPT}
                          -P ${CMAKE_SOURCE_DIR}/cmake/keep_folder.cmake)
  endif()
  # The host's compiler makes the amalgamation: the toolchain's variables
  # stay out of its environment.
  ExternalProject_Add(sqlite_amalgamation
    PREFIX ${CMAKE_BINARY_DIR}/deps/sqlite-source
    DOWNLOAD_COMMAND ${CMAKE_COMMAND} -DDEST=<SOURCE_DIR> -DPACKAGE=sqlite3
                     -P ${CMAKE_SOURCE_DIR}/cmake/fetch_debian_source.cmake
    CONFIGURE_COMMAND ${CMAKE_COMMAND} -E env --unset=CC --unset=CFLAGS <SOURCE_DIR>/configure --disable-tcl
    BUILD_COMMAND make sqlite3.c
    INSTALL_COMMAND ""
    LOG_DOWNLOAD ON LOG_CONFIGURE ON LOG_BUILD ON LOG_OUTPUT_ON_FAILURE ON)
  ExternalProject_Get_Property(sqlite_amalgamation BINARY_DIR)
  ExternalProject_Add(sqlite_mingw
    DEPENDS sqlite_amalgamation
    PREFIX ${CMAKE_BINARY_DIR}/deps/sqlite-build
    SOURCE_DIR ${CMAKE_SOURCE_DIR}/cmake/sqlite_mingw
    INSTALL_DIR ${ORVIX_SQLITE}
    CMAKE_ARGS
      -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}
      -DCMAKE_BUILD_TYPE=Release
      -DCMAKE_INSTALL_PREFIX=<INSTALL_DIR>
      -DAMALGAMATION=${BINARY_DIR}
    INSTALL_COMMAND ${CMAKE_COMMAND} --install <BINARY_DIR> ${ORVIX_SQLITE_KEEP}
    BUILD_BYPRODUCTS ${ORVIX_SQLITE}/lib/libsqlite3.a
    LOG_CONFIGURE ON LOG_BUILD ON LOG_INSTALL ON LOG_OUTPUT_ON_FAILURE ON)
endif()
file(MAKE_DIRECTORY ${ORVIX_SQLITE}/include)
add_library(SQLite::SQLite3 STATIC IMPORTED)
set_target_properties(SQLite::SQLite3 PROPERTIES
  IMPORTED_LOCATION ${ORVIX_SQLITE}/lib/libsqlite3.a
  INTERFACE_INCLUDE_DIRECTORIES ${ORVIX_SQLITE}/include)
add_dependencies(SQLite::SQLite3 sqlite_mingw)

# GoogleTest from the source tree Debian's googletest package installs; it
# names its targets GTest::gtest_main and GTest::gmock itself.
if(BUILD_TESTING)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/deps/googletest EXCLUDE_FROM_ALL)
endif()
