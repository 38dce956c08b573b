# Compiles through Debian's ccache when it is there, with its cache outside
# the build folder (ccache's own, ~/.cache/ccache), so that a build folder
# made anew, another build of the same tree or a second clone of it takes
# what an earlier one compiled. Paths inside the clone (build folders too)
# are hashed as relative ones, and the working folder not at all: the debug
# information of a hit then names the folders of the build that compiled it.
option(ORVIX_CCACHE "Compile through ccache when it is installed" ON)
find_program(ORVIX_CCACHE_PROGRAM ccache)
if(ORVIX_CCACHE AND ORVIX_CCACHE_PROGRAM)
  set(ORVIX_LAUNCHER ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=1
                     ${ORVIX_CCACHE_PROGRAM})
  foreach(lang C CXX)
    set(CMAKE_${lang}_COMPILER_LAUNCHER ${ORVIX_LAUNCHER})
  endforeach()
endif()
