# The release binaries get the hardening Debian builds its own packages with
# (dpkg-buildflags with hardening=+all): stack protector, fortified libc calls, stack-clash
# probes, CET, full RELRO with immediate binding, PIE. ziphost.exe gets the stack protector;
# the linker gives it ASLR, DEP and high-entropy ASLR by default.
#
# The sanitizer and fuzz builds keep their own instrumentation only: ASan and TSan intercept
# the very calls _FORTIFY_SOURCE replaces, and their reports are what those builds are for.
if(ZIPHOST_SANITIZE OR ZIPHOST_TSAN OR ZIPHOST_FUZZ)
  return()
endif()

add_compile_options(-fstack-protector-strong)
if(WIN32)
  add_link_options(-fstack-protector-strong)  # links MinGW's libssp, statically as the rest
  return()
endif()

add_compile_options(-fstack-clash-protection -fcf-protection)
# Fortifying needs the optimizer's knowledge of object sizes; at -O0 glibc only warns.
add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
add_link_options(LINKER:-z,relro LINKER:-z,now)
include(CheckPIESupported)
check_pie_supported()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
