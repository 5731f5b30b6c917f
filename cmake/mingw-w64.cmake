# Cross-builds for 64-bit Windows with Debian's MinGW-w64 (posix threads),
# against the static libraries that scripts/windows-deps.sh installs:
#   cmake -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
#         -DPIXLANE_WINDOWS_DEPS="$(scripts/windows-deps.sh)" ...

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PIXLANE_MINGW_TRIPLE x86_64-w64-mingw32)
# The -posix compilers give std::thread and std::mutex (winpthreads).
set(CMAKE_C_COMPILER ${PIXLANE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PIXLANE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${PIXLANE_MINGW_TRIPLE}-windres)
# CMake cannot derive the binutils prefix from a "-posix" compiler name.
set(CMAKE_AR ${PIXLANE_MINGW_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${PIXLANE_MINGW_TRIPLE}-ranlib CACHE FILEPATH "")

# try_compile() projects read this file again; hand them the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PIXLANE_WINDOWS_DEPS)
set(PIXLANE_WINDOWS_DEPS "${PIXLANE_WINDOWS_DEPS}" CACHE PATH
    "Prefix of the Windows libraries, as printed by scripts/windows-deps.sh")
if(NOT PIXLANE_WINDOWS_DEPS OR NOT IS_DIRECTORY "${PIXLANE_WINDOWS_DEPS}/lib")
  message(FATAL_ERROR
    "PIXLANE_WINDOWS_DEPS must name the Windows libraries' prefix "
    "(got \"${PIXLANE_WINDOWS_DEPS}\"): pass "
    "-DPIXLANE_WINDOWS_DEPS=\"$(scripts/windows-deps.sh)\"")
endif()

# Libraries, headers and packages come from our prefix (and the MinGW
# runtime's own folder), never from the build machine; programs run here.
set(CMAKE_FIND_ROOT_PATH "${PIXLANE_WINDOWS_DEPS}" /usr/${PIXLANE_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config sees only the prefix's .pc files (they hold absolute paths).
set(ENV{PKG_CONFIG_LIBDIR}
    "${PIXLANE_WINDOWS_DEPS}/lib/pkgconfig:${PIXLANE_WINDOWS_DEPS}/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# libstdc++, libgcc and winpthread linked in: the .exe needs only the DLLs
# that ship with Windows.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Test executables run under Wine (WINEPREFIX and WINEDEBUG come from the
# caller's environment).
find_program(PIXLANE_WINE NAMES wine wine64 NO_CMAKE_FIND_ROOT_PATH)
if(PIXLANE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${PIXLANE_WINE}")
endif()
