# Run by cpack once the package is made: a SHA256SUMS beside it in the build folder, in the
# form `sha256sum -c` reads, so a download can be checked.
set(sums "")
foreach(package ${CPACK_PACKAGE_FILES})
  file(SHA256 ${package} hash)
  get_filename_component(name ${package} NAME)
  string(APPEND sums "${hash}  ${name}\n")
endforeach()
file(WRITE ${CPACK_PACKAGE_DIRECTORY}/SHA256SUMS "${sums}")
