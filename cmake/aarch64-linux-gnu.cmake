# Cross build for arm64 Linux with Debian's cross compiler and arm64
# multiarch libraries (dev/deps installs them); the programs run under
# qemu-user. VELGREP_ARM64_PREFIX names a directory holding the files of
# arm64 -dev packages that cannot be installed beside their amd64 twins.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(VELGREP_ARM64_PREFIX "" CACHE PATH "Extra prefix of arm64 package files")
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu /)
if(VELGREP_ARM64_PREFIX)
  list(APPEND CMAKE_PREFIX_PATH ${VELGREP_ARM64_PREFIX})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest runs every test program under the emulator, and the tests start the
# velgrep binary through it too (VELGREP_LAUNCHER).
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /usr/aarch64-linux-gnu)
