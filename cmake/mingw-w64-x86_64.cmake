# Cross-build for 64-bit Windows with mingw-w64: the build-win tree, and
# Qt for Windows itself when scripts/get-qt-win builds it from source.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
# The -posix variant: the win32 one has no std::thread in GCC 12.
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Programs link the shared mingw runtime that Qt's DLLs use (libstdc++-6.dll,
# libgcc_s_seh-1.dll, libwinpthread-1.dll ship beside them): two copies of
# the C++ runtime in one process would not share exceptions or allocations.
