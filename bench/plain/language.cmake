# The C compiler of veltrix2-plain: unless one is named (CC, CMAKE_C_COMPILER
# or a toolchain file), the C compiler of the C++ compiler's family beside it
# (clang for clang++, gcc for g++), so that a build compares its kernels with
# plain code from the same compiler.
if(NOT CMAKE_C_COMPILER AND NOT DEFINED ENV{CC})
    string(REGEX REPLACE "clang\\+\\+([^/]*)$" "clang\\1" VELTRIX2_PLAIN_CC "${CMAKE_CXX_COMPILER}")
    string(REGEX REPLACE "g\\+\\+([^/]*)$" "gcc\\1" VELTRIX2_PLAIN_CC "${VELTRIX2_PLAIN_CC}")
    if(NOT VELTRIX2_PLAIN_CC STREQUAL CMAKE_CXX_COMPILER AND EXISTS "${VELTRIX2_PLAIN_CC}")
        set(CMAKE_C_COMPILER "${VELTRIX2_PLAIN_CC}")
    endif()
endif()
enable_language(C)
if(NOT CMAKE_C_COMPILER_ID STREQUAL CMAKE_CXX_COMPILER_ID
   OR NOT CMAKE_C_COMPILER_VERSION VERSION_EQUAL CMAKE_CXX_COMPILER_VERSION)
    message(WARNING "veltrix2-plain is built by ${CMAKE_C_COMPILER_ID} ${CMAKE_C_COMPILER_VERSION} "
        "and the benchmark by ${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION}: a comparison "
        "of the two compares compilers as well (name the C compiler with CC)")
endif()
