# What the cross toolchain files share: Debian's cross compilers for the
# triple VELTRIX2_TRIPLE (package g++-TRIPLE), its libraries and headers in
# /usr/TRIPLE, and qemu-user (package qemu-user) to run what they build,
# which CMake uses for the tests and which the tests use to start the
# program. Set VELTRIX2_TRIPLE, CMAKE_SYSTEM_PROCESSOR and VELTRIX2_QEMU
# (qemu-user's name for the processor), then include this file.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${VELTRIX2_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${VELTRIX2_TRIPLE}-g++)

# Libraries, headers and packages come from the target's tree only, so the
# host's GoogleTest or Google Benchmark is never linked by mistake;
# programs (git, python3, man) are the host's.
set(CMAKE_FIND_ROOT_PATH /usr/${VELTRIX2_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# -L: the target's loader and shared libraries are in its tree.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${VELTRIX2_QEMU} -L /usr/${VELTRIX2_TRIPLE})
