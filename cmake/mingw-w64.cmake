# Cross-builds for 64-bit Windows with Debian's mingw-w64. The -posix
# compilers carry std::thread and std::mutex; the default ones do not.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ORVIX_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ORVIX_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ORVIX_MINGW}-g++-posix)
set(CMAKE_ASM_COMPILER ${ORVIX_MINGW}-gcc-posix)
set(CMAKE_RC_COMPILER ${ORVIX_MINGW}-windres)

# Only the mingw tree and what the build adds itself are searched; the
# host's /usr stays out of every search path.
set(CMAKE_FIND_ROOT_PATH /usr/${ORVIX_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One file to copy: no compiler or threads library beside the program.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Tests run under Wine.
find_program(ORVIX_WINE NAMES wine wine64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${ORVIX_WINE})
