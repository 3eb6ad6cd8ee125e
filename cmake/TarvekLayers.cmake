# The guide installs as share/doc/tarvek (GNUInstallDirs would name it after
# the project, TARVEK).
set(CMAKE_INSTALL_DOCDIR share/doc/tarvek CACHE PATH "Documentation (share/doc/tarvek)")
include(GNUInstallDirs)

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
# build tree (build/tarvek, build/tarvek-modes, ...) and in the bin directory
# of the installation: `tarvek SUB` runs the tarvek-SUB beside it.
#
#   tarvek_command(NAME SOURCES ... [OPTION_TABLE function header [library]])
#
# OPTION_TABLE registers the function that fills the command's CLI11 option
# table, `void function(CLI::App&, Bound&...)` declared in `header` (as
# included, e.g. modes/command_line.h) of `library` (default: the layer of the
# header's folder, tarvek_modes). The manual page tarvek(1) is made from the
# registered tables (cmake/TarvekInstall.cmake).
function(tarvek_command name)
  cmake_parse_arguments(PARSE_ARGV 1 C "" "" "OPTION_TABLE")
  add_executable(${name} ${C_UNPARSED_ARGUMENTS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
  install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  set(table "")
  if(C_OPTION_TABLE)
    list(LENGTH C_OPTION_TABLE count)
    if(count LESS 2 OR count GREATER 3)
      message(FATAL_ERROR "tarvek_command(${name}): OPTION_TABLE takes a function, a header and optionally a library")
    endif()
    list(GET C_OPTION_TABLE 0 function)
    list(GET C_OPTION_TABLE 1 header)
    if(count EQUAL 3)
      list(GET C_OPTION_TABLE 2 library)
    else()
      string(REGEX REPLACE "/.*" "" folder "${header}")
      set(library tarvek_${folder})
    endif()
    set(table "${function}@${header}@${library}")
  endif()
  # One entry per command: NAME, or NAME=function@header@library.
  if(table)
    set_property(GLOBAL APPEND PROPERTY TARVEK_COMMANDS "${name}=${table}")
  else()
    set_property(GLOBAL APPEND PROPERTY TARVEK_COMMANDS "${name}")
  endif()
endfunction()
