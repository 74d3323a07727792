# libdeflate for a Windows build, compiled from Debian's source package. The source is
# fetched once into the build folder with apt's own client, through a sources list made
# from the machine's (deb lines turned into deb-src), so the system's apt configuration
# stays as it is. Defines the static library target `deflate`.
set(LIBDEFLATE_VERSION 1.14-1)
set(LIBDEFLATE_SRC ${CMAKE_BINARY_DIR}/apt-src/dl/libdeflate-1.14)

if(NOT EXISTS ${LIBDEFLATE_SRC}/libdeflate.h)
  set(apt ${CMAKE_BINARY_DIR}/apt-src)
  file(MAKE_DIRECTORY ${apt}/sources.d ${apt}/lists/partial ${apt}/cache/archives/partial
       ${apt}/dl)
  file(READ /etc/apt/sources.list.d/debian.sources sources)
  string(REGEX REPLACE "Types: deb\n" "Types: deb-src\n" sources "${sources}")
  file(WRITE ${apt}/sources.d/src.sources "${sources}")
  # apt drops privileges to _apt for downloads; it must be able to write there.
  file(CHMOD ${apt}/dl DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
       GROUP_READ GROUP_WRITE GROUP_EXECUTE WORLD_READ WORLD_WRITE WORLD_EXECUTE)
  set(apt_options -o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts=${apt}/sources.d
      -o Dir::State::Lists=${apt}/lists -o Dir::Cache=${apt}/cache)
  message(STATUS "Fetching Debian's libdeflate ${LIBDEFLATE_VERSION} source")
  execute_process(COMMAND apt-get ${apt_options} -qq update
                  RESULT_VARIABLE failed OUTPUT_QUIET)
  if(NOT failed)
    execute_process(COMMAND apt-get ${apt_options} -qq source --download-only
                            libdeflate=${LIBDEFLATE_VERSION}
                    WORKING_DIRECTORY ${apt}/dl RESULT_VARIABLE failed OUTPUT_QUIET)
  endif()
  if(NOT failed)
    execute_process(COMMAND ${CMAKE_COMMAND} -E tar xzf libdeflate_1.14.orig.tar.gz
                    WORKING_DIRECTORY ${apt}/dl RESULT_VARIABLE failed)
  endif()
  if(failed OR NOT EXISTS ${LIBDEFLATE_SRC}/libdeflate.h)
    message(FATAL_ERROR "Could not fetch the libdeflate ${LIBDEFLATE_VERSION} source package "
                        "into ${apt}/dl")
  endif()
endif()

# Its Debian copyright file goes into the Windows zip's notices.
if(NOT EXISTS ${LIBDEFLATE_SRC}/debian/copyright)
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ../libdeflate_${LIBDEFLATE_VERSION}.debian.tar.xz
                          debian/copyright
                  WORKING_DIRECTORY ${LIBDEFLATE_SRC} COMMAND_ERROR_IS_FATAL ANY)
endif()

enable_language(C)
file(GLOB deflate_sources ${LIBDEFLATE_SRC}/lib/*.c ${LIBDEFLATE_SRC}/lib/x86/*.c)
add_library(deflate STATIC ${deflate_sources})
target_include_directories(deflate SYSTEM PUBLIC ${LIBDEFLATE_SRC})
# Its own code, not ours: our warning flags are not its business.
target_compile_options(deflate PRIVATE -w)
