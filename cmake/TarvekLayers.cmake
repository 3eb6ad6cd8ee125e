# One static library per layer. A layer sees the headers of its own folder and
# of the layers it links to, and nothing else: each library publishes an
# include root of its own (a folder in the build tree holding one link,
# <root>/<layer> -> src/<layer>), so `#include "molfit/evfit.h"` in a file of
# a lower layer finds no such file and the build stops there.
#
#   tarvek_layer(NAME FOLDER SOURCES ... [DEPENDS lib ...])
function(tarvek_layer name folder)
  cmake_parse_arguments(PARSE_ARGV 2 L "" "" "SOURCES;DEPENDS")
  set(root ${PROJECT_BINARY_DIR}/include-roots/${folder})
  file(MAKE_DIRECTORY ${root})
  if(NOT EXISTS ${root}/${folder})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${folder} ${root}/${folder} SYMBOLIC)
  endif()
  add_library(${name} STATIC ${L_SOURCES})
  target_include_directories(${name} PUBLIC ${root})
  target_link_libraries(${name} PUBLIC ${L_DEPENDS})
endfunction()

# The tarvek command and its subcommands stand side by side at the top of the
# build tree (build/tarvek, build/tarvek-modes, ...), as they are installed:
# `tarvek SUB` runs the tarvek-SUB beside it.
function(tarvek_command name)
  add_executable(${name} ${ARGN})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
endfunction()
