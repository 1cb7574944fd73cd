# Linux on 64-bit ARM (aarch64) from a Debian amd64 machine: Debian's cross compilers and the
# arm64 builds of the libraries (multiarch, scripts/install-deps-arm64.sh), with the arm64
# programs run through qemu's user-mode emulator for CTest and for the framework's LV2 helper.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu /usr/lib/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
# Multiarch headers: /usr/include is shared by every architecture, the arm64-specific ones are
# in /usr/include/aarch64-linux-gnu, which the cross compiler searches first.
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)

# The framework's CMake support is the host's: it keeps running the native juceaide, and
# builds its LV2 helper for the target like any other program.
file(GLOB TOVI_HOST_JUCE_CONFIG "/usr/lib/${CMAKE_HOST_SYSTEM_PROCESSOR}-linux-gnu/cmake/JUCE-*")
set(JUCE_DIR "${TOVI_HOST_JUCE_CONFIG}" CACHE PATH "The installed framework's CMake config")

# Without -L: libc6:arm64 provides the dynamic loader at its usual place, and a second root
# would mix two builds of the C library.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-aarch64-static)
