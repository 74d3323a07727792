# Fuzz targets: every src/<module>/*_fuzz.cc becomes a libFuzzer binary linked to its
# module. Only with clang (libFuzzer is clang's) and -DZIPHOST_FUZZ=ON; configure it with
# -DZIPHOST_SANITIZE=ON too, so that every input also runs under ASan and UBSan.
# `make fuzz` and the smoke run of `make test` drive them (make/checks.mk).
option(ZIPHOST_FUZZ "Build the libFuzzer targets (clang only)" OFF)
if(NOT ZIPHOST_FUZZ)
  return()
endif()
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "ZIPHOST_FUZZ needs clang++ (libFuzzer); configure with CXX=clang++")
endif()

# Coverage feedback from our own code, not only from the fuzz drivers.
foreach(module sys zip http ziphandler launcher)
  target_compile_options(${module} PRIVATE -fsanitize=fuzzer-no-link)
endforeach()

set(FUZZ_SEEDS ${CMAKE_SOURCE_DIR}/fuzz/seeds)
set(FUZZ_CORPUS ${CMAKE_BINARY_DIR}/fuzz-corpus)
add_custom_target(fuzz_targets)

file(GLOB FUZZ_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/*/*_fuzz.cc)
foreach(source ${FUZZ_SOURCES})
  get_filename_component(name ${source} NAME_WE)
  get_filename_component(dir ${source} DIRECTORY)
  get_filename_component(module ${dir} NAME)
  add_executable(${name} EXCLUDE_FROM_ALL ${source})
  target_link_libraries(${name} PRIVATE ${module})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(fuzz_targets ${name})
endforeach()

# The corpora start from the committed seeds; the zip reader's also from the demo
# archive, a real zip as a tool wrote it. The fuzzers add what they find to these copies.
add_custom_target(fuzz_corpus
  COMMAND ${CMAKE_COMMAND} -E make_directory ${FUZZ_CORPUS}
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${FUZZ_SEEDS} ${FUZZ_CORPUS}
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/demo/zulmaster.zip
          ${FUZZ_CORPUS}/archive_fuzz/demo.zip
  DEPENDS demo_zip
  COMMENT "Seeding the fuzz corpora")
add_dependencies(fuzz_targets fuzz_corpus)
