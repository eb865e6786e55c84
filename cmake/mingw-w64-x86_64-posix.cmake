# Cross build for 64-bit Windows with Debian's mingw-w64, the "-posix" compilers (their C++ runtime
# has std::mutex and std::thread, which GoogleTest needs). Programs are linked statically, so they
# run under Wine without any MinGW DLL beside them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TORVEN_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TORVEN_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TORVEN_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TORVEN_MINGW_TRIPLET}-windres)

# Libraries and packages come from the MinGW tree and from TORVEN_WIN_PREFIX (where the Windows
# build of GoogleTest is installed); programs from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${TORVEN_MINGW_TRIPLET} ${TORVEN_WIN_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TORVEN_WIN_PREFIX)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Tests run through Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
