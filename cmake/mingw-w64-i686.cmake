# Cross build for 32-bit Windows with Debian's MinGW-w64 i686 compilers; the test programs run
# under Wine (CMAKE_CROSSCOMPILING_EMULATOR), so `ctest` works as on any other build.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(TABCORE_MINGW_TRIPLE i686-w64-mingw32)
# The posix thread model: the default win32 one has no std::mutex, which GoogleTest needs.
set(CMAKE_C_COMPILER ${TABCORE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TABCORE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TABCORE_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TABCORE_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(TABCORE_WINE wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${TABCORE_WINE})
