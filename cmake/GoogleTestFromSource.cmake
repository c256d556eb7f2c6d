# GoogleTest for a cross build: Debian ships GoogleTest's libraries for the
# host only, so a cross build compiles them from the sources of the googletest
# package (/usr/src/googletest) with the target's compiler and provides the
# same GTest:: targets that find_package(GTest) gives a host build.

if(NOT EXISTS ${KMX_GOOGLETEST_SOURCE_DIR}/CMakeLists.txt)
    message(FATAL_ERROR "No GoogleTest sources in ${KMX_GOOGLETEST_SOURCE_DIR}: install the googletest package (scripts/setup armv7)")
endif()

# GoogleTest is not our code: build it without our warning flags, and keep it
# out of `cmake --install`.
get_directory_property(kmx_saved_compile_options COMPILE_OPTIONS)
set_directory_properties(PROPERTIES COMPILE_OPTIONS "")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${KMX_GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
set_directory_properties(PROPERTIES COMPILE_OPTIONS "${kmx_saved_compile_options}")

foreach(lib gtest gtest_main gmock gmock_main)
    if(NOT TARGET GTest::${lib})
        add_library(GTest::${lib} ALIAS ${lib})
    endif()
endforeach()
