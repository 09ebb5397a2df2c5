# The same Windows build for x86_64, with Debian's mingw-w64. It is not
# shipped: its tests run under Wine's 64-bit loader on machines that run no
# 32-bit programs, so that the Windows code still runs there.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(CMAKE_C_COMPILER   x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER  x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

set(WAYFARER_WINE_RUN "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine64-run.sh")
set(CMAKE_CROSSCOMPILING_EMULATOR "${WAYFARER_WINE_RUN}")
