# Writes OUT, a header with the build description "<revision>, <build type>":
# the revision from git (with "-dirty" for local changes), "unknown" outside a
# git checkout. Run at every build; the file changes only when its text does.
#   cmake -DSOURCE_DIR=... -DBUILD_TYPE=... -DOUT=... -P BuildInfo.cmake
set(revision unknown)
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} describe --always --dirty
                  WORKING_DIRECTORY ${SOURCE_DIR}
                  OUTPUT_VARIABLE described OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE status ERROR_QUIET)
  if(status EQUAL 0 AND described)
    set(revision ${described})
  endif()
endif()
if(NOT BUILD_TYPE)
  set(BUILD_TYPE "no build type")
endif()
set(text "// Made by cmake/BuildInfo.cmake at build time.\n#pragma once\n\nnamespace tarvek {\ninline constexpr const char* kBuildDescription = \"${revision}, ${BUILD_TYPE}\";\n}\n")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT "${old}" STREQUAL "${text}")
  file(WRITE ${OUT} "${text}")
endif()
