# What a Windows build links instead of the Linux packages: libdeflate compiled from its
# Debian source, zlib (large entries inflated piece by piece; gzip undone in the
# download), WinHTTP for the download, Boost's headers without the rest of /usr/include
# (glibc's headers would shadow MinGW's), GoogleTest built from its source.
# Everything is linked statically, so ziphost.exe needs only the system's DLLs.
include(${CMAKE_CURRENT_LIST_DIR}/libdeflate-source.cmake)
add_library(ziphost_deflate ALIAS deflate)

find_library(ZLIB_STATIC NAMES libz.a REQUIRED)  # MinGW's zlib, never its DLL
find_path(ZLIB_INCLUDE zlib.h REQUIRED)
add_library(ziphost_zlib INTERFACE)
target_include_directories(ziphost_zlib SYSTEM INTERFACE ${ZLIB_INCLUDE})
target_link_libraries(ziphost_zlib INTERFACE ${ZLIB_STATIC})
add_library(ziphost_download INTERFACE)
target_link_libraries(ziphost_download INTERFACE winhttp ziphost_zlib)

set(boost_only ${CMAKE_BINARY_DIR}/boost-include)
file(MAKE_DIRECTORY ${boost_only})
if(NOT EXISTS ${boost_only}/boost)
  file(CREATE_LINK /usr/include/boost ${boost_only}/boost SYMBOLIC)
endif()
add_library(Boost::boost INTERFACE IMPORTED)
target_include_directories(Boost::boost SYSTEM INTERFACE ${boost_only})
target_link_libraries(Boost::boost INTERFACE ws2_32 mswsock)

# localtime_r and gmtime_r are declared by MinGW only under the POSIX thread-safety macro.
add_compile_definitions(_WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE
                        _POSIX_THREAD_SAFE_FUNCTIONS=200112L)
add_link_options(-static)

set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# Platform files of the other side, and the libcurl download, stay out.
set(PLATFORM_EXCLUDED "(-posix|-curl)")
# Listing the tests runs them under Wine; that waits for `ctest`, when the prefix is set up.
set(GTEST_DISCOVERY_MODE PRE_TEST)
