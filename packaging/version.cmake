# ZIPHOST_VERSION: the one version of a build, shown in the Windows file properties, the
# Debian package, the Windows zip's name and the manual page.
#
# A release is the commit tagged v<PROJECT_VERSION>, built from a clean tree: its version is
# PROJECT_VERSION alone. Any other build appends git's description of it, so two different
# builds never carry the same version, and dpkg orders them where they belong:
#   1.0.0+3.gab12cd3        three commits past the release v1.0.0
#   1.0.0~gab12cd3          no release tag below it yet: before 1.0.0
#   1.0.0+0.gab12cd3.dirty  the release's commit with uncommitted changes
# Without git (a source archive), the version is PROJECT_VERSION.
#
# ZIPHOST_SOURCE_DATE: the time of the commit built (seconds since 1970), or
# SOURCE_DATE_EPOCH when set: the date of the manual page and the changelog, so that the
# same commit makes the same packages.

set(ZIPHOST_VERSION ${PROJECT_VERSION})
string(TIMESTAMP ZIPHOST_SOURCE_DATE "%s" UTC)  # respects SOURCE_DATE_EPOCH
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(
    COMMAND ${GIT_EXECUTABLE} describe --tags --match "v[0-9]*" --long --always --dirty
            --abbrev=7
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE described OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE described_status ERROR_QUIET)
  if(described_status EQUAL 0)
    string(REGEX MATCH "(-dirty)$" dirty "${described}")
    string(REGEX REPLACE "-dirty$" "" described "${described}")
    set(suffix "")
    if(described MATCHES "^v(.+)-([0-9]+)-g([0-9a-f]+)$")
      if(CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
        if(NOT CMAKE_MATCH_2 EQUAL 0 OR dirty)
          set(suffix "+${CMAKE_MATCH_2}.g${CMAKE_MATCH_3}")
        endif()
      else()
        set(suffix "~g${CMAKE_MATCH_3}")  # a tag of another version: this one is unreleased
      endif()
    else()
      set(suffix "~g${described}")  # no tag at all: only the commit's name
    endif()
    if(dirty)
      set(suffix "${suffix}.dirty")
    endif()
    set(ZIPHOST_VERSION "${PROJECT_VERSION}${suffix}")
  endif()

  if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE committed OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(committed MATCHES "^[0-9]+$")
      set(ZIPHOST_SOURCE_DATE ${committed})
    endif()
  endif()

  # A commit or a checkout moves HEAD's log: configure again, so the version follows.
  execute_process(
    COMMAND ${GIT_EXECUTABLE} rev-parse --path-format=absolute --git-path logs/HEAD
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE head_log OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(EXISTS "${head_log}")
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                 ${head_log})
  endif()
endif()
message(STATUS "ziphost version ${ZIPHOST_VERSION}")
