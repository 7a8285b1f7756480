# Cross-compiling for RISC-V (RV64GC, little-endian) Linux with Debian's g++-riscv64-linux-gnu,
# the tests run under qemu-riscv64:
#   cmake -S . -B build-riscv64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/riscv64-linux-gnu.cmake
set(VELTRIX2_TRIPLE riscv64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(VELTRIX2_QEMU riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu.cmake)
