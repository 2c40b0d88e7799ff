# What the Windows cross build needs besides the toolchain file.

# GoogleTest from the sources Debian installs (googletest package): there is no
# prebuilt Windows library to find.
set(updater_gtest_source /usr/src/googletest CACHE PATH "GoogleTest sources for the cross build")
if(NOT EXISTS ${updater_gtest_source}/CMakeLists.txt)
  message(FATAL_ERROR "The Windows build compiles GoogleTest from ${updater_gtest_source} "
                      "(Debian package googletest); it is not there")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(${updater_gtest_source} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
# Its build defines the GTest:: names too; older ones did not.
if(NOT TARGET GTest::gtest_main)
  add_library(GTest::gtest ALIAS gtest)
  add_library(GTest::gtest_main ALIAS gtest_main)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/HostTools.cmake)
updater_find_host_tools(Windows scripts/build-windows.sh)
