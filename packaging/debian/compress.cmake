# Run by cpack on the staged tree before it is packed: Debian compresses manual pages, and
# documents over 4 KiB, with gzip at its best ratio and without a time stamp, so the same
# files make the same package.
file(GLOB_RECURSE pages "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/share/man/*.[1-9]")
set(docs "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/share/doc/ziphost")
foreach(file ${pages} ${docs}/changelog ${docs}/README.md)
  execute_process(COMMAND gzip -9 -n -f ${file} COMMAND_ERROR_IS_FATAL ANY)
endforeach()
