# Cross-compiling for IBM Z (s390x, big-endian) Linux with Debian's g++-s390x-linux-gnu,
# the tests run under qemu-s390x:
#   cmake -S . -B build-s390x -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/s390x-linux-gnu.cmake
set(VELTRIX2_TRIPLE s390x-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(VELTRIX2_QEMU s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu.cmake)
