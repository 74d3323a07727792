# The packages of one commit are the same bytes whoever makes them, wherever, whenever and
# under whatever umask: cpack takes the commit's time for every time stamp
# (source-date.cmake), the staged tree gets fixed modes before cpack packs it (stage.cmake),
# and what cpack still takes from the builder is cleared from the package (normalize.cmake).
find_program(PYTHON3 python3 REQUIRED)
set(CPACK_ZIPHOST_SOURCE_DATE ${ZIPHOST_SOURCE_DATE})
set(CPACK_ZIPHOST_PYTHON ${PYTHON3})
list(APPEND CPACK_INSTALL_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/source-date.cmake)
list(APPEND CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/stage.cmake)
list(PREPEND CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/normalize.cmake)
