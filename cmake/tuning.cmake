# The processor tuning of the build, one of three choices:
#   native    tuned for the processor it is built on (-march=native, or
#             -mcpu=native for a target that has no -march=native);
#   dispatch  x86-64 Linux only: runs on every x86-64 processor, the hot loops
#             built for the baseline, x86-64-v3 and x86-64-v4 and the best one
#             picked by the loader (src/support/clones.h);
#   portable  the target's baseline, one code path.
# Tuning chooses instructions and code placement, never the arithmetic (that
# is VELTRIX2_FP_FLAGS), so every choice computes the same bits.
#
# Sets the cache entry VELTRIX2_TUNING and
#   VELTRIX2_TUNING_FLAGS       compile options, PUBLIC on the library
#   VELTRIX2_TUNING_DEFINITION  VELTRIX2_TUNING_NATIVE, _DISPATCH or _PORTABLE
#   VELTRIX2_TUNING_LABEL       the "tuning:" text of --version
#   VELTRIX2_KERNELS_EXAMPLE    a "kernels:" text for the manual's example
include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)

set(VELTRIX2_TUNINGS native dispatch portable)

# What the target allows: clones need x86-64 and the GNU loader's ifuncs;
# native tuning needs a compiler that can ask the processor it runs on.
check_cxx_source_compiles("
#if !defined(__x86_64__) || !defined(__linux__)
#error not an x86-64 Linux target
#endif
int main() { return 0; }" VELTRIX2_TARGET_X86_64)
set(VELTRIX2_NATIVE_FLAG "")
check_cxx_compiler_flag(-march=native VELTRIX2_HAS_MARCH_NATIVE)
if(VELTRIX2_HAS_MARCH_NATIVE)
    set(VELTRIX2_NATIVE_FLAG -march=native)
else()
    check_cxx_compiler_flag(-mcpu=native VELTRIX2_HAS_MCPU_NATIVE)
    if(VELTRIX2_HAS_MCPU_NATIVE)
        set(VELTRIX2_NATIVE_FLAG -mcpu=native)
    endif()
endif()

# The default, decided here alone: dispatch on x86-64 Linux (but under
# ThreadSanitizer), native where the build runs on another processor it can
# tune for, portable otherwise.
# On x86-64 Linux the dispatched build is the default: the binary runs on
# any x86-64 processor, each hot loop built for the level the processor
# has, at the speed of a native build (the README's table of builds gives
# the measurements).
if(CMAKE_CROSSCOMPILING)
    set(VELTRIX2_TUNING_DEFAULT portable)
    set(VELTRIX2_TUNING_WHY "cross-compiling for ${CMAKE_SYSTEM_PROCESSOR}")
elseif(VELTRIX2_TARGET_X86_64 AND NOT VELTRIX2_TSAN)
    set(VELTRIX2_TUNING_DEFAULT dispatch)
    set(VELTRIX2_TUNING_WHY "")
elseif(NOT VELTRIX2_NATIVE_FLAG)
    set(VELTRIX2_TUNING_DEFAULT portable)
    set(VELTRIX2_TUNING_WHY "the compiler has no native tuning for this processor")
else()
    set(VELTRIX2_TUNING_DEFAULT native)
    set(VELTRIX2_TUNING_WHY "")
endif()
if(NOT DEFINED CACHE{VELTRIX2_TUNING} AND VELTRIX2_TUNING_WHY)
    message(STATUS "veltrix2: ${VELTRIX2_TUNING_WHY}: tuning is portable")
endif()
set(VELTRIX2_TUNING ${VELTRIX2_TUNING_DEFAULT} CACHE STRING
    "Processor tuning: native, dispatch (x86-64: hot loops cloned per level) or portable")
set_property(CACHE VELTRIX2_TUNING PROPERTY STRINGS ${VELTRIX2_TUNINGS})

# The two booleans this option replaced, for the scripts that still pass
# them: VELTRIX2_NATIVE=OFF meant portable binaries, dispatched unless
# VELTRIX2_DISPATCH=OFF; VELTRIX2_DISPATCH alone changed nothing.
if(DEFINED VELTRIX2_NATIVE)
    if(VELTRIX2_NATIVE)
        set(VELTRIX2_LEGACY native)
    elseif((DEFINED VELTRIX2_DISPATCH AND NOT VELTRIX2_DISPATCH) OR NOT VELTRIX2_TARGET_X86_64)
        set(VELTRIX2_LEGACY portable)
    else()
        set(VELTRIX2_LEGACY dispatch)
    endif()
    message(STATUS "veltrix2: VELTRIX2_NATIVE=${VELTRIX2_NATIVE} is now VELTRIX2_TUNING=${VELTRIX2_LEGACY}")
    set_property(CACHE VELTRIX2_TUNING PROPERTY VALUE ${VELTRIX2_LEGACY})
endif()
unset(VELTRIX2_NATIVE CACHE)
unset(VELTRIX2_DISPATCH CACHE)

set(VELTRIX2_TUNING_CHOICES "native, dispatch (x86-64 only) or portable")
if(NOT VELTRIX2_TUNING IN_LIST VELTRIX2_TUNINGS)
    message(FATAL_ERROR "VELTRIX2_TUNING is '${VELTRIX2_TUNING}'; choose ${VELTRIX2_TUNING_CHOICES}")
endif()
if(VELTRIX2_TUNING STREQUAL dispatch AND NOT VELTRIX2_TARGET_X86_64)
    message(FATAL_ERROR "VELTRIX2_TUNING=dispatch needs an x86-64 Linux target, and this one is "
        "${CMAKE_SYSTEM_PROCESSOR}; choose ${VELTRIX2_TUNING_CHOICES}")
endif()
# ThreadSanitizer instruments the clones' resolvers, which the loader runs
# before the sanitizer's runtime is ready: such a program dies at start.
if(VELTRIX2_TUNING STREQUAL dispatch AND VELTRIX2_TSAN)
    message(FATAL_ERROR "VELTRIX2_TUNING=dispatch cannot be built with VELTRIX2_TSAN (the loader "
        "runs the clones' resolvers before ThreadSanitizer starts); choose native or portable")
endif()
if(VELTRIX2_TUNING STREQUAL native AND NOT VELTRIX2_NATIVE_FLAG)
    message(FATAL_ERROR "VELTRIX2_TUNING=native: ${CMAKE_CXX_COMPILER} takes neither -march=native "
        "nor -mcpu=native for this target; choose ${VELTRIX2_TUNING_CHOICES}")
endif()

# Code placement changes no result, only speed. A portable build's generic
# tuning places functions and loops wherever they fall: on x86-64 the sparse
# product's short inner loop then straddled a 64-byte fetch block, and it
# and the LU step ran slower than in a native build (the README says by how
# much). Aligning functions to 64 bytes and loops to 32, as
# processor-specific tunings do, levels both.
set(VELTRIX2_ALIGN_FLAGS -falign-functions=64 -falign-loops=32)
if(VELTRIX2_TUNING STREQUAL native)
    set(VELTRIX2_TUNING_FLAGS ${VELTRIX2_NATIVE_FLAG})
    set(VELTRIX2_TUNING_DEFINITION VELTRIX2_TUNING_NATIVE)
    set(VELTRIX2_TUNING_LABEL native)
    set(VELTRIX2_KERNELS_EXAMPLE native)
elseif(VELTRIX2_TUNING STREQUAL dispatch)
    set(VELTRIX2_TUNING_FLAGS ${VELTRIX2_ALIGN_FLAGS})
    set(VELTRIX2_TUNING_DEFINITION VELTRIX2_TUNING_DISPATCH)
    set(VELTRIX2_TUNING_LABEL "portable, dispatched")
    set(VELTRIX2_KERNELS_EXAMPLE "x86-64-v3 (the level this processor supports)")
else()
    set(VELTRIX2_TUNING_FLAGS ${VELTRIX2_ALIGN_FLAGS})
    set(VELTRIX2_TUNING_DEFINITION VELTRIX2_TUNING_PORTABLE)
    set(VELTRIX2_TUNING_LABEL portable)
    set(VELTRIX2_KERNELS_EXAMPLE plain)
endif()
