# Run by cpack before it installs the staged tree: every time it stamps from here on, the
# strip of a PE file's header and the entries and members of the package, is the commit's.
set(ENV{SOURCE_DATE_EPOCH} ${CPACK_ZIPHOST_SOURCE_DATE})
