# The same commit builds the same bytes in any folder: the compiler writes the source and
# build folders into debug information, __FILE__ and assertion texts as `.` and `build`, so
# neither they nor the build-id (a hash of the whole output) follow the checkout's path.
# Where one folder lies inside the other, the later, more specific map wins.
add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}=.
                    -ffile-prefix-map=${CMAKE_BINARY_DIR}=build)
if(WIN32)
  # A PE file carries its link time; left out, the header holds 0.
  add_link_options(LINKER:--no-insert-timestamp)
endif()
