# Run by cpack once a package is made, before its checksum is taken.
foreach(package ${CPACK_PACKAGE_FILES})
  execute_process(COMMAND ${CPACK_ZIPHOST_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/normalize_package.py
                          ${CPACK_ZIPHOST_SOURCE_DATE} ${package}
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()
