# Cross build for Windows x64 with Debian's mingw-w64 (posix thread model, so std::thread,
# std::mutex and <filesystem> work). Executables are linked statically: they need no DLL of
# ours or of the compiler, only the system's. Tests run under Wine.
#
# QUORLAN_WIN_SYSROOT names the folder where scripts/build-windows-deps.sh installed the
# cross-built libraries (libcurl, libzip, GoogleTest); it is searched before the compiler's own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUORLAN_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUORLAN_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUORLAN_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QUORLAN_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${QUORLAN_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${QUORLAN_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")
set(CMAKE_OBJCOPY ${QUORLAN_MINGW_TRIPLE}-objcopy CACHE FILEPATH "")

if(NOT QUORLAN_WIN_SYSROOT AND DEFINED ENV{QUORLAN_WIN_SYSROOT})
  set(QUORLAN_WIN_SYSROOT "$ENV{QUORLAN_WIN_SYSROOT}")
endif()
set(QUORLAN_WIN_SYSROOT "${QUORLAN_WIN_SYSROOT}" CACHE PATH "Cross-built libraries for Windows")
# try_compile projects see the same sysroot.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUORLAN_WIN_SYSROOT)

set(CMAKE_FIND_ROOT_PATH /usr/${QUORLAN_MINGW_TRIPLE})
if(QUORLAN_WIN_SYSROOT)
  list(PREPEND CMAKE_FIND_ROOT_PATH "${QUORLAN_WIN_SYSROOT}")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# zlib exists only as a static library for mingw here.
set(ZLIB_USE_STATIC_LIBS ON)

# No DLL of the compiler's runtime (libstdc++, libgcc, winpthread) next to our programs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# ctest and gtest_discover_tests run the test programs through Wine.
find_program(QUORLAN_WINE NAMES wine)
if(QUORLAN_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${QUORLAN_WINE}")
endif()
