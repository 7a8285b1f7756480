# Cross-compiling for POWER (64-bit, little-endian) Linux with Debian's g++-powerpc64le-linux-gnu,
# the tests run under qemu-ppc64le:
#   cmake -S . -B build-ppc64le -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/powerpc64le-linux-gnu.cmake
set(VELTRIX2_TRIPLE powerpc64le-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR ppc64le)
set(VELTRIX2_QEMU ppc64le)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu.cmake)
