# GoogleTest for the target: the installed one when CMake finds it (always
# for a native build, whose libgtest-dev is required), else, for a cross
# build, Debian's googletest sources (package googletest) compiled here with
# the cross compiler. Either way the tests link GTest::gtest and
# GTest::gtest_main.
set(VELTRIX2_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH
    "GoogleTest's sources, built for the target when a cross build finds no GoogleTest")
if(NOT CMAKE_CROSSCOMPILING)
    find_package(GTest REQUIRED)
    return()
endif()
find_package(GTest QUIET)
if(GTest_FOUND)
    return()
endif()
if(NOT EXISTS ${VELTRIX2_GOOGLETEST_SOURCE}/CMakeLists.txt)
    message(FATAL_ERROR "no GoogleTest for ${CMAKE_SYSTEM_PROCESSOR} and no sources in "
        "${VELTRIX2_GOOGLETEST_SOURCE}: install the package googletest, or configure with "
        "-DVELTRIX2_TESTS=OFF")
endif()
message(STATUS "veltrix2: GoogleTest built for ${CMAKE_SYSTEM_PROCESSOR} from ${VELTRIX2_GOOGLETEST_SOURCE}")
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${VELTRIX2_GOOGLETEST_SOURCE} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
